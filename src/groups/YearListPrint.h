#pragma once

// The small window that prints a list of the rows of one year: a year editor
// (the current year at first) and a preview button. Each list supplies its query
// (bound to :d, the year), its texts and its columns.

#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"

#include <QPointer>

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QSpinBox;

namespace kest::db {
class PgQuery;
}

namespace kest::groups {

class YearListPrint : public QWidget
{
    Q_OBJECT
public:
    ~YearListPrint() override;

    QLabel *Label1 = nullptr;
    QSpinBox *EAnnee = nullptr;
    QPushButton *BApercu = nullptr;
    std::unique_ptr<db::PgQuery> qListe;

    /// Reads the year's rows and previews the list; errors are shown.
    void BApercuClick();
    /// Reads the rows of the year in EAnnee.
    void OpenQuery();
    /// The report over the rows read by OpenQuery.
    virtual std::unique_ptr<report::Report> BuildReport() const = 0;
    /// The preview last opened (null once closed).
    report::ReportPreview *lastPreview() const;

    void retranslate();

protected:
    /// `form` names the window for its translations; `label` is the French caption
    /// of the year editor's label. Frees itself when closed.
    YearListPrint(const QString &form, const QString &label, const QString &sql, QWidget *AOwner);

    struct Column {
        const char *name;        ///< the cells are "m" + name, the heading "mHead" + name
        const char *head;        ///< the heading's French text
        double width;            ///< 0: the rest of the page
        std::function<QVariant(const report::RenderContext &)> value = {};
        std::function<QString(const QVariant &)> format = {}; ///< null: dates as dates, the rest as text
        bool wordWrap = false;
        Qt::Alignment alignment = {};
        const char *headName = nullptr; ///< a heading box named apart for its translation
    };
    /// A column showing one field of the row.
    static std::function<QVariant(const report::RenderContext &)> field(const char *name);

    /// The landscape report with its title band (the French `title`, [annee] standing
    /// for the year) and the shaded list of the rows under a page header of `columns`.
    std::unique_ptr<report::Report> buildListReport(const QString &title,
                                                    const std::vector<Column> &columns) const;

    const QString Form;

private:
    QString m_label;
    int m_annee = 0;
    QPointer<report::ReportPreview> m_preview;
};

} // namespace kest::groups
