#pragma once

// Message texts of the import engine and the small formatter that fills
// their placeholders. The texts that follow the program's language are
// gathered here so that the translation call can wrap them in one place.

#include <QString>
#include <QStringList>

#include <type_traits>

namespace kest::importengine {

namespace detail {
inline QString fmtArg(const QString &s) { return s; }
inline QString fmtArg(const char *s) { return QString::fromUtf8(s); }
inline QString fmtArg(QChar c) { return QString(c); }
template<typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
QString fmtArg(T v) { return QString::number(v); }
} // namespace detail

/// Fills "%s" and "%d" placeholders in order ("%%" gives "%"). A placeholder
/// without an argument is kept as it stands.
QString FormatMessage(const QString &pattern, const QStringList &args);

template<typename... Args>
QString Fmt(const QString &pattern, Args &&...args)
{
    return FormatMessage(pattern, QStringList{detail::fmtArg(std::forward<Args>(args))...});
}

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
} // namespace tr

} // namespace kest::importengine
