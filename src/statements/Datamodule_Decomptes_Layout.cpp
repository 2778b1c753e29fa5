// The pages of the statement report: the first page with its balances, the
// summaries, the legend, the catalogue-and-type table and the lines work by
// work. Each section prints under the condition a reader of the statement
// expects; the figures of the first page come from ComputeFigures.

#include "statements/Datamodule_Decomptes.h"
#include "statements/StatementReportFunctions.h"

#include "core/DataModule.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"

#include <cmath>

namespace kest::statements {

using kest::db::PgQuery;
namespace rp = kest::report;

namespace {

// Wraps the plain literals used as field names, tokens and page names. The bytes are read as
// UTF-8, which matters for tokens with accents, such as the "Prélèvement unique" one in the master
// rows further down.
QString s8(const char *text)
{
    return QString::fromUtf8(text);
}

// True only for a query that exists, is open and holds at least one row. The four readers below
// all go through it, so a null, closed or empty query gives them a neutral value instead of a
// field access.
bool active(const PgQuery *q)
{
    return q && q->isActive() && q->recordCount() > 0;
}

// Returns 0 both for a missing row and for a null field, so a caller cannot tell "no data" from a
// real zero. The print conditions below count on this: a test such as "!= 0" or "> 0" hides the
// line in either case.
double num(const PgQuery *q, const char *field)
{
    if (!active(q))
        return 0;
    const auto f = q->field(s8(field));
    return f.isNull() ? 0 : f.asFloat();
}

// A missing row reads as false, so a condition written with a negation, such as "not deceased",
// holds when the query is empty.
bool flag(const PgQuery *q, const char *field)
{
    return active(q) && q->field(s8(field)).asBool();
}

QString text(const PgQuery *q, const char *field)
{
    return active(q) ? q->field(s8(field)).asString() : QString();
}

// An inactive or empty query counts as null. After a false result the caller may therefore read
// the field directly, as the picture and closing date code does, without checking the query again.
bool isNull(const PgQuery *q, const char *field)
{
    return !active(q) || q->field(s8(field)).isNull();
}

/// One empty row: a section that prints its band once.
std::shared_ptr<rp::RowSource> once()
{
    // The row has no fields. It exists to be counted, so that a band which is not tied to a query
    // still has one row to print for.
    auto rows = std::make_shared<rp::ValueRows>();
    rows->append({});
    return rows;
}

/// The rows of one chart of the chart-value table, read when the report is laid out.
class ChartRows : public rp::RowSource
{
public:
    // The table is kept as a bare pointer and is not owned, so it must outlive the report that
    // holds these rows. The chart name is the key compared with the "chartname" column.
    ChartRows(const kest::db::MemTable *table, QString chart, bool inTable)
        : m_table(table), m_chart(std::move(chart)), m_inTable(inTable) {}
    // The index is rebuilt on each call, so rows added to the table after the section was defined
    // are still counted.
    int rowCount() const override { return int(index().size()); }
    QVariant value(int row, const QString &field) const override
    {
        // Rebuilds the index for each cell read, so the row number must belong to the table as it
        // stands now. If the table shrank since rowCount was asked, at() throws instead of reading
        // past the end.
        return m_table->value(index().at(row), field);
    }

private:
    // Collects the table positions of the rows that belong to this chart. With rows byfamily/true,
    // bycountry/true and byfamily/false for chartname/intable, the chart "byfamily" gives {0} when
    // m_inTable is set and {0, 2} when it is not. Table order is kept.
    const std::vector<int> &index() const
    {
        m_index.clear();
        for (int r = 0; r < m_table->recordCount(); ++r)
            if (m_table->value(r, QStringLiteral("chartname")).toString() == m_chart
                && (!m_inTable || m_table->value(r, QStringLiteral("intable")).toBool()))
                m_index.push_back(r);
        return m_index;
    }
    const kest::db::MemTable *m_table;
    QString m_chart;
    bool m_inTable;
    // Mutable because the const readers refill it. The reference handed out by index() shows the
    // content of the latest fill, so it should be used at once and not held across another call.
    mutable std::vector<int> m_index;
};

// Starts from the default cell font so that the family stays the same across the report, and
// changes only size and weight.
QFont font(double points, bool bold = false)
{
    QFont f = rp::Cell::defaultFont();
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

} // namespace

// Describes the report as bands, cells and closures. Values inside closures are read when the
// closure runs, but texts given to fixed(), the pictures and a few flags are read here, so the
// queries and the language must be ready before the call. Closures stored in the report outlive
// this function: they capture by value or through "this", never by reference to a local. Helpers
// that capture by reference are used only while this function runs.
void TDMDecomptes::BuildReport()
{
    const PgQuery *cfg = kest::core::DM->fCfg;
    // A pointer to the member, copied into the closures, so they read the figures as they stand
    // when the cell is evaluated and not as they were when the layout was built.
    StatementFigures *F = &Figures;
    // Shared by pointer because T is copied into many closures. With a plain hash captured by
    // value, each copy of T would carry its own and a token would be translated again in each of
    // them.
    auto cache = std::make_shared<QHash<QString, QString>>();
    const auto T = [this, cache](const QString &token) {
        auto it = cache->constFind(token);
        if (it == cache->cend())
            it = cache->insert(token, Translate(token));
        return *it;
    };
    // Three number formats tied to the current format settings. cur is used with a hand-written "-
    // " or "+ " in front where the figure is kept as a positive amount; curpm receives a value
    // that already carries its sign.
    const auto cur = [this](double v) { return FCURR(v, tfs); };
    const auto curpm = [this](double v) { return FCURRPM(v, tfs); };
    const auto ff = [this](double v) { return FFLOAT(v, tfs); };
    const auto var = [this](const char *name) { return RepX.variable(s8(name)).toBool(); };
    // Shorthand for one figure of the contributions row. It gives 0 when there is no row, which
    // makes the lines conditioned on a positive amount disappear.
    const auto cot = [this](const char *field) { return num(qCotisations, field); };
    const auto holder = [this](const char *field) { return flag(qAD, field); };
    const auto c = [this](const char *field) { return flag(kest::core::DM->fCfg, field); };
    (void)cfg;

    // Base of the text cells: 9 points, 5 high, wrapping. Callers that need another place, height
    // or alignment overwrite rect and the other fields on the returned cell before adding it to a
    // band.
    const auto label = [](const QString &name, double x, double w, rp::ValueFunction value, bool bold = false) {
        rp::Cell cell;
        cell.name = name;
        cell.rect = QRectF(x, 0, w, 5);
        cell.value = std::move(value);
        cell.font = font(9, bold);
        cell.wordWrap = true;
        return cell;
    };
    // Same as label but aligned right and without wrapping, so that figures line up in their
    // column.
    const auto amount = [](const QString &name, double x, double w, rp::ValueFunction value, bool bold = false) {
        rp::Cell cell;
        cell.name = name;
        cell.rect = QRectF(x, 0, w, 5);
        cell.value = std::move(value);
        cell.font = font(9, bold);
        cell.alignment = Qt::AlignRight | Qt::AlignVCenter;
        return cell;
    };
    // A line of the first page: a label and an amount on the right.
    const auto line = [&](const QString &name, rp::Condition when, rp::ValueFunction left, rp::ValueFunction right,
                          bool bold = false) {
        rp::Band band;
        band.name = name;
        band.height = 5.5;
        band.visibleIf = std::move(when);
        // The label is added first, so it is cells[0] and the amount cells[1]. The succession
        // table below moves its columns by that index, so the order must stay. Label and amount
        // together span 140 + 50 = 190, the width of the first page.
        band.addCell(label(name + QStringLiteral("Label"), 0, 140, std::move(left), bold));
        // An empty right-hand function gives a line with a label alone.
        if (right)
            band.addCell(amount(name + QStringLiteral("Amount"), 140, 50, std::move(right), bold));
        return band;
    };
    // The caption starts at 2 and is 5.5 high, so its bottom border falls at 7.5 inside a band of
    // 8. This leaves a gap above the heading and keeps the rule within the band.
    const auto title = [&](const QString &name, rp::Condition when, rp::ValueFunction caption) {
        rp::Band band;
        band.name = name;
        band.height = 8;
        band.visibleIf = std::move(when);
        rp::Cell cell = label(name + QStringLiteral("Title"), 0, 190, std::move(caption), true);
        cell.rect = QRectF(0, 2, 190, 5.5);
        cell.font = font(10, true);
        cell.border = rp::Border::bottomLine(0.3);
        band.addCell(cell);
        return band;
    };
    // Turns a text into a value function that ignores the row. The text is copied into the
    // closure, so fixed(T(...)) translates now, in the language active while the report is built.
    const auto fixed = [](const QString &t) { return [t](const rp::RenderContext &) { return QVariant(t); }; };

    const bool english = StatementInEnglish();
    // Read once for the whole build. It picks the language variant of the automatic messages
    // further down.
    const bool holderEnglish = flag(qAD, "enanglais");
    // The date is read only when it is there; otherwise an empty variant goes to FORMATDATE, so a
    // null is never converted to a date.
    const auto closing = [this]() { return FORMATDATE(isNull(qCompte, "date_closingperiod") ? QVariant()
                                                                 : QVariant(qCompte->field(QStringLiteral("date_closingperiod")).asDate())); };
    const auto payable = [this]() { return flag(qAD, "ispayable"); };

    // ------------------------------------------------------------ first page
    rp::ReportPage &main = RepX.addPage();
    main.name = QStringLiteral("Main");

    rp::DataSection ad;
    ad.name = QStringLiteral("frxAD");
    // The query is dereferenced here, so unlike the readers at the top, which accept null, this
    // needs qAD to exist. The same holds for each query passed to list().
    ad.rows = rp::rowsOf(*qAD);
    {
        rp::Band &h = ad.data;
        h.name = QStringLiteral("bAD");
        // The cells are placed by hand within these 75 units; the lowest row starts at 68 and ends
        // at 73. Adding a row or a taller cell means raising this height too.
        h.height = 75;
        // The logo and the text header share one rectangle, and exactly one of them is visible.
        // The image stays null when the field is empty or its bytes cannot be decoded, and in both
        // cases the text header takes its place.
        QImage top;
        if (!isNull(qSoc, "imgtop"))
            top.loadFromData(qSoc->field(QStringLiteral("imgtop")).value().toByteArray());
        rp::Cell pic;
        pic.name = QStringLiteral("imgtop");
        pic.rect = QRectF(0, 0, 90, 25);
        pic.picture = top;
        pic.visible = !top.isNull();
        h.addCell(pic);
        rp::Cell header = label(QStringLiteral("mHeader"), 0, 90, [this](const rp::RenderContext &) {
            return text(qSoc, "header"); });
        header.rect = QRectF(0, 0, 90, 25);
        header.alignment = Qt::AlignLeft | Qt::AlignTop;
        header.visible = top.isNull();
        h.addCell(header);

        rp::Cell dest = label(QStringLiteral("mNomDest"), 100, 90, [](const rp::RenderContext &ctx) {
            // The postal name wins when it holds more than blanks, otherwise the holder's own name
            // is used. Trimming matters here: a field filled with spaces would otherwise leave the
            // address without a name.
            const QString postal = ctx.value(QStringLiteral("destinatairepostal")).toString().trimmed();
            return postal.isEmpty() ? ctx.value(QStringLiteral("nom")).toString() : postal; }, true);
        dest.rect = QRectF(100, 28, 90, 5);
        h.addCell(dest);
        rp::Cell addr = label(QStringLiteral("mAdresse"), 100, 90, [](const rp::RenderContext &ctx) {
            return ctx.value(QStringLiteral("adresse")); });
        addr.rect = QRectF(100, 33, 90, 15);
        addr.alignment = Qt::AlignLeft | Qt::AlignTop;
        h.addCell(addr);
        rp::Cell city = label(QStringLiteral("mVilleDate"), 0, 90, [this](const rp::RenderContext &) {
            return text(qSoc, "ville") + QStringLiteral(", ") + RepX.variable(QStringLiteral("datedecompte")).toString(); });
        city.rect = QRectF(0, 28, 90, 5);
        h.addCell(city);
        rp::Cell secu = label(QStringLiteral("mNumSecu"), 0, 90, [](const rp::RenderContext &ctx) {
            return QStringLiteral("N°S.S. : ") + ctx.value(QStringLiteral("numsecu")).toString(); });
        secu.rect = QRectF(0, 34, 90, 5);
        // The prefix is part of the text, so without this test an empty number would still print
        // "N°S.S. :". The cells around it have fixed positions and do not move when it is hidden.
        secu.visibleIf = [](const rp::RenderContext &ctx) { return !ctx.value(QStringLiteral("numsecu")).toString().trimmed().isEmpty(); };
        h.addCell(secu);
        rp::Cell st = label(QStringLiteral("mStatementTitle"), 0, 190, [F](const rp::RenderContext &) {
            return F->StatementTitle.toUpper(); }, true);
        st.rect = QRectF(0, 50, 190, 7);
        st.font = font(14, true);
        st.alignment = Qt::AlignHCenter | Qt::AlignVCenter;
        h.addCell(st);
        rp::Cell sub = label(QStringLiteral("mSousTitre"), 0, 190, [this](const rp::RenderContext &) {
            return RepX.variable(QStringLiteral("SousTitre")); });
        sub.rect = QRectF(0, 57, 190, 5);
        sub.alignment = Qt::AlignHCenter | Qt::AlignVCenter;
        h.addCell(sub);
        rp::Cell lib = label(QStringLiteral("mLibelleDecompte"), 0, 190, [](const rp::RenderContext &ctx) {
            return ctx.value(QStringLiteral("libelledecompte")); });
        lib.rect = QRectF(0, 62, 190, 5);
        lib.alignment = Qt::AlignHCenter | Qt::AlignVCenter;
        h.addCell(lib);
        rp::Cell account = label(QStringLiteral("mAccount"), 0, 95, [T](const rp::RenderContext &ctx) {
            return T(QStringLiteral("Account number")) + QStringLiteral(" ") + ctx.value(QStringLiteral("idad")).toString(); });
        account.rect = QRectF(0, 68, 95, 5);
        h.addCell(account);
        rp::Cell number = label(QStringLiteral("mStatementNumber"), 95, 95, [this](const rp::RenderContext &) {
            return RepX.variable(QStringLiteral("StatementNumber")); });
        number.rect = QRectF(95, 68, 95, 5);
        number.alignment = Qt::AlignRight | Qt::AlignVCenter;
        number.visibleIf = [var](const rp::RenderContext &) { return var("showuniquestatementnumber"); };
        h.addCell(number);
    }

    // Wraps a band in a section with a single row and appends it under the account section. The
    // order of the calls to item and list is the order of the sections on the page.
    const auto item = [&](rp::Band band) {
        rp::DataSection s;
        // The name must be copied before the band is moved into the section two lines below.
        s.name = band.name;
        s.rows = once();
        s.data = std::move(band);
        ad.details.push_back(std::move(s));
    };
    // Like item, but the band repeats over the rows of a query.
    const auto list = [&](const QString &name, PgQuery *q, rp::Condition when, rp::Band data) {
        rp::DataSection s;
        s.name = name;
        s.rows = rp::rowsOf(*q);
        // Replaces whatever condition the band came with. This is why the bands given to list are
        // built with an empty condition: one set there would be lost.
        data.visibleIf = std::move(when);
        s.data = std::move(data);
        ad.details.push_back(std::move(s));
    };

    const auto lastNet = [this]() { return num(qCompte, "laststatementnet"); };
    const auto showLast = [var]() { return var("showlaststatementsection"); };

    // Previous statement and the payments since its closing.
    const rp::Condition previous = [=, this](const rp::RenderContext &) { return showLast() && payable() && lastNet() != 0; };
    item(title(QStringLiteral("chPreviousStatement"), previous, [=, this](const rp::RenderContext &) {
        return T(QStringLiteral("PreviousStatement_section")) + QStringLiteral(" ") + closing(); }));
    item(line(QStringLiteral("chLastStatementNet"), previous, fixed(T(QStringLiteral("Last statement net amount"))),
              [=, this](const rp::RenderContext &) { return cur(lastNet()); }));
    list(QStringLiteral("frxPayments"), qPayments, previous,
         line(QStringLiteral("bPayment"), {}, [=, this](const rp::RenderContext &ctx) {
             const QString d = ctx.value(QStringLiteral("description")).toString();
             // A payment without description gets a translated stand-by text, so the line never
             // shows a bare date.
             return (d.isEmpty() ? T(QStringLiteral("EMPTY_PAYMENT_DESCRIPTION")) : d) + QStringLiteral("  ")
                    + FORMATDATE(ctx.value(QStringLiteral("paymentdate"))); },
              [=, this](const rp::RenderContext &ctx) { return curpm(-ctx.value(QStringLiteral("amount")).toDouble()); }));
    // The figure comes ready from Figures and is not added up from the lines above, so a change to
    // the payment list here does not alter it.
    item(line(QStringLiteral("chAfterPayments"), previous, fixed(T(QStringLiteral("Opening balance"))),
              [=, this](const rp::RenderContext &) { return cur(F->OpeningBalance); }, true));

    // Rights.
    const rp::Condition always = [](const rp::RenderContext &) { return true; };
    item(title(QStringLiteral("chDroits"), always, fixed(T(QStringLiteral("Rights_section")))));
    item(line(QStringLiteral("chDroitsPeriode"), always, fixed(T(QStringLiteral("Royalties earned for the period"))),
              [=, this](const rp::RenderContext &) { return cur(F->totbrut); }));
    // One band layout for both credit lists, the ordinary and the master one. It sets no condition
    // because list supplies it.
    const auto creditLine = [=, this](const QString &name) {
        return line(name, {}, [](const rp::RenderContext &ctx) {
            return ctx.value(QStringLiteral("libelle")).toString() + QStringLiteral("  ")
                   + FORMATDATE(ctx.value(QStringLiteral("datecredit"))); },
            [=, this](const rp::RenderContext &ctx) { return curpm(ctx.value(QStringLiteral("montant")).toDouble()); });
    };
    list(QStringLiteral("frxCreditsEx"), qCreditsEx, always, creditLine(QStringLiteral("bCreditEx")));
    item(line(QStringLiteral("chDAB"), [this](const rp::RenderContext &) { return num(qCompte, "newbalance") != 0; },
              [=, this](const rp::RenderContext &) { return T(QStringLiteral("Postponed gross royalties")) + QStringLiteral(" ") + closing(); },
              [=, this](const rp::RenderContext &) { return cur(num(qCompte, "newbalance")); }));
    // Decided when the cell is evaluated, from the company flag of the holder. The master total
    // uses the same function, so both totals carry the same wording.
    const auto grossLabel = [=, this](const rp::RenderContext &) {
        return holder("issociete") ? T(QStringLiteral("Total tax excluded")) : T(QStringLiteral("Gross total")); };
    item(line(QStringLiteral("chTotalBrut"), always, grossLabel, [=, this](const rp::RenderContext &) { return cur(cot("brut")); }, true));

    // Taxes.
    const auto wepay = [var]() { return var("wepay"); };
    // Governs the heading and the total of the section. The first test is on a rate in percent,
    // the two others on amounts; these use the absolute value because they may be negative.
    // Anything under 0.01 counts as nothing: a VAT amount of 0.004 does not open the section, -5
    // does.
    const rp::Condition taxes = [=, this](const rp::RenderContext &) {
        return wepay() && payable()
               && (num(qAD, "retenuesource") >= 0.01 || std::fabs(cot("tvaplus")) >= 0.01 || std::fabs(cot("tvamoins")) >= 0.01); };
    item(title(QStringLiteral("chTaxes"), taxes, fixed(T(QStringLiteral("Taxes_section")))));
    item(line(QStringLiteral("chWitholdingTaxPerf"), [=, this](const rp::RenderContext &) { return wepay() && cot("witholdingtaxdep") > 0; },
              [=, this](const rp::RenderContext &) { return T(QStringLiteral("WithholdingtaxPerf")) + QStringLiteral(" ") + ff(num(qAD, "retenuesourcedep")) + QStringLiteral(" %"); },
              [=, this](const rp::RenderContext &) { return QStringLiteral("- ") + cur(cot("witholdingtaxdep")); }));
    item(line(QStringLiteral("chWitholdingTaxMechPerf"), [=, this](const rp::RenderContext &) { return wepay() && cot("witholdingtaxdrm") > 0; },
              [=, this](const rp::RenderContext &) { return T(QStringLiteral("WithholdingtaxMechPerf")) + QStringLiteral(" ") + ff(num(qAD, "retenuesourcedrm")) + QStringLiteral(" %"); },
              [=, this](const rp::RenderContext &) { return QStringLiteral("- ") + cur(cot("witholdingtaxdrm")); }));
    // Conditioned on the rate, while the amount printed is what remains under this tax apart from
    // the two separate lines above. It can therefore show a rate with an amount of zero.
    item(line(QStringLiteral("chWitholdingTax"), [=, this](const rp::RenderContext &) { return wepay() && num(qAD, "retenuesource") != 0; },
              [=, this](const rp::RenderContext &) { return T(QStringLiteral("Withholdingtax")) + QStringLiteral(" ") + ff(num(qAD, "retenuesource")) + QStringLiteral(" %"); },
              [=, this](const rp::RenderContext &) { return QStringLiteral("- ") + cur(cot("witholdingtaxrest")); }));
    // Shared by the VAT line and the withheld VAT line below it, so the second cannot appear
    // without the first.
    const auto vatShown = [=, this]() { return !F->CacherCharges && wepay() && holder("stmt_showfrenchvat"); };
    item(line(QStringLiteral("chFrenchVAT"), [=, this](const rp::RenderContext &) { return vatShown(); },
              [=, this](const rp::RenderContext &) { return T(QStringLiteral("VAT")) + QStringLiteral(" ") + ff(num(kest::core::DM->fCfg, "tauxtva")) + QStringLiteral("%"); },
              [=, this](const rp::RenderContext &) { return QStringLiteral("+ ") + cur(cot("tvaplus")); }));
    {
        rp::Band withheld = line(QStringLiteral("chDispenseRetenueTVA"),
                                 [=, this](const rp::RenderContext &) { return vatShown() && !holder("stmt_dispenseretenuetva"); },
                                 fixed(T(QStringLiteral("VAT paid for you to the revenue department"))),
                                 [=, this](const rp::RenderContext &) { return QStringLiteral("- ") + cur(cot("tvamoins")); });
        // Attached as a child of the withheld VAT line instead of being a section of its own, so
        // it follows that line and needs no condition of its own.
        rp::Band explain;
        explain.name = QStringLiteral("chDispenseRetenueTVAExplain");
        explain.height = 4.5;
        // Spells out the calculation behind the withheld amount. The 0,80% is fixed text while the
        // two rates come from the settings, so the sentence adds up only while they differ by 0.8:
        // for instance 10 and 9.2.
        rp::Cell e = label(QStringLiteral("mTVAExplain"), 5, 135, [this](const rp::RenderContext &) {
            const PgQuery *k = kest::core::DM->fCfg;
            return kest::Format(QStringLiteral("%.2f"), {num(qCotisations, "brut")}, tfs) + QStringLiteral(" ") + m_symbol
                   + QStringLiteral(" x (") + FFLOAT(num(k, "tauxtva"), tfs) + QStringLiteral("% - 0,80% = ")
                   + FFLOAT(num(k, "tauxtvareversee"), tfs) + QStringLiteral("%)"); });
        e.font = font(7.5);
        explain.addCell(e);
        withheld.children.push_back(explain);
        item(withheld);
    }
    item(line(QStringLiteral("chTotalTaxes"), taxes, fixed(T(QStringLiteral("TOTAL TAXES"))), [=, this](const rp::RenderContext &) {
        // Only tvaplus adds; the four others are held as positive amounts and are subtracted. With
        // tvaplus 100, tvamoins 92, witholdingtaxrest 50 and the others 0 the total is -42.
        return curpm(cot("tvaplus") - cot("tvamoins") - cot("witholdingtaxrest") - cot("witholdingtaxdep") - cot("witholdingtaxdrm")); }, true));

    // Social charges.
    const auto cfgNum = [](const char *field) { return num(kest::core::DM->fCfg, field); };
    const auto charges = [=, this]() { return !F->CacherCharges && wepay(); };
    // Adds the personal exemptions to the general condition. A deceased or exempt holder loses the
    // detail lines, while the heading and the total of the section depend on charges alone and
    // stay.
    const auto personal = [=, this]() { return charges() && !holder("decede") && !holder("stmt_dispenseprecompteagessa"); };
    // Fills the rates into a translated pattern. The values go in by position, so a translation
    // must keep the same number of placeholders in the same order as the token.
    const auto pct = [this](const QString &pattern, std::initializer_list<double> values) {
        std::vector<kest::FormatArg> args(values.begin(), values.end());
        return kest::Format(pattern, args, tfs);
    };
    item(title(QStringLiteral("chCotisations"), [=, this](const rp::RenderContext &) { return charges(); },
               fixed(T(QStringLiteral("SocialInsurance_section")))));
    item(line(QStringLiteral("chAGESSA"), [=, this](const rp::RenderContext &) { return personal() && cot("agessa") > 0; },
              [=, this](const rp::RenderContext &) { return T(QStringLiteral("Deduced social insurance")) + QStringLiteral(" ") + ff(cfgNum("decagessa")) + QStringLiteral(" %"); },
              [=, this](const rp::RenderContext &) { return QStringLiteral("- ") + cur(cot("agessa")); }));
    // The agessa line above needs only personal; the lines from here to the old-age one are also
    // dropped when the report variable marks an heir.
    const rp::Condition csg = [=, this](const rp::RenderContext &) { return personal() && !var("isheritier"); };
    item(line(QStringLiteral("chCSGI"), csg, [=, this](const rp::RenderContext &) {
                  // The first value is the rate, the second the share of the gross it applies to.
                  // With 6 and 98 the text reads 6.00% from 98.00% of gross.
                  return pct(T(QStringLiteral("Taxable deducted CSG (%2.2f%% from %2.2f%% of gross)")), {cfgNum("deccsgi"), cfgNum("decasscsgi")}); },
              [=, this](const rp::RenderContext &) { return QStringLiteral("- ") + cur(cot("csgi")); }));
    item(line(QStringLiteral("chCSGNI"), csg, [=, this](const rp::RenderContext &) {
                  return pct(T(QStringLiteral("Non-taxable deducted CSG (%2.2f%% from %2.2f%% of gross)")), {cfgNum("deccsgni"), cfgNum("decasscsgni")}); },
              [=, this](const rp::RenderContext &) { return QStringLiteral("- ") + cur(cot("csgni")); }));
    item(line(QStringLiteral("chRDS"), csg, [=, this](const rp::RenderContext &) {
                  return pct(T(QStringLiteral("Deduced RDS (%2.2f%% from %2.2f%% of gross)")), {cfgNum("decrds"), cfgNum("decassrds")}); },
              [=, this](const rp::RenderContext &) { return QStringLiteral("- ") + cur(cot("rds")); }));
    item(line(QStringLiteral("chFormPro"), csg, [=, this](const rp::RenderContext &) {
                  return pct(T(QStringLiteral("Deduced professional training (%2.2f%%)")), {cfgNum("decformpro")}); },
              [=, this](const rp::RenderContext &) { return QStringLiteral("- ") + cur(cot("formpro")); }));
    // Calls the shared condition with the same context and adds a test on the configured rate, so
    // a rate of zero removes the line altogether.
    item(line(QStringLiteral("chVieillesse"), [=, this](const rp::RenderContext &ctx) { return csg(ctx) && cfgNum("decvieillesse") > 0; },
              [=, this](const rp::RenderContext &) {
                  return pct(T(QStringLiteral("Assurance vieillesse plafonnée (%2.2f%%)")), {cfgNum("decvieillesse")}); },
              [=, this](const rp::RenderContext &) { return QStringLiteral("- ") + cur(cot("vieillesse")); }));
    item(line(QStringLiteral("chTotalCotisations"), [=, this](const rp::RenderContext &) { return charges(); },
              fixed(T(QStringLiteral("TOTAL COTISATIONS"))), [=, this](const rp::RenderContext &) {
                  // Sums the six amounts and turns the sign once, so the result agrees with the "-
                  // " shown on each line: 10, 20, 5, 1, 2 and 0 give -38. A new contribution line
                  // has to be added here as well, and in the information line further down.
                  return curpm(-(cot("agessa") + cot("csgi") + cot("csgni") + cot("rds") + cot("formpro") + cot("vieillesse"))); }, true));

    // Master rights.
    const rp::Condition master = [F](const rp::RenderContext &) { return F->ShowMasterSection; };
    item(title(QStringLiteral("chMasterDroits"), master, fixed(T(QStringLiteral("Master_Rights_section")))));
    item(line(QStringLiteral("chMasterDroitsPeriode"), master, fixed(T(QStringLiteral("Royalties earned for the period"))),
              [=, this](const rp::RenderContext &) { return cur(F->totbrutmaster); }));
    list(QStringLiteral("frxCredExMaster"), qCredExMaster, master, creditLine(QStringLiteral("bCredExMaster")));
    item(line(QStringLiteral("chMasterDAB"), [=, this](const rp::RenderContext &) { return F->ShowMasterSection && num(qCompte, "postponed_gross_master") != 0; },
              [=, this](const rp::RenderContext &) { return T(QStringLiteral("Postponed gross royalties")) + QStringLiteral(" ") + closing(); },
              [=, this](const rp::RenderContext &) { return cur(num(qCompte, "postponed_gross_master")); }));
    item(line(QStringLiteral("chMasterTotalBrut"), master, grossLabel, [=, this](const rp::RenderContext &) { return cur(cot("brutmaster")); }, true));
    // The master part has its own flag for hiding charges, separate from the one used above, so
    // one set of charges can be hidden while the other prints.
    const auto masterCharges = [=, this]() { return !F->CacherChargesMaster && wepay(); };
    item(line(QStringLiteral("chMasterTVA"), [=, this](const rp::RenderContext &) { return masterCharges() && cot("tvamaster") > 0; },
              fixed(T(QStringLiteral("TVA Master"))), [=, this](const rp::RenderContext &) { return QStringLiteral("- ") + cur(cot("tvamaster")); }));
    const rp::Condition masterSection = [=, this](const rp::RenderContext &) { return masterCharges() && F->ShowMasterSection; };
    item(title(QStringLiteral("chMasterCotisations"), masterSection, fixed(T(QStringLiteral("Master_SocialInsurance_section")))));
    // One test serves the four master lines: with no positive csgimaster none of them prints,
    // whatever the other three amounts are. The heading and total follow masterSection instead.
    const rp::Condition masterLines = [=, this](const rp::RenderContext &) {
        return masterCharges() && !holder("decede") && !holder("stmt_dispenseprecompteagessa") && cot("csgimaster") > 0; };
    // Each row gives the band name, the text token, the settings field of the rate and the
    // contributions field of the amount. The four lines differ in nothing else, so a new one is a
    // new row here plus a term in the total below.
    const std::vector<std::tuple<const char *, const char *, const char *, const char *>> masterRows{
        {"chMasterCSGI", "Taxable deducted CSG (%2.2f%% of gross)", "deccsgi", "csgimaster"},
        {"chMasterCSGNI", "Non-taxable deducted CSG (%2.2f%% of gross)", "deccsgni", "csgnimaster"},
        {"chMasterRDS", "Deduced RDS (%2.2f%% of gross)", "decrds", "rdsmaster"},
        {"chMasterPUS", "Prélèvement unique de solidarité (%2.2f%% du brut)", "decmasterpreluniquesolidarite", "pusmaster"}};
    // The closures copy the pointers, not the row. This holds after the table is gone because they
    // point to string literals, which last for the whole run; texts built at run time could not be
    // put in this table.
    for (const auto &[name, token, rate, value] : masterRows)
        item(line(s8(name), masterLines, [=, this](const rp::RenderContext &) { return pct(T(s8(token)), {cfgNum(rate)}); },
                  [=, this](const rp::RenderContext &) { return QStringLiteral("- ") + cur(cot(value)); }));
    item(line(QStringLiteral("chMasterTotalCotisations"), masterSection, fixed(T(QStringLiteral("TOTAL COTISATIONS MASTER"))),
              [=, this](const rp::RenderContext &) { return curpm(-(cot("pusmaster") + cot("csgimaster") + cot("csgnimaster") + cot("rdsmaster"))); }, true));

    // Net amounts.
    const rp::Condition isPayable = [=, this](const rp::RenderContext &) { return payable(); };
    item(title(QStringLiteral("chNetAmounts"), isPayable, fixed(T(QStringLiteral("NetAmounts_section")))));
    item(line(QStringLiteral("chSousTotalNet"), [=, this](const rp::RenderContext &) { return wepay() && payable(); },
              fixed(T(QStringLiteral("Subtotal net"))), [=, this](const rp::RenderContext &) { return cur(F->totnet); }));
    // Repeats the opening balance among the net amounts, but only when it is not zero and the
    // previous statement section is switched on. The closing date tells the reader which statement
    // it comes from.
    item(line(QStringLiteral("chNetAmounts_other"), [=, this](const rp::RenderContext &) { return payable() && F->OpeningBalance != 0 && showLast(); },
              [=, this](const rp::RenderContext &) {
                  return T(QStringLiteral("Opening balance")) + QStringLiteral(" (") + T(QStringLiteral("PreviousStatement_section"))
                         + QStringLiteral(") ") + closing(); },
              [=, this](const rp::RenderContext &) { return cur(F->OpeningBalance); }));
    // The advances carry no extra condition: with no rows nothing is printed. Their total below
    // depends on the computed sum, so advances that cancel out are listed without a total.
    list(QStringLiteral("frxAvances"), qAvances, always, line(QStringLiteral("bAvance"), {}, [](const rp::RenderContext &ctx) {
             return ctx.value(QStringLiteral("libelle")).toString() + QStringLiteral("  ") + FORMATDATE(ctx.value(QStringLiteral("datecredit"))); },
         [=, this](const rp::RenderContext &ctx) { return cur(ctx.value(QStringLiteral("montant")).toDouble()); }));
    item(line(QStringLiteral("chAvances"), [F](const rp::RenderContext &) { return F->totAvances != 0; },
              fixed(T(QStringLiteral("Total advances"))), [=, this](const rp::RenderContext &) { return curpm(F->totAvances); }));
    {
        rp::Band rule;
        rule.name = QStringLiteral("chFinal1");
        rule.height = 2;
        rule.visibleIf = isPayable;
        // A cell without text whose top border draws the line above the final amounts, from 100 to
        // the right edge at 190.
        rp::Cell r;
        r.name = QStringLiteral("mFinalRule");
        r.rect = QRectF(100, 1, 90, 0.5);
        r.border = rp::Border::topLine(0.4);
        rule.addCell(r);
        item(rule);
    }
    // The label is a token chosen with the figures, so it is translated when the cell is
    // evaluated. Translating it here through fixed() would freeze whichever token is set while the
    // report is being built.
    item(line(QStringLiteral("chFinal2"), [=, this](const rp::RenderContext &) { return wepay() && payable(); },
              [=, this](const rp::RenderContext &) { return T(F->finalLabel); }, [=, this](const rp::RenderContext &) { return cur(F->FinalNet); }, true));
    item(line(QStringLiteral("chFinal3"), [=, this](const rp::RenderContext &) { return F->FinalGross != 0 && payable(); },
              fixed(T(QStringLiteral("Postponed gross amount"))), [=, this](const rp::RenderContext &) { return cur(F->FinalGross); }, true));

    // The publisher's own contribution, for information.
    const auto agessaInfo = [=, this]() {
        return !holder("issociete") && !c("hideagessadiffuseur") && wepay() && cot("brut") > 0 && holder("isfrench"); };
    // Computed here from the gross and a rate in percent, then passed to ARRONDIS. A gross of 1000
    // at 1.1 gives 11. The three places that print or add it call this function, so they use the
    // same figure.
    const auto contribution = [=, this]() { return ARRONDIS(cot("brut") * cfgNum("cotisationagessa") / 100); };
    item(line(QStringLiteral("chCotisationAgessa"), [=, this](const rp::RenderContext &) { return agessaInfo(); },
              [=, this](const rp::RenderContext &) {
                  return T(QStringLiteral("Pour information, cotisation AGESSA")) + QStringLiteral(" ") + ff(cfgNum("cotisationagessa"))
                         + QStringLiteral("% ") + T(QStringLiteral("payée par l'éditeur :")); },
              [=, this](const rp::RenderContext &) { return cur(contribution()); }));
    item(line(QStringLiteral("chBullshitAgessa"), [=, this](const rp::RenderContext &) { return agessaInfo() && !c("hidebullshitagessadiffuseur"); },
              [=, this](const rp::RenderContext &) {
                  // The label itself carries an amount, the gross plus the contribution: 1000 and
                  // 11 give 1011. The right-hand cell does the same with the total of the
                  // contributions, so this band shows two sums side by side.
                  return T(QStringLiteral("Total général =")) + QStringLiteral(" ") + cur(cot("brut") + contribution()); },
              [=, this](const rp::RenderContext &) {
                  return T(QStringLiteral("Total cotisations = ")) + cur(cot("agessa") + cot("csgi") + cot("csgni") + cot("rds")
                                                                         + cot("formpro") + contribution() + cot("vieillesse")); }));

    // Heirs of a deceased holder.
    const rp::Condition deceased = [=, this](const rp::RenderContext &) { return holder("decede"); };
    {
        rp::Band heirs = title(QStringLiteral("chSuccession"), deceased, fixed(T(QStringLiteral("Ayants droit (succession)"))));
        rp::Band heads = line(QStringLiteral("chSuccessionHeads"), {}, fixed(QStringLiteral("Part")), fixed(QStringLiteral("Montant")));
        // Moves the first heading from the left edge to 100-140, above the share column. The
        // second heading keeps the place line gave it, 140-190, above the amounts.
        heads.cells[0].rect = QRectF(100, 0, 40, 5);
        heads.cells[0].alignment = Qt::AlignRight | Qt::AlignVCenter;
        // The column heads are a child of the section title, so they come with it and need no
        // condition.
        heirs.children.push_back(heads);
        item(heirs);
        rp::Band heir = line(QStringLiteral("bHeritier"), {}, [](const rp::RenderContext &ctx) { return ctx.value(QStringLiteral("nom")); },
                             [=, this](const rp::RenderContext &ctx) { return ff(ctx.value(QStringLiteral("share")).toDouble() * cot("brut") / 100); });
        // Narrows the name to 0-100 so that the share cell added next fits between it and the
        // amount. The three columns then match the headings above.
        heir.cells[0].rect = QRectF(0, 0, 100, 5);
        heir.addCell(amount(QStringLiteral("bHeritierShare"), 100, 40, [=, this](const rp::RenderContext &ctx) {
            return ff(ctx.value(QStringLiteral("share")).toDouble()) + QStringLiteral(" %"); }));
        list(QStringLiteral("frxHeritiers"), qHeritiers, deceased, heir);
    }

    // Messages.
    const auto message = [=, this](const QString &name, const char *field, std::function<bool()> when,
                              std::function<QString(QString)> fill = {}) {
        rp::Band band;
        band.name = name;
        band.height = 5.5;
        band.visibleIf = [=, this](const rp::RenderContext &) {
            // The field name is built as a temporary that lives until the end of the full
            // expression, long enough for text to read it. Keeping the pointer in a variable for
            // later use would leave it dangling.
            return !holder("stmt_noautomessages") && when()
                   && !text(kest::core::DM->fCfg, (QByteArray(field) + (holderEnglish ? "_en" : "")).constData()).trimmed().isEmpty(); };
        rp::Cell m = label(name + QStringLiteral("Text"), 0, 190, [=, this](const rp::RenderContext &) {
            QString t = text(kest::core::DM->fCfg, (QByteArray(field) + (holderEnglish ? "_en" : "")).constData());
            // An empty fill means the text is printed as it stands. Only the threshold message
            // passes one, to put an amount into its text.
            return fill ? fill(t) : t; });
        band.addCell(m);
        item(band);
    };
    {
        // A message written for this holder. It does not go through the helper above, so the
        // option that silences automatic messages has no effect on it.
        rp::Band own;
        own.name = QStringLiteral("chMessageDecompte");
        own.height = 5.5;
        own.visibleIf = [this](const rp::RenderContext &) { return !text(qAD, "messagedecompte").trimmed().isEmpty(); };
        own.addCell(label(QStringLiteral("mMessageDecompte"), 0, 190, [this](const rp::RenderContext &) { return text(qAD, "messagedecompte"); }));
        item(own);
    }
    const auto net = [=, this]() { return cot("netpayable"); };
    // For a net that is positive but under the threshold while no payment is made: with a
    // threshold of 50 a net of 12 prints it, 0 or 50 does not. The placeholder in the text is
    // replaced by the formatted threshold.
    message(QStringLiteral("chMsgBelowThreshold"), "messagebelowthreshold",
            [=, this]() { return net() > 0 && net() < cot("paymentthreshold") && !wepay(); },
            [=, this](QString t) { return REPLACE(t, QStringLiteral("%threshold"), cur(cot("paymentthreshold"))); });
    // This message and the next test the same company flag in opposite ways, so at most one of
    // them prints.
    message(QStringLiteral("chMsgPaidCompany"), "messagepaidcompany", [=, this]() { return holder("issociete") && wepay(); });
    message(QStringLiteral("chMsgPaidNotCompany"), "messagepaidnotcompany", [=, this]() { return !holder("issociete") && wepay(); });
    message(QStringLiteral("chMsgDebitBalance"), "messagedebitbalance", [=, this]() { return net() < 0; });
    // The net also reads as 0 when the contributions query has no row, so this message covers that
    // case too.
    message(QStringLiteral("chMsgNothingToPay"), "messagenothingtopay", [=, this]() { return net() == 0; });
    {
        rp::Band general;
        general.name = QStringLiteral("chMessage");
        general.height = 5.5;
        general.visibleIf = [this](const rp::RenderContext &) { return !RepX.variable(QStringLiteral("message")).toString().trimmed().isEmpty(); };
        general.addCell(label(QStringLiteral("mMessage"), 0, 190, [this](const rp::RenderContext &) { return RepX.variable(QStringLiteral("message")); }));
        item(general);
    }
    // The section is moved into the page only now that all its details have been added. item and
    // list write to the local variable, so they must not be called after this point.
    main.sections.push_back(std::move(ad));

    {
        QImage bottom;
        // Same arrangement as at the top of the page: the picture if it can be decoded, otherwise
        // the text, in the same rectangle of the footer.
        if (!isNull(qSoc, "imgbottom"))
            bottom.loadFromData(qSoc->field(QStringLiteral("imgbottom")).value().toByteArray());
        main.pageFooter.name = QStringLiteral("PageFooterMain");
        main.pageFooter.height = 18;
        rp::Cell pic;
        pic.name = QStringLiteral("imgbottom");
        pic.rect = QRectF(0, 0, 190, 18);
        pic.picture = bottom;
        pic.visible = !bottom.isNull();
        main.pageFooter.addCell(pic);
        rp::Cell footer = label(QStringLiteral("mFooter"), 0, 190, [this](const rp::RenderContext &) { return text(qSoc, "footer"); });
        footer.rect = QRectF(0, 0, 190, 18);
        footer.font = font(7.5);
        footer.alignment = Qt::AlignHCenter | Qt::AlignBottom;
        footer.visible = bottom.isNull();
        main.pageFooter.addCell(footer);
    }

    // ------------------------------------------------------------ landscape pages
    const auto landscape = [&](const QString &name) -> rp::ReportPage & {
        rp::ReportPage &p = RepX.addPage();
        p.name = name;
        p.orientation = QPageLayout::Landscape;
        p.pageFooter.name = QStringLiteral("PageFooter") + name;
        p.pageFooter.height = 6;
        // The footer text is put together when printed, so it follows the current figures and
        // account. The label of the statement is added only when there is one, to avoid a dangling
        // dash.
        rp::Cell who = label(QStringLiteral("mFooterTitle") + name, 0, 220, [this, F](const rp::RenderContext &) {
            QString nomad = text(qAD, "nom");
            const QString lib = text(qAD, "libelledecompte");
            if (!lib.isEmpty())
                nomad += QStringLiteral(" - ") + lib;
            return F->StatementTitle + QStringLiteral(" - ") + RepX.variable(QStringLiteral("SousTitre")).toString()
                   + QStringLiteral(" - ") + nomad; });
        who.font = font(7.5);
        p.pageFooter.addCell(who);
        rp::Cell page;
        page.name = QStringLiteral("mPage") + name;
        // Begins where the title cell ends: 220 + 57 = 277, the width that the catalogue table
        // further down fills as well.
        page.rect = QRectF(220, 0, 57, 5);
        page.text = QStringLiteral("Page [Page#] / [TotalPages#]");
        page.font = font(7.5);
        page.alignment = Qt::AlignRight | Qt::AlignVCenter;
        p.pageFooter.addCell(page);
        return p;
    };

    // What distinguishes one summary page from another: the page name, the chart key looked up in
    // the chart values, the tokens for the title and the first column, and the picture name passed
    // to RepXBeforePrint.
    struct SummaryPage {
        const char *page, *chart, *titleToken, *keyToken, *picture;
    };
    const SummaryPage summaries[] = {
        {"sumIncomeType", "bytypeofright", "Income type summary", "Type of rights", "Picture3"},
        {"TopEarner", "bytopearner", "Top earner", "Title", "Picture6"},
        {"sumFamily", "byfamily", "Summary by family", "Family of rights", "Picture8"},
        {"sumCatalogue", "bycatalogue", "Catalogue summary", "Catalogue", "Picture4"},
        {"sumCountry", "bycountry", "Country summary", "Country", "Picture5"},
        {"sumFilm", "byfilm", "Summary by film", "Film title", "Picture7"},
    };
    // Decides at build time whether the tables get a third column. As header, rows and footer are
    // built by the same helper, they gain or lose it together.
    const bool collected = flag(qAD, "showcollectedinsummaries");
    const bool hideTotals = flag(kest::core::DM->fCfg, "stmt_hidesummarytotals");
    // Header, data row and total all come from here, which keeps the columns aligned: key 0-150,
    // due 150-190, collected 195-235. When collected amounts are off, the last function is simply
    // dropped.
    const auto tableRow = [&](const QString &name, rp::ValueFunction key, rp::ValueFunction due, rp::ValueFunction got, bool bold) {
        rp::Band b;
        b.name = name;
        b.height = 5.5;
        b.addCell(label(name + QStringLiteral("Key"), 0, 150, std::move(key), bold));
        b.addCell(amount(name + QStringLiteral("Due"), 150, 40, std::move(due), bold));
        if (collected)
            b.addCell(amount(name + QStringLiteral("Collected"), 195, 40, std::move(got), bold));
        return b;
    };
    // The pages are created in the order of the table above. The legend is placed by position
    // later on, so a page inserted before the income type summary would shift it.
    for (const SummaryPage &sp : summaries) {
        rp::ReportPage &p = landscape(s8(sp.page));
        const QString chart = s8(sp.chart);
        const bool top = chart == u"bytopearner";
        p.title = title(QStringLiteral("Title") + p.name, {}, fixed(T(s8(sp.titleToken)).toUpper()));
        {
            rp::Band pictureBand;
            pictureBand.name = QStringLiteral("Chart") + p.name;
            pictureBand.height = 95;
            rp::Cell picture;
            picture.name = s8(sp.picture);
            picture.rect = QRectF(40, 2, 197, 90);
            // A copy for the closure, which runs long after the local cell is gone.
            const QString pictureName = picture.name;
            // Whether this is the final pass is handed on, so the handler can tell it from an
            // earlier layout pass.
            picture.beforePrint = [this, pictureName](const rp::RenderContext &ctx) {
                return RepXBeforePrint(pictureName, ctx.finalPass()); };
            pictureBand.addCell(picture);
            p.title.children.push_back(pictureBand);
        }
        rp::DataSection s;
        s.name = QStringLiteral("frxChartValues") + p.name;
        s.rows = std::make_shared<ChartRows>(vChartValues, chart, true);
        s.header = tableRow(QStringLiteral("Head") + p.name, fixed(T(s8(sp.keyToken)).toUpper()),
                            fixed(T(QStringLiteral("Amount due")).toUpper()), fixed(T(QStringLiteral("Amount collected")).toUpper()), true);
        s.data = tableRow(QStringLiteral("Row") + p.name, [=, this](const rp::RenderContext &ctx) {
                              const QString l = ctx.value(QStringLiteral("label")).toString();
                              if (top)
                                  return QString::number(ctx.line()) + QStringLiteral(". ") + l;
                              return l; },
                          [=, this](const rp::RenderContext &ctx) { return ff(ctx.value(QStringLiteral("value")).toDouble()); },
                          [=, this](const rp::RenderContext &ctx) { return ff(ctx.value(QStringLiteral("value2")).toDouble()); }, false);
        // The sums are registered under the names that the footer asks for just below; the two
        // must match. The second is registered even when its column is left out.
        s.aggregates = {{QStringLiteral("value"), [](const rp::RenderContext &ctx) { return ctx.value(QStringLiteral("value")).toDouble(); }},
                        {QStringLiteral("value2"), [](const rp::RenderContext &ctx) { return ctx.value(QStringLiteral("value2")).toDouble(); }}};
        s.footer = tableRow(QStringLiteral("Total") + p.name, fixed(T(top ? QStringLiteral("Top earner total") : QStringLiteral("Total"))),
                            [=, this](const rp::RenderContext &ctx) { return ff(ctx.sum(QStringLiteral("value"))); },
                            [=, this](const rp::RenderContext &ctx) { return ff(ctx.sum(QStringLiteral("value2"))); }, true);
        s.footer.visible = !hideTotals;
        p.sections.push_back(std::move(s));
    }
    {
        rp::ReportPage &p = landscape(QStringLiteral("Legend"));
        p.title = title(QStringLiteral("TitleLegend"), {}, fixed(T(QStringLiteral("Type of rights")).toUpper()));
        rp::DataSection s;
        s.name = QStringLiteral("frxLegend");
        // Uses the same chart rows as the income type summary, so the legend explains exactly the
        // types that the table lists.
        s.rows = std::make_shared<ChartRows>(vChartValues, QStringLiteral("bytypeofright"), true);
        s.data.name = QStringLiteral("RowLegend");
        s.data.height = 5.5;
        // The rows' labels are already the short names; the long one is found
        // by the code the label was made from.
        s.data.addCell(label(QStringLiteral("RowLegendShort"), 0, 50, [](const rp::RenderContext &ctx) {
            return ctx.value(QStringLiteral("label")); }, true));
        s.data.addCell(label(QStringLiteral("RowLegendLong"), 55, 220, [=, this](const rp::RenderContext &ctx) {
            const QString l = ctx.value(QStringLiteral("label")).toString();
            // Goes from label to code to the token of the long name: a label mapped to DEP is
            // looked up as "_tor_long_DEP". A label without a code is used as its own code.
            return T(QStringLiteral("_tor_long_") + m_torCodes.value(l, l)); }));
        p.sections.push_back(std::move(s));
    }
    // Page order as they print: the legend follows the income type summary.
    {
        // At this point the pages are Main, the six summaries and the legend, at positions 0 to 7,
        // and the legend has to go to position 2. This assumes the report had no pages at the
        // start. The search result is used without a check because the legend was added just
        // above.
        auto legend = std::find_if(RepX.pages.begin(), RepX.pages.end(), [](const rp::ReportPage &p) { return p.name == u"Legend"; });
        // The page is moved out before its slot is erased. Erasing invalidates the iterator, which
        // is why the insertion starts again from begin().
        rp::ReportPage moved = std::move(*legend);
        RepX.pages.erase(legend);
        RepX.pages.insert(RepX.pages.begin() + 2, std::move(moved));
    }

    // Catalogue and type of rights, per group member.
    {
        rp::ReportPage &p = landscape(QStringLiteral("SummaryByCatalogueAndTypeOfRights"));
        // Eight types of rights and the total, in the order of the columns. Being static, the
        // array can be used by closures that run after this function has returned.
        static const char *const heads[] = {"_tor_DEP", "_tor_DRM", "_tor_PHO", "_tor_DIV", "_tor_FOR", "_tor_PAP", "_tor_ALB", "_tor_LIC", "Total"};
        // Builds one row of the table: a key of 70 and nine columns of 23, which makes 277. The
        // column function receives the index, 0 to 7 for the types and 8 for the total, so one
        // function fills the whole row.
        const auto grid = [&](const QString &name, rp::ValueFunction first, std::function<QString(const rp::RenderContext &, int)> column, bool bold) {
            rp::Band b;
            b.name = name;
            b.height = 5.5;
            b.addCell(label(name + QStringLiteral("Key"), 0, 70, std::move(first), bold));
            for (int i = 0; i < 9; ++i)
                b.addCell(amount(name + QString::number(i), 70 + i * 23, 23,
                                 [column, i](const rp::RenderContext &ctx) { return column(ctx, i); }, bold));
            return b;
        };
        p.title = title(QStringLiteral("TitleCT"), {}, fixed(T(QStringLiteral("Summary by catalogue and type of rights")).toUpper()));
        p.title.children.push_back(grid(QStringLiteral("HeadCT"), fixed(QString()),
                                        [T](const rp::RenderContext &, int i) { return T(s8(heads[i])); }, true));
        const auto td = [](const rp::RenderContext &ctx, int n) { return ctx.value(QStringLiteral("td%1").arg(n)).toDouble(); };
        // Domestic columns td1..td8, foreign td9..td15 (no foreign column for the fifth kind).
        static const int foreign[8] = {9, 10, 11, 12, 0, 13, 14, 15};
        const auto domesticOf = [td](const rp::RenderContext &ctx, int i) { return i < 8 ? td(ctx, i + 1) : 0.0; };
        // The index is tested before the array is read, and a 0 entry gives no amount instead of a
        // lookup of "td0".
        const auto foreignOf = [td](const rp::RenderContext &ctx, int i) { return i < 8 && foreign[i] ? td(ctx, foreign[i]) : 0.0; };
        // Takes either of the two functions above and adds up its eight columns, which gives the
        // last column of the domestic and foreign rows.
        const auto sumOf = [](const rp::RenderContext &ctx, auto f) { double t = 0; for (int i = 0; i < 8; ++i) t += f(ctx, i); return t; };
        rp::DataSection s;
        s.name = QStringLiteral("ct");
        s.rows = rp::rowsOf(*qSummaryCrossTab);
        s.data = grid(QStringLiteral("RowCTDomestic"), [](const rp::RenderContext &ctx) { return ctx.value(QStringLiteral("nomadreel")); },
                      [=, this](const rp::RenderContext &ctx, int i) { return ff(i < 8 ? domesticOf(ctx, i) : sumOf(ctx, domesticOf)); }, false);
        // Replaces the key function passed to grid two lines up, adding the word for domestic
        // after the name. The foreign row below shows only its own word, as it belongs to the same
        // member.
        s.data.cells[0].value = [=, this](const rp::RenderContext &ctx) {
            return ctx.value(QStringLiteral("nomadreel")).toString() + QStringLiteral(" - ") + T(QStringLiteral("Domestic")); };
        s.data.children.push_back(grid(QStringLiteral("RowCTForeign"), fixed(T(QStringLiteral("Foreign"))),
                                       [=, this](const rp::RenderContext &ctx, int i) {
                                           // Left blank instead of showing a zero, since this type
                                           // has no foreign part at all. The test comes first
                                           // because the next line would format it as a number.
                                           if (i == 4) return QString();
                                           return ff(i < 8 ? foreignOf(ctx, i) : sumOf(ctx, foreignOf)); }, false));
        const auto both = [=, this](const rp::RenderContext &ctx, int i) { return domesticOf(ctx, i) + foreignOf(ctx, i); };
        s.data.children.push_back(grid(QStringLiteral("RowCTBoth"), fixed(QString()),
                                       [=, this](const rp::RenderContext &ctx, int i) {
                                           if (i < 8) return ff(both(ctx, i));
                                           double t = 0;
                                           // Adds the fifteen fields directly. This equals the
                                           // domestic plus the foreign total because each field
                                           // appears exactly once in the mapping above; a field
                                           // added there must also be added to this loop and to
                                           // the one for the aggregates.
                                           for (int n = 1; n <= 15; ++n) t += td(ctx, n);
                                           return ff(t); }, true));
        // One running sum per column, ct0 to ct8, the last being the total of the row. The footer
        // reads them by the same names, so its last cell is the grand total over all the rows.
        for (int i = 0; i < 9; ++i)
            s.aggregates.push_back({QStringLiteral("ct%1").arg(i), [=, this](const rp::RenderContext &ctx) {
                                        if (i < 8) return both(ctx, i);
                                        double t = 0;
                                        for (int n = 1; n <= 15; ++n) t += td(ctx, n);
                                        return t; }});
        s.footer = grid(QStringLiteral("TotalCT"), fixed(T(QStringLiteral("Total"))),
                        [=, this](const rp::RenderContext &ctx, int i) { return ff(ctx.sum(QStringLiteral("ct%1").arg(i))); }, true);
        p.sections.push_back(std::move(s));
    }

    // Called once the legend has been moved, so whatever it appends comes after the pages built
    // here and cannot upset the position used for that move.
    BuildDetailPage();
    (void)english;
}

} // namespace kest::statements
