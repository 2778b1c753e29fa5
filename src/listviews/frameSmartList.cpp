/*
 * Shows a database list whose columns come from a stored template: the template's field names and
 * the caller's callbacks are turned into one SELECT, which is opened and displayed in a grid, with
 * an optional detail grid below it. SetupList is the entry point for the main grid and
 * SetupListDetail for the detail grid; both go through BuildStatement, BuildAndOpenList and a view
 * set-up step. The lists of conditions, joins, named queries and parameters are shared by both
 * grids and emptied at the start of each build, so callbacks have to refill them each time.
 * Captions, cell styles, the search panel, pop-up menus, exports and the stored layout work on the
 * result of the last build. Free functions at the end find or create templates, fill the menu that
 * chooses between them and build a separate search group.
 */
#include "listviews/frameSmartList.h"

#include "core/DataModule.h"
#include "core/zelExporter.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/GridExport.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ModelFields.h"
#include "platform/ui/VerticalGrid.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kest::listviews {

using kest::db::DbError;
using kest::db::FieldType;
using kest::db::PgQuery;
using kest::ui::CellStyle;
using kest::ui::DataGrid;
using kest::ui::Dialogs;

// Takes precedence over the data module's connection. A list reads it once, in its constructor, so
// it has to be set before the list is created; a later change does not reach lists that already
// exist.
kest::db::PgConnection *DefaultConnection = nullptr;

namespace {

// The French text is the fallback handed to LangText, and it is UTF-8 in the source, hence
// fromUtf8 for the text and a plain Latin-1 conversion for the key.
QString slText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameSmartList.") + QLatin1String(name), QString::fromUtf8(french));
}

// Tells whether the registry has been read yet, so that a "false" in the next flag can be told
// apart from "not looked up".
bool g_developerRead = false;
bool g_developerMachine = false;

/// French texts of the catalogue units, by lower-cased full key ("@dbworks.idoeu_short").
struct GlobalFieldCaption {
    // Must be written in lower case: declaredCaptions() inserts it as it stands, while CaptionText
    // lower-cases the key it looks for.
    const char *field;
    const char *shortText;
    const char *longText;
};

/// French captions of the fields that several catalogues show, read under
/// "@GlobalResourceStrings.<field>_short" / "_long" when a catalogue's own unit has
/// no text for the field; declared with the first caption read, so that every list
/// has them whichever catalogue was built first.
const GlobalFieldCaption kGlobalFieldCaptions[] = {
    {"actorsnames", "Acteurs", "Acteurs du copyright"},
    {"authorsnames", "Auteurs", "Auteurs et compositeurs"},
    {"bmdocnumber", "N° document", "Numéro du document"},
    {"clientname", "Client", "Nom du client"},
    {"codecocv", "COCV", "Code COCV"},
    {"companyname", "Société", "Nom de la société"},
    {"contrattiredufilm", "Film", "Titre du film"},
    {"created", "Créée le", "Date de création"},
    {"creator", "Créé par", "Créé par l'utilisateur"},
    {"destinatairepostal", "Destinataire postal", "Destinataire postal"},
    {"email", "E-mail", "E-mail (annuaire)"},
    {"enanglais", "En anglais", "Décomptes en anglais"},
    {"favcode", "Code", "Code préféré"},
    {"fromalbum", "Album", "Nom de l'album"},
    {"idad", "N°", "Numéro d'acteur"},
    {"idbmdoc", "N° doc.", "Identifiant du document"},
    {"idcopyright", "N°", "Numéro de ligne de copyright"},
    {"idimport", "Import", "N° d'import"},
    {"idoeu", "N°", "Numéro d'œuvre"},
    {"idsociete", "Société", "N° de société"},
    {"idthirdparty", "Tiers", "Tiers"},
    {"interprete", "Interprète", "Interprète"},
    {"intracommunityvatnumber", "N° TVA", "N° de TVA intracommunautaire"},
    {"isforeign", "Étranger", "Étranger (annuaire)"},
    {"issociete", "Est une société", "Est une société"},
    {"iswc", "ISWC", "Code ISWC"},
    {"nomad", "Nom", "Nom de l'acteur"},
    {"nomcontratgeneral", "Contrat général", "Contrat général"},
    {"nomsociete", "Société", "Société de l'œuvre"},
    {"socialsecuritynumber", "N° sécu", "N° de sécurité sociale"},
    {"societede", "Société DE", "Société de gestion DE"},
    {"societedr", "Société DR", "Société de gestion DR"},
    {"tagname", "Tag", "Nom du tag"},
    {"territoryname", "Territoire", "Territoire"},
    {"thirdpartyname", "Tiers", "Nom du tiers"},
    {"tisnname", "TISN", "Territoire (TISN)"},
    {"titrelong", "Titre", "Titre"},
};

// One table for the whole process, filled with the shared captions on first use.
// DeclareCaptionTexts adds to this same table, so whichever of the two comes first, the shared
// captions are already in it.
QHash<QString, QString> &declaredCaptions()
{
    static QHash<QString, QString> texts = [] {
        QHash<QString, QString> t;
        for (const GlobalFieldCaption &c : kGlobalFieldCaptions) {
            // For the field idoeu this gives the keys "@globalresourcestrings.idoeu_short" with
            // "N°" and "@globalresourcestrings.idoeu_long" with "Numéro d'œuvre".
            const QString stem = QStringLiteral("@globalresourcestrings.") + QLatin1String(c.field);
            t.insert(stem + QStringLiteral("_short"), QString::fromUtf8(c.shortText));
            t.insert(stem + QStringLiteral("_long"), QString::fromUtf8(c.longText));
        }
        return t;
    }();
    return texts;
}

/// The list's model: read-only; its header tells the grid each column's field
/// name and type, so the grid never guesses a type from the rows.
class SmartListModel : public kest::db::DatasetModel
{
public:
    explicit SmartListModel(PgQuery *query, QObject *parent) : DatasetModel(query, parent)
    {
        setEditable(false);
    }
};

// Decides which columns may be summed in the totals menu; dates, booleans and texts are left out.
bool isNumeric(FieldType type)
{
    return type == FieldType::Integer || type == FieldType::BigInt || type == FieldType::Numeric
           || type == FieldType::Float;
}

/// Keeps the grid's repaints and the query's listeners from running while the list is
/// rebuilt, and lets them run again however the build ends.
///
/// Whether the widget paints is not a value to save and put back: an ancestor may hold its
/// repaints off for a moment (the document area does while it maximises a window, which is
/// when a window first shown in tab mode builds its list), and putting that "off" back as
/// the widget's own would keep it off for good once the ancestor paints again. So the guard
/// turns off only what it turned off, and a guard inside another leaves it to the outer one.
class UpdateGuard
{
public:
    // Qt sets WA_ForceUpdatesDisabled on the widget that was itself told to stop painting, and not
    // on its children, which is what lets the guard tell its own "off" from one inherited from an
    // ancestor.
    explicit UpdateGuard(QWidget *w)
        : m_widget(w), m_own(!w->testAttribute(Qt::WA_ForceUpdatesDisabled))
    {
        if (m_own)
            m_widget->setUpdatesEnabled(false);
    }
    ~UpdateGuard()
    {
        // An inner guard has m_own false and does nothing here, so painting resumes when the
        // outermost guard goes out of scope, by return or by exception.
        if (m_own)
            m_widget->setUpdatesEnabled(true);
    }

private:
    QWidget *m_widget;
    bool m_own;
};

} // namespace

// ---------------------------------------------------------------- TSLField

std::unique_ptr<TSLField>
TSLField::createFull(const QString &Afieldname, const QString &AFieldType, const QString &AShort,
                     const QString &ALong, const QString &ADisableLine_Fieldname,
                     const QString &AHighlightLine_Fieldname, const QString &Agreyoutitem_fieldname,
                     const QString &Aerroritem_fieldname, const QString &Aharderroritem_fieldname,
                     bool IsPrimaryKey, bool IsAlwaysIncluded, bool ACanBeACondition,
                     bool AIsHidden, const QString &Agrs_helptopic)
{
    // The type comes as a three-letter code. An unknown code throws before the field is allocated,
    // and the message names both the code and the field so that the faulty catalogue entry can be
    // found.
    TSlFieldType type;
    if (AFieldType == QLatin1String("str"))
        type = TSlFieldType::slftString;
    else if (AFieldType == QLatin1String("dat"))
        type = TSlFieldType::slftDate;
    else if (AFieldType == QLatin1String("boo"))
        type = TSlFieldType::slftBoolean;
    else if (AFieldType == QLatin1String("int"))
        type = TSlFieldType::slftInteger;
    else if (AFieldType == QLatin1String("flt"))
        type = TSlFieldType::slftFloat;
    else
        throw ESmartListError(QStringLiteral("Unknown fieldtype %1 (fieldname=%2)")
                                  .arg(AFieldType, Afieldname));
    auto f = std::make_unique<TSLField>();
    f->fieldname = Afieldname;
    f->fieldtype = type;
    f->descr_short = AShort;
    f->descr_long = ALong;
    f->disableline_fieldname = ADisableLine_Fieldname;
    f->highlightline_fieldname = AHighlightLine_Fieldname;
    f->greyoutitem_fieldname = Agreyoutitem_fieldname;
    f->erroritem_fieldname = Aerroritem_fieldname;
    f->harderroritem_fieldname = Aharderroritem_fieldname;
    f->primarykey = IsPrimaryKey;
    f->alwaysincluded = IsAlwaysIncluded;
    f->canbeacondition = ACanBeACondition;
    f->ishidden = AIsHidden;
    f->grs_helptopic = Agrs_helptopic;
    // Holds the untranslated key until TranslateFields replaces it, so the member has a value even
    // if no translation is ever run.
    f->descr_long_translated = ALong;
    return f;
}

// Short form for the common case: a visible text field that can be used as a condition, has no
// style columns or help topic, and is not forced into the statement unless it is the primary key.
std::unique_ptr<TSLField> TSLField::create(const QString &Afieldname, const QString &AShort,
                                           const QString &ALong, bool IsPrimaryKey)
{
    return createFull(Afieldname, QStringLiteral("str"), AShort, ALong, {}, {}, {}, {}, {},
                      IsPrimaryKey, false, true, false, {});
}

// Names of the result columns that decide how a row or cell is painted, without the unset ones.
// BuildStatement selects them along with the field and SetupMainView hides them, so both have to
// use this same list.
QStringList TSLField::styleColumns() const
{
    QStringList out;
    for (const QString *s : {&disableline_fieldname, &highlightline_fieldname,
                             &greyoutitem_fieldname, &erroritem_fieldname,
                             &harderroritem_fieldname})
        if (!s->isEmpty())
            out << *s;
    return out;
}

// ---------------------------------------------------------------- TSLTable

void TSLTable::Add(std::unique_ptr<TSLField> field)
{
    // The table takes ownership; the order of the calls is the catalogue order, which matters
    // wherever the first matching field decides.
    m_fields.push_back(std::move(field));
}

// Returns a pointer the table still owns. A negative index or one equal to Count() throws
// std::out_of_range instead of reading past the vector.
TSLField *TSLTable::GetField(int index) const
{
    if (index < 0 || index >= Count())
        throw std::out_of_range(QStringLiteral("List index out of bounds (%1)").arg(index).toStdString());
    return m_fields[size_t(index)].get();
}

void TSLTable::SetField(int index, std::unique_ptr<TSLField> field)
{
    if (index < 0 || index >= Count())
        throw std::out_of_range(QStringLiteral("List index out of bounds (%1)").arg(index).toStdString());
    // Destroys the field that was at this place, so pointers to it obtained earlier from GetField
    // or FindField must no longer be used.
    m_fields[size_t(index)] = std::move(field);
}

// Exact, case-sensitive search from the first field on; with two fields of the same name the
// earlier one is returned, and null when there is none.
TSLField *TSLTable::FindField(const QString &name) const
{
    for (const auto &f : m_fields)
        if (f->fieldname == name)
            return f.get();
    return nullptr;
}

// The first field flagged as key wins; null when the catalogue has none, which callers have to
// test.
TSLField *TSLTable::PrimaryKeyField() const
{
    for (const auto &f : m_fields)
        if (f->primarykey)
            return f.get();
    return nullptr;
}

// Each long description is looked up in three steps: the shared text of the field's help topic,
// then the catalogue's own text, then the bare key. Running it again after a language change is
// possible because it starts from descr_long, which it never modifies.
void TSLTable::TranslateFields(const QString &AFieldNameResourcePrefix)
{
    for (const auto &f : m_fields) {
        QString s;
        if (!f->grs_helptopic.isEmpty())
            s = CaptionText(QStringLiteral("@GlobalResourceStrings.") + f->grs_helptopic);
        if (s.isEmpty())
            s = CaptionText(QLatin1Char('@') + AFieldNameResourcePrefix + QLatin1Char('.') + f->descr_long);
        if (s.isEmpty())
            s = f->descr_long;
        f->descr_long_translated = s;
    }
}

// ---------------------------------------------------------------- captions

void DeclareCaptionTexts(const QString &resourcePrefix, const QHash<QString, QString> &texts)
{
    // Both the prefix and the field part are lower-cased to match the lookup in CaptionText, so a
    // unit may declare its texts in mixed case.
    const QString prefix = (QLatin1Char('@') + resourcePrefix + QLatin1Char('.')).toLower();
    // A key declared twice keeps the last text, which also allows a unit to be declared again
    // without piling up entries.
    for (auto it = texts.begin(); it != texts.end(); ++it)
        declaredCaptions().insert(prefix + it.key().toLower(), it.value());
}

// Looks for a text in the language manager first and in the declared French texts second. An empty
// result means "no text anywhere", and the callers rely on this to move on to their next fallback.
QString CaptionText(const QString &key)
{
    auto &lm = kest::l10n::LanguageManager::instance();
    if (lm.hasText(key))
        return lm.langText(key, {});
    const auto it = declaredCaptions().constFind(key.toLower());
    // The declared text is passed through LangText as its fallback rather than returned directly,
    // so this path goes through the same function as the other texts of the program.
    if (it != declaredCaptions().constEnd())
        return LangText(key, *it);
    return {};
}

// Name of a field in the search panel: the catalogue's own long text, then the shared one, then
// the raw field name, so that a row without any text can still be recognised. A text made of
// blanks counts as missing in the catalogue's own unit.
QString FieldDisplayName(const TSLField &field, const QString &resourcePrefix)
{
    const QString s = CaptionText(QLatin1Char('@') + resourcePrefix + QLatin1Char('.') + field.descr_long);
    if (!s.trimmed().isEmpty())
        return s;
    const QString g = CaptionText(QStringLiteral("@GlobalResourceStrings.") + field.descr_long);
    return g.isEmpty() ? field.fieldname : g;
}

ColumnCaption ColumnCaptionFor(const TSLTable *table, const QString &dataField,
                               const QString &currentCaption, const QString &resourcePrefix)
{
    // The captions are keyed by the bare column name, so a qualifier is dropped: "o.titrelong"
    // becomes "titrelong".
    QString name = dataField;
    if (const int dot = name.indexOf(QLatin1Char('.')); dot >= 0)
        name = name.mid(dot + 1);
    QString shortKey, longKey, topic;
    // The catalogue is searched by currentCaption and not by dataField. CaptionColumns passes the
    // field name for both, so a translated caption must not be passed here or the catalogue entry
    // would not be found.
    if (table)
        if (const TSLField *f = table->FindField(currentCaption)) {
            shortKey = f->descr_short;
            longKey = f->descr_long;
            topic = f->grs_helptopic;
        }
    // Without a catalogue entry, or when it has no key, the key is derived from the name:
    // "titrelong" gives "titrelong_short" for the caption and "titrelong_long" for the hint.
    if (shortKey.isEmpty())
        shortKey = name + QStringLiteral("_short");
    if (longKey.isEmpty())
        longKey = name + QStringLiteral("_long");
    // A help topic takes the place of the catalogue's own key. Since the topic is the same for
    // both calls, caption and hint are then the same text if the topic has one; otherwise each
    // falls back to its own shared text.
    auto lookup = [&](const QString &key) {
        QString s = !topic.isEmpty()
                        ? CaptionText(QStringLiteral("@GlobalResourceStrings.") + topic)
                        : CaptionText(QLatin1Char('@') + resourcePrefix + QLatin1Char('.') + key);
        if (s.isEmpty())
            s = CaptionText(QStringLiteral("@GlobalResourceStrings.") + key);
        return s;
    };
    return {lookup(shortKey), lookup(longKey)};
}

// ---------------------------------------------------------------- names

bool IsPlainIdentifier(const QString &name)
{
    // Accepts a name with at most one qualifier: "titrelong" and "o.titrelong" match, while an
    // empty name, "a.b.c", "1x" or a name with a blank or a quote does not. The expression is
    // static so that it is compiled once.
    static const QRegularExpression re(
        QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)?$"));
    return re.match(name).hasMatch();
}

// ---------------------------------------------------------------- unit flag

void InitFrameSmartListUnit()
{
    kest::registry::RegistryKey key(QStringLiteral("Software\\Zel"), false);
    // The value has to be exactly "OUI"; a key that cannot be opened or any other value gives an
    // ordinary machine.
    g_developerMachine = key.isOpen() && key.readString(QStringLiteral("ChezVorel")) == QLatin1String("OUI");
    g_developerRead = true;
}

// Reads the registry at the first call and keeps the answer, so a change in the registry is seen
// after a restart or after another call of InitFrameSmartListUnit.
bool SmartListDeveloperMachine()
{
    if (!g_developerRead)
        InitFrameSmartListUnit();
    return g_developerMachine;
}

// ---------------------------------------------------------------- styles

CellStyle TfrmSmartList::cxsHighlight1() { return CellStyle::background(QColor(128, 128, 0)); }

// Struck-out text for a whole row, chosen by a field's disable-line column.
CellStyle TfrmSmartList::cxsDisableLine()
{
    CellStyle s;
    s.fontFamily = QStringLiteral("Tahoma");
    s.pointSize = 8;
    s.strikeOut = true;
    return s;
}

// Grey italics for a single cell, chosen by the field's grey-out column.
CellStyle TfrmSmartList::cxsGreyOut()
{
    CellStyle s;
    s.fontFamily = QStringLiteral("Tahoma");
    s.pointSize = 8;
    s.italic = true;
    s.textColor = QColor(128, 128, 128);
    return s;
}

CellStyle TfrmSmartList::cxsStrong()
{
    CellStyle s;
    s.fontFamily = QStringLiteral("Tahoma");
    s.pointSize = 8;
    s.bold = true;
    return s;
}

// Built on the strong style, so a change to its font or weight also changes how errors look; only
// the red text is added here.
CellStyle TfrmSmartList::cxsError()
{
    CellStyle s = cxsStrong();
    s.textColor = QColor(255, 0, 0);
    return s;
}

CellStyle TfrmSmartList::cxsRedBackground() { return CellStyle::background(QColor(255, 0, 0)); }

// ---------------------------------------------------------------- construction

TfrmSmartList::TfrmSmartList(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("frmSmartList1"));
    SmartListDeveloperMachine();
    // An explicitly set connection wins, then the data module's. With neither, the queries are
    // created with a null connection.
    kest::db::PgConnection *cnx = DefaultConnection;
    if (!cnx && kest::core::DM)
        cnx = kest::core::DM->PgConnection1;
    // The three queries have no parent object; the destructor deletes them, after the grids and
    // models that read them.
    qList = new PgQuery(cnx);
    qList2 = new PgQuery(cnx);
    // Working query for reading templates. It is shared by SetupList, SetupListDetail and
    // BuildStatement, so each of them closes it before it goes on to the next one.
    q1 = new PgQuery(cnx);
    dsList = new SmartListModel(qList, this);
    dsList2 = new SmartListModel(qList2, this);

    // ---- search group
    lgSearch = new QWidget;
    lgSearch->setObjectName(QStringLiteral("lgSearch"));
    auto *searchLayout = new QVBoxLayout(lgSearch);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    searchCaption = new QLabel;
    searchCaption->setObjectName(QStringLiteral("lSearchCaption"));
    vgSearch = new kest::ui::VerticalGrid;
    vgSearch->setObjectName(QStringLiteral("vgSearch"));
    vgSearch->setRowHeaderWidth(158);
    BSearch = new QPushButton(QStringLiteral("Search"));
    BSearch->setObjectName(QStringLiteral("BSearch"));
    BSearch->setDefault(true);
    BSearch->setIcon(kest::ui::sharedImage(6));
    BResetSearch = new QPushButton;
    BResetSearch->setObjectName(QStringLiteral("BResetSearch"));
    BResetSearch->setIcon(kest::ui::sharedImage(8));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(BSearch, 1);
    buttons->addWidget(BResetSearch);
    searchLayout->addWidget(searchCaption);
    searchLayout->addWidget(vgSearch, 1);
    searchLayout->addLayout(buttons);
    connect(BSearch, &QPushButton::clicked, this, [this] { BSearchClick(); });
    connect(BResetSearch, &QPushButton::clicked, this, [this] { BResetSearchClick(); });
    // Enter anywhere in the search group starts the search, as a default button does.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *sc = new QShortcut(QKeySequence(key), lgSearch);
        // Limits the shortcut to the search group and the widgets in it; with a wider context,
        // Enter in the grid would start a search as well.
        sc->setContext(Qt::WidgetWithChildrenShortcut);
        connect(sc, &QShortcut::activated, this, [this] { BSearchClick(); });
    }

    // ---- grids
    vList = new DataGrid;
    vList->setObjectName(QStringLiteral("vList"));
    vList->setModel(dsList);
    vList->setDragEnabled(true);
    vList->setColumnAutoWidth(true);
    vList->setGroupByBoxVisible(false);
    vList->setLayoutIncludesSummaries(true);
    vList->setFilterDelay(500);
    vList2 = new DataGrid;
    vList2->setObjectName(QStringLiteral("vList2"));
    vList2->setModel(dsList2);
    vList2->setColumnAutoWidth(true);
    vList2->setGroupByBoxVisible(false);
    vList2->setLayoutIncludesSummaries(true);
    // The detail grid stays hidden until SetupDetailView shows it, so a list without detail gives
    // the main grid the full height.
    vList2->navigator()->hide();
    vList2->hide();
    m_detailSplitter = new QSplitter(Qt::Vertical);
    m_detailSplitter->addWidget(vList);
    m_detailSplitter->addWidget(vList2);

    bCreate = new QPushButton(QStringLiteral("Create"));
    bCreate->setObjectName(QStringLiteral("bCreate"));
    bCreate->setIcon(kest::ui::sharedImage(2));
    bCreate->setFixedSize(112, 70);
    auto *createPage = new QWidget;
    auto *createLayout = new QVBoxLayout(createPage);
    createLayout->addStretch();
    createLayout->addWidget(bCreate, 0, Qt::AlignCenter);
    createLayout->addStretch();
    connect(bCreate, &QPushButton::clicked, this, [this] { bCreateClick(); });

    m_stack = new QStackedWidget;
    // The order of the two pages matters: ApplyQueryState selects page 0, the create button, or
    // page 1, the grids, by number.
    m_stack->addWidget(createPage);
    m_stack->addWidget(m_detailSplitter);

    lSplitter = new QSplitter(Qt::Horizontal);
    lSplitter->setObjectName(QStringLiteral("lSplitter"));
    lSplitter->addWidget(lgSearch);
    lSplitter->addWidget(m_stack);
    // Extra width goes to the grids, while the search group keeps its size.
    lSplitter->setStretchFactor(1, 1);
    auto *top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(lSplitter);
    // Has to come after both widgets were added to the splitter, because the handle hidden along
    // with the panel exists only from the second widget on.
    SetSearchPanelVisible(false);

    // ---- navigator
    kest::ui::GridNavigator *nav = vList->navigator();
    nav->show();
    using B = kest::ui::GridNavigator;
    // Hides the navigator's standard buttons first; the loop that follows brings back the four
    // that a list uses and gives each its image.
    for (int b = B::First; b <= B::Filter; ++b)
        nav->setButtonVisible(b, false);
    for (const auto &s : {std::pair{B::Insert, 2}, std::pair{B::Delete, 4}, std::pair{B::Edit, 3},
                          std::pair{B::Refresh, 5}}) {
        nav->setButtonVisible(s.first, true);
        nav->setButtonImage(s.first, s.second);
    }
    nav->setInfoPanelFormat(QStringLiteral("[RecordCount]"));
    nav->setInfoPanelVisible(true);
    nav->setClickHandler([this](int button, bool &done) { vListNavigatorButtonsButtonClick(button, done); });

    connect(vList, &DataGrid::cellDoubleClicked, this, [this](int, const QString &) { vListDblClick(); });
    // The callback is read at the moment of the click, so this one connection serves whatever
    // callback the latest SetupList installed.
    connect(vList, &DataGrid::rowButtonClicked, this, [this](int, const QString &, int index) {
        if (CBRowButtons)
            CBRowButtons(this, index);
    });
    // Both grids share the same menus. Each connection captures its own grid, and vListMouseDown
    // remembers it so that a menu entry acts on the grid that was clicked.
    for (DataGrid *g : {vList, vList2}) {
        connect(g, &DataGrid::headerContextMenuRequested, this,
                [this, g](const QString &field, const QPoint &) { vListMouseDown(g, HitKind::Header, field); });
        connect(g, &DataGrid::footerContextMenuRequested, this,
                [this, g](const QString &field, int, const QPoint &) { vListMouseDown(g, HitKind::Footer, field); });
        connect(g, &DataGrid::groupFooterContextMenuRequested, this,
                [this, g](int row, const QString &field, const QPoint &) {
                    vListMouseDown(g, HitKind::GroupFooter, field, row);
                });
    }
    // The row handed over is an index into the query's rows, not a position on the screen, so
    // styles stay with their row when the user sorts, groups or filters.
    vList->setCellStyle([this](const QAbstractItemModel *, int sourceRow, const QString &field) {
        return vListStylesGetContentStyle(sourceRow, field);
    });
    // The detail view follows the focused main row.
    connect(vList, &DataGrid::focusedRowChanged, this, [this](int) {
        // Focus also changes in lists that have no detail query; without this test the filter of
        // an unused grid would be rebuilt each time.
        if (qList2->isActive())
            RefreshDetailFilter();
    });

    // ---- menus
    pmSL = new QMenu(this);
    // The menu entries are created without text; RetranslateTexts fills them in, at the end of
    // this constructor and after each language change.
    pmSL->setObjectName(QStringLiteral("pmSL"));
    pmThisColumn = pmSL->addMenu(QString());
    bThisColumn = pmThisColumn->addSection(QString());
    bRemoveColumn = pmThisColumn->addAction(QString());
    pmSL->addSeparator();
    bCustomizeColumns = pmSL->addAction(QString());
    bCustomizeColumns->setIcon(kest::ui::sharedImage(7));
    bShowMainFooter = pmSL->addAction(QString());
    bShowGroupFooters = pmSL->addAction(QString());
    bShowGroupByBox = pmSL->addAction(QString());
    BShowFilterBox = pmSL->addAction(QString());
    BShowFilterBox->setIcon(kest::ui::sharedImage(50));
    // Toggle entries: the ticks are set from the grid's real state each time the menu opens, in
    // pmSLPopup, so the tick that a click changes by itself does not matter.
    for (QAction *a : {bShowMainFooter, bShowGroupFooters, bShowGroupByBox, BShowFilterBox})
        a->setCheckable(true);
    pmSL->addSeparator();
    bExportListToXLS = pmSL->addAction(QString());
    BExportExcelNew = pmSL->addAction(QString());
    bExportListToXLS->setIcon(kest::ui::sharedImage(65));
    BExportExcelNew->setIcon(kest::ui::sharedImage(65));
    connect(pmSL, &QMenu::aboutToShow, this, [this] { pmSLPopup(); });
    connect(bRemoveColumn, &QAction::triggered, this, [this] { bRemoveColumnClick(); });
    connect(bCustomizeColumns, &QAction::triggered, this, [this] { bCustomizeColumnsClick(); });
    connect(bShowMainFooter, &QAction::triggered, this, [this] { bShowMainFooterClick(); });
    connect(bShowGroupFooters, &QAction::triggered, this, [this] { bShowGroupFootersClick(); });
    connect(bShowGroupByBox, &QAction::triggered, this, [this] { bShowGroupByBoxClick(); });
    connect(BShowFilterBox, &QAction::triggered, this, [this] { BShowFilterBoxClick(); });
    connect(bExportListToXLS, &QAction::triggered, this, [this] { bExportListToXLSClick(); });
    connect(BExportExcelNew, &QAction::triggered, this, [this] { BExportExcelNewClick(); });

    pmAggregates = new QMenu(this);
    pmAggregates->setObjectName(QStringLiteral("pmAggregates"));
    bAggCount = pmAggregates->addAction(QString());
    bAggSum = pmAggregates->addAction(QString());
    pmAggregates->addSeparator();
    bAggRemove = pmAggregates->addAction(QString());
    for (QAction *a : {bAggCount, bAggSum, bAggRemove})
        a->setCheckable(true);
    connect(pmAggregates, &QMenu::aboutToShow, this, [this] { pmAggregatesPopup(); });
    connect(bAggCount, &QAction::triggered, this, [this] { bAggCountClick(); });
    connect(bAggSum, &QAction::triggered, this, [this] { bAggSumClick(); });
    connect(bAggRemove, &QAction::triggered, this, [this] { bAggRemoveClick(); });

    // The grid or the create button, following the list query.
    qList->addListener([this](const kest::db::PgQueryChange &c) {
        // Other kinds of change leave the page as it is; opening and closing are what decide
        // between the grid and the create button.
        if (c.kind == kest::db::PgQueryChange::Reset)
            ApplyQueryState();
    });
    // The listener reports changes from now on, so the starting state, a query that is not open,
    // has to be applied by hand.
    ApplyQueryState();
    kest::l10n::registerRetranslate(this, [this] { plsController1LanguageChanged(); });
    // From here on the Add and SetupList methods accept calls. The language handler registered
    // just above ignores calls made before this point, which is why the first texts are set by an
    // explicit call.
    instanciated = true;
    RetranslateTexts();
}

// Sets the fixed texts of the frame and the captions of the search rows, but not the column
// captions, which depend on an open query and belong to CaptionColumns.
void TfrmSmartList::RetranslateTexts()
{
    searchCaption->setText(FormText(QStringLiteral("TfrmSmartList"), QStringLiteral("lSearchCaption"),
                                    QStringLiteral("Caption"), QStringLiteral("Recherche")));
    using B = kest::ui::GridNavigator;
    kest::ui::GridNavigator *nav = vList->navigator();
    nav->setButtonHint(B::Insert, slText("Nav_Insert", "Ajouter"));
    nav->setButtonHint(B::Delete, slText("Nav_Delete", "Supprimer"));
    nav->setButtonHint(B::Edit, slText("Nav_Edit", "Ouvrir/modifier"));
    nav->setButtonHint(B::Refresh, slText("Nav_Refresh", "Actualiser"));

    pmThisColumn->setTitle(slText("Menu_ThisColumn", "Cette colonne..."));
    bRemoveColumn->setText(slText("Menu_RemoveColumn", "Retirer cette colonne"));
    bCustomizeColumns->setText(slText("Menu_Columns", "Colonnes..."));
    bShowMainFooter->setText(slText("Menu_ShowFooter", "Voir la barre de totaux"));
    bShowGroupFooters->setText(slText("Menu_ShowGroupFooters", "Voir la barre des sous-totaux"));
    bShowGroupByBox->setText(slText("Menu_ShowGroupByBox", "Voir la zone de regroupement"));
    BShowFilterBox->setText(slText("Menu_ShowFilterBox", "Voir la zone de filtrage"));
    bExportListToXLS->setText(slText("Menu_ExportToExcel", "Exporter en Excel (XLS)"));
    BExportExcelNew->setText(slText("Menu_ExportExcelNew", "Export Excel (nouveau)"));
    bAggCount->setText(slText("Menu_Count", "Compter"));
    bAggSum->setText(slText("Menu_Sum", "Additionner"));
    bAggRemove->setText(slText("Menu_RemoveTotal", "Retirer le total"));

    if (SLTable)
        for (int i = 0; i < SLTable->Count(); ++i) {
            const TSLField *f = SLTable->GetField(i);
            // Search rows are named after the field with the dot replaced, as in BuildSearchRows;
            // the two have to stay the same or the row would not be found. Hidden fields have no
            // row, hence the test that follows.
            const QString row = QString(f->fieldname).replace(QLatin1Char('.'), QLatin1Char('_'));
            if (vgSearch->hasRow(row))
                vgSearch->setRowCaption(row, FieldDisplayName(*f, FieldNameResourcePrefix));
        }
}

TfrmSmartList::~TfrmSmartList()
{
    // Cleared first, so that while the parts are being destroyed a language change is ignored and
    // an Add call throws instead of touching deleted objects.
    instanciated = false;
    // The grids and models go before the queries they read.
    delete vList;
    delete vList2;
    vList = vList2 = nullptr;
    delete dsList;
    delete dsList2;
    delete qList2;
    delete qList;
    delete q1;
}

// Page 1 holds the grids and page 0 the create button, so the user sees the button as long as no
// list is open.
void TfrmSmartList::ApplyQueryState()
{
    if (m_stack)
        m_stack->setCurrentIndex(qList->isActive() ? 1 : 0);
}

void TfrmSmartList::RequireInstantiated() const
{
    if (!instanciated)
        throw ESmartListError(QStringLiteral("TFrmSmartList not instantiated"));
}

// The handle between the panel and the grids is switched together with the panel. handle(1) is
// null while the splitter has fewer than two widgets, hence the test.
void TfrmSmartList::SetSearchPanelVisible(bool visible)
{
    lgSearch->setVisible(visible);
    if (lSplitter->handle(1))
        lSplitter->handle(1)->setVisible(visible);
}

// ---------------------------------------------------------------- Add operations

void TfrmSmartList::AddWhere(const QString &s)
{
    RequireInstantiated();
    // Conditions are joined by AND exactly as written, so one that contains OR has to bring its
    // own parentheses. BuildStatement empties the list before it calls the callbacks; a condition
    // added before SetupList is therefore lost.
    wherelist << s;
}

void TfrmSmartList::AddParam(const QString &s, const QVariant &value)
{
    RequireInstantiated();
    // A second value under the same name replaces the first. The values are bound in
    // BuildAndOpenList, after the statement has been set.
    paramlist.insert(s, value);
}

void TfrmSmartList::AddJoin(const QString &s, bool AddToWith)
{
    RequireInstantiated();
    // Several fields may need the same join; it is written once, compared by its exact text, and
    // in the order of first use, so a join that depends on another must be added after it.
    if (!joinlist.contains(s))
        joinlist << s;
    // AddToWith also places the join in the key sub-query. That is needed when a condition refers
    // to the joined table, because the conditions are written there too, and it forces the longer
    // form of the statement.
    if (AddToWith && !withjoinlist.contains(s))
        withjoinlist << s;
}

void TfrmSmartList::AddWith(const QString &s)
{
    RequireInstantiated();
    // The text must be a complete entry such as "name AS (SELECT ...)", without WITH or comma.
    // Unlike joins, entries are not compared, so a callback that can be asked several times per
    // statement has to keep a flag to add its entry once.
    withlist << s;
}

// ---------------------------------------------------------------- set-up

bool TfrmSmartList::SetupList(int AidListTemplate, std::shared_ptr<TSLTable> ASLTable,
                              const QString &Amaintablealias, const QString &AFormRegistryPrefix,
                              TAddFieldCallback ACBAddField, TAddFilterCallback ACBAddFilter,
                              TNavButtonsCallback ACBNavButtons, TSetupColumnCallback ACBSetupColumn,
                              TRowButtonsCallback ACBRowButtons,
                              const QString &AFieldNameResourcePrefix,
                              const TRowButtons &ARowButtons, bool ADoDistinct)
{
    RequireInstantiated();
    // The arguments are kept because BSearchClick starts the same set-up again from these members;
    // the strings and the row buttons are then assigned to themselves, which leaves them
    // unchanged.
    idListTemplate = AidListTemplate;
    SLTable = std::move(ASLTable);
    maintablealias = Amaintablealias;
    FormRegistryPrefix = AFormRegistryPrefix;
    CBAddField = std::move(ACBAddField);
    CBAddFilter = std::move(ACBAddFilter);
    CBNavButtons = std::move(ACBNavButtons);
    CBSetupColumn = std::move(ACBSetupColumn);
    CBRowButtons = std::move(ACBRowButtons);
    FieldNameResourcePrefix = AFieldNameResourcePrefix;
    RowButtons = ARowButtons;
    DoDistinct = ADoDistinct;

    // Rows are built only while the panel has none. A repeated search therefore keeps what the
    // user typed, and AddSearchConditions can read it during the build below.
    if (vgSearch->rowCount() == 0)
        BuildSearchRows();

    // Taken before the query is reopened: it tells whether there is a filter and a focused row
    // from an earlier list to bring back.
    const bool wasOpen = qList->isActive();
    UpdateGuard guard(this);

    const TSLField *pk = SLTable ? SLTable->PrimaryKeyField() : nullptr;
    primarykey = pk ? pk->fieldname : QString();

    // What the user set in the grid's filter row, and the row to focus again.
    QHash<QString, QString> savedFilter;
    QVariant focusKey;
    if (wasOpen) {
        // The set-up of the view starts from fresh columns and a stored layout, so the filter
        // texts are saved by field name now and put back at the end.
        for (int c = 0; c < vList->columnCount(); ++c) {
            const QString field = vList->columnDef(c).field;
            const QString text = vList->filterText(field);
            if (!text.isEmpty())
                savedFilter.insert(field, text);
        }
        // Focus can be restored only by key value, because row numbers may differ after the
        // reload; without a key column in the view it is not attempted.
        if (!primarykey.isEmpty() && vList->columnOf(primarykey) >= 0) {
            const QVariant v = vList->focusedValue(primarykey);
            if (!kest::ui::isNull(v))
                focusKey = v;
        }
    }

    q1->setSql(QStringLiteral("SELECT name,maintable FROM ListTemplates WHERE idlisttemplate=:id"));
    q1->bind(QStringLiteral("id"), AidListTemplate);
    q1->open();
    // An unknown template ends the set-up before the query or the grid is touched, so the rows on
    // screen stay as they were.
    if (q1->recordCount() == 0) {
        q1->close();
        Dialogs::message(slText("Err_UnknownTemplate", "Modèle de liste inconnu : %d")
                             .replace(QStringLiteral("%d"), QString::number(AidListTemplate)));
        return false;
    }
    const QString name = q1->field(QStringLiteral("name")).asString();
    const QString table = q1->field(QStringLiteral("maintable")).asString();
    q1->close();
    // The main table is written into the statement: only a plain name may get there.
    if (!IsPlainIdentifier(table)) {
        Dialogs::message(
            Fmt(slText("Err_UnsafeMainTable", "Table principale refusée dans le modèle de liste : %s"), table));
        return false;
    }
    // Set once the template has been accepted and before the view is built, because the registry
    // key of the layout contains this name.
    LTName = name;
    m_maintable = table;

    BuildArgs args;
    args.query = qList;
    args.templateId = AidListTemplate;
    args.maintable = m_maintable;
    args.keyField = primarykey;
    args.addField = CBAddField;
    args.addFilter = CBAddFilter;
    args.alias = maintablealias;
    args.distinct = DoDistinct;
    args.mainLevel = true;
    // False means the template has no fields and the user has been told. A statement that the
    // server refuses does not end here: the exception goes on to the caller.
    if (!BuildAndOpenList(args))
        return false;

    // Has to run before the filter texts are put back, since it resets the columns and restores
    // the layout. A filter on a field that the new template lacks is dropped.
    SetupMainView();
    for (auto it = savedFilter.begin(); it != savedFilter.end(); ++it)
        if (vList->columnOf(it.key()) >= 0)
            vList->setFilterText(it.key(), it.value());
    bool focused = false;
    if (wasOpen && focusKey.isValid()) {
        // Lets pending events run before the row is looked up, so event handlers can run in the
        // middle of this method, with the guard above still in place.
        QCoreApplication::processEvents();
        focused = vList->locate(primarykey, focusKey);
    }
    // For a first opening, or when the former row is gone, the first row that passes the filter
    // gets the focus; with no such row the focus is left alone.
    if (!focused) {
        const QList<int> rows = vList->filteredSourceRows();
        if (!rows.isEmpty())
            vList->setFocusedSourceRow(rows.first());
    }
    return true;
}

bool TfrmSmartList::SetupListDetail(int idListTemplateDetail, const QString &Aprimarykey,
                                    const QString &maintablealiasDetail, TAddFieldCallback CBAddFieldDetail,
                                    TAddFilterCallback CBAddFilterDetail, TNavButtonsCallback ACBNavButtons,
                                    const QString &AFieldNameResourcePrefix,
                                    const QString &AMasterFieldName, const QString &ADetailFieldName,
                                    bool DoDistinctDetail)
{
    RequireInstantiated();
    // Callers pass -1 for "no detail list"; nothing is changed and the detail grid keeps its
    // state.
    if (idListTemplateDetail == -1)
        return false;
    // These members are used after the build as well: the two field names by RefreshDetailFilter
    // at each change of the focused row, the prefix when captions are translated again.
    primarykeydetail = Aprimarykey;
    DetailFieldName = ADetailFieldName;
    MasterFieldName = AMasterFieldName;
    CBNavButtonsDetail = std::move(ACBNavButtons);
    FieldNameResourcePrefixDetail = AFieldNameResourcePrefix;

    q1->setSql(QStringLiteral("SELECT name,maintable FROM ListTemplates WHERE idlisttemplate=:id"));
    q1->bind(QStringLiteral("id"), idListTemplateDetail);
    q1->open();
    if (q1->recordCount() == 0) {
        q1->close();
        Dialogs::message(slText("Err_UnknownTemplate", "Modèle de liste inconnu : %d")
                             .replace(QStringLiteral("%d"), QString::number(idListTemplateDetail)));
        return false;
    }
    const QString name = q1->field(QStringLiteral("name")).asString();
    const QString table = q1->field(QStringLiteral("maintable")).asString();
    q1->close();
    if (!IsPlainIdentifier(table)) {
        Dialogs::message(
            Fmt(slText("Err_UnsafeMainTable", "Table principale refusée dans le modèle de liste : %s"), table));
        return false;
    }
    LTNamedetail = name;

    // The detail callbacks are moved into the arguments and used for this one build, whereas those
    // of the main list are kept for repeated searches.
    BuildArgs args;
    args.query = qList2;
    args.templateId = idListTemplateDetail;
    args.maintable = table;
    args.keyField = Aprimarykey;
    args.addField = std::move(CBAddFieldDetail);
    args.addFilter = std::move(CBAddFilterDetail);
    args.alias = maintablealiasDetail;
    args.distinct = DoDistinctDetail;
    // A detail build takes no conditions from the search panel and no style columns, and its rows
    // are sorted by the detail field.
    args.mainLevel = false;
    args.detailFieldName = ADetailFieldName;
    if (!BuildAndOpenList(args))
        return false;
    SetupDetailView(AMasterFieldName, ADetailFieldName);
    return true;
}

// Turns a template into the text of the SELECT. The order counts: read the stored names, empty the
// shared lists, let the filters and then the fields fill them, and only then write the text.
// Returns no value when the template has no fields, after telling the user; the parameters stay in
// paramlist for the caller to bind.
std::optional<QString> TfrmSmartList::BuildStatement(const BuildArgs &a)
{
    // The stored field names, in the order they were ticked.
    q1->setSql(QStringLiteral("SELECT fieldname FROM LTfields WHERE idlisttemplate=:id ORDER BY idltfield"));
    q1->bind(QStringLiteral("id"), a.templateId);
    q1->open();
    if (q1->recordCount() == 0) {
        q1->close();
        Dialogs::message(slText("Err_NoFieldsInTemplate", "Aucun champ associé à ce modèle de liste"));
        return std::nullopt;
    }
    QStringList fields;
    QStringList refused;
    for (q1->first(); !q1->eof(); q1->next()) {
        const QString f = q1->field(0).asString();
        // A stored name becomes part of the statement: only plain names are taken.
        if (IsPlainIdentifier(f))
            fields << f;
        else
            refused << f;
    }
    q1->close();
    // Refused names are reported together in one message and left out; the list is then built from
    // the remaining fields.
    if (!refused.isEmpty())
        Dialogs::message(Fmt(slText("Err_UnsafeFieldNames", "Champ(s) refusé(s) dans le modèle de liste : %s"),
                             refused.join(QStringLiteral(", "))));

    // Goes up before the callbacks run, so the number they can see belongs to the statement under
    // construction.
    ++m_buildSerial;
    // Both grids use these lists in turn. Without clearing, a second search would repeat the
    // conditions of the first, and the detail list would inherit those of the main one.
    wherelist.clear();
    withlist.clear();
    joinlist.clear();
    withjoinlist.clear();
    paramlist.clear();

    if (a.addFilter)
        a.addFilter(this);
    if (a.mainLevel)
        AddSearchConditions();

    // Lets the callback replace a field name by an expression, and may add joins and conditions as
    // a side effect. A result without a dot is taken for a column of the main table: with alias
    // "o", "iswc" becomes "o.iswc". An expression returned by the callback must therefore contain
    // a dot somewhere, or it would get the prefix too.
    auto ask = [&](const QString &requested) {
        QString f = requested;
        if (a.addField)
            a.addField(this, f);
        return f.contains(QLatin1Char('.')) ? f : a.alias + QLatin1Char('.') + f;
    };
    QStringList select;
    // Field names already selected: a name stored twice gives one column, and the loop over the
    // catalogue below does not add it again.
    QSet<QString> taken;
    for (const QString &f : std::as_const(fields)) {
        if (taken.contains(f))
            continue;
        taken.insert(f);
        select << ask(f);
        // Style columns are wanted in the main list only, as the detail grid has no style
        // callback.
        if (a.mainLevel && SLTable)
            for (int i = 0; i < SLTable->Count(); ++i) {
                const TSLField *tf = SLTable->GetField(i);
                if (tf->fieldname == f)
                    for (const QString &s : tf->styleColumns())
                        select << ask(s);
            }
    }
    if (SLTable)
        for (int i = 0; i < SLTable->Count(); ++i) {
            const TSLField *tf = SLTable->GetField(i);
            // Adds what the list needs even if the template does not tick it; the primary key
            // serves to find the focused row again and to return the selection.
            if ((tf->alwaysincluded || tf->primarykey) && !taken.contains(tf->fieldname)) {
                taken.insert(tf->fieldname);
                select << ask(tf->fieldname);
            }
        }
    // A question to the callback more than a field: if the name comes back unchanged there is no
    // highlighting and nothing is selected. Otherwise the answer is taken as it is, without a
    // table prefix, and should name its column list_highlight1, because SetupMainView hides the
    // column under that name.
    const QString highlight = QStringLiteral("List_Highlight1");
    QString h = highlight;
    if (a.addField)
        a.addField(this, h);
    if (h != highlight)
        select << h;

    // Joined only now because the field callbacks asked above may have added conditions of their
    // own.
    const QString where = wherelist.join(QStringLiteral("\r\n  AND "));
    QStringList lines;
    if (!NeedsKeySubQuery(select)) {
        // Nothing reads the key sub-query and no join restricts the keys: the outer
        // select with the same conditions returns the same rows without joining the
        // table back to its own keys.
        if (!withlist.isEmpty())
            lines << QStringLiteral("WITH ") + withlist.join(QStringLiteral(", "));
        // With table "works", alias "o", the single field "title" and one condition "o.id > :x",
        // the lines read SELECT o.title FROM works o WHERE o.id > :x.
        lines << QStringLiteral("SELECT ");
        if (a.distinct)
            lines << QStringLiteral("DISTINCT ");
        lines << select.join(QStringLiteral(", "));
        lines << QStringLiteral("FROM ") + a.maintable + QLatin1Char(' ') + a.alias;
        lines << joinlist;
        if (!wherelist.isEmpty())
            lines << QStringLiteral("WHERE ") + where;
        // The detail list is sorted by the field that links it to the main row. With DISTINCT,
        // PostgreSQL requires the sort expression to be in the select list, so the template then
        // has to contain that field.
        if (!a.mainLevel)
            lines << QStringLiteral("ORDER BY ") + a.alias + QLatin1Char('.') + a.detailFieldName;
        return lines.join(QStringLiteral("\r\n"));
    }
    // The longer form first collects the keys that meet the conditions under the name myselect, so
    // that named queries and field expressions can restrict themselves to those rows. The key
    // field must be known here, as it is both selected and joined on.
    lines << QStringLiteral("WITH myselect AS (") << QStringLiteral("  SELECT ");
    if (a.distinct)
        lines << QStringLiteral("DISTINCT ");
    lines << a.alias + QLatin1Char('.') + a.keyField;
    lines << QStringLiteral("  FROM ") + a.maintable + QLatin1Char(' ') + a.alias;
    // Only joins added with AddToWith appear here. The conditions that follow are the same as in
    // the outer select, so each table they mention has to be joined in both places.
    lines << withjoinlist;
    if (!wherelist.isEmpty())
        lines << QStringLiteral("  WHERE ") + where;
    lines << QStringLiteral(") ");
    // Written after myselect because in PostgreSQL a plain WITH entry can refer only to entries
    // that come before it.
    if (!withlist.isEmpty())
        lines << QStringLiteral(", ") + withlist.join(QStringLiteral(", "));
    lines << QStringLiteral("SELECT ");
    if (a.distinct)
        lines << QStringLiteral("DISTINCT ");
    lines << select.join(QStringLiteral(", "));
    lines << QStringLiteral("FROM ") + a.maintable + QLatin1Char(' ') + a.alias;
    // Ties the main table to the collected keys. A key that myselect returns twice doubles its row
    // here, unless DISTINCT removes it.
    lines << QStringLiteral("JOIN myselect ON myselect.") + a.keyField + QLatin1Char('=') + a.alias
                 + QLatin1Char('.') + a.keyField;
    lines << joinlist;
    if (!wherelist.isEmpty())
        lines << QStringLiteral("WHERE ") + where;
    if (!a.mainLevel)
        lines << QStringLiteral("ORDER BY ") + a.alias + QLatin1Char('.') + a.detailFieldName;
    return lines.join(QStringLiteral("\r\n"));
}

// Chooses between the two forms of the statement. It has to be asked after the callbacks have run,
// since it examines the lists they fill.
bool TfrmSmartList::NeedsKeySubQuery(const QStringList &select) const
{
    // A join of the key sub-query may change which keys it returns, or how often.
    if (!withjoinlist.isEmpty())
        return true;
    // Whole word in any case: "myselect.idoeu" and "MySelect" count, "myselect2" does not. The
    // name has to stay the same as the one BuildStatement writes.
    static const QRegularExpression named(QStringLiteral("\\bmyselect\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    for (const QStringList *part : {&select, &wherelist, &withlist, &joinlist})
        for (const QString &s : *part)
            if (named.match(s).hasMatch())
                return true;
    return false;
}

// Returns false only when BuildStatement had no statement to give, and then the grid and its rows
// are left alone. A failure to open is reported and thrown again.
bool TfrmSmartList::BuildAndOpenList(const BuildArgs &a)
{
    const std::optional<QString> sql = BuildStatement(a);
    if (!sql)
        return false;
    DataGrid *view = a.mainLevel ? vList : vList2;
    // The view lets go of the rows while they are replaced, and takes them back
    // however the opening ends.
    kest::db::DatasetModel *model = a.mainLevel ? dsList : dsList2;
    view->setModel(nullptr);
    struct Reattach {
        DataGrid *view;
        kest::db::DatasetModel *model;
        ~Reattach() { view->setModel(model); }
    } reattach{view, model};
    try {
        // Statement first, values second: what the user typed in the search panel reaches the
        // server as bound values and is not written into the text.
        a.query->setSql(*sql);
        for (auto it = paramlist.begin(); it != paramlist.end(); ++it)
            a.query->bind(it.key(), it.value());
        a.query->open();
    } catch (const std::exception &e) {
        // The bare throw passes on the original exception with its own type, so callers can still
        // tell a database error from another one.
        ReportOpenError(e, a.query->sql());
        throw;
    }
    return true;
}

void TfrmSmartList::ReportOpenError(const std::exception &error, const QString &sql)
{
    // On an ordinary machine nothing is shown here; the caller of SetupList still receives the
    // exception and decides what to tell the user.
    if (!SmartListDeveloperMachine())
        return;
    // On a developer machine the statement is copied as well as shown, so that it can be run by
    // hand.
    if (QClipboard *cb = QGuiApplication::clipboard())
        cb->setText(sql);
    Dialogs::message(kest::core::ErrorText(error) + QStringLiteral("\r\n") + sql, Dialogs::Icon::Error);
}

void TfrmSmartList::SetupMainView()
{
    // Fresh columns for the new statement, then the stored layout of this template.
    vList->setKeyField(primarykey);
    // Totals, grouping and sorting are cleared before the stored layout is read, so that a
    // template without a stored layout does not inherit those of the previous one.
    vList->setFooterSummaries({});
    vList->setGroupSummaries({});
    vList->setGroupFields({});
    vList->setSortKeys({});
    vList->setFooterVisible(false);
    vList->setGroupFooterMode(kest::ui::GroupFooterMode::Hidden);
    // The raw field name serves as caption until CaptionColumns runs at the end, and stays if no
    // text exists. The button column is skipped because its definition comes from RowButtons and
    // not from the statement.
    for (int c = 0; c < vList->columnCount(); ++c) {
        kest::ui::ColumnDef def = vList->columnDef(c);
        if (def.edit.kind == kest::ui::EditorKind::Button)
            continue;
        def.caption = def.field;
        def.hint.clear();
        def.visible = true;
        def.width = 0;
        vList->setColumn(def);
    }
    // Comes after the resets, which would wipe out the stored values, and before the loop below,
    // so that a stored layout cannot bring technical columns back into view.
    vList->restoreLayout(MainLayoutKey());
    {
        // The visibility of the filter row is kept as a separate value under the layout's key,
        // written by SaveCustomization. When the value is missing, the row stays as it is.
        kest::registry::RegistryKey key(MainLayoutKey(), true);
        if (key.valueExists(QStringLiteral("ViewFilterBox")))
            vList->setFilterRowVisible(key.readBool(QStringLiteral("ViewFilterBox"), vList->isFilterRowVisible()));
    }

    const auto &fields = qList->fields();
    // Runs from the last column to the first, so CBSetupColumn is called in that order as well.
    // The highlight column is skipped before that call and never reaches the callback.
    for (int c = int(fields.size()) - 1; c >= 0; --c) {
        const QString field = fields[size_t(c)].name;
        if (field == QLatin1String("list_highlight1")) {
            vList->setColumnVisible(field, false);
            continue;
        }
        kest::ui::EditProperties edit;
        edit.kind = fields[size_t(c)].type == FieldType::Boolean ? kest::ui::EditorKind::Check
                                                                  : kest::ui::EditorKind::Text;
        if (SLTable)
            for (int i = 0; i < SLTable->Count(); ++i) {
                const TSLField *tf = SLTable->GetField(i);
                // A column that serves to paint others is hidden even if the template ticks it as
                // a field of its own.
                if (tf->styleColumns().contains(field)) {
                    vList->setColumnVisible(field, false);
                    break;
                }
                if (tf->fieldname == field) {
                    if (tf->ishidden) {
                        vList->setColumnVisible(field, false);
                        break;
                    }
                    // The catalogue can make a check box of a column that the server does not
                    // return as a boolean.
                    if (tf->fieldtype == TSlFieldType::slftBoolean)
                        edit.kind = kest::ui::EditorKind::Check;
                }
            }
        edit.readOnly = true;
        vList->setColumnEdit(field, edit);
        // The filter row searches anywhere in the text, whereas the search panel compares from its
        // beginning.
        vList->setFilterOperator(field, kest::ui::FilterOperator::Contains);
        // Called last for each column, so that the caller can override the editor, filter and
        // visibility set here.
        if (CBSetupColumn)
            CBSetupColumn(this, field);
    }
    vList->setFilterDelay(500);

    kest::ui::GridNavigator *nav = vList->navigator();
    // The index returned is counted from the first custom button; vListNavigatorButtonsButtonClick
    // compares the clicked button with it. The hint is given as a function so that its text is not
    // fixed to the current language.
    abiSaveCustomization = nav->addButton(
        [] { return slText("Msg_SaveCustomization", "Enregistrer la configuration des colonnes"); }, 48);
    abiResizeAllColumns = nav->addButton(
        [] { return slText("Msg_ResizeAllColumns", "Optimiser la largeur de toutes les colonnes"); }, 69);

    if (!RowButtons.isEmpty()) {
        // The buttons in the rows need an editable grid, so each data column is made read-only
        // again, on top of its existing editor settings.
        vList->setEditable(true);
        for (const auto &f : fields) {
            kest::ui::ColumnDef def = vList->columnDef(f.name);
            def.edit.readOnly = true;
            vList->setColumnEdit(f.name, def.edit);
        }
        // This column has no field in the query. Code that goes through the columns has to allow
        // for that, as CaptionColumns and ExportExcelNew do.
        kest::ui::ColumnDef buttons;
        buttons.field = QStringLiteral("RowButtons");
        buttons.caption = QString(QChar(' '));
        buttons.edit.kind = kest::ui::EditorKind::Button;
        for (const TButtonDescription &b : std::as_const(RowButtons)) {
            kest::ui::EditButton eb;
            eb.kind = kest::ui::EditButton::Kind::Glyph;
            eb.imageIndex = b.ImageIndex;
            eb.hint = b.Text;
            buttons.edit.buttons << eb;
        }
        vList->setColumn(buttons);
    }
    // Done last, when the columns are complete.
    CaptionColumns(vList, FieldNameResourcePrefix);
}

void TfrmSmartList::SetupDetailView(const QString &masterField, const QString &detailField)
{
    vList2->setKeyField(primarykeydetail);
    // Undoes the hiding done in the constructor, once there is something to show.
    vList2->show();
    vList2->restoreLayout(DetailLayoutKey());
    const auto &fields = qList2->fields();
    for (const auto &f : fields) {
        kest::ui::EditProperties edit;
        edit.kind = f.type == FieldType::Boolean ? kest::ui::EditorKind::Check : kest::ui::EditorKind::Text;
        edit.readOnly = true;
        vList2->setColumnEdit(f.name, edit);
    }
    // Reads the members MasterFieldName and DetailFieldName, which SetupListDetail has stored
    // before the build, and shows at once the rows of the main row that has the focus.
    RefreshDetailFilter();
    CaptionColumns(vList2, FieldNameResourcePrefixDetail);
}

// The choice is remembered even if no detail list is open yet; SetupDetailView applies it when it
// refreshes the filter.
void TfrmSmartList::SetDetailShowsAll(bool on)
{
    m_detailShowsAll = on;
    if (qList2->isActive())
        RefreshDetailFilter();
}

void TfrmSmartList::RefreshDetailFilter()
{
    // An empty filter shows all the rows that the detail query has returned.
    if (m_detailShowsAll) {
        vList2->setRowFilter({});
        return;
    }
    // The detail rows are loaded once and filtered in memory. The value of the focused row is
    // copied into the filter, so the filter does not follow the focus by itself and has to be set
    // again at each change.
    const QVariant master = vList->focusedValue(MasterFieldName);
    const QString detailField = DetailFieldName;
    vList2->setRowFilter([master, detailField](const QAbstractItemModel *m, int row) {
        const int c = kest::ui::fieldColumn(m, detailField);
        // With 12 in the master field, the rows whose detail field is 12 stay visible. A null
        // master value or a missing detail column hides all rows instead of showing them all.
        return c >= 0 && !kest::ui::isNull(master) && m->index(row, c).data(Qt::EditRole) == master;
    });
}

void TfrmSmartList::CaptionColumns(DataGrid *view, const QString &prefix)
{
    for (int c = 0; c < view->columnCount(); ++c) {
        const kest::ui::ColumnDef def = view->columnDef(c);
        if (def.field.isEmpty() || def.edit.kind == kest::ui::EditorKind::Button)
            continue;
        // The catalogue is found by the column's data field, the way the column was
        // captioned before any translation.
        const ColumnCaption cc = ColumnCaptionFor(view == vList ? SLTable.get() : nullptr, def.field,
                                                  def.field, prefix);
        // Where no text is found, the column keeps its present caption or hint, so this can be run
        // again at each language change.
        view->setColumnCaption(def.field, cc.caption.isEmpty() ? def.caption : cc.caption,
                               cc.hint.isEmpty() ? def.hint : cc.hint);
    }
}

void TfrmSmartList::plsController1LanguageChanged()
{
    // The handler is registered before the constructor has finished, and may also be called during
    // destruction; in both cases there is nothing to translate yet or any more.
    if (!instanciated)
        return;
    RetranslateTexts();
    if (qList->isActive())
        CaptionColumns(vList, FieldNameResourcePrefix);
    if (qList2->isActive())
        CaptionColumns(vList2, FieldNameResourcePrefixDetail);
}

// ---------------------------------------------------------------- search panel

void TfrmSmartList::BuildSearchRows()
{
    if (!SLTable)
        return;
    vgSearch->beginUpdate();
    for (int i = 0; i < SLTable->Count(); ++i) {
        const TSLField *f = SLTable->GetField(i);
        if (f->ishidden)
            continue;
        kest::ui::VerticalGrid::Row row;
        // The row name also becomes part of a parameter name in AddSearchConditions, where a dot
        // would not do: "o.iswc" gives "o_iswc".
        row.name = QString(f->fieldname).replace(QLatin1Char('.'), QLatin1Char('_'));
        row.caption = FieldDisplayName(*f, FieldNameResourcePrefix);
        row.edit.kind = f->fieldtype == TSlFieldType::slftBoolean ? kest::ui::EditorKind::Check
                                                                  : kest::ui::EditorKind::Text;
        // Two fields whose names end up the same after the replacement share one row, that of the
        // first.
        if (!vgSearch->hasRow(row.name))
            vgSearch->addRow(row);
    }
    vgSearch->endUpdate();
}

// Turns the filled rows of the search panel into conditions. It runs inside BuildStatement, after
// the lists have been cleared and the caller's filter has been applied, so these conditions come
// on top of the filter.
void TfrmSmartList::AddSearchConditions()
{
    if (!SLTable)
        return;
    for (const QString &rowName : vgSearch->rowNames()) {
        const QVariant value = vgSearch->value(rowName);
        if (kest::ui::isNull(value))
            continue;
        const TSLField *field = nullptr;
        for (int i = 0; i < SLTable->Count(); ++i) {
            const TSLField *f = SLTable->GetField(i);
            // Finds the field by rebuilding the row name from each catalogue name, because the
            // underscore cannot be turned back into a dot without ambiguity.
            if (QString(f->fieldname).replace(QLatin1Char('.'), QLatin1Char('_')) == rowName) {
                field = f;
                break;
            }
        }
        // ILIKE compares texts, so a condition is made for string fields.
        if (!field || field->fieldtype != TSlFieldType::slftString)
            continue;
        const QString typed = value.toString();
        if (typed.trimmed().isEmpty())
            continue;
        // "Mar" typed in the row titrelong gives the condition "titrelong ILIKE
        // :sl_internal_titrelong" with the value "Mar%", that is, titles starting with Mar in any
        // case. The prefix keeps the name apart from parameters added by the callbacks.
        const QString param = QStringLiteral("sl_internal_") + rowName;
        // The field name is written as in the catalogue and does not go through CBAddField, so a
        // searchable text field must have a name that the WHERE clause can use directly.
        AddWhere(QStringLiteral("%1 ILIKE :%2").arg(field->fieldname, param));
        AddParam(param, typed + QLatin1Char('%'));
    }
}

// Runs the whole set-up again with the stored arguments. The new conditions come from the search
// panel, and SetupList takes care of keeping the filter row and the focused row.
void TfrmSmartList::BSearchClick()
{
    SetupList(idListTemplate, SLTable, maintablealias, FormRegistryPrefix, CBAddField, CBAddFilter,
              CBNavButtons, CBSetupColumn, CBRowButtons, FieldNameResourcePrefix, RowButtons,
              DoDistinct);
}

// Empties the panel only; the list keeps its rows until the next search. Rows that are already
// empty are not written to.
void TfrmSmartList::BResetSearchClick()
{
    for (const QString &rowName : vgSearch->rowNames())
        if (!kest::ui::isNull(vgSearch->value(rowName)))
            vgSearch->setValue(rowName, QVariant());
}

// ---------------------------------------------------------------- navigator

int TfrmSmartList::AddNavButton(const QString &Ahint, int AImageIndex)
{
    // The result is an index among the added buttons. In the click callback the button appears as
    // GridNavigator::FirstCustom plus this index.
    return vList->navigator()->addButton(Ahint, AImageIndex);
}

int TfrmSmartList::AddNavButton(std::function<QString()> Ahint, int AImageIndex)
{
    return vList->navigator()->addButton(std::move(Ahint), AImageIndex);
}

int TfrmSmartList::AddedNavButtonCount() const
{
    return vList->navigator()->addedButtonCount();
}

void TfrmSmartList::SetCBNavButtons(TNavButtonsCallback ACBNavButtons)
{
    CBNavButtons = std::move(ACBNavButtons);
}

// The frame handles its own two buttons and sets ADone; other buttons, standard or added, go to
// the caller's callback, which decides about ADone itself.
void TfrmSmartList::vListNavigatorButtonsButtonClick(int AButtonIndex, bool &ADone)
{
    using B = kest::ui::GridNavigator;
    // A negative index stands for a button that has not been added yet. Without the test, -1 would
    // give FirstCustom - 1 and match a button that is not a custom one.
    if (abiResizeAllColumns >= 0 && AButtonIndex == B::FirstCustom + abiResizeAllColumns) {
        ResizeAllColumns();
        ADone = true;
    } else if (abiSaveCustomization >= 0 && AButtonIndex == B::FirstCustom + abiSaveCustomization) {
        SaveCustomization();
        ADone = true;
    } else if (CBNavButtons) {
        CBNavButtons(this, AButtonIndex, ADone);
    }
}

// Shown when no list is open, the button sends the same Insert command as the navigator, so a
// caller handles creation in one place. Nothing is done afterwards with the "done" answer.
void TfrmSmartList::bCreateClick()
{
    if (!CBNavButtons)
        return;
    bool done = false;
    CBNavButtons(this, kest::ui::GridNavigator::Insert, done);
}

// A double click counts as the navigator's Edit button.
void TfrmSmartList::vListDblClick()
{
    if (!CBNavButtons)
        return;
    bool done = false;
    CBNavButtons(this, kest::ui::GridNavigator::Edit, done);
}

void TfrmSmartList::ResizeAllColumns()
{
    UpdateGuard guard(vList);
    // Automatic width is switched off while the columns are fitted to their contents, and switched
    // on again only if it was on before.
    const bool autoWidth = vList->columnAutoWidth();
    vList->setColumnAutoWidth(false);
    vList->bestFitColumns();
    if (autoWidth)
        vList->setColumnAutoWidth(true);
}

// ---------------------------------------------------------------- layout

QString TfrmSmartList::MainLayoutKey() const
{
    // The layout belongs to the caller's prefix and the template's name: prefix "Software\X" with
    // template "default" gives "Software\X\vlist|default". A renamed template therefore starts
    // without its stored layout.
    return FormRegistryPrefix + QStringLiteral("\\vlist|") + LTName;
}

QString TfrmSmartList::DetailLayoutKey() const
{
    return FormRegistryPrefix + QStringLiteral("\\vlist2|") + LTNamedetail;
}

// Saves each grid under its own key, and only if its query is open: otherwise there are no columns
// of that template to describe.
void TfrmSmartList::SaveCustomization()
{
    if (qList->isActive()) {
        vList->saveLayout(MainLayoutKey());
        kest::registry::RegistryKey key(MainLayoutKey(), true);
        // Written after the layout and under the same key; SetupMainView reads it back under this
        // name.
        key.writeBool(QStringLiteral("ViewFilterBox"), vList->isFilterRowVisible());
        key.flush();
    }
    if (qList2->isActive()) {
        vList2->saveLayout(DetailLayoutKey());
        kest::registry::RegistryKey key(DetailLayoutKey(), true);
        key.writeBool(QStringLiteral("ViewFilterBox"), vList2->isFilterRowVisible());
        key.flush();
    }
}

// ---------------------------------------------------------------- selection

int TfrmSmartList::KeyColumnOrThrow(const char *helper) const
{
    // Separates a mistake in the set-up, a list without a usable key column, which throws with the
    // caller's name, from the normal case that no row is selected, which callers answer with an
    // empty result.
    const int c = vList->columnOf(primarykey);
    if (primarykey.isEmpty() || c < 0)
        throw ESmartListError(QLatin1String(helper) + QStringLiteral(": idx of ") + primarykey
                              + QStringLiteral(" should not be nil"));
    return c;
}

std::optional<int> TfrmSmartList::GetSelectedPrimaryKey() const
{
    KeyColumnOrThrow("GetSelectedPrimaryKey");
    const QVariant v = vList->focusedValue(primarykey);
    // No focused row or a null key gives an empty optional, so 0 remains an ordinary key value.
    if (kest::ui::isNull(v))
        return std::nullopt;
    return v.toInt();
}

// Like GetSelectedPrimaryKey but for any column of the view; a column that is missing throws,
// while a null value gives an empty optional.
std::optional<int> TfrmSmartList::GetSelectedField(const QString &fieldname) const
{
    if (vList->columnOf(fieldname) < 0)
        throw ESmartListError(QStringLiteral("GetSelectedField: idx of ") + fieldname
                              + QStringLiteral(" should not be nil"));
    const QVariant v = vList->focusedValue(fieldname);
    if (kest::ui::isNull(v))
        return std::nullopt;
    return v.toInt();
}

// Returns a negative number when the key is not a column of the view; unlike the selection methods
// it does not throw.
int TfrmSmartList::GetPrimaryKeyindex() const
{
    return vList->columnOf(primarykey);
}

// Keys of the selected rows separated by commas, for example "12,15,20". Null keys are left out,
// and an empty selection gives an empty string, which callers must test before placing it in an
// SQL IN list.
QString TfrmSmartList::GetSelectionAsString() const
{
    KeyColumnOrThrow("GetSelectionAsString");
    QStringList keys;
    for (const QVariant &v : vList->selectedKeys())
        if (!kest::ui::isNull(v))
            keys << QString::number(v.toLongLong());
    return keys.join(QLatin1Char(','));
}

// ---------------------------------------------------------------- styles

bool TfrmSmartList::HasColumn(const QString &column) const
{
    // The column has to exist both in the open query and in the view. The cheap tests come first,
    // and the query is asked for a field only when it is open.
    return !column.isEmpty() && qList->isActive() && qList->fieldIndex(column) >= 0
           && vList->columnOf(column) >= 0;
}

bool TfrmSmartList::IsTrue(int sourceRow, const QString &column) const
{
    const int c = qList->fieldIndex(column);
    // A null, an unknown column or a row that has not been fetched counts as false, so a missing
    // flag never paints a row.
    if (c < 0 || sourceRow < 0 || sourceRow >= qList->fetchedCount() || qList->isNullAt(sourceRow, c))
        return false;
    return qList->valueAt(sourceRow, c).toBool();
}

std::optional<CellStyle> TfrmSmartList::vListStylesGetContentStyle(int sourceRow, const QString &field) const
{
    // Filled in three steps, each replacing the one before: the style of the row, the style of the
    // cell, and the general highlight, which wins over both.
    std::optional<CellStyle> style;
    if (SLTable) {
        // The row: the first field whose disable-line (or, lacking one, highlight-line)
        // column is in the view decides.
        for (int i = 0; i < SLTable->Count(); ++i) {
            const TSLField *tf = SLTable->GetField(i);
            if (!tf->disableline_fieldname.isEmpty()) {
                // A field whose disable-line column is not in the view is passed over entirely,
                // its highlight-line column included, and the next field is tried.
                if (!HasColumn(tf->disableline_fieldname))
                    continue;
                if (IsTrue(sourceRow, tf->disableline_fieldname))
                    style = cxsDisableLine();
                // Leaves the loop even when the flag is false: the first field with a usable
                // column settles the row, so a later field cannot highlight it.
                break;
            }
            if (!tf->highlightline_fieldname.isEmpty() && HasColumn(tf->highlightline_fieldname)) {
                if (IsTrue(sourceRow, tf->highlightline_fieldname))
                    style = cxsHighlight1();
                break;
            }
        }
        // The cell: a field's own column may be greyed, in error or red.
        for (int i = 0; i < SLTable->Count(); ++i) {
            const TSLField *tf = SLTable->GetField(i);
            // Cell styles apply to the field's own column, matched without regard to case.
            if (tf->fieldname.compare(field, Qt::CaseInsensitive) != 0)
                continue;
            if (!HasColumn(tf->greyoutitem_fieldname) && !HasColumn(tf->erroritem_fieldname)
                && !HasColumn(tf->harderroritem_fieldname))
                continue;
            // When several flags are true the order decides: grey before error, error before red
            // background. If none is true, the row style found above stays.
            if (HasColumn(tf->greyoutitem_fieldname) && IsTrue(sourceRow, tf->greyoutitem_fieldname)) {
                style = cxsGreyOut();
                break;
            }
            if (HasColumn(tf->erroritem_fieldname) && IsTrue(sourceRow, tf->erroritem_fieldname)) {
                style = cxsError();
                break;
            }
            if (HasColumn(tf->harderroritem_fieldname) && IsTrue(sourceRow, tf->harderroritem_fieldname)) {
                style = cxsRedBackground();
                break;
            }
        }
    }
    const QString highlight = QStringLiteral("List_Highlight1");
    if (HasColumn(highlight) && IsTrue(sourceRow, highlight))
        style = cxsHighlight1();
    return style;
}

// ---------------------------------------------------------------- pop-up menus

void TfrmSmartList::vListMouseDown(DataGrid *view, HitKind kind, const QString &field, int gridRow, bool showMenu)
{
    // The menu entries know nothing about where the click was made, so the grid, zone, field and
    // row are remembered here for the handlers that run later. They are stored even when no menu
    // is to be shown.
    LastGridView = view;
    LastHitTest = kind;
    LastHitField = field;
    LastHitRow = gridRow;
    if (!showMenu)
        return;
    if (kind == HitKind::Header) {
        pmSL->popup(QCursor::pos());
    } else if (kind == HitKind::Footer || kind == HitKind::GroupFooter) {
        pmAggregates->popup(QCursor::pos());
    }
}

void TfrmSmartList::pmSLPopup()
{
    // Before any click has been recorded, the main grid is meant; the other menu handlers use the
    // same fallback.
    DataGrid *g = LastGridView ? LastGridView : vList;
    bThisColumn->setText(g->columnDef(LastHitField).caption);
    bShowMainFooter->setChecked(g->isFooterVisible());
    bShowGroupFooters->setChecked(g->groupFooterMode() == kest::ui::GroupFooterMode::Always);
    bShowGroupByBox->setChecked(g->isGroupByBoxVisible());
    BShowFilterBox->setChecked(g->isFilterRowVisible());
}

void TfrmSmartList::pmAggregatesPopup()
{
    DataGrid *g = LastGridView ? LastGridView : vList;
    // The field type has to come from the query behind the clicked grid, as both grids may have a
    // field of the same name with another type.
    PgQuery *q = g == vList2 ? qList2 : qList;
    const int fi = q->fieldIndex(LastHitField);
    // Sums are offered for numeric fields; a column that is not in the query, such as the row
    // buttons, has no index and disables the entry as well.
    bAggSum->setEnabled(fi >= 0 && isNumeric(q->fields()[size_t(fi)].type));
    bAggCount->setChecked(false);
    bAggSum->setChecked(false);
    bAggRemove->setChecked(false);
    if (LastHitTest == HitKind::GroupFooter) {
        const QList<kest::ui::SummaryItem> items = g->groupSummaries();
        // For group footers the tick reflects the first summary of the grid, whichever column was
        // clicked.
        if (items.isEmpty()) {
            bAggRemove->setChecked(true);
        } else {
            bAggSum->setChecked(items.first().kind == kest::ui::SummaryKind::Sum);
            bAggCount->setChecked(items.first().kind == kest::ui::SummaryKind::Count);
        }
    } else if (LastHitTest == HitKind::Footer) {
        std::optional<kest::ui::SummaryKind> kind;
        for (const auto &s : g->footerSummaries())
            if (s.field.compare(LastHitField, Qt::CaseInsensitive) == 0) {
                kind = s.kind;
                break;
            }
        // Without a summary on this column the "remove" entry is ticked. An empty optional differs
        // from every kind, so the other two are then unticked.
        bAggRemove->setChecked(!kind);
        bAggSum->setChecked(kind == kest::ui::SummaryKind::Sum);
        bAggCount->setChecked(kind == kest::ui::SummaryKind::Count);
    }
}

// Commands are 0 for count, 1 for sum and 2 for removal. In group footers a count replaces the
// summaries of the clicked column, while a sum or a removal first clears those of the whole grid.
void TfrmSmartList::Aggregate(int command)
{
    DataGrid *g = LastGridView ? LastGridView : vList;
    const QString &f = LastHitField;
    const QString sumFormat = QStringLiteral("# ### ##0.00");
    if (LastHitTest == HitKind::GroupFooter) {
        if (command == 0) {
            g->removeGroupSummaries(f);
            g->addGroupSummary(kest::ui::SummaryItem::count(f, QStringLiteral("0")));
        } else if (command == 1) {
            g->setGroupSummaries({});
            g->addGroupSummary(kest::ui::SummaryItem::sum(f, sumFormat));
        } else {
            g->setGroupSummaries({});
        }
    } else if (LastHitTest == HitKind::Footer) {
        // Removing first keeps at most one total per column in the footer; command 2 then adds
        // nothing and so amounts to the removal.
        g->removeFooterSummaries(f);
        if (command == 0)
            g->addFooterSummary(kest::ui::SummaryItem::count(f, QStringLiteral("0")));
        else if (command == 1)
            g->addFooterSummary(kest::ui::SummaryItem::sum(f, sumFormat));
    }
}

void TfrmSmartList::bAggCountClick() { Aggregate(0); }
void TfrmSmartList::bAggSumClick() { Aggregate(1); }
void TfrmSmartList::bAggRemoveClick() { Aggregate(2); }

void TfrmSmartList::bCustomizeColumnsClick()
{
    (LastGridView ? LastGridView : vList)->showColumnCustomization();
}

// Hides the column in the grid; the statement still fetches it, and the change outlives the window
// only if the layout is saved.
void TfrmSmartList::bRemoveColumnClick()
{
    (LastGridView ? LastGridView : vList)->setColumnVisible(LastHitField, false);
}

void TfrmSmartList::bShowMainFooterClick()
{
    DataGrid *g = LastGridView ? LastGridView : vList;
    g->setFooterVisible(!g->isFooterVisible());
}

void TfrmSmartList::bShowGroupFootersClick()
{
    DataGrid *g = LastGridView ? LastGridView : vList;
    // Any mode other than Always counts as off, so the first click shows the footers.
    g->setGroupFooterMode(g->groupFooterMode() == kest::ui::GroupFooterMode::Always
                              ? kest::ui::GroupFooterMode::Hidden
                              : kest::ui::GroupFooterMode::Always);
}

void TfrmSmartList::bShowGroupByBoxClick()
{
    DataGrid *g = LastGridView ? LastGridView : vList;
    g->setGroupByBoxVisible(!g->isGroupByBoxVisible());
}

void TfrmSmartList::BShowFilterBoxClick()
{
    DataGrid *g = LastGridView ? LastGridView : vList;
    g->setFilterRowVisible(!g->isFilterRowVisible());
}

// ---------------------------------------------------------------- exports

namespace {

// An empty name means that the user cancelled, and both export handlers then stop without a
// message.
QString askExportFile(QWidget *parent)
{
    return Dialogs::saveFile(LangText(QStringLiteral("@frameSmartList.Title_ExportList"),
                                      QStringLiteral("Exporter la liste au format Excel")),
                             {}, QStringLiteral("Excel (*.xlsx)"), parent);
}

QString withXlsxExtension(const QString &fileName)
{
    // Added only when the name has no extension: "list" becomes "list.xlsx" and "list.xls" stays.
    // Whatever follows the last dot counts, so "works 1.2" is taken to have the extension "2" and
    // stays too.
    return QFileInfo(fileName).suffix().isEmpty() ? fileName + QStringLiteral(".xlsx") : fileName;
}

} // namespace

void TfrmSmartList::bExportListToXLSClick()
{
    const QString file = askExportFile(this);
    if (file.isEmpty())
        return;
    ExportListToXLS(withXlsxExtension(file));
}

void TfrmSmartList::BExportExcelNewClick()
{
    const QString file = askExportFile(this);
    if (file.isEmpty())
        return;
    ExportExcelNew(withXlsxExtension(file));
}

// Writes the data rather than the look of the grid: visible columns in their order on screen and
// the rows that pass the filter. The writer has to be told all columns before the header, then
// gets line after line, and saves the file at the end.
void TfrmSmartList::ExportExcelNew(const QString &fileName)
{
    kest::TZelExporter writer;
    writer.FWantExcel = true;
    writer.FFileName = fileName;
    // Columns are keyed by their position: two columns may share a caption.
    struct Out {
        int sourceColumn;
        QString token;
        QChar type;
    };
    QList<Out> outs;
    for (const QString &field : vList->visualOrder()) {
        if (!vList->isColumnVisible(field))
            continue;
        // A visible column without a field in the query, such as the row buttons, has no data to
        // export.
        const int fi = qList->fieldIndex(field);
        if (fi < 0)
            continue;
        QChar type;
        switch (qList->fields()[size_t(fi)].type) {
        case FieldType::Integer:
        case FieldType::BigInt: type = u'I'; break;
        case FieldType::Numeric:
        case FieldType::Float: type = u'F'; break;
        case FieldType::Boolean: type = u'B'; break;
        case FieldType::Date:
        case FieldType::DateTime:
        case FieldType::DateTimeTz: type = u'D'; break;
        default: type = u'S'; break;
        }
        // Counts the columns kept so far, so the numbering has no gaps: if the first visible
        // column is skipped, the next one still becomes c0.
        const QString token = QStringLiteral("c") + QString::number(outs.size());
        writer.AddField(type, token, vList->columnDef(field).caption);
        outs.append({fi, token, type});
    }
    // With no column left, no file is written.
    if (outs.isEmpty())
        return;
    writer.WriteHeader();
    for (int row : vList->filteredSourceRows()) {
        writer.NewLine();
        for (const Out &o : std::as_const(outs)) {
            // A null leaves its cell unset in the new line, which keeps it apart from 0, false or
            // an empty text.
            if (qList->isNullAt(row, o.sourceColumn))
                continue;
            QVariant v = qList->valueAt(row, o.sourceColumn);
            // S also covers field types without a letter of their own; taking the query's text for
            // them avoids handing the writer a value of a kind it was not told about.
            if (o.type == u'S')
                v = qList->textAt(row, o.sourceColumn);
            writer.SetValue(o.token, v);
        }
    }
    writer.SaveFile();
}

void TfrmSmartList::ExportListToXLS(const QString &fileName)
{
    kest::ui::GridWorkbookOptions options;
    // A list that has never been set up has no template name yet, so the sheet gets a fixed one.
    options.sheetName = LTName.isEmpty() ? QStringLiteral("Liste") : LTName;
    options.expandGroups = true;
    options.maxColumnWidth = 60;
    // Success is an empty string; any other result is the message for the user.
    const QString error = kest::ui::writeGridWorkbook(*vList, fileName, options);
    if (!error.isEmpty())
        Dialogs::message(error, Dialogs::Icon::Error);
}

// ---------------------------------------------------------------- templates of the list windows

int ListTemplateId(kest::db::PgQuery &query, const QString &name, const QString &mainTable, ListTemplateKey by)
{
    // mainTable holds the virtual table's name in this mode and the real table's name in the
    // other, so the caller must pass the name that fits the key.
    if (by == ListTemplateKey::VirtualTable) {
        query.setSql(QStringLiteral("SELECT idlisttemplate FROM listtemplates WHERE name=:templatename "
                                    "AND virtualtablename=:virtualtablename "));
        query.bind(QStringLiteral("virtualtablename"), mainTable);
    } else {
        query.setSql(QStringLiteral(
            "SELECT idlisttemplate FROM listtemplates WHERE name=:templatename AND maintable=:maintable "));
        query.bind(QStringLiteral("maintable"), mainTable);
    }
    query.bind(QStringLiteral("templatename"), name);
    query.open();
    // 0 stands for "not found", which lets ResolveListTemplate test the id directly. If several
    // templates match, the first row returned is taken.
    const int id = query.recordCount() > 0 ? query.field(0).asInteger() : 0;
    query.close();
    return id;
}

ResolvedListTemplate ResolveListTemplate(kest::db::PgQuery &query, const QString &name, const QString &mainTable,
                                         const QString &virtualTable, const QStringList &defaultFields,
                                         ListTemplateKey by)
{
    const bool byVirtual = by == ListTemplateKey::VirtualTable;
    const QString &key = byVirtual ? virtualTable : mainTable;
    // The template asked for by name comes first. The flag returned with it is false; it is true
    // on the paths below, where a default template stands in for the name.
    if (const int id = ListTemplateId(query, name, key, by))
        return {id, false, name};
    // For virtual tables the default is recognised by its flag, whatever its name, and that name
    // is returned so that the menu can tick the right entry.
    if (byVirtual) {
        query.setSql(QStringLiteral("SELECT idlisttemplate, name FROM listtemplates "
                                    "WHERE virtualtablename=:virtualtablename AND isdefault "));
        query.bind(QStringLiteral("virtualtablename"), virtualTable);
        query.open();
        ResolvedListTemplate found;
        if (query.recordCount() > 0)
            found = {query.field(0).asInteger(), true, query.field(1).asString()};
        query.close();
        if (found.id)
            return found;
        // A "default" made before templates were flagged is used rather than doubled.
        if (const int id = ListTemplateId(query, QStringLiteral("default"), virtualTable, by))
            return {id, true, QStringLiteral("default")};
    } else if (const int id = ListTemplateId(query, QStringLiteral("default"), mainTable)) {
        return {id, true, QStringLiteral("default")};
    }
    // The template and its fields are committed together, because BuildStatement refuses a
    // template that has no fields.
    kest::db::DbTransaction tx(*query.connection());
    // The statement returns the new id as a row, which is why it is opened like a query instead of
    // being executed.
    query.setSql(QStringLiteral("INSERT INTO listtemplates (name,maintable,virtualtablename,isdefault) "
                                "VALUES ('default',:maintable,:virtualtable,TRUE) RETURNING idlisttemplate"));
    query.bind(QStringLiteral("maintable"), mainTable);
    query.bind(QStringLiteral("virtualtable"), virtualTable);
    query.open();
    const int id = query.field(0).asInteger();
    query.close();
    // The position in the array is kept and used for sorting, so the fields are inserted in the
    // order of defaultFields; BuildStatement later reads them in the order of idltfield.
    query.setSql(QStringLiteral("INSERT INTO ltfields (idlisttemplate,fieldname) "
                                "SELECT :id, f FROM unnest(:fields::text[]) WITH ORDINALITY AS t(f, n) ORDER BY n"));
    query.bind(QStringLiteral("id"), id);
    QStringList quoted;
    // Builds a PostgreSQL array literal: idoeu and titrelong become {"idoeu","titrelong"}, with a
    // quote inside a name preceded by a backslash. An empty list gives {} and inserts no field.
    for (const QString &f : defaultFields)
        quoted << QLatin1Char('"') + QString(f).replace(QLatin1Char('"'), QStringLiteral("\\\"")) + QLatin1Char('"');
    query.bind(QStringLiteral("fields"), QLatin1Char('{') + quoted.join(QLatin1Char(',')) + QLatin1Char('}'));
    query.execSql();
    tx.commit();
    return {id, true, QStringLiteral("default")};
}

void FillListTemplatesMenu(QMenu *menu, kest::db::PgQuery &query, const QString &mainTable,
                           const QString &current, QAction *editAction, ListTemplateKey by,
                           const QString &blankName)
{
    // QMenu::clear deletes actions that the menu itself owns and no other widget shows. editAction
    // is added again below, so it has to belong to another object.
    menu->clear();
    try {
        if (by == ListTemplateKey::VirtualTable) {
            query.setSql(QStringLiteral(
                "SELECT idlisttemplate,name FROM listtemplates WHERE virtualtablename=:virtualtablename "));
            query.bind(QStringLiteral("virtualtablename"), mainTable);
        } else {
            query.setSql(QStringLiteral("SELECT idlisttemplate,name FROM listtemplates WHERE maintable=:maintable "));
            query.bind(QStringLiteral("maintable"), mainTable);
        }
        query.open();
        for (query.first(); !query.eof(); query.next()) {
            QString name = query.field(QStringLiteral("name")).asString();
            // A blank entry could hardly be seen or clicked, so it gets the caller's replacement
            // name; to have it ticked, current must be that replacement too.
            if (name.trimmed().isEmpty())
                name = blankName;
            QAction *item = menu->addAction(name);
            // The handler of the menu finds the template by this id and does not depend on the
            // displayed name.
            item->setData(query.field(QStringLiteral("idlisttemplate")).asInteger());
            item->setCheckable(true);
            item->setChecked(item->text() == current);
        }
        query.close();
    } catch (const std::exception &e) {
        // Closes the shared query on this path as well, before the error box opens and waits for
        // the user.
        query.close();
        // The box belongs to the window, not to the menus it was reached through.
        QWidget *owner = menu->parentWidget();
        // Climbs from one parent menu to the next until it meets a widget that is not a menu, or
        // null if there is none.
        while (qobject_cast<QMenu *>(owner))
            owner = owner->parentWidget();
        kest::core::ShowErrorBox(e, owner);
    }
    // Outside the try block, so the entry for editing templates is offered even when the templates
    // could not be read.
    menu->addSeparator();
    menu->addAction(editAction);
}

// Builds the search controls for windows that keep their own search instead of the panel in
// TfrmSmartList. The group has no parent, so the caller must place it in a window; the other
// controls then belong to it through the layout.
TListSearchGroup BuildListSearchGroup(const QString &groupName, const std::function<void()> &search,
                                      const std::function<void()> &advanced, const std::function<void()> &simple)
{
    TListSearchGroup g;
    g.group = new QWidget;
    g.group->setObjectName(groupName);
    g.vgSearch = new kest::ui::VerticalGrid;
    g.vgSearch->setObjectName(QStringLiteral("vgSearch"));
    g.vgSearch->setRowHeaderWidth(170);
    g.bSearch = new QPushButton;
    g.bSearch->setObjectName(QStringLiteral("bSearch"));
    g.bSearch->setDefault(true);
    g.bSearch->setIcon(kest::ui::sharedImage(6));
    // The group is the context of these connections, so they end with it and the callbacks are not
    // called afterwards. Whatever the callbacks refer to must live at least as long as the group.
    QObject::connect(g.bSearch, &QPushButton::clicked, g.group, search);
    g.lAdvancedSearch = new QLabel;
    g.lAdvancedSearch->setObjectName(QStringLiteral("lAdvancedSearch"));
    g.LSimpleSearch = new QLabel;
    g.LSimpleSearch->setObjectName(QStringLiteral("LSimpleSearch"));
    // Both labels are created without text. linkActivated is emitted for a link inside the text,
    // so the caller has to set a text that contains one.
    for (QLabel *link : {g.lAdvancedSearch, g.LSimpleSearch})
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    QObject::connect(g.lAdvancedSearch, &QLabel::linkActivated, g.group, advanced);
    QObject::connect(g.LSimpleSearch, &QLabel::linkActivated, g.group, simple);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(g.bSearch);
    buttons->addWidget(g.lAdvancedSearch);
    buttons->addWidget(g.LSimpleSearch);
    buttons->addStretch(1);
    // Setting the layout on the group makes it the parent of the controls added, including those
    // in the nested row of buttons.
    auto *layout = new QVBoxLayout(g.group);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(g.vgSearch);
    layout->addLayout(buttons);
    // Return and the keypad's Enter are two different keys in Qt, so each needs a shortcut; both
    // are limited to the focus being inside the group.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *sc = new QShortcut(QKeySequence(key), g.group);
        sc->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(sc, &QShortcut::activated, g.group, search);
    }
    return g;
}

} // namespace kest::listviews
