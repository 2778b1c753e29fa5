#pragma once

// Extractions for the publishers' chamber: the full list of works in one Excel
// 97 workbook, and one workbook per rights holder with the works linked to that
// holder, both in the folder "ExportsCSDEM" of the program folder.

#include <QString>
#include <QWidget>

#include <memory>

class QPushButton;

namespace kest::db {
class PgQuery;
}
namespace kest::sheet {
class WorkbookWriter;
}

namespace kest::tools {

/// The statement of the full list: every work, a missing title, code or
/// authors' text as "<VIDE>".
QString ExtractionsCsdemFullListSql();
/// The statement of the lists per holder: one row per link of a holder and a
/// work, the holders of one name next to each other.
QString ExtractionsCsdemPerHolderSql();
/// A holder's name as a file name: "/", ":" and the other characters a file
/// name may not hold (\ * ? " < > |) become "_".
QString ExtractionsCsdemFilePart(const QString &name);

class TFExtractionsCsdem : public QWidget
{
    Q_OBJECT
public:
    /// One at a time (the main window opens it through ShowSingleForm); frees
    /// itself when closed.
    explicit TFExtractionsCsdem(QWidget *AOwner = nullptr);
    ~TFExtractionsCsdem() override;

    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    std::unique_ptr<db::PgQuery> q1;

    /// ProgramFolder + "ExportsCSDEM/", created when missing (a failure is
    /// left to the writes that follow).
    static QString ExportFolder();
    /// Writes ListeComplete.xls, after showing its path. Errors are shown.
    void Button1Click();
    /// Writes one workbook per holder name; a holder whose file cannot be
    /// written is named and the others are still written. Errors are shown.
    void Button2Click();
    /// Writes the sheet in progress under the holder's name; nothing for an
    /// empty name. A failed write is shown and the run goes on.
    void SaveHolderWorkbook(sheet::WorkbookWriter &xls, const QString &name);

    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;

private:
    /// Opens q1 on the statement; false (the error shown) when the server refuses it.
    bool OpenQuery(const QString &sql);
    bool m_centred = false;
};

} // namespace kest::tools
