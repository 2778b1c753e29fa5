#pragma once

// The record window of one royalty line: a row of table rights in a
// categorised vertical grid (the work, the lookups, dates, amounts and shares,
// the plain fields, the society's columns and the read-only information of the
// import that brought the line).

#include <QMetaObject>
#include <QWidget>

class QPushButton;

namespace kest::db {
class DatasetModel;
class PgQuery;
}

namespace kest::ui {
class VerticalGrid;
}

namespace kest::records {

class TFFicheDroit : public QWidget
{
    Q_OBJECT
public:
    /// Builds the window for line AIdRight (-1: none; a caller creating a line then
    /// puts qRights in insert mode and sets idoeu or other columns itself) and shows
    /// it as a child window of the application. The window frees itself when closed.
    static TFFicheDroit *Create(QWidget *AOwner, int AIdRight);
    /// Builds the window without showing it. Throws DbError when the line cannot be read.
    TFFicheDroit(QWidget *AOwner, int AIdRight);
    ~TFFicheDroit() override;

    // ---- datasets (public to callers: a new line is appended through qRights)
    /// The line; a posted insert reads back the server's defaults and key.
    kest::db::PgQuery *qRights = nullptr;
    kest::db::DatasetModel *dsRights = nullptr;
    /// The works offered by the two work lookups, with their holders' short names.
    kest::db::PgQuery *qOeu = nullptr;
    kest::db::DatasetModel *dsOeu = nullptr;
    /// The songbooks (groups of type 15).
    kest::db::PgQuery *qRecueils = nullptr;
    kest::db::DatasetModel *dsRecueils = nullptr;

    kest::ui::VerticalGrid *vgRights = nullptr;
    QPushButton *bOk = nullptr;

    /// True while the line is being edited or inserted.
    bool HasPendingEdits() const;

    // ---- handlers
    /// Posts the pending edits, then closes. A refused post keeps the window open.
    void bOkClick();
    /// The close question; returns whether the window may close. A refused post
    /// propagates (the window then stays open).
    bool FormCloseQuery();
    /// A lookup editor of the grid was opened: the mouse wheel no longer changes it.
    void vgRightsInitEdit(const QString &row, QWidget *editor);
    /// "Voir l'œuvre": opens the work window of the line's work.
    void vgRightsOeuvreClick();
    /// Gives the rows of catalogue fields their long captions in the current language.
    void plsController1LanguageChanged();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildGrid();
    void updateEntryPoints();

    bool m_closed = false;
};

} // namespace kest::records
