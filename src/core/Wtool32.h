#pragma once

// The in-house library of small routines on texts, delimited and fixed-width
// fields, numbers, paths, escaping and variant values, and the two keyed value
// tables. The fixed-width and registration exports are built from these, so
// every routine keeps exactly the widths and positions stated below.
//
// Texts are QString (UTF-16 code units); positions and field numbers count
// from 1. Paths accept "/" and "\" as folder separators and write "/".

#include "core/DelphiFormat.h"

#include <QString>
#include <QVariant>

#include <initializer_list>
#include <utility>
#include <vector>

namespace kest {

// ------------------------------------------------------------------ delimited fields

/// Field fieldNumber (from 1) of a line; empty when the line has fewer fields
/// or fieldNumber is below 1. A backslash before a delimiter makes it part of
/// the field; a backslash before any other character stays with it.
QString GetDelimitedField(const QString &line, int fieldNumber, QChar delimiter);
/// As GetDelimitedField with every character of the set a delimiter; a set of
/// exactly three characters "$hh" stands for the one character of that
/// hexadecimal code ("$09" tab, "$3B" semicolon).
QString GetDelimitedFieldEsc(const QString &line, int fieldNumber, const QString &delimiters);
/// Field fieldNumber of a line whose fields may be enclosed in quote
/// characters (a doubled quote inside stands for one). A one-character line is
/// returned whole. Throws EAssertionFailed when the field read is the text
/// "§§ERROR§§".
QString icwq(const QString &line, int fieldNumber, QChar delimiter, QChar quote);
/// Everything after the occurrence-th delimiter; empty when there are fewer,
/// when that delimiter ends the text, or occurrence is below 1.
QString GetAfterDelimiter(const QString &text, int occurrence, QChar delimiter);

// ------------------------------------------------------------------ texts and fixed widths

/// True when text begins with prefix, letter case counting; an empty prefix always matches.
bool StartsWith(const QString &text, const QString &prefix);
/// c repeated count times; empty for a count of 0 or less.
QString RepeatChar(QChar c, int count);
/// Two digits, "0" in front below 10; "++" for 100 or more (and for negatives).
QString TwoDigits(int value);
/// Four digits with leading zeros; "++++" for 10000 or more (and for negatives).
QString FourDigits(int value);
/// Accented Latin letters to their plain letter, ligatures to two letters.
QString FoldAccents(const QString &text);
/// The one or two characters FoldAccents gives for c, written to out; returns how many.
int FoldAccent(char16_t c, char16_t out[2]);
/// The first width characters, or the text padded on the right with blanks to width.
QString FitToWidth(const QString &text, int width);
/// The last count characters; the whole text when count is not below its
/// length; empty when count is 0 or less.
QString RightChars(const QString &text, int count);
/// Cut to its first width characters, then filled on the left up to width.
QString PadLeft(const QString &text, QChar fill, int width);
/// Cut to its first width characters, then filled on the right up to width.
QString PadRight(const QString &text, QChar fill, int width);
/// The decimal text padded on the left with "0" to exactly width characters;
/// a longer text keeps its first width characters (12345 in 3 gives "123").
/// A negative value keeps its sign first, then its zero-padded digits within
/// the width (-5 in 3 gives "-05", -12345 in 3 gives "-12").
QString IntToStrZeroPadded(qint64 value, int width);
/// Appends separator when text is not empty, then addition (even an empty one).
void AppendWithSeparator(QString &text, const QString &separator, const QString &addition);
/// Removes one pair of surrounding double quotes.
QString Unquote(const QString &text);
QString IfThenStr(bool condition, const QString &ifTrue, const QString &ifFalse);
int IfThenInt(bool condition, int ifTrue, int ifFalse);
double IfThenFloat(bool condition, double ifTrue, double ifFalse);

// ------------------------------------------------------------------ numbers

/// A whole decimal number with an optional sign and leading blanks, or a
/// hexadecimal one after "$"; 0 when empty, not such a number or beyond 32 bits.
int StrToIntOrZero(const QString &text);
/// The text read with "." or "," as decimal point (exponents allowed); 0 when no number.
double StrToFloatDotOrComma(const QString &text);
/// Two decimals, "." as decimal point, no grouping: "1234.50", "-0.25".
QString FloatToStr2(double value);
/// Rounded to whole cents, halves to the even cent (1.0050 → 1.00, 1.0150 → 1.02).
Currency RoundCurrency2(Currency amount);
/// Rounded to 8 decimals, then to the currency's 4, halves to even both times.
/// Throws ERangeError beyond the currency range.
Currency FloatToCurrency8(double value);

// ------------------------------------------------------------------ paths and files

/// The folder part of a path (up to its last separator, or a drive "C:"),
/// passed through ExcludeTrailingBackslashEx; empty when the path has none.
QString ExtractFolder(const QString &path);
/// Removes one final separator, unless the path is a single character or the
/// separator follows a ":" ("C:\" and "/" stay).
QString ExcludeTrailingBackslashEx(const QString &path);
/// Adds a final "/": an empty path gives "./", a path ending in ":" gets "./",
/// a path ending in a separator is unchanged.
QString IncludeTrailingBackslashEx(const QString &path);
/// True when the file name part holds a ".".
bool HasExtension(const QString &path);
/// The path cut before the last "." of its file name part; unchanged when the
/// file name has none (a "." in a folder name is never cut).
QString RemoveExtension(const QString &path);
/// The text after the last "." of the file name part; empty when none or when it ends the name.
QString ExtractExtensionNoDot(const QString &path);
/// True when the path is a folder that could be made the current folder.
/// The current folder is never changed.
bool IsValidDirectory(const QString &path);
/// " * / : < > ? \ | and control characters become "_"; then every "..." is
/// removed until none is left.
QString CleanFileName(const QString &fileName);
/// The user's temporary folder, ending in "/".
QString GetTempFolder();
/// Creates a new empty file "zel….tmp" in the temporary folder and returns its
/// path. Throws UtilityError when the file cannot be created.
QString MakeTempFileName();

// ------------------------------------------------------------------ escaping

/// Each "'" doubled; no quotes added around.
QString EscapeSqlQuotes(const QString &text);
/// & < > ' " as XML entities.
QString XmlEscape(const QString &text);
/// The text as the inside of a JSON string: \b \t \n \f \r \" \\, and every
/// other control character as \u00XX.
QString JsonEscape(const QString &text);

// ------------------------------------------------------------------ variant values

/// The JSON text of the member of that exact name of the object the variant's
/// text holds (a string keeps its quotes, a number gives its digits, as written);
/// empty when the variant is Null, the text is no JSON object or has no such member.
QString VariantJsonValue(const QString &memberName, const QVariant &value);
/// The fallback when the variant is Null or its text is blank (only blanks and
/// control characters); otherwise its text, untrimmed.
QString VariantToStrDef(const QVariant &value, const QString &fallback);
/// The fallback when the variant is Null, otherwise its Boolean value ("true",
/// "false" in any case, or a number: not 0 is true). Throws EConvertError for other texts.
bool VariantToBoolDef(const QVariant &value, bool fallback);
/// The fallback when the variant is Null, otherwise its integer value (a float
/// rounds halves to even). Throws EConvertError for a text that is no number
/// and for a value beyond 32 bits.
int VariantToIntDef(const QVariant &value, int fallback);

// ------------------------------------------------------------------ debug output

/// Writes the text to the program's debug log (category "kest").
void DebugOut(const QString &text);
/// Format, then DebugOut.
void DebugOutFmt(const QString &format, std::initializer_list<FormatArg> args);

// ------------------------------------------------------------------ keyed tables

/// Names to texts, in the order first set; a name is held once and found
/// without regard to letter case; names are cut to 255 characters.
/// Look-up is linear: the tables stay small (column maps, letter tables).
class tHash
{
public:
    /// Position of the name, from 0; -1 when absent.
    int IndexOf(const QString &name) const;
    /// The value of the name; empty when absent.
    QString GetValue(const QString &name) const;
    /// Replaces the value of the name, or appends the name.
    void SetValue(const QString &name, const QString &value);
    int GetCount() const { return int(FList.size()); }
    /// The value at a position and, in key, its name; empty (key untouched)
    /// when the position is outside the table.
    QString GetIndexed(int position, QString &key) const;
    void Clear() { FList.clear(); }

private:
    std::vector<std::pair<QString, QString>> FList;
};

/// Names to numbers, as tHash (names are not cut).
class tFloatHash
{
public:
    int IndexOf(const QString &name) const;
    /// The value of the name; 0 when absent.
    double GetValue(const QString &name) const;
    void SetValue(const QString &name, double value);
    int GetCount() const { return int(FList.size()); }
    /// The value at a position and, in key, its name; 0 (key untouched) outside the table.
    double GetIndexed(int position, QString &key) const;
    void Clear() { FList.clear(); }

private:
    std::vector<std::pair<QString, double>> FList;
};

/// A list that holds each value once: Add appends a value only when the list
/// does not hold it yet. Look-up is linear: it serves short lists (the writers
/// of one work).
template<class T>
class TUniqueList
{
public:
    /// Appends the value unless it is held; returns its index either way.
    int Add(const T &value)
    {
        const int found = IndexOf(value);
        if (found >= 0)
            return found;
        FList.push_back(value);
        return int(FList.size()) - 1;
    }
    /// Position of the value, from 0; -1 when absent.
    int IndexOf(const T &value) const
    {
        for (std::size_t i = 0; i < FList.size(); ++i)
            if (FList[i] == value)
                return int(i);
        return -1;
    }
    bool Contains(const T &value) const { return IndexOf(value) >= 0; }
    int Count() const { return int(FList.size()); }
    const T &Items(int index) const { return FList.at(std::size_t(index)); }
    void Clear() { FList.clear(); }
    auto begin() const { return FList.begin(); }
    auto end() const { return FList.end(); }

private:
    std::vector<T> FList;
};

} // namespace kest
