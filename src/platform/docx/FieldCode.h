#pragma once

// Reading of a field code as word processors write it.
//
//   Code     := Blank* Keyword { Blank+ Item } Blank*
//   Item     := Quoted | Switch | Word
//   Quoted   := '"' { Char | '\"' | '\\' } '"'      (closing quote optional at the end)
//   Switch   := '\' Letter-or-sign [ Blank+ SwitchArgument ]
//   Word     := any run of characters up to a blank or a '"'
//
// The general switches "\*" (format), "\#" (number picture) and "\@" (date
// picture) take the item after them as their argument; any other switch stands
// alone. Switches and their arguments are no arguments of the field.

#include <QString>
#include <QStringList>

namespace kest::docx {

struct FieldCode {
    QString keyword;        ///< upper-cased first word ("DOCVARIABLE", "PAGE" …)
    QStringList items;      ///< the items after the keyword, quotes and escapes resolved
    QStringList switches;   ///< each switch with its argument, e.g. "\\* MERGEFORMAT"
};

FieldCode parseFieldCode(const QString &code);

/// The name and arguments of a DOCVARIABLE code: the first item is the name, the
/// others are the arguments. False when the code is no DOCVARIABLE field.
bool parseDocVariable(const QString &code, QString *name, QStringList *arguments);

} // namespace kest::docx
