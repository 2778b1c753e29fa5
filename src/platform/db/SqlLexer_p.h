#pragma once

// The little SQL lexing the layer needs: where literals, quoted identifiers,
// comments and dollar quotes begin and end, so that ":name", "&name" and ";"
// are only seen in code. Internal to the database layer.

#include <QHash>
#include <QString>
#include <QStringList>

namespace kest::db::detail {

/// True for characters that may continue an unquoted identifier (letters, digits, _ and $).
bool isIdentifierChar(QChar c);
/// True for characters that may start an unquoted identifier or parameter name.
bool isIdentifierStart(QChar c);

/// When a literal, quoted identifier, comment or dollar quote starts at sql[i], returns the
/// offset just after it (the text's end when it is not closed); otherwise -1.
///   '…' with '' inside · E'…' with backslash escapes · "…" with "" inside
///   -- up to the end of the line · /* … */ nested · $tag$ … $tag$ (tag empty or an identifier)
qsizetype skipNonCode(const QString &sql, qsizetype i);

/// Replaces each "&name" in code whose name (any case) is a key of macros (lower-case keys).
QString substituteMacros(const QString &sql, const QHash<QString, QString> &macros);

/// The distinct "&name" markers in code (lower case), in first-use order.
QStringList macroMarkers(const QString &sql);

/// Highest "$n" written in code (0 when none).
int highestPositionalParameter(const QString &sql);

/// Turns each ":name" in code into "$n" (one n per distinct name, any case; "::" is a cast)
/// and fills names (lower case) in order of n. "$n" already in the text keep their numbers:
/// names get the numbers after them, and an empty entry of names stands for each.
QString numberParameters(const QString &sql, QStringList &names);

/// The text from its first character that is neither blank nor inside a comment.
QString withoutLeadingComments(const QString &sql);

} // namespace kest::db::detail
