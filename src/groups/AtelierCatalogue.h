#pragma once

// The record window of a group with its catalogue repair workshop. For now the
// window shows the group it was opened for (name, type, works, notes); the
// workshop's tabs and bulk actions come with the groups subsystem.

#include <QWidget>

class QLabel;

namespace kest::groups {

class TFAtelierCatalogue : public QWidget
{
    Q_OBJECT
public:
    /// Creates and shows the window of group AIdGroupe (a groupes.idgroupe); it frees
    /// itself when closed. Throws std::runtime_error when the group does not exist,
    /// DbError on a database error (nothing is shown then).
    TFAtelierCatalogue(QWidget *AOwner, int AIdGroupe);

    int idGroupe() const { return m_idGroupe; }
    /// The group's name as read.
    QString groupName() const;

private:
    int m_idGroupe;
    QLabel *m_name = nullptr;
    QLabel *m_details = nullptr;
};

/// Unit start-up: the window opens the records of the key column idgroupe.
void InitAtelierCatalogueUnit();

} // namespace kest::groups
