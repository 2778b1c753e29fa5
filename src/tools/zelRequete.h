#pragma once

// A saved query of the query library: its SQL text, names, descriptions and
// categories in French and English, typed parameters and the display settings
// of its result columns, read from and written to the library's XML files.

#include <QString>
#include <QVariant>

#include <memory>
#include <stdexcept>
#include <vector>

class QObject;
class QWidget;

namespace kest::tools {

/// Reading or writing a query file failed; what() and text() say why in the
/// interface language.
class QueryFileError : public std::runtime_error
{
public:
    explicit QueryFileError(const QString &text);
    QString text() const { return m_text; }

private:
    QString m_text;
};

/// One typed parameter of a query; the SQL refers to it as :name.
struct TSQLParam {
    QString name;
    /// "int", "str", "dat", "dbl", "boo", or a lookup type beginning with "lu_".
    QString typ;
    QString libelle;
    /// The value proposed before a run (invalid: none); after a run, the value last entered.
    QVariant defaultValue;
    // While the parameter dialog is open: its input, the list query of a lookup and
    // that query's source. Not owned here, meaningless outside the dialog.
    QWidget *editor = nullptr;
    QObject *query = nullptr;
    QObject *datasrc = nullptr;
};

/// Display settings of one result column.
struct TSQLColumn {
    QString name;
    QString typ;     ///< "int", "dbl", "dat" or "str": which display format applies
    QString libelle;
    QString format;
    bool total = false;
    bool count = false;
    bool group = false;
    bool iskey = false;
    bool allowModification = false;
    bool isInvisible = false;
};

/// A lookup parameter type declared by the host window.
struct TLookup {
    QString name; ///< caption of the type chooser ("Liste des groupes")
    QString typ;  ///< lower case, beginning with "lu_"
    QString sql;  ///< lists the choices: a column id (the value bound) and a column name
};

/// A list owning its items, with typed access by position.
template<typename T>
class OwnedList
{
public:
    int Count() const { return int(m_items.size()); }
    T &Items(int index) { return *m_items.at(size_t(index)); }
    const T &Items(int index) const { return *m_items.at(size_t(index)); }
    void SetItems(int index, T item) { *m_items.at(size_t(index)) = std::move(item); }
    T &Add(T item = {})
    {
        m_items.push_back(std::make_unique<T>(std::move(item)));
        return *m_items.back();
    }
    void Clear() { m_items.clear(); }

private:
    std::vector<std::unique_ptr<T>> m_items;
};

using TSqlParamList = OwnedList<TSQLParam>;
using TSqlColumnList = OwnedList<TSQLColumn>;

class TLookupList : public OwnedList<TLookup>
{
public:
    /// The first lookup whose typ equals ATyp in lower case; nullptr when none.
    TLookup *findByName(const QString &ATyp);
};

class TzelRequete
{
public:
    TzelRequete() = default;
    TzelRequete(const TzelRequete &) = delete;
    TzelRequete &operator=(const TzelRequete &) = delete;

    QString FFileName;
    QString FName;
    QString FDescription;
    QString FCategory;
    QString FName_EN;
    QString FDescription_EN;
    QString FCategory_EN;
    TSqlColumnList FColumns;
    TSqlParamList FParams;
    /// The SQL text, lines separated by CR LF.
    QString FQuery;

    /// Empties the seven texts, both lists and the SQL text.
    void Clear();
    /// Replaces the query by the file's content; FFileName becomes AFilename.
    /// Throws QueryFileError when the file cannot be read or is not well-formed XML
    /// (the query is then empty apart from its file name).
    void LoadFromFile(const QString &AFilename);
    /// Writes the query to AFilename (FFileName when empty), replacing the file only once
    /// the new one is complete, so a failed write leaves the old file as it was. Throws
    /// QueryFileError when a text holds a character an XML file cannot carry or the file
    /// cannot be written. FFileName is not changed.
    void SaveToFile(const QString &AFilename = {}) const;

    /// The file's bytes as SaveToFile writes them. Throws QueryFileError for a text
    /// holding a character an XML file cannot carry.
    QByteArray ToXml() const;
};

/// The SQL text as the editor shows it: trailing white space of each line cut, leading
/// lines that are blank and trailing lines that are empty removed, lines joined by
/// lineBreak.
QString TrimQueryText(const QString &text, const QString &lineBreak = QStringLiteral("\r\n"));

} // namespace kest::tools
