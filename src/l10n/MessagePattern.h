#pragma once

// The one filler of message patterns: every "%s" and "%d" of a text that a
// window shows or a log receives is filled here. Patterns that format numbers
// or dates ("%2.2n", "%.2f") go through the Delphi-style Format of core/.

#include <QString>
#include <QStringList>

#include <type_traits>

namespace kest::l10n {

/// Puts each argument, in order, in place of the next "%s" or "%d" ("%%" gives
/// "%"). Arguments are never read as patterns; a placeholder left without an
/// argument is kept as it stands, so a missing argument shows.
QString FillPattern(const QString &pattern, const QString *args, int count);

namespace detail {
inline QString patternArg(const QString &s) { return s; }
inline QString patternArg(const char *s) { return QString::fromUtf8(s); }
inline QString patternArg(QChar c) { return QString(c); }
template<typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
QString patternArg(T v) { return QString::number(v); }
} // namespace detail

/// FillPattern over texts, characters and integers: Fmt(txt, name, 3).
template<typename... Args>
QString Fmt(const QString &pattern, Args &&...args)
{
    // The arguments stay on the stack: log lines are built on every line of an import.
    if constexpr (sizeof...(Args) == 0) {
        return FillPattern(pattern, nullptr, 0);
    } else {
        const QString texts[] = {detail::patternArg(std::forward<Args>(args))...};
        return FillPattern(pattern, texts, int(sizeof...(Args)));
    }
}

/// Fmt over a list built at run time.
inline QString FmtList(const QString &pattern, const QStringList &args)
{
    return FillPattern(pattern, args.constData(), int(args.size()));
}

} // namespace kest::l10n

namespace kest {
using l10n::Fmt;
using l10n::FmtList;
} // namespace kest
