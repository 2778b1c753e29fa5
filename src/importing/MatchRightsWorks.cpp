// The works tabs of the matching window: the server matching, the interactive
// pass over the still unmatched lines, the codes found in the import, the
// matches made through its codes and the works it created.

#include "importing/AskIdentifieOeuvre.h"
#include "core/LangConsts.h"
#include "importing/MatchRights.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "core/zelExecQuery.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/AlertWindow.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/WaitCursor.h"
#include "records/FicheOeuvre.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QVBoxLayout>

#include <optional>

namespace kest::importing {

using kest::core::DM;
using kest::db::DatasetModel;
using kest::db::PgQuery;
using kest::l10n::FormText;
using kest::l10n::LangText;
using kest::ui::ColumnDef;
using kest::ui::Dialogs;

namespace {

// The question of a window of stored work matches, which the program does not
// have (a match is deleted here, with its own question); declared so that the
// translation pass follows it too.
kest::core::ResourceString Ask_DeleteSelectedMatch("@GestionCorrespondancesOeuvres.Ask_DeleteSelectedMatch",
                                                   "Supprimer la correspondance sélectionnée ?");

// Fixes the form name under which the captions of this window are looked up, so that callers give
// only the component, its property and the source text.
QString ft(const QString &component, const QString &property, const QString &french)
{
    return FormText(QStringLiteral("TFMatchRights"), component, property, french);
}

// Puts the "@MatchRights." prefix before the message name. The name is plain Latin-1, while the
// text is decoded as UTF-8 because the literals passed here carry accents, as in "Groupe créé".
QString wtxt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@MatchRights.") + QLatin1String(name), QString::fromUtf8(french));
}

// Turns a null string into one that is empty but not null, since Qt tells the two apart; other
// strings pass unchanged. The works pass relies on it when it compares a value with
// COALESCE(authors,''), because a comparison with SQL NULL never holds.
QString text(const QString &s)
{
    return s.isNull() ? QString::fromLatin1("", 0) : s;
}

// The lines offered: no work, no group, no songbook and no songbook title.
const char *const kOffered =
    "idoeu IS NULL AND idgroupe IS NULL AND id_recueil IS NULL AND NULLIF(TRIM(songbook_text),'') IS NULL";

// Builds the list the interactive pass walks through, sorted by title. The amount is a window sum
// over title, authors and the three code pairs, and the shares are joined over the same eight
// columns. Three lines alike in these, with shares 50, 50 and 100 and amounts 10, 20 and 5, give
// the amount 35 and both distinct shares in one text. If their film title or record differs, they
// stay separate rows, each with the full 35, which is why the pass remembers what it has matched.
QString findMissingWorksSql()
{
    const QString f = QString::fromLatin1(kOffered);
    // Both %1 marks take the same filter from the single arg call, so the shares and the sums
    // cover the same lines. The '%' added after each share is followed by a quote and not by a
    // digit, so arg leaves it alone.
    return QStringLiteral(
               "WITH pre AS (   SELECT DISTINCT title, authors, codetype, code, code2, codetype2, code3, codetype3, "
               "sharecollected   FROM rights WHERE idimport=:idimport AND %1 ), pre2 AS (   SELECT title, authors, "
               "codetype, code, code2, codetype2, code3, codetype3, string_agg(sharecollected::text || '%', ' | ') AS "
               "shares   FROM pre GROUP BY title, authors, codetype, code, code2, codetype2, code3, codetype3 ), l AS ( "
               "  SELECT r.*, SUM(r.amountpaid) OVER (PARTITION BY r.title, r.authors, r.codetype, r.code, r.code2, "
               "r.codetype2, r.code3, r.codetype3) AS amount_sum   FROM rights r WHERE r.idimport=:idimport AND %1 ) "
               "SELECT DISTINCT l.title::varchar(200) AS title, l.authors::varchar(200) AS authors, "
               "l.code::varchar(50) AS code, l.codetype::varchar(15) AS codetype, l.code2::varchar(40) AS code2, "
               "l.codetype2::varchar(15) AS codetype2, l.code3::varchar(40) AS code3, l.codetype3::varchar(15) AS "
               "codetype3, l.amount_sum::float8 AS amount, p.shares, l.sacem_creator1_role::varchar(3) AS "
               "sacem_creator1_role, l.sacem_creator1_name::varchar(40) AS sacem_creator1_name, "
               "l.sacem_creator1_ipi::varchar(11) AS sacem_creator1_ipi, l.sacem_creator2_role::varchar(3) AS "
               "sacem_creator2_role, l.sacem_creator2_name::varchar(40) AS sacem_creator2_name, "
               "l.sacem_creator2_ipi::varchar(11) AS sacem_creator2_ipi, l.sacem_creator3_role::varchar(3) AS "
               "sacem_creator3_role, l.sacem_creator3_name::varchar(40) AS sacem_creator3_name, "
               "l.sacem_creator3_ipi::varchar(11) AS sacem_creator3_ipi, l.filmtitle::varchar(200) AS filmtitle, "
               "l.recordref::varchar(50) AS recordref, l.recordtitle::varchar(80) AS recordtitle FROM l LEFT JOIN pre2 "
               "p ON COALESCE(p.title,'')=COALESCE(l.title,'') AND COALESCE(p.authors,'')=COALESCE(l.authors,'') AND "
               "COALESCE(p.codetype,'')=COALESCE(l.codetype,'') AND COALESCE(p.code,'')=COALESCE(l.code,'') AND "
               "COALESCE(p.code2,'')=COALESCE(l.code2,'') AND COALESCE(p.codetype2,'')=COALESCE(l.codetype2,'') AND "
               "COALESCE(p.code3,'')=COALESCE(l.code3,'') AND COALESCE(p.codetype3,'')=COALESCE(l.codetype3,'') "
               "ORDER BY 1")
        .arg(f);
}

} // namespace

// Builds the queries, widgets and connections of the two works tabs without opening any query. The
// tabs are added with empty titles; retranslateWorks fills in all the texts, and the two Refresh
// methods bind the import and load the rows.
void TFMatchRights::buildWorksTabs()
{
    // Without a data module the queries are still created, with a null connection, so the tabs can
    // be built. The click handlers use DM directly and need it to be set.
    auto *conn = DM ? DM->PgConnection1 : nullptr;
    qFindMissingWorks = new PgQuery(conn);
    qFindMissingWorks->setSql(findMissingWorksSql());
    qPrevWorksMatch = new PgQuery(conn);
    // One row per code created for the import. The authors come from a subquery and not from a
    // join, so a work with three authors still gives one row, with the distinct names in one text
    // cut at 200 characters. The highest code id comes first.
    qPrevWorksMatch->setSql(QStringLiteral(
        "SELECT o.idoeu, o.titrelong, (SELECT LEFT(string_agg(DISTINCT a.shortname, ', '), 200) FROM copyrightad c "
        "JOIN ad a ON a.idad=c.idad WHERE c.idoeu=o.idoeu) AS actorsnames, co.idcodeoeuvre, co.code, co.codetype, "
        "co.titre, co.auteur FROM codesoeuvres co JOIN oeu o ON o.idoeu=co.idoeu WHERE co.idimport=:idimport ORDER BY "
        "co.idcodeoeuvre DESC"));
    qCreatedWorks = new PgQuery(conn);
    qCreatedWorks->setSql(QStringLiteral("SELECT idoeu, titrelong FROM oeu WHERE idimport=:idimport ORDER BY idoeu"));
    qMatchGroups = new PgQuery(conn);
    // The inner join leaves out groups that hold no work. COUNT returns a bigint, hence the cast
    // to integer.
    qMatchGroups->setSql(QStringLiteral(
        "SELECT g.idgroupe, g.nom, COUNT(*)::integer AS nboeu FROM groupes g JOIN oegroupes og ON "
        "og.idgroupe=g.idgroupe GROUP BY g.idgroupe, g.nom ORDER BY g.nom"));

    // Describes one read-only column. The customizable flag follows visible, so a column built
    // hidden, such as idcodeoeuvre, is also marked as not customizable.
    auto readOnly = [](const char *field, int width = 0, bool visible = true) {
        ColumnDef d;
        d.field = QLatin1String(field);
        d.edit.readOnly = true;
        d.width = width;
        d.visible = visible;
        d.customizable = visible;
        return d;
    };

    // "Matched works"
    lgWorks = new QWidget(dxLayoutGroup1);
    lgWorks->setObjectName(QStringLiteral("lgWorks"));
    auto *v = new QVBoxLayout(lgWorks);
    lWorksMatchLeft = new QLabel(lgWorks);
    lWorksMatchLeft->setObjectName(QStringLiteral("lWorksMatchLeft"));
    v->addWidget(lWorksMatchLeft);
    vPrevWorksMatch = new kest::ui::DataGrid(lgWorks);
    vPrevWorksMatch->setObjectName(QStringLiteral("vPrevWorksMatch"));
    m_prevWorksModel = new DatasetModel(qPrevWorksMatch);
    m_prevWorksModel->setEditable(false);
    vPrevWorksMatch->setModel(m_prevWorksModel);
    // The two hidden ids must stay in the list of columns: a double click reads idoeu from the
    // focused row, and the deletion reads idcodeoeuvre.
    vPrevWorksMatch->setColumns({readOnly("idoeu", 0, false), readOnly("titrelong", 220), readOnly("actorsnames", 200),
                                 readOnly("idcodeoeuvre", 0, false), readOnly("code", 120), readOnly("codetype", 80),
                                 readOnly("titre", 200), readOnly("auteur", 160)},
                                true);
    // The code id is the key because idoeu can repeat here: a work that got two codes from the
    // import fills two rows.
    vPrevWorksMatch->setKeyField(QStringLiteral("idcodeoeuvre"));
    // The loop runs over the button numbers from First to Filter and leaves only Delete visible.
    // Its click goes to vPrevWorksMatchNavigatorButtonsButtonClick, which deletes the code
    // together with its links and not just the row.
    if (auto *nav = vPrevWorksMatch->navigator()) {
        for (int b = kest::ui::GridNavigator::First; b <= kest::ui::GridNavigator::Filter; ++b)
            nav->setButtonVisible(b, b == kest::ui::GridNavigator::Delete);
        nav->setInfoPanelVisible(true);
        nav->setClickHandler([this](int button, bool &done) { vPrevWorksMatchNavigatorButtonsButtonClick(button, done); });
        nav->show();
    }
    connect(vPrevWorksMatch, &kest::ui::DataGrid::cellDoubleClicked, this, [this] { vPrevWorksMatchDblClick(); });
    v->addWidget(vPrevWorksMatch, 1);
    pbWorks = new QProgressBar(lgWorks);
    pbWorks->setObjectName(QStringLiteral("pbWorks"));
    v->addWidget(pbWorks);
    auto *h = new QHBoxLayout;
    // Takes the member pointer by reference, so the call both creates the button and stores it.
    // The buttons stand in the row in the order of the calls, which is why the one for the found
    // codes is added after the group layout.
    auto button = [this, h](QPushButton *&b, const char *name) {
        b = new QPushButton(lgWorks);
        b->setObjectName(QLatin1String(name));
        h->addWidget(b);
    };
    button(bApplyKnownMatches, "bApplyKnownMatches");
    button(bCreateMissingWorks, "bCreateMissingWorks");
    auto *start = new QVBoxLayout;
    cbMatchGroup = new kest::ui::LookupComboBox(lgWorks);
    cbMatchGroup->setObjectName(QStringLiteral("cbMatchGroup"));
    // The list has no rows until RefreshPrevWorksMatch opens qMatchGroups. The chosen idgroupe is
    // what the pass hands to IdentifyWork.
    m_matchGroupsModel = new DatasetModel(qMatchGroups);
    kest::ui::LookupList groups = kest::ui::LookupList::fromModel(m_matchGroupsModel, QStringLiteral("idgroupe"),
                                                                  QStringLiteral("nom"));
    groups.listFields = {QStringLiteral("idgroupe"), QStringLiteral("nom"), QStringLiteral("nboeu")};
    groups.containsSearch = true;
    cbMatchGroup->setLookup(groups);
    bStartWorksMatch = new QPushButton(lgWorks);
    bStartWorksMatch->setObjectName(QStringLiteral("bStartWorksMatch"));
    start->addWidget(cbMatchGroup);
    start->addWidget(bStartWorksMatch);
    h->addLayout(start);
    button(bCreateFoundCodes, "bCreateFoundCodes");
    v->addLayout(h);
    dxLayoutGroup1->addTab(lgWorks, QString());

    // The works the import created
    lgCreatedWorks = new QWidget(dxLayoutGroup1);
    lgCreatedWorks->setObjectName(QStringLiteral("lgCreatedWorks"));
    auto *cv = new QVBoxLayout(lgCreatedWorks);
    vCreatedWorks = new kest::ui::DataGrid(lgCreatedWorks);
    vCreatedWorks->setObjectName(QStringLiteral("vCreatedWorks"));
    m_createdWorksModel = new DatasetModel(qCreatedWorks);
    m_createdWorksModel->setEditable(false);
    vCreatedWorks->setModel(m_createdWorksModel);
    vCreatedWorks->setColumns({readOnly("idoeu", 70), readOnly("titrelong", 300)}, true);
    vCreatedWorks->setKeyField(QStringLiteral("idoeu"));
    if (auto *nav = vCreatedWorks->navigator()) {
        for (int b = kest::ui::GridNavigator::First; b <= kest::ui::GridNavigator::Filter; ++b)
            nav->setButtonVisible(b, b == kest::ui::GridNavigator::Delete || b == kest::ui::GridNavigator::Refresh);
        nav->setInfoPanelVisible(true);
        // Handles Refresh and Delete itself and reports them through done; for any other button
        // done is left as it came.
        nav->setClickHandler([this](int button, bool &done) {
            if (button == kest::ui::GridNavigator::Refresh) {
                done = true;
                RefreshCreatedWorks();
                return;
            }
            if (button != kest::ui::GridNavigator::Delete)
                return;
            // Set before the question is asked, so a deletion that the user declines, or one with
            // no row to delete, also counts as handled.
            done = true;
            // The selected rows are taken first, and the focused row only when nothing is
            // selected. With neither, the key list stays empty and the handler stops before
            // asking.
            QList<int> rows = vCreatedWorks->selectedSourceRows();
            if (rows.isEmpty() && vCreatedWorks->focusedSourceRow() >= 0)
                rows << vCreatedWorks->focusedSourceRow();
            QStringList keys;
            const int col = qCreatedWorks->fieldIndex(QStringLiteral("idoeu"));
            for (int r : rows)
                keys << QString::number(qCreatedWorks->valueAt(r, col).toInt());
            if (keys.isEmpty())
                return;
            if (Dialogs::confirm(LangText(QStringLiteral("@DataGrid.Ask_DeleteRecord"),
                                          QStringLiteral("Supprimer l'enregistrement ?")),
                                 Dialogs::Buttons::OkCancel, {}, Dialogs::Icon::Question, this)
                != Dialogs::Answer::Ok)
                return;
            try {
                PgQuery q(DM->PgConnection1);
                // The keys travel as one array literal: works 5 and 9 are bound as "{5,9}". It is
                // a single statement, so if the database refuses one of the works, none of them is
                // deleted.
                q.setSql(QStringLiteral("DELETE FROM oeu WHERE idoeu = ANY(:ids::INT[])"));
                q.bind(QStringLiteral("ids"), QStringLiteral("{%1}").arg(keys.join(u',')));
                q.execSql();
            } catch (const std::exception &e) {
                kest::core::ShowErrorBox(e, this);
            }
            // Runs after a failure as well, so the grid shows what the database really holds.
            RefreshCreatedWorks();
        });
        nav->show();
    }
    connect(vCreatedWorks, &kest::ui::DataGrid::cellDoubleClicked, this, [this] { vCreatedWorksDblClick(); });
    cv->addWidget(vCreatedWorks, 1);
    auto *ch = new QHBoxLayout;
    ch->addStretch();
    bCreateGroup = new QPushButton(lgCreatedWorks);
    bCreateGroup->setObjectName(QStringLiteral("bCreateGroup"));
    ch->addWidget(bCreateGroup);
    cv->addLayout(ch);
    dxLayoutGroup1->addTab(lgCreatedWorks, QString());

    connect(bApplyKnownMatches, &QPushButton::clicked, this, &TFMatchRights::bApplyKnownMatchesClick);
    connect(bCreateMissingWorks, &QPushButton::clicked, this, &TFMatchRights::bCreateMissingWorksClick);
    // The button is passed along because bStartWorksMatchClick compares it with its members to
    // decide whether it may ask the user.
    connect(bStartWorksMatch, &QPushButton::clicked, this, [this] { bStartWorksMatchClick(bStartWorksMatch); });
    connect(bCreateFoundCodes, &QPushButton::clicked, this, &TFMatchRights::bCreateFoundCodesClick);
    connect(bCreateGroup, &QPushButton::clicked, this, &TFMatchRights::bCreateGroupClick);
    // The active window is looked up at each call and not when the tabs are built, so the record
    // opens over whatever window is in front at that moment.
    openWork = [](int idoeu) { kest::records::TFFicheOeuvre::Create(qApp->activeWindow(), idoeu); };
}

// Sets every text of the two works tabs and can be called again at each change of language.
void TFMatchRights::retranslateWorks()
{
    // Before buildWorksTabs has run there is nothing to translate. The other widgets used below
    // are created in that same call, so this one test covers them all.
    if (!lgWorks)
        return;
    // The tab is found through its page widget, because its position depends on the tabs added
    // before it.
    dxLayoutGroup1->setTabText(dxLayoutGroup1->indexOf(lgWorks),
                               ft(QStringLiteral("lgWorks"), QStringLiteral("Caption"), QStringLiteral("Matched works")));
    dxLayoutGroup1->setTabText(dxLayoutGroup1->indexOf(lgCreatedWorks),
                               ft(QStringLiteral("lgCreatedWorks"), QStringLiteral("Caption"),
                                  QStringLiteral("Created works")));
    bApplyKnownMatches->setText(ft(QStringLiteral("bApplyKnownMatches"), QStringLiteral("Caption"),
                                   QStringLiteral("Match only known works")));
    bCreateMissingWorks->setText(ft(QStringLiteral("bCreateMissingWorks"), QStringLiteral("Caption"),
                                    QStringLiteral("Match and create all unknown works")));
    bStartWorksMatch->setText(ft(QStringLiteral("bStartWorksMatch"), QStringLiteral("Caption"),
                                 QStringLiteral("Start works match")));
    bCreateFoundCodes->setText(ft(QStringLiteral("bCreateFoundCodes"), QStringLiteral("Caption"),
                                  QStringLiteral("Create found codes")));
    bCreateFoundCodes->setToolTip(ft(QStringLiteral("bCreateFoundCodes"), QStringLiteral("Hint"),
                                     QStringLiteral("Create codes found in this import and associate them with "
                                                    "*matched* works")));
    bCreateGroup->setText(ft(QStringLiteral("bCreateGroup"), QStringLiteral("Caption"), QStringLiteral("Créer un groupe")));
    // The translation key is the grid's object name followed directly by the field, for example
    // "vPrevWorksMatchcode". Renaming a grid or a field therefore changes the key under which its
    // caption is looked up.
    const auto cap = [this](kest::ui::DataGrid *g, const char *field, const char *french) {
        g->setColumnCaption(QLatin1String(field), ft(g->objectName() + QLatin1String(field), QStringLiteral("Caption"),
                                                     QString::fromUtf8(french)));
    };
    cap(vPrevWorksMatch, "titrelong", "Titre dans Le Kest");
    cap(vPrevWorksMatch, "actorsnames", "Auteurs dans Le Kest");
    cap(vPrevWorksMatch, "code", "Code");
    cap(vPrevWorksMatch, "codetype", "CodeType");
    cap(vPrevWorksMatch, "titre", "Titre");
    cap(vPrevWorksMatch, "auteur", "Auteur");
    cap(vCreatedWorks, "idoeu", "N°");
    cap(vCreatedWorks, "titrelong", "Titre");
}

// Reloads the matches of the import and, with them, the groups offered in the combo box. An error
// is shown here and not passed on, so the handlers can also call this from their own catch blocks.
// If the matches fail to load, the groups are not reopened.
void TFMatchRights::RefreshPrevWorksMatch()
{
    try {
        qPrevWorksMatch->close();
        qPrevWorksMatch->bind(QStringLiteral("idimport"), idImport);
        qPrevWorksMatch->open();
        qMatchGroups->close();
        qMatchGroups->open();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    if (auto *nav = vPrevWorksMatch->navigator())
        nav->refreshInfo();
}

// Loads the works created by the import. Closing the query before binding makes it run again with
// the current import and pick up works added or deleted since.
void TFMatchRights::RefreshCreatedWorks()
{
    try {
        qCreatedWorks->close();
        qCreatedWorks->bind(QStringLiteral("idimport"), idImport);
        qCreatedWorks->open();
        // Set only once the query has opened. bCreateMissingWorksClick looks at it to reload this
        // list only if it has been shown before.
        m_createdWorksOpened = true;
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    if (auto *nav = vCreatedWorks->navigator())
        nav->refreshInfo();
}

bool MatchKnownWorks(const QString &idsLiteral, QWidget *parent)
{
    // Each call reads what the one before it wrote: the nesting makes the order
    // (a volatile function in an OFFSET 0 subquery is run before the query over
    // it), and the statement commits or goes back as a whole.
    QString message;
    // Starts as unknown, so the function can return true only after the query window has reported
    // eqrOk.
    kest::core::TExecQueryResult result = kest::core::eqrUnknown;
    try {
        PgQuery q(DM->PgConnection1);
        q.setSql(QStringLiteral("SELECT automatchworks(:s) FROM (SELECT createmissingcodes(:s) FROM "
                                "(SELECT automatchworks(:s) OFFSET 0) a OFFSET 0) c"));
        // The one binding serves all three calls, so they work on the same set of imports.
        q.bind(QStringLiteral("s"), idsLiteral, kest::db::pgtype::Text);
        result = kest::core::ExecQueryModal(QStringLiteral("Match only known works %1").arg(idsLiteral), &q, message);
    } catch (const std::exception &e) {
        // An exception raised before or around the background run takes the same path as a failure
        // reported by it: one message, shown below.
        message = Fmt(QStringLiteral("Erreur: %s"), kest::core::ErrorText(e));
        result = kest::core::eqrError;
    }
    // Only an error brings up a message. Any other result that is not eqrOk, such as the initial
    // eqrUnknown, returns false without a word.
    if (result == kest::core::eqrError)
        Dialogs::error(message, parent);
    return result == kest::core::eqrOk;
}

// Runs one server function on this import alone, passed as a one-element array: import 12 becomes
// "{12}". The function name is pasted into the statement, since SQL cannot take it as a parameter,
// so callers must pass only fixed names. Exceptions go up to the caller.
void TFMatchRights::runMatchFunction(const QString &function)
{
    DM->ExecRequeteP(QStringLiteral(" SELECT %1(:s) ").arg(function), {QStringLiteral("s")},
                     {QStringLiteral("{%1}").arg(idImport)});
}

// The result is ignored on purpose of the reload: the count and the list are read from the
// database again, which is right whether the match went through, failed or was interrupted.
void TFMatchRights::bApplyKnownMatchesClick()
{
    MatchKnownWorks(QStringLiteral("{%1}").arg(idImport), this);
    CountWorksLeft();
    RefreshPrevWorksMatch();
}

// Runs the two server functions one after the other in a single try, so autocreateworks is not
// started when automatchworks fails. The counts and lists are refreshed in either case.
void TFMatchRights::bCreateMissingWorksClick()
{
    kest::ui::WaitCursor wait;
    try {
        runMatchFunction(QStringLiteral("automatchworks"));
        runMatchFunction(QStringLiteral("autocreateworks"));
    } catch (const std::exception &) {
        // already shown by the SQL routine
    }
    CountWorksLeft();
    RefreshPrevWorksMatch();
    // A list of created works that was never opened is left closed; it will read the new works
    // when it is first loaded.
    if (m_createdWorksOpened)
        RefreshCreatedWorks();
}

// Walks through the lines still without a work, in three steps: the server match takes what it
// can, the two updates and the code cache are prepared, then IdentifyWork is called for each
// remaining row and its answer is written to every offered line with the same code or the same
// title and authors. The cache must be released and the audit switched back on at each way out
// after they were set.
void TFMatchRights::bStartWorksMatchClick(QObject *sender)
{
    {
        // The inner block ends the wait cursor before the pass begins, so the user is not
        // questioned under an hourglass.
        kest::ui::WaitCursor wait;
        try {
            runMatchFunction(QStringLiteral("automatchworks"));
        } catch (const std::exception &) {
            // shown; the pass runs all the same
        }
    }
    // The start button lets the pass ask, and bCreateMissingWorks lets it create. With any other
    // sender, including the default null, both are false and IdentifyWork may do neither.
    const bool ask = sender == bStartWorksMatch;
    const bool create = sender == bCreateMissingWorks;
    try {
        PgQuery types(DM->PgConnection1);
        // UNION removes duplicates across the three columns, so a type found in both codetype and
        // codetype2 is listed once. Null types are left out.
        types.setSql(QStringLiteral(
            "WITH p AS (   SELECT DISTINCT codetype,codetype2,codetype3   FROM rights   WHERE idimport=:idimport ) "
            "SELECT codetype FROM p WHERE codetype IS NOT NULL UNION SELECT codetype2 FROM p WHERE codetype2 IS NOT "
            "NULL UNION SELECT codetype3 FROM p WHERE codetype3 IS NOT NULL"));
        types.bind(QStringLiteral("idimport"), idImport);
        types.open();
        QStringList codeTypes;
        for (types.first(); !types.eof(); types.next())
            codeTypes << types.field(0).asString();

        // Only the lines the tab offers are matched, as they are counted.
        const QString offered = QString::fromLatin1(kOffered);
        q1->close();
        // For matches made without a code. The offered filter is repeated in the update, so a line
        // that already has a work, a group or a songbook keeps it even if it bears the same title.
        q1->setSql(QStringLiteral("UPDATE rights SET idoeu=:idoeu, idcodeoeuvre=:idcodeoeuvre WHERE title=:title AND "
                                  "COALESCE(authors,'')=:authors AND idimport=:idimport AND %1")
                       .arg(offered));
        q2->close();
        // &code is a macro, replaced for each match by the condition on the right code column. It
        // is distinct from the :code parameter, which appears inside that condition.
        q2->setSql(QStringLiteral("UPDATE rights SET idoeu=:idoeu, idcodeoeuvre=:idcodeoeuvre WHERE &code AND "
                                  "idimport=:idimport AND %1")
                       .arg(offered));
        // Prepared once for the supplier and all the code types of the import, before the loop
        // starts. If anything in this block fails, the cache is released and the pass does not
        // begin; the audit has not been switched off yet, so it needs no restoring.
        PrepareWorkCodeCache(idThirdParty, codeTypes.join(u','));
    } catch (const std::exception &e) {
        ReleaseWorkCodeCache();
        kest::core::ShowErrorBox(e, this);
        return;
    }

    // From here on, both the normal end and the catch block must call SkipAuditOff.
    kest::core::SkipAuditOn();
    try {
        qFindMissingWorks->close();
        qFindMissingWorks->bind(QStringLiteral("idimport"), idImport);
        qFindMissingWorks->open();
        pbWorks->setMaximum(qFindMissingWorks->recordCount());
        pbWorks->setValue(0);
        // What the pass has matched so far: a row whose lines are all matched
        // already is not asked again.
        QSet<QString> matchedCodes[3];
        QSet<QString> matchedTitles;
        // Holds the last reply of IdentifyWork: a positive value is the id of the work, zero or
        // less means no match for this row, and -1 ends the whole pass through the loop condition.
        // It starts at 0 so that the first row is entered.
        int answer = 0;
        for (qFindMissingWorks->first(); !qFindMissingWorks->eof() && answer != -1; qFindMissingWorks->next()) {
            pbWorks->setValue(pbWorks->value() + 1);
            // Lets the window repaint the progress bar and take input between two rows. The group
            // is read again on each turn for that reason: a change made during the pass counts
            // from the next row on.
            QApplication::processEvents();
            const QVariant group = cbMatchGroup->value();
            // -1 stands for no group chosen.
            const int idGroupe = group.isValid() && !group.isNull() ? group.toInt() : -1;
            auto &fields = FAskIdentifieOeuvre->FieldList;
            // FieldList belongs to the identification window, which thus gets every column of the
            // current row. It is emptied first so that nothing of the previous row remains. Title,
            // authors and codes are copied out of it below, so the updates use the values read
            // here.
            fields.clear();
            for (int f = 0; f < qFindMissingWorks->fieldCount(); ++f)
                fields.insert(qFindMissingWorks->fields()[f].name, text(qFindMissingWorks->field(f).asString()));
            const auto val = [&fields](const char *name) { return fields.value(QLatin1String(name)); };
            const QString title = val("title"), authors = val("authors");
            const QString c[3][2] = {{val("code"), val("codetype")}, {val("code2"), val("codetype2")},
                                     {val("code3"), val("codetype3")}};
            // Null is tested on the query's field, because the copy in the list has already become
            // an empty string. Example: one title comes twice with different records; the first
            // row is answered with work 57 and all its lines are updated, so the second row is
            // found here and skipped.
            bool done = !qFindMissingWorks->field(QStringLiteral("title")).isNull()
                        && matchedTitles.contains(TFAskIdentifieOeuvre::tandaKey(title, authors));
            // One matched code is enough to skip the row, since the update through that code has
            // already reached its lines. Each column has its own set because an update through
            // code2 touches only lines that carry the code in code2.
            for (int k = 0; k < 3 && !done; ++k)
                done = !qFindMissingWorks->field(QLatin1String(k == 0 ? "code" : k == 1 ? "code2" : "code3")).isNull()
                       && matchedCodes[k].contains(TFAskIdentifieOeuvre::codeKey(c[k][1], c[k][0]));
            if (done)
                continue;

            // Declared inside the loop so that a code found for one row cannot be carried over to
            // the next.
            int idCodeOeuvre = -1, codeIndex = -1;
            answer = IdentifyWork(idThirdParty, idImport, idGroupe, title, authors, c[0][0], c[0][1], c[1][0], c[1][1],
                                  c[2][0], c[2][1], qFindMissingWorks->field(QStringLiteral("amount")).asFloat(),
                                  val("shares"), idCodeOeuvre, codeIndex, ask, create, true);
            if (answer <= 0)
                continue;
            // Without a code row a null string is bound in place of an id, so the lines get the
            // work alone.
            const QVariant codeRow = idCodeOeuvre > 0 ? QVariant(idCodeOeuvre) : QVariant(QString());
            // codeIndex counts from 1 and the arrays from 0: a match through the second code gives
            // 2 and uses conditions[1], c[1] and matchedCodes[1]. Any value outside 1 to 3 means
            // the match did not come from a code, and the title and authors are used.
            if (codeIndex >= 1 && codeIndex <= 3) {
                // The lines carrying the code in any of its written forms.
                static const char *const conditions[] = {
                    "codetype=:codetype AND zel_codekey(codetype, code)=zel_codekey(:codetype, :code)",
                    "codetype2=:codetype AND zel_codekey(codetype2, code2)=zel_codekey(:codetype, :code)",
                    "codetype3=:codetype AND zel_codekey(codetype3, code3)=zel_codekey(:codetype, :code)"};
                // Only fixed text from the table above goes into the macro; the code and its type
                // stay bound parameters.
                q2->setMacro(QStringLiteral("code"), QLatin1String(conditions[codeIndex - 1]));
                q2->bind(QStringLiteral("idimport"), idImport);
                q2->bind(QStringLiteral("code"), c[codeIndex - 1][0]);
                q2->bind(QStringLiteral("codetype"), c[codeIndex - 1][1]);
                q2->bind(QStringLiteral("idoeu"), answer);
                q2->bind(QStringLiteral("idcodeoeuvre"), codeRow);
                q2->execSql();
                matchedCodes[codeIndex - 1].insert(TFAskIdentifieOeuvre::codeKey(c[codeIndex - 1][1], c[codeIndex - 1][0]));
            } else {
                q1->bind(QStringLiteral("idimport"), idImport);
                q1->bind(QStringLiteral("title"), title);
                q1->bind(QStringLiteral("authors"), authors);
                q1->bind(QStringLiteral("idoeu"), answer);
                q1->bind(QStringLiteral("idcodeoeuvre"), codeRow);
                q1->execSql();
                matchedTitles.insert(TFAskIdentifieOeuvre::tandaKey(title, authors));
            }
        }
        CountWorksLeft();
        RefreshPrevWorksMatch();
    } catch (const std::exception &e) {
        // The cache and the audit are put back before the message box opens, so neither stays in
        // its special state while the window waits for the user. Matches may have been written
        // before the error, hence the recount and the reload.
        ReleaseWorkCodeCache();
        kest::core::SkipAuditOff();
        CountWorksLeft();
        RefreshPrevWorksMatch();
        kest::core::ShowErrorBox(e, this);
        return;
    }
    ReleaseWorkCodeCache();
    kest::core::SkipAuditOff();
}

// Registers the codes carried by the matched lines of the import as codes of their works. For each
// work it goes through the distinct code and codetype of its lines, looks whether the work has the
// code already and inserts it if not. The new rows carry this import's id, so they show up in the
// list of matches.
void TFMatchRights::bCreateFoundCodesClick()
{
    PgQuery works(DM->PgConnection1), lines(DM->PgConnection1), known(DM->PgConnection1), ins(DM->PgConnection1);
    // The statement opens with an SQL comment, and the \n after it is essential: without it the
    // whole SELECT would be part of the comment. A work whose lines bear two titles comes twice;
    // the codes stored with the first title are then found as known on the second turn.
    works.setSql(QStringLiteral("-- Create Found Codes Find IdOeu\nSELECT DISTINCT idoeu, title, authors FROM rights "
                                "WHERE idimport=:idimport AND idoeu IS NOT NULL ORDER BY idoeu, title, authors"));
    lines.setSql(QStringLiteral("SELECT DISTINCT code, codetype, code2, codetype2, code3, codetype3, idthirdparty FROM "
                                "rights WHERE idimport=:idimport AND idoeu=:idoeu"));
    // Title and authors are cut to their first 100 and 50 characters, so a title of 130 characters
    // loses its last 30 and does not make the insert fail on length.
    ins.setSql(QStringLiteral(
        "INSERT INTO codesoeuvres (idoeu, codetype, code, titre, auteur, idthirdparty, idimport) VALUES (:idoeu, "
        ":codetype, :code, SUBSTRING(:title FROM 1 FOR 100), SUBSTRING(:authors FROM 1 FOR 50), :idtp, :idimport)"));
    // Kept outside the try so that the error message can name the work being handled; 0 means the
    // failure came before the first one.
    int current = 0;
    try {
        works.bind(QStringLiteral("idimport"), idImport);
        works.open();
        pbWorks->setMaximum(works.recordCount());
        pbWorks->setValue(0);
        for (works.first(); !works.eof(); works.next()) {
            current = works.field(QStringLiteral("idoeu")).asInteger();
            lines.close();
            lines.bind(QStringLiteral("idimport"), idImport);
            lines.bind(QStringLiteral("idoeu"), current);
            lines.open();
            for (lines.first(); !lines.eof(); lines.next()) {
                const QString code = lines.field(QStringLiteral("code")).asString();
                const QString type = lines.field(QStringLiteral("codetype")).asString();
                const QVariant tp = lines.field(QStringLiteral("idthirdparty")).value();
                // Read again for each line: a code inserted for an earlier line counts.
                known.close();
                // Codes are compared by their key, so another way of writing the same code counts
                // as known. An 'internal' code counts only if it belongs to the same third party:
                // supplier 3 can register a code that supplier 4 already uses for that work. IS
                // NOT DISTINCT FROM also makes two missing suppliers equal, which a plain = would
                // not.
                known.setSql(QStringLiteral(
                    "SELECT 1 FROM codesoeuvres WHERE idoeu=:idoeu AND codetype=:codetype AND "
                    "zel_codekey(codetype, code)=zel_codekey(:codetype, :code) AND "
                    "(:codetype <> 'internal' OR idthirdparty IS NOT DISTINCT FROM :idtp::integer)"));
                known.bind(QStringLiteral("idoeu"), current);
                known.bind(QStringLiteral("codetype"), text(type));
                known.bind(QStringLiteral("code"), text(code));
                known.bind(QStringLiteral("idtp"), tp);
                known.open();
                // Lines without a code are passed over, as are those whose code the work already
                // has.
                if (code.isEmpty() || known.recordCount() > 0)
                    continue;
                ins.bind(QStringLiteral("idoeu"), current);
                ins.bind(QStringLiteral("codetype"), type);
                ins.bind(QStringLiteral("code"), code);
                ins.bind(QStringLiteral("title"), works.field(QStringLiteral("title")).value());
                ins.bind(QStringLiteral("authors"), works.field(QStringLiteral("authors")).value());
                ins.bind(QStringLiteral("idtp"), tp);
                ins.bind(QStringLiteral("idimport"), idImport);
                ins.execSql();
            }
            pbWorks->setValue(pbWorks->value() + 1);
            QApplication::processEvents();
        }
    } catch (const std::exception &e) {
        Dialogs::error(kest::core::ErrorText(e) + QStringLiteral("\nidoeu=%1").arg(current), this);
    }
    // After an error too, since codes may have been inserted before it.
    RefreshPrevWorksMatch();
}

// Creates a dynamic group defined by the import and fills it. Both steps share one transaction
// that is committed only after the rebuild, so that a group is not kept without its works. The
// alert appears only on success.
void TFMatchRights::bCreateGroupClick()
{
    auto *conn = DM->PgConnection1;
    try {
        kest::db::DbTransaction tx(*conn);
        PgQuery q(conn);
        // For import 12 labelled "Q1" from file "a.csv" this gives the name "Import 12 - Q1 -
        // a.csv" and the condition "IDIMPORT=12". COALESCE is needed because joining text with
        // NULL gives NULL for the whole name. The left join from a one-row subquery yields a row
        // even if the import is not found. The id has two parameter names, as one is cast to text
        // and the other compared with a column.
        q.setSql(QStringLiteral(
            "INSERT INTO groupes (nom, dynamiccondition, idtypegroupe) SELECT 'Import ' || CAST(:idimport AS text) || "
            "' - ' || COALESCE(i.libelle, '') || ' - ' || COALESCE(i.nomfic, ''), 'IDIMPORT=' || CAST(:idimport AS "
            "text), 9 FROM (SELECT 1) x LEFT JOIN imports i ON i.idimport=:idimport2 RETURNING idgroupe"));
        q.bind(QStringLiteral("idimport"), idImport);
        q.bind(QStringLiteral("idimport2"), idImport);
        q.open();
        // Comes from the RETURNING clause, which is why the insert is opened like a query.
        const int id = q.value(QStringLiteral("idgroupe")).toInt();
        PgQuery rebuild(conn);
        rebuild.setSql(QStringLiteral("SELECT * FROM rebuilddynamicgroup(:id,true)"));
        rebuild.bind(QStringLiteral("id"), id);
        rebuild.open();
        tx.commit();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        return;
    }
    DM->QuickAlert->show(wtxt("Caption_GroupCreated", "Groupe créé"), wtxt("Msg_GroupCreated", "Le groupe a été créé"));
}

// Deletes the focused match after a question: the lines linked through the code lose their work,
// then the code itself goes. Buttons other than Delete are left to the grid.
void TFMatchRights::vPrevWorksMatchNavigatorButtonsButtonClick(int button, bool &done)
{
    if (button != kest::ui::GridNavigator::Delete)
        return;
    done = true;
    if (vPrevWorksMatch->focusedSourceRow() < 0)
        return;
    if (Dialogs::confirm(wtxt("Ask_DeleteThisMatch", "Supprimer cette correspondance ?"), Dialogs::Buttons::YesCancel, {},
                         Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return;
    const int id = vPrevWorksMatch->focusedValue(QStringLiteral("idcodeoeuvre")).toInt();
    try {
        kest::db::DbTransaction tx(*DM->PgConnection1);
        PgQuery q(DM->PgConnection1);
        // The lines go first because they hold the id of the code row about to be deleted. There
        // is no condition on the import, so lines of other imports matched through this code are
        // released as well. Lines that got the same work without this code keep it.
        q.setSql(QStringLiteral("UPDATE rights SET idoeu=NULL, idcodeoeuvre=NULL WHERE idcodeoeuvre=:idcodeoeuvre"));
        q.bind(QStringLiteral("idcodeoeuvre"), id);
        q.execSql();
        q.setSql(QStringLiteral("DELETE FROM codesoeuvres WHERE idcodeoeuvre=:idcodeoeuvre"));
        q.bind(QStringLiteral("idcodeoeuvre"), id);
        q.execSql();
        tx.commit();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    RefreshPrevWorksMatch();
    // The released lines may be waiting for a match again, so the number left is counted anew.
    CountWorksLeft();
}

// Does nothing without a focused row or when openWork is empty. The work id comes from the hidden
// idoeu column.
void TFMatchRights::vPrevWorksMatchDblClick()
{
    if (vPrevWorksMatch->focusedSourceRow() >= 0 && openWork)
        openWork(vPrevWorksMatch->focusedValue(QStringLiteral("idoeu")).toInt());
}

// Same guards as in the list of matches; here idoeu is a visible column and also the key of the
// grid.
void TFMatchRights::vCreatedWorksDblClick()
{
    if (vCreatedWorks->focusedSourceRow() >= 0 && openWork)
        openWork(vCreatedWorks->focusedValue(QStringLiteral("idoeu")).toInt());
}

} // namespace kest::importing
