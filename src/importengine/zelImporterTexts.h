#pragma once

// Message texts of the import engine, their placeholders filled by Fmt. The
// texts that follow the program's language are gathered here so that the
// translation call can wrap them in one place.

#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"

#include <QString>

namespace kest::importengine {

/// Texts of the engine in the current language (French in the code).
namespace tr {
/// A text of the engine, read as "@zelImporter.<name>".
inline QString txt(const char *name, const QString &french)
{
    return LangText(QStringLiteral("@zelImporter.") + QLatin1String(name), french);
}
inline QString ChampDuplique() { return txt("Err_DuplicateFieldDefinition", QStringLiteral("Champ %s dupliqué")); }
inline QString ChampGlobalDuplique() { return txt("Err_DuplicateGlobalFieldDefinition", QStringLiteral("Champ global %s dupliqué")); }
inline QString TypeFichierNonDefini() { return txt("Err_NoFileTypeDefined", QStringLiteral("Type de fichier non défini : <filter type=\"???\">")); }
inline QString TypeFichierInconnu() { return txt("Err_InvalidFileType", QStringLiteral("Type de fichier inconnu : %s")); }
inline QString NiveauIncorrectZone() { return txt("Err_ZoneInvalidLevel", QStringLiteral("Niveau incorrect pour la zone %s : %s")); }
inline QString ZoneSansLevel() { return txt("Err_ZoneMissingLevel", QStringLiteral("Zone sans attribut \"level\" : %s")); }
inline QString ManqueTypeZone() { return txt("Err_ZoneNoZoneType", QStringLiteral("Manque le \"type\" pour la zone 0 %s")); }
inline QString TypeZoneInconnu() { return txt("Err_ZoneUnknownZoneType", QStringLiteral("Type de zone \"%s\" inconnu, zone %s")); }
inline QString ChampSansNom() { return txt("Err_ZoneFieldHasNoName", QStringLiteral("Champ sans nom dans la zone %s")); }
inline QString NiveauIncorrectChamp() { return txt("Err_ZoneFieldInvalidLevel", QStringLiteral("Niveau incorrect pour le champ %s dans la zone %s")); }
inline QString ChampInconnu() { return txt("Err_ZoneFieldUnknown", QStringLiteral("Champ %s inconnu (zone %s)")); }
inline QString ChampGlobalMauvaisType()
{
    return txt("Err_InvalidGlobalFieldType", QStringLiteral("Champ global %s : la variable ne correspond pas au type %s"));
}
inline QString TypeOptionInconnu()
{
    return txt("Err_InvalidOptionType", QStringLiteral("type \"%s\" inconnue pour l'option %s"));
}
inline QString TypeChampInconnu()
{
    return txt("Err_UnknownFieldType", QStringLiteral("Zone %s : type inconnu \"%s\" pour le champ %s"));
}
inline QString ChampInconnuNewrec() { return txt("Err_NewrecConditionFieldUnknown", QStringLiteral("Champ inconnu pour Newrec condition, zone %s")); }
inline QString XlsNoFilterSuitable() { return txt("Err_XLSUnsupportedDocumentFormat", QStringLiteral("XLS readfile : no filter suitable : cx=%s, xlsrw=%s. \\nTry opening the file in Excel and save it from there")); }
// The run's verdicts and stages.
inline QString AnalyseDuFichier() { return txt("Msg_AnalyzingFile", QStringLiteral("Analyse du fichier")); }
inline QString LectureDesDonnees() { return txt("Msg_ReadingData", QStringLiteral("Lecture des données")); }
inline QString RechercheDesEntetes() { return txt("Msg_SearchingHeaders", QStringLiteral("Recherche des en-têtes")); }
inline QString NiveauSansZone() { return txt("Err_ZonelessLevel", QStringLiteral("Niveau sans zone : %s")); }
inline QString RienImporte() { return txt("Err_NothingImported", QStringLiteral("Rien n'a été importé")); }
inline QString AucunFichier() { return txt("Err_NoFilesAdded", QStringLiteral("Aucun fichier à traiter")); }
inline QString InterruptionUtilisateur() { return txt("Msg_UserInterrupt", QStringLiteral("Interruption utilisateur ligne %d")); }
inline QString ErreurFatale() { return txt("Err_FatalError", QStringLiteral("Erreur fatale")); }
inline QString ErreurLectureFichier() { return txt("Err_FileLoadError", QStringLiteral("Erreur de lecture du fichier")); }
inline QString ImportTermine() { return txt("Msg_ImportFinished", QStringLiteral("Import terminé")); }
inline QString EntetesNonTrouves() { return txt("Err_HeadersNotFound", QStringLiteral("En-têtes non trouvés")); }
/// The verdict of a run that read its headers but could not read every file.
inline QString ImportIncomplet() { return txt("Msg_ImportIncomplete", QStringLiteral("Import incomplet")); }
/// Appended to the verdict when files could not be read (their names).
inline QString FichiersNonLus() { return txt("Msg_FilesNotRead", QStringLiteral(" - fichiers non lus : %s")); }
/// A record the run does not hand over because its opening or posting
/// script failed (zone, line of the record, "OnOpen" or "OnPost").
inline QString EnregistrementNonTransmis() { return txt("Err_RecordNotPassedOn", QStringLiteral("Zone %s : l'enregistrement commencé ligne %d n'est pas transmis, le script %s a échoué")); }
/// A value whose conversion to its field's type raised an error (an
/// impossible date): the reason, the file, its line, the field, the value.
inline QString ConversionError() { return txt("Err_ConversionError", QStringLiteral("Exception %s, fichier=%s, ligne=%d, champ=%s, value=%s")); }
/// A filter script that ran more loop turns and calls than a script may
/// (the script's name, the line where it stopped, the limit).
inline QString ScriptLimiteDePas() { return txt("Err_ScriptStepLimit", QStringLiteral("Erreur d'exécution pour %s, ligne %d : plus de %d pas (boucle sans fin ?)")); }
/// A filter script stopped by the user's stop request (name, line).
inline QString ScriptInterrompu() { return txt("Err_ScriptInterrupted", QStringLiteral("Exécution interrompue pour %s, ligne %d : arrêt demandé")); }
} // namespace tr

} // namespace kest::importengine
