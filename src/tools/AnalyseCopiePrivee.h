#pragma once

// The private-copy analysis: work by work and distribution by distribution,
// whether the society's phono distribution paid the private copy that the
// general-rights lines call for (sound for the "UC" headings, audiovisual for
// terrestrial television, radio and television for radio), a missing one
// printed "Manque" in red.

#include "platform/report/ReportPreview.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kest::db {
class PgQuery;
}
namespace kest::report {
class Report;
}

namespace kest::tools {

/// The headings of each kind, by their four-character codes.
struct PrivateCopyHeadingKinds {
    QStringList radio, terrestrialTv, uc;
};
const PrivateCopyHeadingKinds &PrivateCopyHeadings();

/// The amount that stands for a private copy due and not found.
constexpr double PrivateCopyMissing = -999999;

/// The statement of the rows, with the parameters repfrom, repto, toutvoir and
/// the three kinds' code lists (radio, tvhz, uc).
QString AnalyseCopiePriveeSql();

class TFAnalyseCopiePrivee : public QWidget
{
    Q_OBJECT
public:
    /// One at a time (the main window opens it through ShowSingleForm); frees
    /// itself when closed.
    explicit TFAnalyseCopiePrivee(QWidget *AOwner = nullptr);
    ~TFAnalyseCopiePrivee() override;

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *ERepDe = nullptr;
    QLineEdit *ERepA = nullptr;
    QCheckBox *CBToutVoir = nullptr;
    QPushButton *BAnalyser = nullptr;
    std::unique_ptr<db::PgQuery> q1;

    /// Reads the rows and previews the report (modeless). Errors are shown.
    void BAnalyserClick();
    /// Binds the range and the choice and opens q1. Throws DbError.
    void RunQuery();
    /// The report over the rows of q1 (run RunQuery first).
    std::unique_ptr<report::Report> BuildReport() const;
    report::ReportPreview *lastPreview() const { return m_preview.data(); }

    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QPointer<report::ReportPreview> m_preview;
    bool m_centred = false;
};

} // namespace kest::tools
