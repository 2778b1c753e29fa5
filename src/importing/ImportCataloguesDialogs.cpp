/*
 * Supports the catalogue import with two modal dialogs and a small adapter over the import's field
 * lists. The options dialog turns a filter's options into grid rows and writes typed values back
 * on Ok; a conversion that throws keeps it open. The matching dialog shows one imported work
 * beside the candidate works, reloads the focused candidate's holders and codes through two
 * queries, and reduces the user's choice to one integer. The adapter reads and writes keep flags
 * by number directly on the live fields. All of them refer to objects owned by the caller, which
 * must outlive them.
 */
#include "importing/ImportCataloguesDialogs.h"

#include "importing/ImportCataloguesWizard.h"

#include "core/DataModule.h"
#include "core/RegistryStorage.h"
#include "core/Utils_UI.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/VerticalGrid.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace kest::importing {

using kest::core::DM;
using kest::l10n::FormText;
using kest::ui::DataGrid;

namespace {

// Each dialog keeps its window placement under its own path, so one does not overwrite the
// other's.
const QString kOptionsPlace = QStringLiteral("AskImporterOptions\\");
const QString kAskWorkPlace = QStringLiteral("ImportCat_AskWork\\");
/// The candidates are positioned by at most this many characters of the title.
constexpr int kSearchLength = 29;

QString optionsText(const char *component, const char *french)
{
    return FormText(QStringLiteral("TFAskImporterOptions"), QLatin1String(component), QStringLiteral("Caption"),
                    QString::fromUtf8(french));
}

QString askWorkText(const char *component, const char *french)
{
    return FormText(QStringLiteral("TFImportCatalogue_AskWork"), QLatin1String(component), QStringLiteral("Caption"),
                    QString::fromUtf8(french));
}

// The parent owns the button. Both dialogs pass an empty text, as retranslate() sets the captions
// in one place.
QPushButton *button(QWidget *parent, const char *name, const QString &text)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

// Called after resize(): without a data module or its storage nothing is restored, and the size
// given to resize() stands.
void restorePlace(QWidget *w, const QString &path)
{
    if (DM && DM->ARS)
        DM->ARS->RestorePlacement(*w, path);
}

void savePlace(QWidget *w, const QString &path)
{
    if (DM && DM->ARS)
        DM->ARS->SavePlacement(*w, path);
}

} // namespace

// ---------------------------------------------------------------- TFAskImporterOptions

TFAskImporterOptions::TFAskImporterOptions(QWidget *owner, TImporter &AImp)
    : QDialog(owner), Imp(AImp)
{
    setObjectName(QStringLiteral("FAskImporterOptions"));
    auto *layout = new QVBoxLayout(this);
    LInfo = new QLabel(this);
    LInfo->setObjectName(QStringLiteral("LInfo"));
    LInfo->setWordWrap(true);
    vgOptions = new kest::ui::VerticalGrid(this);
    vgOptions->setObjectName(QStringLiteral("vgOptions"));
    vgOptions->setRowHeaderWidth(300);
    BCancel = button(this, "BCancel", QString());
    BOk = button(this, "BOk", QString());
    BOk->setDefault(true);
    connect(BCancel, &QPushButton::clicked, this, &QDialog::reject);
    // accept() is reached only when every option took its value. After a failure the options
    // handled before the failing one already hold their new values; the next Ok writes them all
    // again.
    connect(BOk, &QPushButton::clicked, this, [this] {
        // A value the option cannot take is told and the dialog stays for correction.
        try {
            BOkClick();
        } catch (const std::exception &e) {
            kest::core::ShowErrorBox(e, this);
            return;
        }
        accept();
    });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BCancel);
    buttons->addWidget(BOk);
    layout->addWidget(LInfo);
    layout->addWidget(vgOptions, 1);
    layout->addLayout(buttons);
    resize(640, 420);
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
    // The rows are built once, here. retranslate() touches only the window title, the label and
    // the buttons, so captions and hints keep the language that was current at construction.
    FormCreate();
    restorePlace(this, kOptionsPlace);
}

TFAskImporterOptions::~TFAskImporterOptions() = default;

void TFAskImporterOptions::retranslate()
{
    setWindowTitle(optionsText("FAskImporterOptions", "Options du filtre"));
    LInfo->setText(optionsText("LInfo", "Ce filtre dispose d'options que vous pouvez ajuster. Appuyez simplement sur "
                                        "\"Ok\" pour continuer l'import sans définir d'option."));
    BCancel->setText(optionsText("BCancel", "Cancel"));
    BOk->setText(optionsText("BOk", "Ok"));
}

void TFAskImporterOptions::FormCreate()
{
    if (Imp.Options.Count() == 0)
        return;
    // Only the exact code "en" selects the English texts; any other language gets desc and hint.
    const bool english = kest::l10n::LanguageManager::instance().languageCode() == QLatin1String("en");
    vgOptions->clearRows();
    for (int i = 0; i < Imp.Options.Count(); ++i) {
        const kest::importengine::TImpOption *o = Imp.Options.GetItem(i);
        kest::ui::VerticalGrid::Row row;
        row.name = QStringLiteral("option%1").arg(i);
        row.caption = english ? o->desc_en : o->desc;
        if (row.caption.isEmpty())
            row.caption = o->fname;
        row.hint = english ? o->hint_en : o->hint;
        // The index is the only link from a row back to its option, and BOkClick() relies on it.
        // The option list must therefore not be reordered while the dialog is open.
        row.tag = i;
        vgOptions->addRow(row);
    }
}

// Goes through the options in index order and scans all rows for each. An option that no editor
// row is tagged with keeps the value it had.
void TFAskImporterOptions::BOkClick()
{
    const QStringList rows = vgOptions->rowNames();
    for (int i = 0; i < Imp.Options.Count(); ++i)
        for (const QString &name : rows) {
            const kest::ui::VerticalGrid::Row row = vgOptions->row(name);
            // The kind is tested as well as the tag, so a row that is not an editor cannot supply
            // a value even when its tag equals an option's index.
            if (row.kind != kest::ui::VerticalGrid::Row::Kind::Editor || row.tag != i)
                continue;
            // The option's own type, as its default value is read from the filter.
            kest::importengine::TImpOption *o = Imp.Options.GetItem(i);
            const QVariant v = vgOptions->value(name);
            // An empty cell becomes an empty variant without going through ValueFromText(), so
            // leaving a number or date blank is no conversion error.
            o->value = v.isNull() || v.toString().isEmpty() ? kest::importengine::ImpVariant()
                                                            : kest::importengine::ValueFromText(o->ftype, v.toString());
        }
}

// QDialog routes both accept() and reject() through done(), so the placement is kept whether the
// user confirms or cancels.
void TFAskImporterOptions::done(int result)
{
    savePlace(this, kOptionsPlace);
    QDialog::done(result);
}

bool AskImporterOptions(TImporter &imp, QWidget *owner)
{
    TFAskImporterOptions dialog(owner, imp);
    if (DM)
        DM->dxLayoutSkinLookAndFeel1.apply(&dialog);
    return dialog.exec() == QDialog::Accepted;
}

// ---------------------------------------------------------------- TFImportCatalogue_AskWork

TFImportCatalogue_AskWork::TFImportCatalogue_AskWork(QWidget *owner, TFImportCatalogues *frm, int workRow)
    : QDialog(owner), icForm(frm), WorkRow(workRow)
{
    setObjectName(QStringLiteral("FImportCatalogue_AskWork"));
    // The computed column below keeps this reference, so the import must outlive the dialog.
    CatalogueImport &ci = *frm->Import;
    auto *layout = new QVBoxLayout(this);

    auto *imported = m_imported = new QGroupBox(this);
    imported->setObjectName(QStringLiteral("gbNewWork"));
    auto *il = new QHBoxLayout(imported);
    auto *form = m_form = new QFormLayout;
    // Builds one read-only field showing a column of the imported work. With a negative workRow
    // there is no work to read and the field stays empty.
    auto edit = [&](const char *name, const char *column) {
        auto *e = new QLineEdit(imported);
        e->setObjectName(QLatin1String(name));
        e->setReadOnly(true);
        if (workRow >= 0)
            e->setText(ci.vOeu.value(workRow, QLatin1String(column)).toString());
        form->addRow(QString(), e);
        return e;
    };
    ETitre = edit("ETitre", "title");
    ESousTitre = edit("ESousTitre", "subtitle");
    ECode1 = edit("ECode1", "workcode1");
    ECode2 = edit("ECode2", "workcode2");
    il->addLayout(form, 1);
    // The work's rights holders, by role.
    auto *holders = new TPreviewTableModel(ci.vAdInOeu, this);
    const int idad = ci.vAdInOeu.col(QStringLiteral("idad"));
    // A holder line stores only the holder's preview number, so the name is looked up by scanning
    // vAd each time a cell is asked for. A line whose holder is not there shows an empty name.
    holders->addComputedColumn(QStringLiteral("nomad"), QMetaType::QString, [&ci, idad](int line) {
        const QVariant id = ci.vAdInOeu.value(line, idad);
        for (int r = 0; r < ci.vAd.rowCount(); ++r)
            if (ci.vAd.value(r, QStringLiteral("idad")) == id)
                return ci.vAd.value(r, QStringLiteral("name"));
        return QVariant();
    });
    // The lines are selected by the work's preview id (column "id" of vOeu), not by a database
    // number.
    if (workRow >= 0)
        holders->showRows(ci.vAdInOeu.rowsWhere(QStringLiteral("idoeu"), ci.vOeu.value(workRow, QStringLiteral("id")).toLongLong()));
    else
        holders->showRows({});
    vOeuAIdentifier = new DataGrid(imported);
    vOeuAIdentifier->setObjectName(QStringLiteral("vOeuAIdentifier"));
    vOeuAIdentifier->setModel(holders);
    vOeuAIdentifier->setEditable(false);
    kest::ui::ColumnDef role;
    role.field = QStringLiteral("role");
    kest::ui::ColumnDef name;
    name.field = QStringLiteral("nomad");
    vOeuAIdentifier->setColumns({role, name}, true);
    vOeuAIdentifier->setSortKeys({{QStringLiteral("role"), Qt::AscendingOrder}});
    il->addWidget(vOeuAIdentifier, 1);
    layout->addWidget(imported);

    auto *existing = m_existing = new QGroupBox(this);
    existing->setObjectName(QStringLiteral("gbExisting"));
    auto *el = new QHBoxLayout(existing);
    vOeuvre = new DataGrid(existing);
    vOeuvre->setObjectName(QStringLiteral("vOeuvre"));
    vOeuvre->setModel(frm->vFallBackO);
    vOeuvre->setEditable(false);
    vOeuvre->setKeyField(QStringLiteral("id"));
    el->addWidget(vOeuvre, 2);

    // The queries need DM and its connection to exist. m_queries owns them; the two public
    // pointers are only aliases.
    m_queries[0] = std::make_unique<kest::db::PgQuery>(DM->PgConnection1);
    qCopyrightAD = m_queries[0].get();
    // The outer join keeps the lines that have no third party, which an inner join would drop.
    qCopyrightAD->setSql(QStringLiteral(
        "SELECT ca.role, a.nom AS nomad, tp.nom AS nomtiers FROM copyrightad ca JOIN ad a ON a.idad=ca.idad "
        "LEFT JOIN thirdparty tp ON tp.idthirdparty=ca.idthirdparty WHERE ca.idoeu=:id ORDER BY ca.role"));
    m_queries[1] = std::make_unique<kest::db::PgQuery>(DM->PgConnection1);
    qCodesOeuvres = m_queries[1].get();
    qCodesOeuvres->setSql(QStringLiteral(
        "SELECT co.codetype, co.code, tp.nom AS nomtiers FROM codesoeuvres co "
        "LEFT JOIN thirdparty tp ON tp.idthirdparty=co.idthirdparty WHERE co.idoeu=:id"));
    auto *details = new QVBoxLayout;
    // Makes one detail panel: a titled box, a read-only grid and a model over the query. The box
    // is handed back through the reference so that retranslate() can set its title.
    auto detail = [&](kest::db::PgQuery *q, const char *name, QGroupBox *&box,
                      std::initializer_list<const char *> columns) {
        box = new QGroupBox(existing);
        auto *bl = new QVBoxLayout(box);
        auto *g = new DataGrid(box);
        g->setObjectName(QLatin1String(name));
        // The model is a child of the dialog, not of the grid: the destructor looks for it among
        // the dialog's direct children.
        g->setModel(new kest::db::DatasetModel(q, this));
        g->setEditable(false);
        QList<kest::ui::ColumnDef> defs;
        for (const char *field : columns) {
            kest::ui::ColumnDef d;
            d.field = QLatin1String(field);
            defs << d;
        }
        g->setColumns(defs, true);
        bl->addWidget(g);
        details->addWidget(box);
        return g;
    };
    vCopyrightAD = detail(qCopyrightAD, "vCopyrightAD", m_holders, {"role", "nomad", "nomtiers"});
    vCodesOeuvres = detail(qCodesOeuvres, "vCodesOeuvres", m_codes, {"codetype", "code", "nomtiers"});
    el->addLayout(details, 3);
    layout->addWidget(existing, 1);
    connect(vOeuvre, &DataGrid::focusedRowChanged, this, [this] { followCandidate(); });

    auto *buttons = new QHBoxLayout;
    BInterrupt = button(this, "BInterrupt", QString());
    BNewWork = button(this, "BNewWork", QString());
    BOk = button(this, "BOk", QString());
    buttons->addWidget(BInterrupt);
    buttons->addStretch();
    buttons->addWidget(BNewWork);
    buttons->addWidget(BOk);
    layout->addLayout(buttons);
    // All three buttons close with accept(); what tells them apart is m_answer, which SelectWork()
    // returns only for an accepted dialog.
    connect(BInterrupt, &QPushButton::clicked, this, [this] {
        m_answer = Interrupt;
        accept();
    });
    connect(BNewWork, &QPushButton::clicked, this, [this] {
        m_answer = NewWork;
        accept();
    });
    connect(BOk, &QPushButton::clicked, this, [this] {
        const QVariant id = vOeuvre->focusedValue(QStringLiteral("id"));
        // With no focused candidate there is no id to return, so the answer falls back to a new
        // work.
        m_answer = id.isNull() ? NewWork : id.toInt();
        accept();
    });
    BOk->setEnabled(frm->vFallBackO->recordCount() > 0);
    resize(1000, 600);
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
    restorePlace(this, kAskWorkPlace);
    // Loads the details for the initial focus, without depending on a focus change arriving after
    // the connection above.
    followCandidate();
}

void TFImportCatalogue_AskWork::retranslate()
{
    setWindowTitle(askWorkText("FImportCatalogue_AskWork", "Correspondance manuelle d'oeuvre"));
    m_imported->setTitle(askWorkText("gbNewWork", "Nouvelle (?) oeuvre à identifier"));
    const std::pair<QLineEdit *, QString> labels[] = {
        {ETitre, askWorkText("ETitre", "Titre")},
        {ESousTitre, askWorkText("ESousTitre", "Sous-titre")},
        {ECode1, askWorkText("ECode1", "Code 1")},
        {ECode2, askWorkText("ECode2", "Code 2")},
    };
    for (const auto &[edit, text] : labels)
        if (auto *label = qobject_cast<QLabel *>(m_form->labelForField(edit)))
            label->setText(text);
    vOeuAIdentifier->setColumnCaption(QStringLiteral("role"), askWorkText("vOeuAIdentifierrole", "Rôle"));
    vOeuAIdentifier->setColumnCaption(QStringLiteral("nomad"), askWorkText("vOeuAIdentifieridad", "Ayant droit"));
    m_existing->setTitle(askWorkText("gbExisting", "Oeuvres existantes dans la base"));
    // The candidates are the title cache's keys.
    vOeuvre->setColumnCaption(QStringLiteral("key"), askWorkText("vOeuvrekey", "Titre"));
    m_holders->setTitle(askWorkText("vCopyrightAD", "Ayants droit actuels"));
    vCopyrightAD->setColumnCaption(QStringLiteral("role"), askWorkText("vCopyrightADrole", "Rôle"));
    vCopyrightAD->setColumnCaption(QStringLiteral("nomad"), askWorkText("vCopyrightADnomad", "Ayant droit"));
    vCopyrightAD->setColumnCaption(QStringLiteral("nomtiers"), askWorkText("vCopyrightADnomtiers", "Tiers"));
    m_codes->setTitle(askWorkText("vCodesOeuvres", "Codes associés"));
    vCodesOeuvres->setColumnCaption(QStringLiteral("codetype"), askWorkText("vCodesOeuvrescodetype", "Type de code"));
    vCodesOeuvres->setColumnCaption(QStringLiteral("code"), askWorkText("vCodesOeuvrescode", "Code"));
    vCodesOeuvres->setColumnCaption(QStringLiteral("nomtiers"), askWorkText("vCodesOeuvresnomtiers", "Tiers"));
    BInterrupt->setText(askWorkText("BInterrupt", "Interrompre la validation"));
    BNewWork->setText(askWorkText("BNewWork", "Créer l'oeuvre"));
    BOk->setText(askWorkText("BOk", "Choisir cette oeuvre"));
}

// The owned queries are destroyed as soon as this body ends, whereas Qt deletes child objects
// later, in the base class destructor. Left to that order, the models would still point to
// destroyed queries.
TFImportCatalogue_AskWork::~TFImportCatalogue_AskWork()
{
    // The grids, then the models over the dialog's queries, go before the queries.
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    qDeleteAll(findChildren<kest::db::DatasetModel *>(Qt::FindDirectChildrenOnly));
}

// Reruns both detail queries for the focused candidate. Without one, -1 is bound in place of a
// work's id.
void TFImportCatalogue_AskWork::followCandidate()
{
    const QVariant id = vOeuvre->focusedValue(QStringLiteral("id"));
    for (kest::db::PgQuery *q : {qCopyrightAD, qCodesOeuvres}) {
        // Each query has its own handler, so a failure in one is shown and the other is still
        // loaded.
        try {
            q->close();
            q->bind(QStringLiteral("id"), id.isNull() ? -1 : id.toInt(), kest::db::pgtype::Int4);
            q->open();
        } catch (const std::exception &e) {
            kest::core::ShowErrorBox(e, this);
        }
    }
}

// For the title "Love Me" and the keys "Lost" and "Love You", "L" and "Lo" stop on "Lost", "Lov"
// moves to "Love You", and "Love M" matches nothing, so "Love You" keeps the focus. An empty title
// moves nothing. The scan follows the order of filteredSourceRows().
void TFImportCatalogue_AskWork::positionOnTitle(const QString &title)
{
    const QList<int> rows = vOeuvre->filteredSourceRows();
    for (int i = 1; i <= title.size() && i <= kSearchLength; ++i) {
        const QString typed = title.left(i);
        int found = -1;
        for (int r : rows)
            if (icForm->vFallBackO->value(r, QStringLiteral("key")).toString().startsWith(typed, Qt::CaseInsensitive)) {
                found = r;
                break;
            }
        // A letter no candidate follows ends the search where it stood.
        if (found < 0)
            break;
        vOeuvre->setFocusedSourceRow(found);
    }
}

int TFImportCatalogue_AskWork::SelectWork(int suggestedidoeu)
{
    // A suggested id is looked up directly; the title search is used only when there is none.
    if (suggestedidoeu < 0)
        positionOnTitle(ETitre->text());
    else
        vOeuvre->locate(QStringLiteral("id"), suggestedidoeu);
    // The focused candidate in the middle of the list.
    QTableView *view = vOeuvre->view();
    const int focused = vOeuvre->gridRowOf(vOeuvre->focusedSourceRow());
    if (focused >= 0) {
        // The scroll value is handled as a row number. With row 40 focused, a viewport of 300
        // pixels and rows of 30, 10 rows are visible and the list starts at row 35. The lower
        // bounds of 1 avoid a division by zero.
        const int rowHeight = qMax(1, view->verticalHeader()->defaultSectionSize());
        const int visible = qMax(1, view->viewport()->height() / rowHeight);
        view->verticalScrollBar()->setValue(qMax(0, focused - visible / 2));
    }
    m_answer = Interrupt;   // closing by the frame interrupts
    const int result = exec();
    savePlace(this, kAskWorkPlace);
    // A rejected dialog interrupts whatever m_answer holds. Otherwise the result is 0 to
    // interrupt, -1 for a new work, or the id of the chosen work.
    return result == QDialog::Accepted ? m_answer : int(Interrupt);
}

// ---------------------------------------------------------------- TKeepfieldsDS

TInternalField *TKeepfieldsDS::fieldOf(int item) const
{
    // Work fields are searched first, so they win should a holder field carry the same number.
    for (const TInternalFieldList *list : {&m_import.workFields, &m_import.shFields})
        for (int i = 0; i < list->Count(); ++i)
            if (list->GetItem(i)->fKeepFieldID == item)
                return list->GetItem(i);
    return nullptr;
}

// A negative number is refused before the search, even if a field happened to hold it.
QVariant TKeepfieldsDS::GetValue(int item) const
{
    const TInternalField *f = item < 0 ? nullptr : fieldOf(item);
    return f ? QVariant(f->fKeepMe) : QVariant();
}

// Writes straight into the import's own field, so the change takes effect without a separate save.
// A null value converts to false and clears the flag.
void TKeepfieldsDS::SetValue(int item, const QVariant &value)
{
    if (TInternalField *f = item < 0 ? nullptr : fieldOf(item))
        f->fKeepMe = value.toBool();
}

} // namespace kest::importing
