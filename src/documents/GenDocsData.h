#pragma once

// The data a template reaches: the tables of the settings file gendocs.xml
// (each an SQL query with named fields, macros, named conditions and up to
// three integer parameters) and the active datasets the generator opens from
// them, one per template region, innermost last.

#include "documents/GenDocsLog.h"
#include "documents/GenDocsValues.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <pugixml.hpp>

#include <array>
#include <memory>
#include <vector>

namespace kest::db {
class PgConnection;
class PgQuery;
} // namespace kest::db

namespace kest::documents {

/// One region's data: the query built from a settings table for one object.
class TActiveDataset
{
public:
    /// A query on the connection of the template query, with its SQL text, and its rows;
    /// named after the template until ActivateTable names the table.
    explicit TActiveDataset(const db::PgQuery &qTemplate, const QString &templateName);
    ~TActiveDataset();

    QString name;
    std::unique_ptr<db::PgQuery> q;
    /// The rows of q, handed to the merge of the region.
    std::unique_ptr<TDatasetRows> ds;
};

/// An owning list of active datasets; the last is the innermost region.
class TActiveDatasetList
{
public:
    int Add(std::unique_ptr<TActiveDataset> item);
    TActiveDataset *GetItem(int index) const;
    void SetItem(int index, std::unique_ptr<TActiveDataset> item);
    /// Removes and frees the entry.
    void Delete(int index);
    int Count() const { return int(m_items.size()); }
    void Clear() { m_items.clear(); }

private:
    std::vector<std::unique_ptr<TActiveDataset>> m_items;
};

/// A parameter declared by a settings table (index 1 to 3).
struct tparam {
    QString name;
    QVariant value;
};

/// The settings and the active datasets of a generation; the generator window owns one.
class TGenDocsData
{
public:
    TGenDocsData(db::PgConnection *connection, TGenDocsLog &log);
    ~TGenDocsData();
    TGenDocsData(const TGenDocsData &) = delete;
    TGenDocsData &operator=(const TGenDocsData &) = delete;

    /// Reads the settings file; returns an error text, empty on success.
    QString loadSettings(const QString &path);

    /// Opens a dataset from the settings table Contexte for a region: Fonction is
    /// "doc", "count", "distinct" or "select"; Params go to the parameters declared
    /// with index 1, 2 and 3. Returns false (and adds nothing) for an unknown table;
    /// otherwise appends the dataset to adsl and sets Index to its position. A query
    /// that fails to open is logged and stays closed in the list. Throws for
    /// settings errors (missing table in a clone chain, a clone cycle, a missing
    /// attribute, a parameter index above 3) and unknown query parameters.
    bool ActivateTable(int &Index, const QString &Fonction, const QString &Contexte,
                       const QString &Filter, const QString &Distinct, const QString &Unique,
                       int Limit, const QStringList &Conditions, const QList<int> &Params);

    pugi::xml_document XML;
    TActiveDatasetList adsl;
    /// Template of the region queries (no SQL); its connection is the generator's.
    std::unique_ptr<db::PgQuery> q;
    TGenDocsLog &log;

private:
    struct LoadArgs;
    QString LoadTable(const QString &Name, LoadArgs &args);

    std::array<tparam, 4> m_params; // 1 to 3 used
};

} // namespace kest::documents
