#pragma once

// List of the imported distributions: every society distribution number of
// the royalty lines with its name and its numbers of phono and general-rights
// lines, as a report. The window exists for the time of its report only.

#include <QPointer>
#include <QWidget>

#include <memory>

namespace kest::db {
class PgQuery;
}
namespace kest::report {
class Report;
class ReportPreview;
}

namespace kest::tools {

/// One row per distribution number of rights, its name from nomrepart and its
/// counts of "PHONO" and "DEP" lines (NULL when there is none).
QString ListeRepartSql();

class TFListeRepartImport : public QWidget
{
    Q_OBJECT
public:
    /// Runs FormCreate; frees itself when closed.
    explicit TFListeRepartImport(QWidget *AOwner = nullptr);
    ~TFListeRepartImport() override;

    std::unique_ptr<db::PgQuery> Qp;
    std::unique_ptr<report::Report> rep;

    /// Opens Qp under the wait cursor and shows the report; closing the
    /// preview closes Qp and the window. After an error (shown) the window
    /// closes at once.
    void FormCreate();
    /// Closes Qp (the window's close handler).
    void FormClose();
    std::unique_ptr<report::Report> BuildReport() const;
    /// The preview of the report (null once closed).
    report::ReportPreview *preview() const { return m_preview.data(); }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QPointer<report::ReportPreview> m_preview;
};

} // namespace kest::tools
