#pragma once

// The shared lists the works list drops down, until the central data module holds
// them: the groups of works (with their tags and the latest groups) and the
// publisher's companies. Each works list owns one set, on the main connection.

#include <QObject>
#include <QString>

namespace kest::db {
class PgConnection;
class PgQuery;
class DatasetModel;
}

namespace kest::listviews {

class TListLookups : public QObject
{
    Q_OBJECT
public:
    /// Opens both lists on connection.
    explicit TListLookups(kest::db::PgConnection *connection, QObject *parent = nullptr);
    ~TListLookups() override;

    /// One row per group and tag: idgroupe, nom, notes, grouptype, dynamiccondition,
    /// isauto, nboe, nomcontrat, idagreement, tagname, tagid; the ten latest groups
    /// holding works come again under a pseudo tag.
    kest::db::PgQuery *qListeGroupesOeuvres = nullptr;
    kest::db::DatasetModel *dsListeGroupesOeuvres = nullptr;
    /// idsociete, nom, caninvoice of the companies, by name.
    kest::db::PgQuery *qSocietes = nullptr;
    kest::db::DatasetModel *dsSocietes = nullptr;

    /// Reloads the groups list (after groups were changed).
    void RefreshViewListeGroupesOeuvres();
};

} // namespace kest::listviews
