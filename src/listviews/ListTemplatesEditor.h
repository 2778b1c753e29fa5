#pragma once

// The editor of the list templates of one kind of list: creates, renames and
// deletes templates and ticks the catalogue fields each one shows.

#include "listviews/frameSmartList.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <vector>

class QSplitter;

namespace kest::db {
class PgConnection;
class PgQuery;
class DatasetModel;
}

namespace kest::ui {
class DataGrid;
}

namespace kest::listviews {

/// Deletes a template and its fields in one transaction. Throws DbError (nothing is
/// deleted then).
void DeleteListTemplate(kest::db::PgConnection &connection, int idlisttemplate);

/// The fields of the catalogue with their tick for the current template (the memory
/// table of the editor).
class TemplateFieldsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { IdLtField, FieldName, NiceName, Present, PrimaryKey, ColumnCount };
    struct Row {
        int idltfield = 0;
        QString fieldname;
        QString nicename;
        bool present = false;
        bool primarykey = false;
    };

    explicit TemplateFieldsModel(QObject *parent = nullptr) : QAbstractTableModel(parent) {}

    void setRows(std::vector<Row> rows);
    std::vector<Row> &rows() { return m_rows; }
    const std::vector<Row> &rows() const { return m_rows; }
    /// Tells the views that every row may have changed.
    void rowsChanged();

    /// Called when the user ticks or unticks a row; returns false to refuse.
    std::function<bool(int row, bool present)> onPresentChanged;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

private:
    std::vector<Row> m_rows;
};

class TFListTemplatesEditor : public QWidget
{
    Q_OBJECT
public:
    /// Opens the editor on the templates of (AMainTable, AVirtualTableName) with
    /// ACurrentTemplateId selected; with ShowList false only that template's fields
    /// are shown. AMainTableNiceName reads the list's name for the title in the
    /// current language (read again when the language changes). The window frees itself when closed. It is no child of AOwner, the
    /// window it is opened from: callers show it with ShowMdiChild, so that it opens
    /// in the document area (and its tabs) and stays open when AOwner closes.
    TFListTemplatesEditor(QWidget *AOwner, kest::db::PgConnection *pgCnx, const QString &AMainTable,
                          std::function<QString()> AMainTableNiceName, const QString &AVirtualTableName,
                          const QString &AFieldNameResourcePrefix,
                          TSLTableCreatorCallback ASLTableCreatorCallback, int ACurrentTemplateId,
                          bool ShowList);
    ~TFListTemplatesEditor() override;

    // ---- components
    kest::db::PgQuery *qListTemplates = nullptr;
    kest::db::DatasetModel *dsListTemplates = nullptr;
    kest::ui::DataGrid *vTemplates = nullptr;
    TemplateFieldsModel *vtFields = nullptr;
    kest::ui::DataGrid *vFields = nullptr;
    QSplitter *splitter = nullptr;

    /// The id of the template shown (0 when none).
    int CurrentTemplateId() const;
    /// The tick of a field row (by catalogue field name, any case); false when absent.
    bool IsPresent(const QString &fieldname) const;
    /// Ticks or unticks a field as the check box does; false when refused (the key
    /// field, no template, or the server's error, which is shown).
    bool SetPresent(const QString &fieldname, bool present);
    /// Shows the template of that id (as a move in the templates grid).
    bool SelectTemplate(int idlisttemplate);

    /// A new template: the row is written at once with its key field ticked.
    /// Returns its id. Database errors propagate.
    int NewTemplate(const QString &name = {});
    /// Renames the current template (as typing in the grid and posting).
    void RenameTemplate(const QString &name);
    /// Asks "Delete this list template ?" and deletes the template with its fields;
    /// returns true when deleted.
    bool DeleteTemplate();

    // ---- handlers
    void qListTemplatesAfterScroll();
    bool vFieldsEditing(int row) const;
    std::optional<kest::ui::CellStyle> vFieldsStylesGetContentStyle(int row) const;
    void vtFieldsAfterPost(int row);
    void plsController1LanguageChanged();
    void FormClose();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void FillFields();
    QString Title() const;

    kest::db::PgConnection *m_connection;
    QString maintable;
    std::function<QString()> maintableNiceName;
    QString virtualtablename;
    QString primarykey;
    QString ResourcePrefix;
    TSLTableCreatorCallback SLTableCreatorCallback;
    bool CanUpdateLTFields = false;
    bool m_showList = true;
    bool m_opening = false;
};

} // namespace kest::listviews
