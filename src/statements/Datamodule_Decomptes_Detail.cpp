// The lines of a statement, work by work: film, work, country, type of right
// and source groups with their totals, and each work's summary by kind.

#include "statements/Datamodule_Decomptes.h"
#include "statements/StatementReportFunctions.h"

#include "core/DataModule.h"
#include "platform/db/PgQuery.h"

namespace kest::statements {

using kest::db::PgQuery;
namespace rp = kest::report;

namespace {

// Turns a right's code into the kind its amount is summed under. An exact, case-sensitive match is
// needed: an unlisted code gives an empty string, which equals no kind, so such a line adds
// nothing to a summary column. The kinds a1 to a5, mas and voi have no aggregate in
// BuildDetailPage either; their lines count in the "du" total alone.
QString kindOfCode(const QString &code)
{
    // Built once, on the first call, and then shared by later calls. PHONO and PHO are two codes
    // for one kind, so both end up in the same sum.
    static const QHash<QString, QString> kinds{
        {"DEP", "dep"}, {"DRM", "drm"}, {"PHONO", "pho"}, {"PHO", "pho"}, {"DIV", "div"}, {"PAP", "pap"},
        {"ALB", "alb"}, {"LIC", "lic"}, {"A1", "a1"},     {"A2", "a2"},   {"A3", "a3"},   {"A4", "a4"},
        {"A5", "a5"},   {"MAS", "mas"}, {"VOI", "voi"}};
    // The prefix is tested before the table, so a foreign right loses its own kind: ETDEP and
    // ETALB both give "etr", not "dep" or "alb".
    if (code.startsWith(u"ET"))
        return QStringLiteral("etr");
    return kinds.value(code);
}

// Reads a yes/no field of the holder's row. A null, closed or empty query counts as "no", so the
// page can be built or rendered without a holder record and simply leaves the optional parts out.
bool holderFlag(const PgQuery *q, const char *field)
{
    return q && q->isActive() && q->recordCount() > 0 && q->field(QString::fromUtf8(field)).asBool();
}

} // namespace

// Gives the quarter of a line as one short text: 14 May 2023 becomes "2Q2023" in English and
// "2T2023" otherwise. The date of origin comes first and the payment date is only its substitute.
QString PeriodLabel(const QVariant &dateorigine, const QVariant &datePaid, bool english)
{
    QDate d = dateorigine.toDate();
    // 30 December 1899 is day zero of the date counting and stands for "no date", just like NULL.
    // Without this test such a line would be labelled as the fourth quarter of 1899.
    if (dateorigine.isNull() || !d.isValid() || d == QDate(1899, 12, 30))
        d = datePaid.toDate();
    // Neither date is usable: the cell stays blank.
    if (!d.isValid())
        return {};
    const int m = d.month();
    // The tests run upwards, so each one needs only its upper bound: month 3 gives 1, month 4
    // gives 2, month 10 falls through to 4.
    const int t = m <= 3 ? 1 : m <= 6 ? 2 : m <= 9 ? 3 : 4;
    return QStringLiteral("%1%2%3").arg(t).arg(english ? QChar(u'Q') : QChar(u'T')).arg(d.year(), 4, 10, QLatin1Char('0'));
}

// Fills the configured pattern for the source column. With "%p% %dpi%", a source "Radio" and a
// known date, the result is "Radio" followed by that date in brackets. The replacements run one
// after the other on the same string, so a marker inside the third party's name would be replaced
// too, while the source text goes in last and is not searched again.
QString SourceText(const QString &pattern, const QVariant &datePaidInitial, const QVariant &datePaid,
                   const QString &thirdParty, const QString &provenance)
{
    if (pattern.isEmpty())
        return provenance;
    // The brackets belong to the date: when there is no date text they vanish with it, instead of
    // leaving "()" on the line.
    const auto bracket = [](const QVariant &v) {
        const QString d = FORMATDATE(v);
        return d.isEmpty() ? QString() : QStringLiteral("(") + d + QStringLiteral(")");
    };
    QString out = REPLACE(pattern, QStringLiteral("%dpim%"), bracket(datePaidInitial));
    // %dpi% falls back on the payment date when the initial one is NULL. %dpim%, replaced above,
    // has no such fallback and becomes empty.
    out = REPLACE(out, QStringLiteral("%dpi%"), bracket(datePaidInitial.isNull() ? datePaid : datePaidInitial));
    out = REPLACE(out, QStringLiteral("%tp%"), thirdParty);
    return REPLACE(out, QStringLiteral("%p%"), provenance);
}

// Describes the detail page and adds it to RepX; little is computed here. Most cells and
// conditions are functions that run when the report is rendered, reading the current row through
// the context and the holder, the figures and the number format through this object. These must
// therefore still be in place at rendering time. Language, percentage column, film grouping and
// source pattern are instead fixed during this call, so the holder's query and the report
// variables have to be ready before it.
void TDMDecomptes::BuildDetailPage()
{
    StatementFigures *F = &Figures;
    // The translator below is copied into many cell functions that outlive this call. The shared
    // pointer gives all copies one table, so a token is translated once for the page and not once
    // for each printed row.
    auto cache = std::make_shared<QHash<QString, QString>>();
    const auto T = [this, cache](const QString &token) {
        auto it = cache->constFind(token);
        if (it == cache->cend())
            it = cache->insert(token, Translate(token));
        return *it;
    };
    const auto ff = [this](double v) { return FFLOAT(v, tfs); };
    const auto ff4 = [this](double v) { return FFLOAT4(v, tfs); };
    const bool holderEnglish = holderFlag(qAD, "enanglais");
    const bool hidePct = holderFlag(qAD, "hidepctreceived");
    // Without a configuration row the pattern stays empty, and SourceText then prints the plain
    // source.
    const QString pattern = kest::core::DM && kest::core::DM->fCfg->isActive() && kest::core::DM->fCfg->recordCount() > 0
                                ? kest::core::DM->fCfg->field(QStringLiteral("modele_provenance")).asString()
                                : QString();

    rp::ReportPage *p = nullptr;
    {
        rp::ReportPage &page = RepX.addPage();
        page.name = QStringLiteral("StatementDetail");
        page.orientation = QPageLayout::Landscape;
        // The footer of the other landscape pages.
        for (const rp::ReportPage &other : RepX.pages)
            if (other.name == u"sumIncomeType") {
                // The footer is taken by value and its cells renamed, which leaves the page it
                // came from unchanged. That page must already be in RepX: if it is not found, this
                // page keeps the footer it was created with.
                page.pageFooter = other.pageFooter;
                page.pageFooter.name = QStringLiteral("PageFooterStatementDetail");
                for (rp::Cell &cell : page.pageFooter.cells)
                    cell.name.replace(QStringLiteral("sumIncomeType"), QStringLiteral("StatementDetail"));
            }
        p = &page;
    }

    // Position and width of one printed column, in the units of the cell rectangles. The same type
    // also serves for single cells that span several columns, with an empty name.
    struct Column {
        const char *name;
        double x, w;
        bool right;
    };
    // The code below picks columns by position: 3 copies, 4 collected, 5 share, 6 due, 7 received.
    // Inserting or moving an entry means changing those indexes and the captions in step. The
    // columns touch each other except after "Received", which ends at 205 while "Country" starts
    // at 207: the gap keeps a right-aligned percentage off the left-aligned code. The last column
    // ends at 221 + 56 = 277, the full width used by the titles.
    static const Column columns[] = {
        {"Type", 0, 30, false},      {"Period", 30, 15, false},  {"Source", 45, 62, false},  {"Copies", 107, 15, true},
        {"Collected", 122, 25, true}, {"Share", 147, 18, true},  {"Due", 165, 25, true},     {"Received", 190, 15, true},
        {"Country", 207, 14, false},  {"Family", 221, 56, false}};
    static const char *const heads[] = {"Type of rights", "Period", "Source / Reference", "Copies", "Amount collected",
                                        "Your share", "Amount due", "% rcvd", "Country", "Family of rights"};
    const auto cell = [](const QString &name, const Column &col, rp::ValueFunction value, bool bold = false) {
        rp::Cell c;
        c.name = name;
        c.rect = QRectF(col.x, 0, col.w, 4.5);
        c.value = std::move(value);
        QFont f = rp::Cell::defaultFont();
        f.setPointSizeF(7.5);
        f.setBold(bold);
        c.font = f;
        c.alignment = (col.right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        return c;
    };
    const auto band = [](const QString &name, double height = 4.5) {
        rp::Band b;
        b.name = name;
        b.height = height;
        return b;
    };
    // The text is translated when the page is built and copied into the function, so it no longer
    // changes at rendering.
    const auto fixed = [](const QString &t) { return [t](const rp::RenderContext &) { return QVariant(t); }; };
    // Makes a condition that asks the holder's flag each time it is evaluated. Only the pointer to
    // the field name is kept, so callers must pass string literals or other text that lives as
    // long as the report.
    const auto show = [this](const char *field) {
        return [this, field](const rp::RenderContext &) { return holderFlag(qAD, field); };
    };

    rp::DataSection s;
    s.name = QStringLiteral("frxKbm");
    s.rows = rp::rowsOf(*qbm);
    // One sum per kind: each row hands over its due amount if its code is of that kind, and zero
    // otherwise. Rows of DEP 10, ETDEP 4 and PHONO 6 give dep 10, etr 4 and pho 6. The name of the
    // sum is the kind itself, which the work summary uses to ask for it.
    const auto kindSum = [](const char *kind) {
        return rp::Aggregate{QString::fromUtf8(kind), [kind](const rp::RenderContext &ctx) {
                                 return kindOfCode(ctx.value(QStringLiteral("codetypedroits")).toString()) == QLatin1String(kind)
                                            ? ctx.value(QStringLiteral("du")).toDouble() : 0.0; }};
    };
    // The footers fetch these sums by name, so a name changed here must be changed in every
    // ctx.sum call as well.
    s.aggregates = {{QStringLiteral("du"), [](const rp::RenderContext &ctx) { return ctx.value(QStringLiteral("du")).toDouble(); }},
                    {QStringLiteral("montant"), [](const rp::RenderContext &ctx) { return ctx.value(QStringLiteral("montant")).toDouble(); }},
                    {QStringLiteral("quantite"), [](const rp::RenderContext &ctx) { return ctx.value(QStringLiteral("quantite")).toDouble(); }},
                    kindSum("dep"), kindSum("drm"), kindSum("pho"), kindSum("div"), kindSum("etr"), kindSum("pap"),
                    kindSum("alb"), kindSum("lic")};

    // 1. The holder.
    rp::Group holderGroup;
    holderGroup.name = QStringLiteral("GroupHolder");
    // A constant key never changes from row to row, so the whole section is a single group with
    // one title and one closing total.
    holderGroup.key = [](const rp::RenderContext &) { return QVariant(1); };
    holderGroup.header = band(QStringLiteral("GHHolder"), 12);
    {
        rp::Cell t = cell(QStringLiteral("mDetailTitle"), {"", 0, 277, false}, [F, this](const rp::RenderContext &) {
            return F->StatementTitle + QStringLiteral(" - ") + RepX.variable(QStringLiteral("SousTitre")).toString(); }, true);
        t.rect = QRectF(0, 2, 277, 7);
        QFont f = t.font;
        f.setPointSizeF(11);
        t.font = f;
        holderGroup.header.addCell(t);
    }
    holderGroup.footer = band(QStringLiteral("GFHolder"), 6);
    holderGroup.footer.addCell(cell(QStringLiteral("mGrossTotalLabel"), {"", 0, 150, false}, fixed(T(QStringLiteral("Gross total"))), true));
    // The gross totals come from the statement's figures and are not added up from the rows of
    // this page. They are read through the pointer at rendering, so the figures must be final by
    // then.
    holderGroup.footer.addCell(cell(QStringLiteral("mGrossTotal"), {"", 150, 40, true}, [this, F](const rp::RenderContext &) {
        return FCURR(F->totbrut, tfs); }, true));
    {
        rp::Band m = band(QStringLiteral("GFHolderMaster"), 6);
        // The master total takes up a line only when there is something in it; a negative total is
        // shown too.
        m.visibleIf = [F](const rp::RenderContext &) { return F->totbrutmaster != 0; };
        m.addCell(cell(QStringLiteral("mGrossMasterTotalLabel"), {"", 0, 150, false}, fixed(T(QStringLiteral("Gross master total"))), true));
        m.addCell(cell(QStringLiteral("mGrossMasterTotal"), {"", 150, 40, true}, [this, F](const rp::RenderContext &) {
            return FCURR(F->totbrutmaster, tfs); }, true));
        holderGroup.footer.children.push_back(m);
    }
    s.groups.push_back(std::move(holderGroup));

    // 2. The film.
    rp::Group film;
    film.name = QStringLiteral("GroupFilm");
    // Read once, here: setting the variable after the page has been built has no effect on the
    // grouping.
    film.enabled = RepX.variable(QStringLiteral("groupbyfilm")).toBool();
    film.key = [](const rp::RenderContext &ctx) { return ctx.value(QStringLiteral("contrattiredufilm")); };
    // Works without a film still pass through this group, under an empty key. The condition drops
    // both the header and the footer for them, so no "Film" line without a title is printed.
    const rp::Condition withFilm = [](const rp::RenderContext &ctx) {
        return !ctx.value(QStringLiteral("contrattiredufilm")).toString().trimmed().isEmpty(); };
    film.header = band(QStringLiteral("GHFilm"), 6);
    film.header.visibleIf = withFilm;
    film.header.addCell(cell(QStringLiteral("mFilm"), {"", 0, 277, false}, [T](const rp::RenderContext &ctx) {
        return T(QStringLiteral("Film")) + QStringLiteral(" ") + ctx.value(QStringLiteral("contrattiredufilm")).toString(); }, true));
    film.footer = band(QStringLiteral("GFFilm"), 5);
    film.footer.visibleIf = withFilm;
    film.footer.addCell(cell(QStringLiteral("mFilmSubtotal"), {"", 0, 150, false}, [T](const rp::RenderContext &ctx) {
        return T(QStringLiteral("Film subtotal")) + QStringLiteral(" ") + ctx.value(QStringLiteral("contrattiredufilm")).toString(); }, true));
    film.footer.addCell(cell(QStringLiteral("mFilmDue"), columns[6], [ff4](const rp::RenderContext &ctx) { return ff4(ctx.sum(QStringLiteral("du"))); }, true));
    s.groups.push_back(std::move(film));

    // 3. The work: its header again on every page it runs onto.
    auto firstPage = std::make_shared<QHash<QString, int>>();
    rp::Group work;
    work.name = QStringLiteral("GroupWork");
    work.key = [](const rp::RenderContext &ctx) { return ctx.value(QStringLiteral("idoeu")); };
    work.reprintHeader = true;
    work.header = band(QStringLiteral("GHWork"), 6);
    work.header.addCell(cell(QStringLiteral("mWorkTitle"), {"", 0, 240, false}, [firstPage, T](const rp::RenderContext &ctx) {
        QString t = ctx.value(QStringLiteral("titrefull")).toString();
        const QString authors = ctx.value(QStringLiteral("nomsauteurs")).toString().trimmed();
        if (!authors.isEmpty())
            t += QStringLiteral(" (") + authors + QStringLiteral(")");
        t += QStringLiteral(" - ") + ctx.value(QStringLiteral("cocv")).toString();
        // The header printed again for the same work on a later page.
        const QString key = ctx.value(QStringLiteral("idoeu")).toString() + u'|' + ctx.value(QStringLiteral("contrattiredufilm")).toString();
        // Remembers the lowest page on which this work's title was printed and adds "(continued)"
        // on later ones: first seen on page 3, the title is plain there and marked on page 4. If a
        // lower page number turns up, it becomes the new first page. The film is part of the key
        // because the same work can stand under several films, and each of these begins anew.
        auto it = firstPage->find(key);
        if (it == firstPage->end() || ctx.page() < *it)
            it = firstPage->insert(key, ctx.page());
        if (ctx.page() > *it)
            t += QStringLiteral(" (") + T(QStringLiteral("continued")) + QStringLiteral(")");
        return t; }, true));
    {
        rp::Band h = band(QStringLiteral("GHWorkHeads"), 5);
        for (int i = 0; i < 10; ++i) {
            rp::Cell c = cell(QStringLiteral("mHead") + QString::fromUtf8(columns[i].name), columns[i], fixed(T(QString::fromUtf8(heads[i]))), true);
            c.border = rp::Border::bottomLine();
            // Position 7 is "% rcvd". The caption is hidden under the same flag as the cell in the
            // lines, otherwise a heading would stand over an empty column.
            if (i == 7)
                c.visible = !hidePct;
            h.addCell(c);
        }
        work.header.children.push_back(h);
    }
    work.footer = band(QStringLiteral("GFWork"), 5.5);
    work.footer.addCell(cell(QStringLiteral("mWorkTotal"), {"", 0, 147, false}, [T](const rp::RenderContext &ctx) {
        return T(QStringLiteral("Total for work")) + QStringLiteral(" ") + ctx.value(QStringLiteral("titrefull")).toString(); }, true));
    work.footer.addCell(cell(QStringLiteral("mWorkCollected"), columns[4], [ff4](const rp::RenderContext &ctx) { return ff4(ctx.sum(QStringLiteral("montant"))); }, true));
    work.footer.addCell(cell(QStringLiteral("mWorkDue"), columns[6], [ff4](const rp::RenderContext &ctx) { return ff4(ctx.sum(QStringLiteral("du"))); }, true));
    {
        static const char *const kinds[] = {"dep", "drm", "pho", "div", "etr", "pap", "alb", "lic"};
        // Captions for the kinds above, position by position. The tokens are not simply the kinds
        // in capitals: "etr" goes with _tor_FOR.
        static const char *const tors[] = {"_tor_DEP", "_tor_DRM", "_tor_PHO", "_tor_DIV", "_tor_FOR", "_tor_PAP", "_tor_ALB", "_tor_LIC"};
        rp::Band heads2 = band(QStringLiteral("GFWorkSummaryHeads"));
        rp::Band values = band(QStringLiteral("GFWorkSummary"));
        // Captions and amounts are two separate bands, so both need the condition; with only one
        // of them, figures would appear without headings or the reverse.
        heads2.visibleIf = show("decvoirresume");
        values.visibleIf = show("decvoirresume");
        heads2.addCell(cell(QStringLiteral("mSummaryType"), {"", 0, 45, false}, fixed(T(QStringLiteral("Type of rights"))), true));
        for (int i = 0; i < 8; ++i) {
            // Eight columns of 25 after a label of 45: the last one starts at 45 + 7 * 25 = 220
            // and ends at 245, inside the width of 277.
            const Column col{"", 45 + i * 25.0, 25, true};
            heads2.addCell(cell(QStringLiteral("mSummaryHead%1").arg(i), col, fixed(T(QString::fromUtf8(tors[i]))), true));
            // Only the index is captured. The table of kinds is static, so it still exists when
            // the cell is rendered long after this block has ended.
            values.addCell(cell(QStringLiteral("mSummary%1").arg(i), col, [ff, i](const rp::RenderContext &ctx) {
                return ff(ctx.sum(QString::fromUtf8(kinds[i]))); }));
        }
        work.footer.children.push_back(heads2);
        work.footer.children.push_back(values);
        rp::Band notes = band(QStringLiteral("GFWorkNotes"));
        // Notes made of spaces alone count as none, which avoids a blank line under the work.
        notes.visibleIf = [](const rp::RenderContext &ctx) { return !ctx.value(QStringLiteral("notesdecompte")).toString().trimmed().isEmpty(); };
        rp::Cell n = cell(QStringLiteral("mNotesDecompte"), {"", 0, 277, false}, [](const rp::RenderContext &ctx) {
            return ctx.value(QStringLiteral("notesdecompte")); });
        n.wordWrap = true;
        notes.addCell(n);
        work.footer.children.push_back(notes);
        // An empty band with no condition: the space between works stays even when summary and
        // notes are both left out.
        rp::Band gap = band(QStringLiteral("GFWorkGap"), 3);
        work.footer.children.push_back(gap);
    }
    s.groups.push_back(std::move(work));

    // 4. The country.
    rp::Group country;
    country.name = QStringLiteral("GroupCountry");
    // One field serves for the group key and for the printed name, so the subtotal closes exactly
    // where the name it shows changes.
    const QString countryField = holderEnglish ? QStringLiteral("nompays_en") : QStringLiteral("nompays");
    country.key = [countryField](const rp::RenderContext &ctx) { return ctx.value(countryField); };
    country.footer = band(QStringLiteral("GFCountry"));
    country.footer.visibleIf = [this](const rp::RenderContext &) { return RepX.variable(QStringLiteral("soustotalparpays")).toBool(); };
    country.footer.addCell(cell(QStringLiteral("mCountryTotal"), {"", 0, 122, false}, [countryField](const rp::RenderContext &ctx) {
        return QStringLiteral("Total ") + ctx.value(countryField).toString(); }, true));
    country.footer.addCell(cell(QStringLiteral("mCountryCollected"), columns[4], [ff4](const rp::RenderContext &ctx) { return ff4(ctx.sum(QStringLiteral("montant"))); }, true));
    country.footer.addCell(cell(QStringLiteral("mCountryDue"), columns[6], [ff4](const rp::RenderContext &ctx) { return ff4(ctx.sum(QStringLiteral("du"))); }, true));
    s.groups.push_back(std::move(country));

    // 5. The type of right; 6. the source.
    const auto totals = [&](const QString &name, const char *visibleField, bool withSource) {
        rp::Group g;
        g.name = QStringLiteral("Group") + name;
        // Both groups share this builder and differ in key, label and flag. The functions stored
        // in the cells copy what they need, because they run after this builder and its references
        // are gone.
        g.key = withSource ? rp::ValueFunction([](const rp::RenderContext &ctx) { return ctx.value(QStringLiteral("provenance")); })
                           : rp::ValueFunction([](const rp::RenderContext &ctx) { return ctx.value(QStringLiteral("codetypedroits")); });
        g.footer = band(QStringLiteral("GF") + name);
        g.footer.visibleIf = show(visibleField);
        g.footer.addCell(cell(QStringLiteral("m") + name + QStringLiteral("Label"), {"", 0, 107, false}, [T, withSource](const rp::RenderContext &ctx) {
            const QString tor = T(QStringLiteral("_tor_") + ctx.value(QStringLiteral("codetypedroits")).toString());
            if (withSource)
                return ctx.value(QStringLiteral("provenance")).toString() + QStringLiteral(" ") + tor + QStringLiteral(" ") + T(QStringLiteral("(sum)"));
            return QStringLiteral("Total ") + tor; }, true));
        // The sum is kept as a double; the cast prints whole copies and drops any fraction.
        g.footer.addCell(cell(QStringLiteral("m") + name + QStringLiteral("Copies"), columns[3], [](const rp::RenderContext &ctx) {
            return QString::number(qint64(ctx.sum(QStringLiteral("quantite")))); }, true));
        g.footer.addCell(cell(QStringLiteral("m") + name + QStringLiteral("Collected"), columns[4], [ff4](const rp::RenderContext &ctx) { return ff4(ctx.sum(QStringLiteral("montant"))); }, true));
        // The share is read from a row and not summed: three lines at 50 % should show 50 %, where
        // a sum would give 150 %.
        g.footer.addCell(cell(QStringLiteral("m") + name + QStringLiteral("Share"), columns[5], [ff](const rp::RenderContext &ctx) {
            return ff(ctx.value(QStringLiteral("qp")).toDouble()) + QStringLiteral(" %"); }, true));
        g.footer.addCell(cell(QStringLiteral("m") + name + QStringLiteral("Due"), columns[6], [ff4](const rp::RenderContext &ctx) { return ff4(ctx.sum(QStringLiteral("du"))); }, true));
        return g;
    };
    // Groups are listed from the outside in, so the type has to be added before the source. The
    // label of a source total names both the source and the type it lies in.
    s.groups.push_back(totals(QStringLiteral("Type"), "decvoirtottype", false));
    s.groups.push_back(totals(QStringLiteral("Source"), "decvoirtotrub", true));

    // 7. The lines.
    s.data = band(QStringLiteral("bLine"));
    s.data.visibleIf = show("decvoirdetail");
    s.data.addCell(cell(QStringLiteral("mLineType"), columns[0], [T](const rp::RenderContext &ctx) {
        return T(QStringLiteral("_tor_") + ctx.value(QStringLiteral("codetypedroits")).toString()); }));
    s.data.addCell(cell(QStringLiteral("mLinePeriod"), columns[1], [holderEnglish](const rp::RenderContext &ctx) {
        return PeriodLabel(ctx.value(QStringLiteral("dateorigine")), ctx.value(QStringLiteral("date_paid")), holderEnglish); }));
    s.data.addCell(cell(QStringLiteral("mLineSource"), columns[2], [pattern](const rp::RenderContext &ctx) {
        return SourceText(pattern, ctx.value(QStringLiteral("date_paid_initial")), ctx.value(QStringLiteral("date_paid")),
                          ctx.value(QStringLiteral("nomtiers")).toString(), ctx.value(QStringLiteral("provenance")).toString()); }));
    s.data.addCell(cell(QStringLiteral("mLineCopies"), columns[3], [](const rp::RenderContext &ctx) { return ctx.value(QStringLiteral("quantite")); }));
    s.data.addCell(cell(QStringLiteral("mLineCollected"), columns[4], [ff4](const rp::RenderContext &ctx) { return ff4(ctx.value(QStringLiteral("montant")).toDouble()); }));
    s.data.addCell(cell(QStringLiteral("mLineShare"), columns[5], [ff](const rp::RenderContext &ctx) {
        return ff(ctx.value(QStringLiteral("qp")).toDouble()) + QStringLiteral(" %"); }));
    s.data.addCell(cell(QStringLiteral("mLineDue"), columns[6], [ff4](const rp::RenderContext &ctx) { return ff4(ctx.value(QStringLiteral("du")).toDouble()); }));
    {
        rp::Cell received = cell(QStringLiteral("mLineReceived"), columns[7], [ff](const rp::RenderContext &ctx) {
            return ff(ctx.value(QStringLiteral("qprecue")).toDouble()) + QStringLiteral(" %"); });
        received.visible = !hidePct;
        // An unknown percentage leaves the cell blank on that line, so it cannot be mistaken for a
        // received share of 0 %. The setting above hides the column for the whole page.
        received.visibleIf = [](const rp::RenderContext &ctx) { return !ctx.value(QStringLiteral("qprecue")).isNull(); };
        s.data.addCell(received);
    }
    s.data.addCell(cell(QStringLiteral("mLineCountry"), columns[8], [](const rp::RenderContext &ctx) { return ctx.value(QStringLiteral("codeterr")); }));
    s.data.addCell(cell(QStringLiteral("mLineFamily"), columns[9], [](const rp::RenderContext &ctx) { return ctx.value(QStringLiteral("familyname")); }));
    {
        rp::Band album = band(QStringLiteral("bLineAlbum"));
        // Second line for sheet music albums, with the two labels starting under the period
        // column. It repeats the test on the detail flag so that no labels are left over when the
        // lines themselves are hidden. The raw code is compared because kindOfCode would turn
        // ETALB into "etr".
        album.visibleIf = [this](const rp::RenderContext &ctx) {
            const QString code = ctx.value(QStringLiteral("codetypedroits")).toString();
            return holderFlag(qAD, "decvoirdetail") && (code == u"ALB" || code == u"ETALB"); };
        album.addCell(cell(QStringLiteral("mLineLibelles"), {"", 30, 247, false}, [](const rp::RenderContext &ctx) {
            return ctx.value(QStringLiteral("libelle1")).toString() + QStringLiteral("  ") + ctx.value(QStringLiteral("libelle2")).toString(); }));
        s.data.children.push_back(album);
    }
    // The section is moved into the page last, once all its groups and bands are complete; the
    // local variable must not be used after this.
    p->sections.push_back(std::move(s));
}

} // namespace kest::statements
