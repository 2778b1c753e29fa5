#pragma once

// The net profitability of a set of works: what was collected for each work,
// what is paid back to the rights holders the publisher does not manage, and
// what remains. The class is a holder that is never shown: a caller chooses
// the works through the "selectoeuvres" macro of qRentNew, runs
// calculeOeuvres(), then previews repRentNew or writes SaveXLS(), and frees it.

#include "platform/report/ReportEngine.h"

#include <QDate>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace kest::db {
class PgConnection;
class PgQuery;
}
namespace kest::sheet {
class WorkbookWriter;
}

namespace kest::groups {

class TFCalculDeRentabilite : public QWidget
{
    Q_OBJECT
public:
    explicit TFCalculDeRentabilite(QWidget *AOwner = nullptr);
    ~TFCalculDeRentabilite() override;

    // ---- components
    /// One row per chosen work; macro "selectoeuvres" (a statement returning
    /// idoeu and nom, with the parameters it uses bound here), parameter
    /// "elimineroeuvresazero".
    std::unique_ptr<db::PgQuery> qRentNew;
    /// The detail by rights holder of a work (parameter "idoeu"); macro
    /// "filterbysoc", empty or "AND q.idsoc=:idsoc".
    std::unique_ptr<db::PgQuery> qRentAd;
    /// The report; variables "SousTitreDecompte", "showad" and "showgroups"
    /// (both Booleans, false unless set).
    std::unique_ptr<report::Report> repRentNew;
    std::unique_ptr<sheet::WorkbookWriter> xls;

    /// Computes the statements of the chosen works alone between the two
    /// dates (an empty bound is no bound), with every kind of right, in a
    /// session of the holder's own, off the user-interface thread under a
    /// progress window that can interrupt it. The works are those of
    /// `oeuvres` when given (a statement returning idoeu, for a selection that
    /// itself reads the computed shares), else those of the "selectoeuvres"
    /// statement; either takes the parameters bound on qRentNew. The
    /// published results (zdroits, zquoteparts) and their stamp stay as they
    /// are; qRentNew and qRentAd then read the holder's session, where the
    /// results are pg_temp.zdroits_oeuvre and pg_temp.zquoteparts_oeuvre.
    /// Does not open qRentNew. Returns false when the user interrupted it.
    /// Throws DbError.
    bool calculeOeuvres(std::optional<QDate> datemin, std::optional<QDate> datemax,
                        const QString &oeuvres = QString());

    /// Opens qRentNew when it is closed and applies the report's switches:
    /// without "showad" the detail by rights holder is detached, without
    /// "showgroups" the group bands are off. Throws DbError.
    void PrepareReport();
    /// PrepareReport, then the preview (modal or not). Throws DbError, ReportError.
    void PreviewReport(bool modal);

    /// The profitability of one set of works, every line whatever its date:
    /// `selectWorks` (a statement of idoeu and nom, with the one parameter
    /// `param`, bound to `id`) becomes the "selectoeuvres" selection, the works
    /// are computed by calculeOeuvres, the subtitle is asked for once they are,
    /// and the report is previewed modally in the language shown. Errors are
    /// shown over the holder's parent; nothing is shown when the user
    /// interrupted the computation.
    void PreviewWorksOf(const QString &selectWorks, const QString &param, int id,
                        const std::function<QString()> &subtitle);

    /// Writes the rows of qRentNew to an Excel 97 workbook with a totals row
    /// of formulas, then shows an alert. Errors are shown; returns whether
    /// the file was written.
    bool SaveXLS(const QString &filename, const QString &titre);

private:
    void BuildReport();
    void bindCalculation(db::PgQuery &sp, std::optional<QDate> datemin, std::optional<QDate> datemax);
    /// The holder's own session, made by calculeOeuvres.
    std::unique_ptr<db::PgConnection> m_session;
    std::shared_ptr<report::RowSource> DetailRows(const QVariant &idoeu);
};

/// The statement of qRentNew with its "&selectoeuvres" marker and the
/// "&zdroits" and "&zquoteparts" markers of the results it reads.
QString RentNewSql();
/// The statement of qRentAd with its "&filterbysoc", "&zdroits" and
/// "&zquoteparts" markers.
QString RentAdSql();

} // namespace kest::groups
