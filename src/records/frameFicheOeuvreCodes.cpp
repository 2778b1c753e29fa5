/*
 * Edits a work's codes in a grid over codesoeuvres and adds navigator buttons for the preferred
 * and main codes. Typed values go from gCodes through dsCodes to qCodes, whose hooks fill in the
 * work's id, re-read a row before it is edited and ask the host window to refresh after a save or
 * a delete. SetUniqueId has to come before Instanciate, which builds the columns at the first
 * opening and re-reads the rows on later calls. The preferred code is written to oeu through
 * UpdateHostRow, while the main mark is changed on the code rows themselves, in one transaction.
 */
#include "records/frameFicheOeuvreCodes.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "records/RecordGrids_p.h"

#include <QVBoxLayout>

namespace kest::records {

using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::Dialogs;
using kest::ui::GridNavigator;
using K = kest::ui::EditorKind;

namespace {

QString frText(const char *name, const char *french)
{
    // "Col_code" becomes the key "@frameFicheOeuvreCodes.Col_code". Hints and captions both come
    // through here, with their French text decoded as UTF-8 for its accents.
    return LangText(QStringLiteral("@frameFicheOeuvreCodes.") + QLatin1String(name), QString::fromUtf8(french));
}

} // namespace

TfrmFicheOeuvreCodes::TfrmFicheOeuvreCodes(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("frmFicheOeuvreCodes"));
    kest::core::TDM *dm = kest::core::DM;

    qCodes = new PgQuery(dm->PgConnection1);
    qCodes->setSql(QStringLiteral("SELECT co.* FROM codesoeuvres co WHERE co.idoeu=:idoeu ORDER BY co.idcodeoeuvre"));
    qCodes->setUpdatingTable(QStringLiteral("codesoeuvres"));
    qCodes->setKeyFields({QStringLiteral("idcodeoeuvre")});
    // The key, ismain and created come from the server's defaults at the insert, which
    // reads the row back.
    qCodes->onNewRecord = [this](PgQuery &q) { q.setValue(QStringLiteral("idoeu"), idoeu); };
    // Another window (an import, a merge) may have changed the code since it was read.
    qCodes->beforeEdit = [](PgQuery &q) {
        // Record numbers start at 1, so this skips the re-read when there is no current record.
        if (q.recNo() > 0)
            q.refreshRecord();
    };
    // The database keeps the work's ISWC from its ISWC codes: the window shows it again
    // once a code is saved or deleted (the host re-reads only a row not being typed).
    auto rereadHost = [this](PgQuery &) {
        // Looked up at each call rather than kept, and tested for null, so the frame also works in
        // a parent that offers no IFormRefresh.
        if (IFormRefresh *refresh = findParentForm<IFormRefresh>(this))
            refresh->FormRefresh();
    };
    qCodes->afterPost = rereadHost;
    qCodes->afterDelete = rereadHost;
    dsCodes = new kest::db::DatasetModel(qCodes, this);
    connect(dsCodes, &kest::db::DatasetModel::postFailed, this, [](const QString &m) { Dialogs::error(m); });
    // This model is the frame's own, but the query under it belongs to the data module: the
    // destructor deletes the model and leaves the query.
    m_thirdParties = new kest::db::DatasetModel(dm->qThirdParty, this);
    m_thirdParties->setEditable(false);

    gCodes = new kest::ui::DataGrid;
    gCodes->setObjectName(QStringLiteral("gCodes"));
    gCodes->setModel(dsCodes);
    gCodes->setKeyField(QStringLiteral("idcodeoeuvre"));
    gCodes->setEditable(true);
    gCodes->setColumnAutoWidth(true);
    gCodes->setEnterMovesToNextCell(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(gCodes);

    GridNavigator *nav = gCodes->navigator();
    // Numbers below FirstCustom are the standard buttons. They are hidden first, then the five
    // this tab uses are shown again.
    for (int b = 0; b < GridNavigator::FirstCustom; ++b)
        nav->setButtonVisible(b, false);
    for (int b : {int(GridNavigator::Insert), int(GridNavigator::Delete), int(GridNavigator::Post),
                  int(GridNavigator::Cancel), int(GridNavigator::Refresh)})
        nav->setButtonVisible(b, true);
    // The position returned by addButton is shifted by FirstCustom to give the number the click
    // handler receives. The three numbers must be known before retranslate() sets the hints by
    // them.
    NavBtn_SetPreferred = GridNavigator::FirstCustom
                          + nav->addButton([] { return frText("Hint_SetPreferred", "Définir le code sélectionné comme code préféré"); }, 48);
    NavBtn_ClearPreferred = GridNavigator::FirstCustom
                            + nav->addButton([] { return frText("Hint_ClearPreferred", "Retirer le code préféré"); }, 49);
    NavBtn_SetMain = GridNavigator::FirstCustom
                     + nav->addButton([] { return frText("Hint_SetMain", "Définir comme code principal"); }, 50);
    // The navigator gets reread() rather than a bare refresh, so the focus stays on the same code
    // after the rows are read again.
    detail::bindNavigator(gCodes, dsCodes, [this] { reread(); });
    nav->setStandardAction(GridNavigator::Insert, [this] {
        detail::guarded([this] {
            if (qCodes->isActive())
                gCodes->appendRecord();
        });
    });
    // Append is sent to the Insert action, so both add the record in the same way and under the
    // same check that the query is open.
    nav->setStandardAction(GridNavigator::Append, [this] { gCodes->navigator()->click(GridNavigator::Insert); });
    nav->setClickHandler([this](int button, bool &done) {
        // Marks the click as handled after running the action. For other buttons, done keeps the
        // value it came with.
        auto run = [&done](const std::function<void()> &f) {
            detail::guarded(f);
            done = true;
        };
        if (button == NavBtn_SetPreferred)
            run([this] { SetPreferredClick(); });
        else if (button == NavBtn_ClearPreferred)
            run([this] { ClearPreferredClick(); });
        else if (button == NavBtn_SetMain)
            run([this] { SetMainClick(); });
    });
    nav->show();

    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

TfrmFicheOeuvreCodes::~TfrmFicheOeuvreCodes()
{
    // The grid goes before its model, and both models before qCodes. The models are also children
    // of the frame; deleting them here takes them off its list, so they are not deleted twice.
    delete gCodes;
    gCodes = nullptr;
    delete dsCodes;
    delete m_thirdParties;
    delete qCodes;
}

void TfrmFicheOeuvreCodes::retranslate()
{
    GridNavigator *nav = gCodes->navigator();
    nav->setButtonHint(GridNavigator::Insert, frText("Hint_Insert", "Ajouter un code"));
    nav->setButtonHint(GridNavigator::Delete, frText("Hint_Delete", "Supprimer le code sélectionné"));
    nav->setButtonHint(NavBtn_SetPreferred, frText("Hint_SetPreferred", "Définir le code sélectionné comme code préféré"));
    nav->setButtonHint(NavBtn_ClearPreferred, frText("Hint_ClearPreferred", "Retirer le code préféré"));
    nav->setButtonHint(NavBtn_SetMain, frText("Hint_SetMain", "Définir comme code principal"));
    nav->retranslateDefaults();
    // Captions need the columns, which exist after the first opening; Instanciate calls this again
    // once it has set them.
    if (!qCodes->isActive())
        return;
    const struct {
        const char *field;
        QString caption;
    } captions[] = {
        {"idcodeoeuvre", frText("Col_idcodeoeuvre", "N°")},
        {"codetype", frText("Col_codetype", "Type de code")},
        {"ismain", frText("Col_ismain", "Principal")},
        {"code", frText("Col_code", "Code")},
        {"idthirdparty", frText("Col_idthirdparty", "Tiers")},
        {"titre", frText("Col_titre", "Titre")},
        {"auteur", frText("Col_auteur", "Auteur")},
        {"albumref", frText("Col_albumref", "Album ref")},
        {"albumtitle", frText("Col_albumtitle", "Album title")},
        {"numpiste", frText("Col_numpiste", "Num piste")},
        {"duree", frText("Col_duree", "Durée")},
        {"anneefix", frText("Col_anneefix", "Année fixation")},
        {"label", frText("Col_label", "Label")},
        {"interprete", frText("Col_interprete", "Interprète")},
        {"releasedate", frText("Col_releasedate", "Date de sortie")},
        {"created", frText("Col_created", "Créé")},
        {"idimport", frText("Col_idimport", "N° import")},
        {"codetempo", frText("Col_codetempo", "Code tempo")},
    };
    for (const auto &c : captions)
        gCodes->setColumnCaption(QLatin1String(c.field), c.caption);
}

// ---------------------------------------------------------------- frame protocol

void TfrmFicheOeuvreCodes::SetUniqueId(int id)
{
    // Binds the work without reading its codes; Instanciate does the reading.
    idoeu = id;
    qCodes->bind(QStringLiteral("idoeu"), id);
}

void TfrmFicheOeuvreCodes::Instanciate()
{
    qCodes->bind(QStringLiteral("idoeu"), idoeu);
    const bool first = !qCodes->isActive();
    if (first) {
        qCodes->open();
        // The columns, once the query has told its fields.
        QList<ColumnDef> defs;
        // The returned reference points into defs and the next call may move the list's storage,
        // so a column must be fully set up before the next one is added. That is why the lookup
        // settings of type and tiers directly follow their col() call.
        auto col = [&defs](const char *field, K kind = K::Auto, bool readOnly = false) -> ColumnDef & {
            ColumnDef d;
            d.field = QLatin1String(field);
            d.edit.kind = kind;
            d.edit.readOnly = readOnly;
            defs << d;
            return defs.last();
        };
        col("idcodeoeuvre", K::Integer, true);
        ColumnDef &type = col("codetype", K::Lookup);
        // The type is stored and shown under the same field, codetype. The third party below
        // differs: its id is stored while its nom is shown.
        type.edit.lookup = kest::ui::LookupList::fromModel(kest::core::DM->dsWorkCodesTypes, QStringLiteral("codetype"),
                                                           QStringLiteral("codetype"));
        type.edit.lookup.dropDownRows = 20;
        type.edit.lookup.containsSearch = false;
        // Read-only because the mark is not independent from row to row: SetMainClick has to clear
        // the type's other marks when it sets one.
        col("ismain", K::Check, true);
        col("code").edit.maxLength = 40;
        ColumnDef &tiers = col("idthirdparty", K::Lookup);
        tiers.edit.lookup = kest::ui::LookupList::fromModel(m_thirdParties, QStringLiteral("idthirdparty"),
                                                            QStringLiteral("nom"));
        tiers.edit.lookup.dropDownRows = 30;
        tiers.edit.lookup.containsSearch = false;
        col("titre").edit.maxLength = 50;
        col("auteur").edit.maxLength = 50;
        col("albumref").edit.maxLength = 30;
        col("albumtitle").edit.maxLength = 80;
        col("numpiste", K::Integer);
        col("duree", K::Integer);
        col("anneefix", K::Integer);
        col("label").edit.maxLength = 50;
        col("interprete").edit.maxLength = 80;
        col("releasedate", K::Date);
        col("created", K::DateTime);
        col("idimport", K::Integer, true);
        col("codetempo");
        gCodes->setColumns(defs, true);
        retranslate();
    } else {
        reread();
    }
}

void TfrmFicheOeuvreCodes::FrameCloseQuery(bool &CanClose)
{
    // The cell still being typed is committed first, so that its text counts among the pending
    // edits asked about next.
    gCodes->commitEdit();
    detail::askPendingEdits(qCodes,
                            frText("ask_SaveChangesToCodes", "Enregistrer les modifications apportées aux codes ?"),
                            CanClose);
}

void TfrmFicheOeuvreCodes::reread()
{
    if (!qCodes->isActive())
        return;
    // The focus is remembered by key, not by position, because a refresh can shift rows. If code
    // 52 is on the third row and a code above it was deleted elsewhere, it is found again on the
    // second. A row without a key yet is not looked for.
    const QVariant focused = gCodes->focusedValue(QStringLiteral("idcodeoeuvre"));
    qCodes->refresh();
    if (focused.isValid() && !focused.isNull())
        gCodes->locate(QStringLiteral("idcodeoeuvre"), focused);
}

// ---------------------------------------------------------------- buttons

void TfrmFicheOeuvreCodes::SetPreferredClick()
{
    // With no focused code there is nothing to prefer (the header keeps its code).
    if (!qCodes->isActive() || gCodes->focusedSourceRow() < 0)
        return;
    // Commits the open cell first, so that a code just typed is the one that gets preferred.
    gCodes->commitEdit();
    const QVariant code = gCodes->focusedValue(QStringLiteral("code"));
    const QString text = code.isNull() ? QString() : code.toString();
    // The update is handed over as a function so that the host can act before and after it. It
    // captures the local text by reference and must therefore run before this method returns.
    UpdateHostRow(this, [&] {
        kest::core::DM->ExecRequeteP(QStringLiteral("UPDATE oeu SET cocv=:code WHERE idoeu=:idoeu"),
                                     {"code", "idoeu"}, {text, idoeu});
    });
}

void TfrmFicheOeuvreCodes::ClearPreferredClick()
{
    // Needs neither an open list nor a focused code, since it touches only the work's row in oeu.
    UpdateHostRow(this, [&] {
        kest::core::DM->ExecRequeteP(QStringLiteral("UPDATE oeu SET cocv=NULL WHERE idoeu=:idoeu"), {"idoeu"},
                                     {idoeu});
    });
}

void TfrmFicheOeuvreCodes::SetMainClick()
{
    if (!qCodes->isActive() || qCodes->recordCount() == 0)
        return;
    // Committed before the focused row is read and before the type is taken, so a type just chosen
    // in the cell is the one used below.
    gCodes->commitEdit();
    const int row = gCodes->focusedSourceRow();
    if (row < 0)
        return;
    // Grid rows count from 0 and records from 1: focused row 2 is record 3. The query must stand
    // on that record, because field(), edit() and post() below act on the current one.
    if (qCodes->recNo() != row + 1) {
        // Another code being typed is written first, as leaving its row would.
        if (detail::hasPendingEdits(qCodes))
            qCodes->post();
        qCodes->setRecNo(row + 1);
    }
    const QString type = qCodes->field(QStringLiteral("codetype")).asString();
    // These two types take no main mark; the method leaves before the transaction starts.
    if (type == u"internal" || type == u"T+A") {
        Dialogs::message(LangText(QStringLiteral("@GlobalResourceStrings.warn_uselessonthistypeofcode"),
                                  QString::fromUtf8("Cette opération est inutile sur ce type de code")));
        return;
    }
    // Both are taken before the transaction, because edit(), setValue() and post() change them and
    // the catch block needs the state from before the click.
    const bool wasEditing = detail::hasPendingEdits(qCodes);
    const QVariant before = qCodes->value(QStringLiteral("ismain"));
    // The type's marks are cleared and the focused code marked together: a refused
    // post leaves the type with the main code it had.
    try {
        // Declared inside the try block, so a failure ends the transaction before the catch block
        // runs, and the reread there sees the restored rows.
        kest::db::DbTransaction tx(*qCodes->connection());
        PgQuery clear(qCodes->connection());
        // If code 5 is the type's main code and code 8 is focused, this empties both marks, then
        // the post below marks 8. Marks of the work's other types are untouched.
        clear.setSql(QStringLiteral("UPDATE codesoeuvres SET ismain=NULL WHERE idoeu=:idoeu AND codetype=:codetype"));
        clear.bind(QStringLiteral("idoeu"), idoeu);
        clear.bind(QStringLiteral("codetype"), type);
        clear.execSql();
        qCodes->edit();
        qCodes->setValue(QStringLiteral("ismain"), true);
        qCodes->post();
        tx.commit();
    } catch (...) {
        // The server kept the marks; the row takes back what it showed.
        if (wasEditing) {
            // The user was typing in this row: its mark alone is put back, and the other typed
            // values stay for another try.
            qCodes->setValue(QStringLiteral("ismain"), before);
        } else {
            qCodes->cancel();
            // The row was read again inside the transaction that went back.
            try {
                // A failure of this reread is swallowed so that it does not replace the first
                // error, which the throw below passes on to the caller.
                reread();
            } catch (...) {
            }
        }
        throw;
    }
    // The other marks were cleared by a separate query that qCodes knows nothing about; reading
    // again makes them disappear from the grid.
    reread();
}

} // namespace kest::records
