#pragma once

// Message texts of the import engine, their placeholders filled by Fmt. The
// texts that follow the program's language are gathered here so that the
// translation call can wrap them in one place.

#include "l10n/MessagePattern.h"

#include <QString>

namespace kest::importengine {

/// Translatable texts of the engine (French; the language layer wraps them).
namespace tr {
inline QString ChampDuplique() { return QStringLiteral("Champ %s dupliqué"); }
inline QString ChampGlobalDuplique() { return QStringLiteral("Champ global %s dupliqué"); }
inline QString TypeFichierNonDefini() { return QStringLiteral("Type de fichier non défini : <filter type=\"???\">"); }
inline QString TypeFichierInconnu() { return QStringLiteral("Type de fichier inconnu : %s"); }
inline QString NiveauIncorrectZone() { return QStringLiteral("Niveau incorrect pour la zone %s : %s"); }
inline QString ZoneSansLevel() { return QStringLiteral("Zone sans attribut \"level\" : %s"); }
inline QString ManqueTypeZone() { return QStringLiteral("Manque le \"type\" pour la zone 0 %s"); }
inline QString TypeZoneInconnu() { return QStringLiteral("Type de zone \"%s\" inconnu, zone %s"); }
inline QString ChampSansNom() { return QStringLiteral("Champ sans nom dans la zone %s"); }
inline QString NiveauIncorrectChamp() { return QStringLiteral("Niveau incorrect pour le champ %s dans la zone %s"); }
inline QString ChampInconnu() { return QStringLiteral("Champ %s inconnu (zone %s)"); }
inline QString ChampInconnuNewrec() { return QStringLiteral("Champ inconnu pour Newrec condition, zone %s"); }
inline QString XlsNoFilterSuitable()
{
    return QStringLiteral("XLS readfile : no filter suitable : cx=%s, xlsrw=%s. \\nTry opening the file in Excel and save it from there");
}
// The run's verdicts and stages.
inline QString AnalyseDuFichier() { return QStringLiteral("Analyse du fichier"); }
inline QString LectureDesDonnees() { return QStringLiteral("Lecture des données"); }
inline QString RechercheDesEntetes() { return QStringLiteral("Recherche des en-têtes"); }
inline QString NiveauSansZone() { return QStringLiteral("Niveau sans zone : %s"); }
inline QString RienImporte() { return QStringLiteral("Rien n'a été importé"); }
inline QString AucunFichier() { return QStringLiteral("Aucun fichier à traiter"); }
inline QString InterruptionUtilisateur() { return QStringLiteral("Interruption utilisateur ligne %d"); }
inline QString ErreurFatale() { return QStringLiteral("Erreur fatale"); }
inline QString ErreurLectureFichier() { return QStringLiteral("Erreur de lecture du fichier"); }
inline QString ImportTermine() { return QStringLiteral("Import terminé"); }
inline QString EntetesNonTrouves() { return QStringLiteral("En-têtes non trouvés"); }
/// The verdict of a run that read its headers but could not read every file.
inline QString ImportIncomplet() { return QStringLiteral("Import incomplet"); }
/// Appended to the verdict when files could not be read (their names).
inline QString FichiersNonLus() { return QStringLiteral(" - fichiers non lus : %s"); }
/// A record the run does not hand over because its opening or posting
/// script failed (zone, line of the record, "OnOpen" or "OnPost").
inline QString EnregistrementNonTransmis()
{
    return QStringLiteral("Zone %s : l'enregistrement commencé ligne %d n'est pas transmis, le script %s a échoué");
}
/// A value whose conversion to its field's type raised an error (an
/// impossible date): the reason, the file, its line, the field, the value.
inline QString ConversionError()
{
    return QStringLiteral("Exception %s, fichier=%s, ligne=%d, champ=%s, value=%s");
}
/// A filter script that ran more loop turns and calls than a script may
/// (the script's name, the line where it stopped, the limit).
inline QString ScriptLimiteDePas()
{
    return QStringLiteral("Erreur d'exécution pour %s, ligne %d : plus de %d pas (boucle sans fin ?)");
}
/// A filter script stopped by the user's stop request (name, line).
inline QString ScriptInterrompu() { return QStringLiteral("Exécution interrompue pour %s, ligne %d : arrêt demandé"); }
} // namespace tr

} // namespace kest::importengine
