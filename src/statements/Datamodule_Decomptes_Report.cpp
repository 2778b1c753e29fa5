// The statement report: its set-up for one statement (datasets, chart values,
// language, number format, variables), its functions, the first pass that
// totals the lines, and the pages themselves.

#include "statements/Datamodule_Decomptes.h"
#include "statements/StatementReportFunctions.h"

#include "core/DataModule.h"
#include "core/Wtool32.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportLayout.h"
#include "l10n/MessagePattern.h"
#include "platform/ui/Dialogs.h"

#include <QChart>
#include <QChartView>
#include <QFile>
#include <QGraphicsLayout>
#include <QPainter>
#include <QPieSeries>
#include <QScreen>
#include <QSaveFile>

#include <cmath>
#include <stdexcept>

namespace kest::statements {

using kest::Currency;
using kest::FormatSettings;
using kest::db::PgQuery;
namespace rp = kest::report;

// ---------------------------------------------------------------- functions

QString CurrencySymbol(const QString &currency)
{
    // The code is trimmed and upper-cased for the comparison only. A currency without a symbol
    // here comes back trimmed but in its own case, so " chf " gives "chf".
    const QString code = currency.trimmed().toUpper();
    if (code == u"EUR")
        return QStringLiteral("€");
    if (code == u"GBP")
        return QStringLiteral("£");
    if (code == u"USD")
        return QStringLiteral("$");
    return currency.trimmed();
}

FormatSettings StatementFormatSettings(bool english, const QString &currency)
{
    // The program defaults are copied and then adjusted, so these changes apply to the statement
    // being printed. Language picks both separators first, and the currency may override the
    // thousands separator further down.
    FormatSettings fs = kest::defaultFormatSettings();
    fs.thousandSeparator = english ? QLatin1Char(',') : QLatin1Char(' ');
    fs.decimalSeparator = english ? QLatin1Char('.') : QLatin1Char(',');
    fs.currencyString = CurrencySymbol(currency);
    fs.currencyDecimals = 2;
    // Euro amounts get a space between thousands even in English, while the decimal sign still
    // follows the language. 1234.5 prints as "1 234.50 €" in English and "1 234,50 €" otherwise;
    // in pounds an English statement prints "£ 1,234.50".
    if (currency.trimmed().toUpper() == u"EUR") {
        fs.currencyFormat = 3; // "1 ¤"
        fs.thousandSeparator = QLatin1Char(' ');
    } else {
        fs.currencyFormat = 2; // "¤ 1"
    }
    return fs;
}

QString FFLOAT(double value, const FormatSettings &tfs)
{
    return kest::Format(QStringLiteral("%.2n"), {Currency::fromDouble(value)}, tfs);
}

QString FFLOAT4(double value, const FormatSettings &tfs)
{
    return kest::Format(QStringLiteral("%.4n"), {Currency::fromDouble(value)}, tfs);
}

QString FCURR(double value, const FormatSettings &tfs)
{
    return kest::Format(QStringLiteral("%.2m"), {Currency::fromDouble(value)}, tfs);
}

QString FCURRPM(double value, const FormatSettings &tfs)
{
    // The sign comes from the Currency value, not from the double, so an amount too small for
    // Currency to hold prints without one. The absolute value goes to FCURR, which would otherwise
    // add its own minus: -12.5 becomes "- " followed by the formatted 12.50.
    const Currency c = Currency::fromDouble(value);
    const QString sign = c.raw() > 0 ? QStringLiteral("+ ") : c.raw() < 0 ? QStringLiteral("- ") : QString();
    return sign + FCURR(std::fabs(value), tfs);
}

double ARRONDIS(double value)
{
    return kest::RoundCurrency2(Currency::fromDouble(value)).toDouble();
}

QString FORMATDATE(const QVariant &value)
{
    // A value may arrive as a date, a date with time, or a day number. Null, day 0 and an invalid
    // date print as blank, and so does text that is not a number, because it converts to 0.
    if (value.isNull() || !value.isValid())
        return {};
    QDate date;
    if (value.metaType().id() == QMetaType::QDate)
        date = value.toDate();
    else if (value.metaType().id() == QMetaType::QDateTime)
        date = value.toDateTime().date();
    else {
        const double days = value.toDouble();
        if (days == 0)
            return {};
        date = kest::toQDate(days);
    }
    // 30 December 1899 is day zero of the TDateTime count, so a real date value holding it stands
    // for "no date", just as the number 0 does above.
    if (!date.isValid() || date == QDate(1899, 12, 30))
        return {};
    return kest::DateToStr(date);
}

QString REPLACE(const QString &before, const QString &find, const QString &replaceby)
{
    // QString::replace with an empty search text would insert the replacement between the
    // characters, so an empty search leaves the text as it is. Matching ignores case.
    if (find.isEmpty())
        return before;
    QString out = before;
    return out.replace(find, replaceby, Qt::CaseInsensitive);
}

namespace {

// These declarations and the name tests in RepXUserFunction have to be kept in step: a function
// declared here without a branch there ends in the exception at the end of that method.
const char *const kFunctionDeclarations[] = {
    "Function TRANSLATE(token:String):String",
    "Function FFLOAT(value:Double):String",
    "Function FFLOAT4(value:Double):String",
    "Function FCURR(value:Double):String",
    "Function FCURRPM(value:Double):String",
    "Function ARRONDIS(value:Double):Double",
    "Function FORMATDATE(value:TdateTime):String",
    "Function REPLACE(before,find,replaceby:string):string",
};

QString s8(const char *text)
{
    return QString::fromUtf8(text);
}

double num(const PgQuery *q, const char *field)
{
    // A null pointer, a closed query, an empty result and a null field all give 0, so the caller
    // cannot tell "missing" from "zero". Where that difference matters, isNull is asked first. The
    // value is read from the query's current row and does not move it.
    if (!q || !q->isActive() || q->recordCount() == 0)
        return 0;
    const auto f = q->field(s8(field));
    return f.isNull() ? 0 : f.asFloat();
}

bool flag(const PgQuery *q, const char *field)
{
    if (!q || !q->isActive() || q->recordCount() == 0)
        return false;
    return q->field(s8(field)).asBool();
}

QString text(const PgQuery *q, const char *field)
{
    if (!q || !q->isActive() || q->recordCount() == 0)
        return {};
    return q->field(s8(field)).asString();
}

bool isNull(const PgQuery *q, const char *field)
{
    return !q || !q->isActive() || q->recordCount() == 0 || q->field(s8(field)).isNull();
}

/// The kind of right a type code counts in; empty for an unknown code.
QString KindOfRight(const QString &code)
{
    // Keys are case-sensitive, and PHONO and PHO share one kind. ComputeFigures uses the kind to
    // choose between the master total and the ordinary total, so a new code must be added here or
    // its lines are left out of both.
    static const QHash<QString, QString> kinds{
        {"DEP", "dep"}, {"DRM", "drm"}, {"PHONO", "pho"}, {"PHO", "pho"}, {"DIV", "div"}, {"PAP", "pap"},
        {"ALB", "alb"}, {"LIC", "lic"}, {"A1", "a1"},     {"A2", "a2"},   {"A3", "a3"},   {"A4", "a4"},
        {"A5", "a5"},   {"MAS", "mas"}, {"VOI", "voi"}};
    // The prefix test comes before the table, so a code that begins with ET counts as "etr"
    // whatever follows.
    if (code.startsWith(u"ET"))
        return QStringLiteral("etr");
    return kinds.value(code);
}

} // namespace

void TDMDecomptes::RegisterReportFunctions()
{
    // A function an earlier statement already registered stays as it is.
    for (const char *declaration : kFunctionDeclarations)
        if (!m_reportFunctions.contains(s8(declaration)))
            m_reportFunctions << s8(declaration);
}

QVariant TDMDecomptes::RepXUserFunction(const QString &MethodName, const QVariantList &Params)
{
    const QString name = MethodName.toUpper();
    // A missing argument becomes an invalid QVariant instead of an out-of-range read. FCURR
    // without an argument therefore formats 0, and FORMATDATE without one returns blank.
    const auto arg = [&](int i) { return i < Params.size() ? Params[i] : QVariant(); };
    if (name == u"TRANSLATE")
        return Translate(arg(0).toString());
    // The number formats come from tfs, which InitializeReport sets for the current statement, so
    // the same expression prints differently from one statement to the next.
    if (name == u"FFLOAT")
        return FFLOAT(arg(0).toDouble(), tfs);
    if (name == u"FFLOAT4")
        return FFLOAT4(arg(0).toDouble(), tfs);
    if (name == u"FCURR")
        return FCURR(arg(0).toDouble(), tfs);
    if (name == u"FCURRPM")
        return FCURRPM(arg(0).toDouble(), tfs);
    if (name == u"ARRONDIS")
        return ARRONDIS(arg(0).toDouble());
    if (name == u"FORMATDATE")
        return FORMATDATE(arg(0));
    if (name == u"REPLACE")
        return REPLACE(arg(0).toString(), arg(1).toString(), arg(2).toString());
    throw std::invalid_argument("unknown report function " + MethodName.toStdString());
}

// ---------------------------------------------------------------- set-up

QString TDMDecomptes::InitializeReport(int idad, int idsoc, const QString &wanteddevise, PgQuery *AqPeriode,
                                       bool isheritier, bool hascotisationsheritier, bool wepay, bool GroupByFilm,
                                       bool SubtotalByCountry, bool SummaryByFamily, bool ShowLastStatementSection,
                                       bool ShowUniqueStatementNumber, double MontantBrut, double MontantBrutPeriode,
                                       double MontantBrutMaster, double MontantBrutPeriodeMaster,
                                       double MontantBrutPeriodeDEP, double MontantBrutPeriodeDRM, QDate DateDecompte)
{
    // The period query is kept as a pointer, not copied. It must be open and on the right row,
    // because the dates, the statement number and the subtitle are read from it below without a
    // check.
    qPeriodes = AqPeriode;
    // State from the previous statement is dropped first. Chart rows are appended later, so old
    // rows left here would turn up in the new charts and could make a summary page print.
    // Variables set on RepX before this point are lost with it.
    vChartValues->clear();
    m_torCodes.clear();
    RepX = rp::Report();
    Figures = StatementFigures();

    PrepareQBM(idad, idsoc, wanteddevise, isheritier);
    // The statement's language depends on the company too, so the company is
    // read before anything is translated.
    qSoc->close();
    qSoc->bind(QStringLiteral("idsoc"), idsoc);
    qSoc->open();
    const bool english = StatementInEnglish();
    if (english)
        qbm->setMacro(QStringLiteral("family_name"), QStringLiteral("name_en"));
    // The macros become part of the query text and so must be set before qbm is opened. The sort
    // columns end in a comma because they go in front of further sort columns.
    if (GroupByFilm)
        qbm->setMacro(QStringLiteral("orderby"), QStringLiteral("contrattiredufilm,"));
    if (SubtotalByCountry)
        qbm->setMacro(QStringLiteral("orderbypays"), QStringLiteral("nompays,"));
    qbm->open();

    tfs = StatementFormatSettings(english, wanteddevise);
    m_symbol = CurrencySymbol(wanteddevise);

    static const QStringList summaryPages{"sumIncomeType", "Legend", "TopEarner", "sumFamily", "sumCatalogue",
                                          "sumCountry", "sumFilm", "SummaryByCatalogueAndTypeOfRights"};
    // Page visibility is collected here but applied near the end, once the pages have been built
    // and a saved layout has been loaded.
    QHash<QString, bool> pagesShown;
    // With no lines, the summary queries are skipped and vChartValues stays empty, so nothing is
    // left to draw or list.
    if (qbm->recordCount() == 0) {
        for (const QString &page : summaryPages)
            pagesShown[page] = false;
        pagesShown[QStringLiteral("StatementDetail")] = false;
    } else {
        const bool isgroup = flag(qAD, "isgroupead");
        const bool hidden = flag(qAD, "cachersynthese");
        const kest::db::PgQuery *cfg = kest::core::DM->fCfg;
        // Runs one summary query and copies its rows into vChartValues under the given chart name.
        // That table is shared by the charts: "ingraph" decides whether RepXBeforePrint draws a
        // row as a slice, and "intable" whether PrepareReport counts it when deciding to print the
        // page. The query stays open afterwards, so its row count can still be read.
        const auto fill = [&](PgQuery *q, const QString &chart, const std::function<QString(const PgQuery *)> &label) {
            q->close();
            q->clearBindings();
            q->setMacro(QStringLiteral("adjoin"), AdjoinMacro(isgroup, isheritier));
            q->bind(QStringLiteral("idad"), idad);
            q->bind(QStringLiteral("idsoc"), idsoc);
            q->bind(QStringLiteral("wanteddevise"), wanteddevise);
            q->bind(QStringLiteral("defaultdevise"), cfg->field(QStringLiteral("monnaie")).asString());
            q->bind(QStringLiteral("multidevise"), cfg->field(QStringLiteral("multidevise")).asBool());
            q->open();
            for (q->first(); !q->eof(); q->next()) {
                QString l = label(q);
                // The query marks its catch-all row with "*rest*". The marker is translated so
                // that it prints in the statement's language.
                if (l == u"*rest*")
                    l = Translate(QStringLiteral("*rest*"));
                vChartValues->appendRecord({{"chartname", chart}, {"label", l},
                                            {"value", q->field(QStringLiteral("du")).asFloat()},
                                            {"value2", q->field(QStringLiteral("montant")).asFloat()},
                                            {"ingraph", q->field(QStringLiteral("ingraph")).asBool()},
                                            {"intable", q->field(QStringLiteral("intable")).asBool()}});
            }
        };
        const auto column = [](const char *name) {
            return [name](const PgQuery *q) { return q->field(s8(name)).asString(); };
        };
        // The label is the translation of the code behind a "_tor_" prefix, so DEP is looked up as
        // "_tor_DEP". The map from label back to code is kept because the chart rows store just
        // the label.
        fill(qSumByTypeOfRights, QStringLiteral("bytypeofright"), [this](const PgQuery *q) {
            const QString code = q->field(QStringLiteral("code")).asString();
            const QString label = Translate(QStringLiteral("_tor_") + code);
            m_torCodes.insert(label, code);
            return label;
        });
        if (isgroup && !flag(qAD, "hidesummaryforgroups") && !hidden) {
            fill(qbmsummary, QStringLiteral("bycatalogue"), column("name"));
            // The rows are already in vChartValues, so this query is no longer needed once copied.
            qbmsummary->close();
        }
        if (SubtotalByCountry && !hidden)
            fill(qSumByCountry, QStringLiteral("bycountry"), column("name"));
        if (SummaryByFamily && !hidden)
            fill(qSumByFamily, QStringLiteral("byfamily"), column("name"));
        fill(qTopEarner, QStringLiteral("bytopearner"), column("title"));
        if (GroupByFilm && !hidden) {
            fill(qSumByFilm, QStringLiteral("byfilm"), column("name"));
            // When no film has a figure, grouping is switched off before the "groupbyfilm"
            // variable is set further down, so the report's own conditions see false too.
            if (qSumByFilm->recordCount() == 0)
                GroupByFilm = false;
        }
        for (const QString &page : summaryPages)
            pagesShown[page] = true;
        pagesShown[QStringLiteral("StatementDetail")] = !flag(qAD, "hidestatementdetail");
    }

    const QDate datemin = qPeriodes->field(QStringLiteral("datemin")).asDate();
    const QDate datemax = qPeriodes->field(QStringLiteral("datemax")).asDate();
    // This query is opened at once, while the next ones are only bound, because two of its fields
    // feed them: the gross earned externally goes into qCotisations and the closing date becomes
    // the start date for qPayments.
    qCompte->close();
    qCompte->bind(QStringLiteral("idad"), idad);
    qCompte->bind(QStringLiteral("idsoc"), idsoc);
    qCompte->bind(QStringLiteral("datemin"), datemin);
    qCompte->bind(QStringLiteral("currency"), wanteddevise);
    // A person's own and heir statements carry separate balances and payments.
    qCompte->bind(QStringLiteral("isheritier"), isheritier);
    qCompte->open();

    // Closing matters as much as binding: PrepareReport opens just those queries that are
    // inactive, so one left open would keep the previous statement's rows.
    qCotisations->close();
    qCotisations->bind(QStringLiteral("idad"), idad);
    qCotisations->bind(QStringLiteral("idsociete"), idsoc);
    qCotisations->bind(QStringLiteral("brut"), MontantBrut);
    qCotisations->bind(QStringLiteral("brutperiode"), MontantBrutPeriode);
    qCotisations->bind(QStringLiteral("brutmaster"), MontantBrutMaster);
    qCotisations->bind(QStringLiteral("brutperiodemaster"), MontantBrutPeriodeMaster);
    qCotisations->bind(QStringLiteral("brutperiodedep"), MontantBrutPeriodeDEP);
    qCotisations->bind(QStringLiteral("brutperiodedrm"), MontantBrutPeriodeDRM);
    // This binding takes hascotisationsheritier, unlike the queries around it, which take
    // isheritier. The report variable "isheritier" below carries the same value as here.
    qCotisations->bind(QStringLiteral("isheritier"), hascotisationsheritier);
    qCotisations->bind(QStringLiteral("GrossAmountEarnedExternally"), num(qCompte, "grossamountearnedexternally"));
    for (PgQuery *q : {qCreditsEx, qCredExMaster, qAvances}) {
        q->close();
        q->bind(QStringLiteral("idad"), idad);
        q->bind(QStringLiteral("soc"), idsoc);
        q->bind(QStringLiteral("datemin"), datemin);
        q->bind(QStringLiteral("datemax"), datemax);
        q->bind(QStringLiteral("currency"), wanteddevise);
        q->bind(QStringLiteral("isheritier"), isheritier);
    }
    qPayments->close();
    qPayments->bind(QStringLiteral("idad"), idad);
    qPayments->bind(QStringLiteral("soc"), idsoc);
    // Without a closed balance every earlier payment counts.
    qPayments->bind(QStringLiteral("datemin"), isNull(qCompte, "date_closingperiod")
                                                   ? QDate(1899, 12, 30)
                                                   : qCompte->field(QStringLiteral("date_closingperiod")).asDate());
    qPayments->bind(QStringLiteral("datemax"), datemax);
    qPayments->bind(QStringLiteral("currency"), wanteddevise);
    qPayments->bind(QStringLiteral("isheritier"), isheritier);
    qSummaryCrossTab->close();
    // The arguments run idsoc, then idad, the reverse of PrepareQBM. Both are plain integers, so
    // the compiler would not notice a swap.
    PrepareSummaryCrossTab(idsoc, idad);

    const kest::db::PgQuery *cfg = kest::core::DM->fCfg;
    QString dateFormat = cfg->field(english ? QStringLiteral("stmt_dateformaten") : QStringLiteral("stmt_dateformatfr")).asString();
    // A blank setting falls back to day/month/year in both languages. This format applies to
    // "datedecompte"; the "dateformat" variable below carries the program's short date format
    // instead.
    if (dateFormat.trimmed().isEmpty())
        dateFormat = QStringLiteral("dd/mm/yyyy");
    RepX.setVariable(QStringLiteral("datedecompte"), kest::FormatDateTime(dateFormat, DateDecompte));

    RepX.setVariable(QStringLiteral("soustotalparpays"), SubtotalByCountry);
    RepX.setVariable(QStringLiteral("syntheseparfamille"), SummaryByFamily);
    RepX.setVariable(QStringLiteral("groupbyfilm"), GroupByFilm);
    RepX.setVariable(QStringLiteral("showlaststatementsection"), ShowLastStatementSection);
    RepX.setVariable(QStringLiteral("showuniquestatementnumber"), ShowUniqueStatementNumber);
    RepX.setVariable(QStringLiteral("wepay"), wepay);
    RepX.setVariable(QStringLiteral("isheritier"), hascotisationsheritier);
    RepX.setVariable(QStringLiteral("dateformat"), kest::defaultFormatSettings().shortDateFormat);
    RepX.setVariable(QStringLiteral("message"), QString());
    RegisterReportFunctions();

    const QString title = Translate(flag(qAD, "issociete") ? QStringLiteral("Royalty statement") : QStringLiteral("Note d'auteur"));
    RepX.title = title;
    const QString fileName = ExportFileName(wanteddevise, QStringLiteral(".pdf"));

    // For period 12, idsoc 3, idad 45 and EUR this gives "LK-p12s3a45-EUR". The parts are joined
    // without padding, and the letters between them keep the numbers apart.
    RepX.setVariable(QStringLiteral("StatementNumber"),
                     kest::l10n::Fmt(QStringLiteral("LK-p%ds%da%d-%s"), qPeriodes->field(QStringLiteral("idperiode")).asInteger(),
                               idsoc, idad, wanteddevise));
    const QString subtitle = text(qPeriodes, english ? "subtitle_en" : "subtitle_lo");
    RepX.setVariable(QStringLiteral("SousTitre"), subtitle);
    RepX.subject = subtitle;
    RepX.name = title + QStringLiteral(" - ") + subtitle;
    RepX.pdfVersion = QStringLiteral("1.7");

    BuildReport();
    // The layout file may print a field in one of the report's own formats.
    RepX.layoutKey = QStringLiteral("TDMDecomptes.RepX");
    RepX.fieldFormats = QStringList{QStringLiteral("FFLOAT"), QStringLiteral("FFLOAT4"), QStringLiteral("FCURR"),
                                    QStringLiteral("FCURRPM"), QStringLiteral("FORMATDATE")};
    // Format names match in any case. A null number prints blank here, whereas num would make it
    // 0, and a name that matches no other branch is formatted as FFLOAT. The function holds a
    // pointer to this module, so RepX and its copy must not be used after the module is gone.
    RepX.formatField = [this](const QString &format, const QVariant &v) {
        const QString f = format.toUpper();
        if (f == u"FORMATDATE")
            return FORMATDATE(v);
        if (v.isNull())
            return QString();
        const double x = v.toDouble();
        return f == u"FFLOAT4" ? FFLOAT4(x, tfs) : f == u"FCURR" ? FCURR(x, tfs) : f == u"FCURRPM" ? FCURRPM(x, tfs)
                                                                                       : FFLOAT(x, tfs);
    };
    // The copy is taken before the saved layout is applied, so it keeps the built-in layout
    // together with this statement's variables. Page visibility and the currency symbol are set
    // afterwards and are not part of it.
    RepXBuiltIn = RepX;
    rp::loadSavedLayout(RepX);
    // This has to follow the loading of the saved layout, so that the choice made for this
    // statement is applied to the pages that will be printed.
    for (auto it = pagesShown.cbegin(); it != pagesShown.cend(); ++it)
        RepX.setPageVisible(it.key(), it.value());
    // The symbol in the report's own texts; the program-wide settings are
    // left alone.
    for (rp::Cell *cell : RepX.textBoxes())
        cell->text.replace(QStringLiteral("€"), m_symbol);
    return fileName;
}

// ---------------------------------------------------------------- first pass

void TDMDecomptes::ComputeFigures()
{
    StatementFigures &f = Figures;
    // The totals below are built with +=, so a second call without this reset would count the
    // lines and payments twice.
    f = StatementFigures();
    const bool english = StatementInEnglish();
    (void)english;
    // Lines of 100 for DEP, 40 for MAS and 5 for an unknown code give totbrut 100 and
    // totbrutmaster 40; the 5 goes into neither, and its code is listed once for the warning in
    // PrepareReport.
    for (qbm->first(); !qbm->eof(); qbm->next()) {
        const QString code = qbm->field(QStringLiteral("codetypedroits")).asString();
        const double du = qbm->field(QStringLiteral("du")).asFloat();
        const QString kind = KindOfRight(code);
        if (kind.isEmpty()) {
            if (!f.ErrOnTypeDroits.contains(code))
                f.ErrOnTypeDroits << code;
        } else if (kind == u"mas" || kind == u"voi") {
            f.totbrutmaster += du;
        } else {
            f.totbrut += du;
        }
    }
    // The totals walk the same query that the pages print from, so it is put back on its first
    // row. The payment and advance loops below do the same.
    qbm->first();

    const bool wepay = RepX.variable(QStringLiteral("wepay")).toBool();
    const bool payable = flag(qAD, "ispayable");
    const double brut = num(qCotisations, "brut");
    const double brutmaster = num(qCotisations, "brutmaster");
    // When the detail is hidden, the sum of the lines gives way to the period's gross from
    // qCotisations. The master total keeps the sum of its lines.
    if (flag(qAD, "hidestatementdetail"))
        f.totbrut = ARRONDIS(num(qCotisations, "brutperiode"));
    // Rounding comes after the sum, not line by line: three lines of 0.334 give 1.00, where
    // rounding them first would give 0.99.
    f.totbrut = ARRONDIS(f.totbrut);
    f.totbrutmaster = ARRONDIS(f.totbrutmaster);
    f.ShowMasterSection = brutmaster != 0 || flag(qAD, "stmt_alwaysshowmastertotals");

    const bool never = flag(qSoc, "stmt_neverapplyfrenchsocialsecuritycalculations");
    // Any one of these conditions hides the charges in both sections. Otherwise a section hides
    // them when its own gross is zero or negative: with brut 500 and brutmaster 0, the ordinary
    // charges show and the master ones do not.
    const bool common = flag(qAD, "etranger") || flag(qAD, "issociete") || !wepay || !payable || never;
    f.CacherCharges = common || brut <= 0;
    f.CacherChargesMaster = common || brutmaster <= 0;

    f.StatementTitle = Translate(flag(qAD, "issociete") || flag(qSoc, "stmt_alwaysuseroyaltystatementtitle")
                                     ? QStringLiteral("Royalty statement")
                                     : QStringLiteral("Note d'auteur"));

    for (qPayments->first(); !qPayments->eof(); qPayments->next())
        f.totPaiements += qPayments->field(QStringLiteral("amount")).asFloat();
    qPayments->first();
    // Payments are taken off the last statement's net: 300 carried over with 200 paid since leaves
    // an opening balance of 100. Without a previous balance num gives 0, and payments alone make
    // it negative.
    f.OpeningBalance = num(qCompte, "laststatementnet") - f.totPaiements;
    for (qAvances->first(); !qAvances->eof(); qAvances->next())
        f.totAvances += qAvances->field(QStringLiteral("montant")).asFloat();
    qAvances->first();

    // The opening balance is what the statement carries forward whether its
    // section is shown or not: leaving it out would print a final net that
    // the payment does not match.
    const double P = f.OpeningBalance;
    const double netpayable = num(qCotisations, "netpayable");
    // With a negative gross, or when wepay is off, nothing becomes payable: the gross goes to
    // FinalGross and stays out of FinalNet. An opening balance of 100 and a gross of -50 give
    // FinalNet 100 and FinalGross -50, before advances.
    if (brut + brutmaster < 0 || !wepay) {
        f.finalLabel = QStringLiteral("New net balance");
        f.totnet = 0;
        f.FinalGross = brut + brutmaster;
        f.FinalNet = P + f.totAvances;
    } else {
        f.totnet = netpayable;
        // Advances are added with the sign they carry in the query. An opening balance of 100,
        // advances of -30 and 400 payable give 470, in the recipient's favour; a result of exactly
        // 0 gets that label too.
        f.FinalNet = P + f.totAvances + netpayable;
        f.finalLabel = f.FinalNet >= 0 ? QStringLiteral("Balance in your favour") : QStringLiteral("Balance in our favour");
        f.FinalGross = 0;
    }
}

kest::report::LaidOutReport TDMDecomptes::PrepareReport()
{
    // InitializeReport leaves these bound but closed. They must be open before ComputeFigures,
    // because num reads a closed query as 0 and the totals would be wrong without an error.
    for (PgQuery *q : {qCotisations, qCreditsEx, qCredExMaster, qAvances, qPayments})
        if (!q->isActive())
            q->open();
    if (flag(qAD, "isgroupead") && !flag(qAD, "hidesummaryforgroups") && !qSummaryCrossTab->isActive())
        qSummaryCrossTab->open();
    if (!qHeritiers->isActive())
        qHeritiers->open();
    ComputeFigures();

    // Which of the pages the set-up left visible print for this statement.
    const auto chartRows = [this](const char *chart) {
        for (int r = 0; r < vChartValues->recordCount(); ++r)
            if (vChartValues->value(r, QStringLiteral("chartname")).toString() == s8(chart)
                && vChartValues->value(r, QStringLiteral("intable")).toBool())
                return true;
        return false;
    };
    const bool isgroup = flag(qAD, "isgroupead") && !flag(qAD, "hidesummaryforgroups");
    const bool hidden = flag(qAD, "cachersynthese");
    const kest::db::PgQuery *cfg = kest::core::DM->fCfg;
    // Without a threshold the page is allowed for any gross. With one, reaching it is enough: a
    // gross of exactly 1000 passes a threshold of 1000.
    const bool topEarner = cfg->field(QStringLiteral("stmt_threshold_topearner")).isNull()
                           || num(qCotisations, "brut") >= cfg->field(QStringLiteral("stmt_threshold_topearner")).asFloat();
    const std::pair<const char *, bool> shown[] = {
        {"sumIncomeType", chartRows("bytypeofright")},
        {"Legend", chartRows("bytypeofright")},
        {"TopEarner", topEarner && chartRows("bytopearner")},
        {"sumFamily", RepX.variable(QStringLiteral("syntheseparfamille")).toBool() && !hidden && chartRows("byfamily")},
        {"sumCatalogue", isgroup && !hidden && chartRows("bycatalogue")},
        {"sumCountry", RepX.variable(QStringLiteral("soustotalparpays")).toBool() && !hidden && chartRows("bycountry")},
        {"sumFilm", RepX.variable(QStringLiteral("groupbyfilm")).toBool() && chartRows("byfilm")},
        {"SummaryByCatalogueAndTypeOfRights", isgroup && qSummaryCrossTab->isActive() && qSummaryCrossTab->recordCount() > 0},
        {"StatementDetail", qbm->recordCount() > 0},
    };
    // Pages are only switched off here, so one that the set-up hid stays hidden even if its test
    // is true. A page absent from the layout gives a null pointer and is skipped.
    for (const auto &[name, show] : shown)
        if (rp::ReportPage *page = RepX.page(s8(name)); page && !show)
            page->visible = false;

    rp::LaidOutReport out = rp::layoutReport(RepX);
    if (!Figures.ErrOnTypeDroits.isEmpty()) {
        QString list;
        for (const QString &code : Figures.ErrOnTypeDroits)
            list += QStringLiteral(", ") + code;
        kest::ui::Dialogs::message(QStringLiteral("Types de droits inconnus : ") + list, kest::ui::Dialogs::Icon::Warning);
    }
    return out;
}

QImage TDMDecomptes::RepXBeforePrint(const QString &objectName, bool finalPass)
{
    static const QHash<QString, QString> charts{{"Picture3", "bytypeofright"}, {"Picture4", "bycatalogue"},
                                                {"Picture5", "bycountry"},     {"Picture6", "bytopearner"},
                                                {"Picture7", "byfilm"},        {"Picture8", "byfamily"}};
    const auto chart = charts.constFind(objectName);
    // The chart is drawn on the final pass alone, and an empty image is returned before that or
    // for an object that is not one of the chart pictures.
    if (!finalPass || chart == charts.cend())
        return {};
    auto *view = qobject_cast<QChartView *>(donut1);
    // Without a chart view supplied in donut1, one is created on first need and reused for later
    // charts and statements.
    if (!view) {
        if (!m_ownChart) {
            auto *own = new QChartView();
            own->setRenderHint(QPainter::Antialiasing);
            own->setFrameShape(QFrame::NoFrame);
            own->chart()->legend()->setAlignment(Qt::AlignBottom);
            own->resize(900, 600);
            m_ownChart = own;
        }
        view = static_cast<QChartView *>(m_ownChart);
    }
    QChart *c = view->chart();
    // The same view serves the six charts in turn. Removing the series also deletes them, so the
    // slices of the previous chart do not show in the next one.
    c->removeAllSeries();
    auto *series = new QPieSeries(c);
    series->setHoleSize(0.45);
    // Running from -90 to 90 degrees makes the ring a half circle open at the bottom.
    series->setPieStartAngle(-90);
    series->setPieEndAngle(90);
    for (int r = 0; r < vChartValues->recordCount(); ++r)
        if (vChartValues->value(r, QStringLiteral("chartname")).toString() == *chart
            && vChartValues->value(r, QStringLiteral("ingraph")).toBool())
            series->append(vChartValues->value(r, QStringLiteral("label")).toString(),
                           vChartValues->value(r, QStringLiteral("value")).toDouble());
    c->addSeries(series);
    const QSize size = view->size().isEmpty() ? QSize(900, 600) : view->size();
    // A chart that was never shown has no geometry of its own yet.
    c->resize(size);
    // The layout is normally computed when the chart is shown. Activating it by hand places the
    // parts at the new size before the image is taken.
    if (c->layout())
        c->layout()->activate();
    // The lowest 90 pixels are cut off, so a 900 by 600 view gives an image of 900 by 510. The
    // lower limit of 1 keeps the area valid for a very small view.
    const int height = std::max(1, size.height() - 90);
    const QImage image = view->grab(QRect(0, 0, size.width(), height)).toImage();
    return image;
}

void TDMDecomptes::RepXPreview(QWidget *preview)
{
    if (!preview || !preview->screen())
        return;
    const QRect area = preview->screen()->availableGeometry();
    // The preview takes nine tenths of the usable screen area in both directions and is then
    // centred: 1920 by 1080 gives 1728 by 972. The size must be set first, since the position is
    // worked out from it.
    preview->resize(area.width() * 9 / 10, area.height() * 9 / 10);
    preview->move(area.center() - QPoint(preview->width() / 2, preview->height() / 2));
}

void TDMDecomptes::ExportPdf(const kest::report::LaidOutReport &prepared, const QString &fileName)
{
    // The pages already laid out are written as they are, without running the queries or the
    // totals again, so the file matches what PrepareReport returned.
    rp::savePdf(prepared, fileName);
}

} // namespace kest::statements
