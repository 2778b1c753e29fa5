#pragma once

// The filter language of document regions: field aliases of a settings table,
// comparison operators, values copied as written, parentheses and the
// connectives "&" and "|", turned into an SQL condition for that table.
//
//   Filter     := Condition | Group { Connective Group }
//   Group      := "(" Filter ")"
//   Condition  := ["!"] Alias [Operator Value]      (nothing between the three parts)
//   Operator   := ["!"] ( "=" | "<>" | "<" | ">" | "<=" | ">=" | "~" | "~~" )
//   Connective := "&" | "|"                          (only right after ")")
//
// Text values are written as SQL literals ('L''amour'), numbers and TRUE/FALSE
// bare. A template is a file anyone may hand over, so no value reaches the SQL
// text: each becomes a bound parameter, sent untyped as a quoted literal would be
// (the server reads it as the type of the field it is compared with).

#include "core/DelphiFormat.h"

#include <QString>

#include <pugixml.hpp>

namespace kest::documents {

class TGenDocsLog;

/// Nesting levels of the filter parser.
constexpr int FilterMaxLevel = 30;

/// Raised after an error that ends the evaluation (nesting or parentheses):
/// the caller then applies no filter.
class EFilterAborted : public UtilityError
{
public:
    using UtilityError::UtilityError;
};

/// The parameter that carries the n-th value (from 1) of a filter condition.
QString FilterParameterName(int n);

/// The SQL condition of the filter for the table node of the settings file
/// (empty when the filter holds no condition), its values as ":name" parameters
/// (FilterParameterName) whose texts go into values, in order; a null text stands
/// for a bare NULL. A value literal 'text' gives its text, any other value its
/// text as written, blanks around it left out. Syntax errors are shown with the
/// filter marked at the faulty character and logged as errors; unknown aliases
/// and operators are shown and leave a placeholder that makes the query fail.
/// Throws EFilterAborted after "MaxLevel", "Too many closing parenthesis" and
/// "Not enough closing parenthesis".
QString EvaluateFilter(const QString &Filter, pugi::xml_node Table, TGenDocsLog &log, QStringList &values);

/// The table of that name in the settings document (matched exactly), or a null node.
pugi::xml_node FindSettingsTable(const pugi::xml_node &anyNode, const QString &name);

} // namespace kest::documents
