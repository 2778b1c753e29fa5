/*
 * Edits one row of the ad table together with the rows that hang on it: codes, directory links,
 * balances, payments, credits, default rates, heirs and group members. The constructor makes the
 * queries, binders and pages, and FormCreate then opens the main row. The other queries are read
 * through ensureOpen when PCTabChanging shows their tab, bound to the id that IdAd gives. Editors
 * write to the current row at once through RowBinder, while the database is reached when a query
 * is posted: by the save buttons, a tab change on a new holder, or the questions of
 * FormCloseQuery. The actortype value decides which tabs and groups ApplyTypeLayout shows.
 */
#include "records/FicheAD.h"

#include "core/DM_QuickQueries.h"
#include "core/DataModule.h"
#include "core/Utils.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/ui/CellEditors.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WindowPlace.h"
#include "platform/ui/DisplayFormat.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/ModelFields.h"
#include "platform/ui/VerticalGrid.h"
#include "platform/ui/WaitCursor.h"
#include "listviews/ListTemplatesEditor.h"
#include "listviews/dbActInCop.h"
#include "listviews/dbActInCtr.h"
#include "listviews/dbActInRoy.h"
#include "listviews/frameSmartList.h"
#include "records/Agreement.h"
#include "records/ChangeActorType.h"
#include "records/FicheAnnuaire.h"
#include "records/FicheOeuvre.h"
#include "records/RecordGrids_p.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace kest::records {

using kest::db::DatasetState;
using kest::db::PgQuery;
using kest::ui::Dialogs;
using kest::ui::EditorKind;
using kest::ui::GridNavigator;

namespace {

// Serves as the window's object name, as the last part of the registry key for its place and as
// the component of its own caption. Changing it makes the window look for its stored place under
// another key. ft repeats the same text as a literal, so the two have to change together.
const QString kFormName = QStringLiteral("FSaisieAD");
// Shared by the amount columns of balances and payments and by the footers of payments and
// credits. The credits column itself has its own format with a euro sign, set in ensureOpen.
const QString kAmountFormat = QStringLiteral("# ### ##0.00");
// A code type with rules of its own: the third party panel of the statements tab shows for it
// alone, and SetMainCodeClick declines to set a main code for it. Both tests compare the exact
// lower-case text.
const QString kInternalCodeType = QStringLiteral("internal");

// Builds the key by putting "@FicheAD." before the name, so "Str_Type2" is asked for as
// "@FicheAD.Str_Type2". The key is plain Latin-1, but the French text holds accents and has to be
// read as UTF-8, or they would show as two wrong characters.
QString adText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@FicheAD.") + QLatin1String(name), QString::fromUtf8(french));
}

// The counterpart of adText for texts tied to a component of the form: the component and its
// property make the key, as in ft("lnom", "Caption", "Nom"). The names given here are part of the
// translation key, so renaming a widget in the build methods also means renaming its key.
QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("FSaisieAD"), component, property, QString::fromUtf8(french));
}

// Used by both restorePlace and storePlace, which must agree on the key for a stored place to be
// found again.
QString placeKey()
{
    return kest::core::RegistryPrefix + QLatin1Char('\\') + kFormName;
}

// A null pointer, a closed query and an open query without rows all count as no row. Most handlers
// test this before they read a field, since they can be reached before a tab's query has been
// opened.
bool hasRow(const PgQuery *q)
{
    return q && q->isActive() && q->recordCount() > 0;
}

// The captions of the controls, keyed by their component name (tabs start with "ts").
struct Caption {
    // Must equal the object name given in the build methods, because retranslate finds the widget
    // by this name. Labels are named "l" plus the field, so the field lastname has the entry
    // "llastname"; check boxes bear the plain field name.
    const char *component;
    const char *caption;
};
// An entry whose widget is not found is passed over without a message, so a mistyped name shows up
// as a label that stays empty. Names that begin with "ts" are taken for tabs; giving such a name
// to another kind of widget would leave it without its text.
const Caption kCaptions[] = {
    {"tsGeneralites", "Généralités"},
    {"tsDecomptes", "Décomptes"},
    {"tsCodes", "Codes"},
    {"tsGestionCommerciale", "Gestion commerciale"},
    {"tsRoyalties", "Royalties"},
    {"tsOeuvres", "Oeuvres"},
    {"tsSoldes", "Soldes"},
    {"tsPaiements", "Paiements"},
    {"tsCredits", "Crédits"},
    {"tsSuccession", "Succession"},
    {"tsRegroupement", "Regroupement"},
    {"lnom", "Nom"},
    {"lcodecle", "Code clé"},
    {"BOk", "Enregistrer la fiche"},
    {"BCancel", "Annuler les modifications"},
    {"lidclient", "Lié au client"},
    {"ltypeacteur", "Type d'acteur"},
    {"BChangeType", "Changer le type"},
    {"grpFichesAnnuaire", "Fiches annuaire"},
    {"grpPartageSpecial", "Partage spécial"},
    {"grpIdentite", "Identité"},
    {"llastname", "Nom"},
    {"lfirstname", "Prénom"},
    {"lpseudo", "Pseudo"},
    {"lexternalname", "Nom externe"},
    {"grpGestionEditoriale", "Gestion éditoriale"},
    {"lsocietede", "Société DE"},
    {"lsocietedr", "Société DR"},
    {"lcodeipi", "Code IPI (CAE)"},
    {"isunknown", "Inconnu"},
    {"gereparkest", "Géré par le Kest"},
    {"controlled", "Administré (controlled)"},
    {"ismajor", "Est une major"},
    {"lcodeinterne", "Code interne"},
    {"lnotes", "Notes"},
    {"grpCalculs", "Calculs"},
    {"lNoticeCotisations", "ATTENTION, les cotisations n'apparaissent pas sur le décompte si le montant net est négatif "
                           "ou inférieur au seuil de règlement"},
    {"stmt_showfrenchvat", "Calculer la TVA française"},
    {"stmt_dispenseretenuetva", "Dispense de retenue de TVA"},
    {"stmt_dispenseprecompteagessa", "Dispense de précompte AGESSA"},
    {"lretenuesource", "Retenue à la source"},
    {"lretenuesourcedep", "Retenue à la source DEP"},
    {"lretenuesourcedrm", "Retenue à la source DRM"},
    {"grpApparence", "Apparence du décompte"},
    {"calculatestatements", "Calculer des décomptes"},
    {"decvoirdetail", "Voir les détails"},
    {"decvoirresume", "Voir résumé par type de droits"},
    {"decvoirtotrub", "Voir le regroupement de provenances"},
    {"decvoirtottype", "Voir le regroupement par type de droits"},
    {"stmt_compactmode", "Mode compact"},
    {"ispayable", "Peut recevoir des paiements"},
    {"lperiodicitedecomptes", "Périodicité (en jours)"},
    {"hidepctreceived", "Masquer le % reçu"},
    {"hidesummaryforgroups", "Cacher la synthèse par catalogue (groupes)"},
    {"showcollectedinsummaries", "Montrer le collecté dans les synthèses"},
    {"hidestatementdetail", "Masquer le détail du décompte"},
    {"stmt_alwaysshowmastertotals", "Toujours afficher le total des droits Master"},
    {"stmt_noautomessages", "Ne pas afficher les messages automatiques"},
    {"lstmt_codetype", "Code à inclure aux décomptes CSV/Excel"},
    {"lstmt_internalcode_idthirdparty", "pour le tiers"},
    {"lforcedecomptesoc", "Toujours forcer un décompte sur la société :"},
    {"lstmt_idsociete_forced", "Forcer tous les décomptes sur la société"},
    {"lidadapayer", "AD à payer :"},
    {"llibelledecompte", "Libellé"},
    {"lmessagedecompte", "Message"},
    {"bm_isinvoiceable", "Peut être facturé"},
    {"lbm_codecomptable", "Numéro comptable"},
    {"BAssignCodeComptable", "Assigner un code comptable"},
    {"lbm_vatrate", "Taux de TVA (si non standard)"},
    {"grpDefaultRates", "Taux de royalties par défaut pour cet ayant droit"},
    {"grpDroitsLocaux", "Droits locaux"},
    {"grpDroitsEtrangers", "Droits étrangers"},
    {"grpAutres", "Autres"},
    {"BCopyright", "Copyright"},
    {"BRoyalties", "Royalties"},
    {"BContrats", "Contrats"},
    {"grpWorksCounts", "Nombre d'œuvres dans lesquelles l'acteur est présent..."},
    {"lCntCop", "Copyright : "},
    {"lCntRoy", "Royalties : "},
    {"lCntCtr", "Contrats : "},
    {"decede", "L'acteur est décédé"},
    {"group_canbeusedforagreements", "Le groupe peut être utilisé dans les contrats/agreements"},
    {"BRemoveFromGroup", "Retirer cet ayant droit du groupe"},
    {"BAddToGroup", "Ajouter cet ayant droit au groupe"},
};

// The default rates: field, caption, group.
struct Rate {
    // Names the column of royaltiesad and, with a letter before it, both widgets of the rate: for
    // qpdep the editor is "Eqpdep" and the label "lqpdep".
    const char *field;
    const char *caption;
    // Must be one of the three group names made in buildRoyalties. The row is added through a hash
    // lookup there, and an unknown name would give a null layout on which addRow is then called.
    const char *group;
};
// The order here is the order of the rows inside each group. Captions may repeat, as DEP does for
// local and foreign rights, because the texts are looked up by field and not by caption.
const Rate kRates[] = {
    {"qpdep", "DEP", "grpDroitsLocaux"},           {"qpdrm", "DRM", "grpDroitsLocaux"},
    {"qpphono", "Phono", "grpDroitsLocaux"},       {"qpdivers", "Divers", "grpDroitsLocaux"},
    {"qpetranger", "Étranger", "grpDroitsLocaux"}, {"qppartitions", "Partitions", "grpDroitsLocaux"},
    {"qprecueils", "Recueils", "grpDroitsLocaux"}, {"qplicences", "Licences", "grpDroitsLocaux"},
    {"qpetdep", "DEP", "grpDroitsEtrangers"},      {"qpetdrm", "DRM", "grpDroitsEtrangers"},
    {"qpetphono", "Phono", "grpDroitsEtrangers"},  {"qpetdivers", "Divers", "grpDroitsEtrangers"},
    {"qpetpartitions", "Partitions", "grpDroitsEtrangers"},
    {"qpetrecueils", "Recueils", "grpDroitsEtrangers"},
    {"qpetlicences", "Licences", "grpDroitsEtrangers"},
    {"qpautre1", "Autre 1", "grpAutres"},          {"qpautre2", "Autre 2", "grpAutres"},
    {"qpautre3", "Autre 3", "grpAutres"},          {"qpautre4", "Autre 4", "grpAutres"},
    {"qpautre5", "Autre 5", "grpAutres"},
};

// Column captions of the grids: grid, field, caption.
struct GridColumn {
    // The object name of the grid, by which retranslate finds it.
    const char *grid;
    const char *field;
    const char *caption;
};
// A caption is applied when the grid already has the column. The grids get their columns in
// ensureOpen, which is why that method ends with retranslate; before the tab's first showing these
// entries have no effect.
const GridColumn kColumns[] = {
    {"gLiensAnnuaire", "idannuaire", "Fiches liées"},
    {"gLiensAnnuaire", "ismain", "Principal"},
    {"gCodes", "codetype", "Type de code"},
    {"gCodes", "ismain", "Principal"},
    {"gCodes", "code", "Code"},
    {"gCodes", "idthirdparty", "Tiers"},
    {"gCodes", "idimport", "N° import"},
    {"gSoldes", "idsociete", "Société"},
    {"gSoldes", "date_closingperiod", "Date arrêté"},
    {"gSoldes", "currency", "Devise"},
    {"gSoldes", "newbalance", "Solde brut"},
    {"gSoldes", "postponed_gross_master", "Solde brut Master"},
    {"gSoldes", "laststatementnet", "Solde net"},
    {"gPayments", "idsociete", "Société"},
    {"gPayments", "dateinperiod", "Date (période)"},
    {"gPayments", "paymentdate", "Date (réelle)"},
    {"gPayments", "description", "Libellé (facultatif)"},
    {"gPayments", "currency", "Devise"},
    {"gPayments", "amount", "Montant"},
    {"gCredits", "idsociete", "Société"},
    {"gCredits", "datecredit", "Date"},
    {"gCredits", "idcredextype", "Type"},
    {"gCredits", "libelle", "Libellé"},
    {"gCredits", "montant", "Montant"},
    {"gCredits", "currency", "Devise"},
    {"gCredits", "isnet", "Net"},
    {"gHeirs", "idadalive", "Héritiers"},
    {"gHeirs", "share", "Part (%)"},
    {"gHeirs", "is_heir", "Héritier ?"},
    {"gInGroup", "idad", "idAd"},
    {"gInGroup", "codecle", "Code"},
    {"gInGroup", "nom", "Nom"},
    {"gOutGroup", "idad", "N°"},
    {"gOutGroup", "codecle", "Code"},
    {"gOutGroup", "nom", "Nom"},
};

// The three lists of the works tab.
struct WorksListDef {
    // The name the list's template is stored under. ShowWorksList and EditWorksListTemplate both
    // search by it, so a template made by the one is found by the other.
    const char *virtualTable;
    const char *alias;
    const char *registrySuffix;
    const char *resourcePrefix;
    const char *templateName; ///< as the missing template is named
    const char *mainTable;
    QString (*niceName)(); ///< the list's name in the template editor's title
    const char *editorPrefix;
    kest::listviews::TSLTableCreatorCallback build;
    /// The columns of the "default" template made for a database that has none.
    const char *defaultFields;
};
// Indexed directly by the list number, so the entries must stay in the order of wlCopyright,
// wlRoyalties and wlContrats. The last two read the same table, royaltiesad, under the same alias;
// what parts them is the condition "ra.idoeu IS NULL" that ShowWorksList adds for the contracts.
const WorksListDef kWorksLists[3] = {
    {"actincop", "aiw", "Cop", "dbActInCop", "ActInCop.default", "copyrightad",
     [] { return adText("Str_ActInCopListName", "Acteurs dans le copyright"); }, "dbactors", &kest::listviews::BuildActInCopTable,
     "idoeu,titrelong,role,iscontrolled,qpdepsacem,qpdrmsacem,qpphonosacem"},
    {"actinroy", "ra", "Roy", "dbActInRoy", "ActInRoy.default", "royaltiesad",
     [] { return adText("Str_ActInRoyListName", "Acteurs dans les royalties"); }, "dbactinroy", &kest::listviews::BuildActInRoyTable, "idoeu,titrelong,code,amountgenerated"},
    {"actinctr", "ra", "Ctr", "dbActInCtr", "ActInCtr.default", "royaltiesad",
     [] { return adText("Str_ActInCtrListName", "Acteurs dans les contrats"); }, "dbactinctr", &kest::listviews::BuildActInCtrTable, "idagreement,nomcontratgeneral"},
};

// The share columns of the copyright list, shown as percentages.
const char *const kCopShareFields[] = {"mechowned", "mechcoll", "perfowned", "perfcoll", "syncowned",
                                       "synccoll", "qpdepsacem", "qpdrmsacem", "qpphonosacem"};

// The rows of the balance's vertical grid: field, caption, format.
struct SoldeRow {
    // Used both as the row's name and as its field. buildSoldes compares this name to choose the
    // editor, so a new date or memo row also needs its name added to the tests there, otherwise it
    // gets the default editor.
    const char *field;
    const char *caption;
    // Null means that no display format is set and the value shows in the grid's default way.
    const char *format;
};
const SoldeRow kSoldeRows[] = {
    {"oldbalance", "Précédent solde (brut)", "# ### ##0.00"},
    {"date_calculation", "Date de calcul", nullptr},
    {"statementsubtitle", "Sous-titre", nullptr},
    {"date_closingperiod", "Date arrêté de comptes", nullptr},
    {"date_onstatement", "Date sur le décompte", nullptr},
    {"date_min", "Période : date min", nullptr},
    {"date_max", "Période : date max", nullptr},
    {"currency", "Devise", nullptr},
    {"amountrights", "Montant des droits", "# ### ##0.00"},
    {"amountcreditsex", "Montant des crédits exceptionnels", "# ### ##0.00"},
    {"newbalance", "Solde brut", "# ### ##0.00"},
    {"postponed_gross_master", "Solde brut (droit Master)", nullptr},
    {"soldenet", "Nouveau solde (net)", "# ### ##0.00"},
    {"laststatementnet", "Net à payer", nullptr},
    {"emailsent", "Email envoyé le", nullptr},
    {"notes", "Notes", nullptr},
    {"statementnumber", "Numéro de décompte", nullptr},
    {"grossamountearnedexternally", "Montant brut gagné ailleurs", nullptr},
};

// The new widget has no parent yet: the caller must put it in a layout, which then takes it over.
// The editor gets the stretch, so the label keeps its natural width when the window grows.
QWidget *labelled(QLabel *label, QWidget *editor)
{
    auto *w = new QWidget;
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(label);
    l->addWidget(editor, 1);
    return w;
}

// The label starts empty; its text comes later, when retranslate finds it by this name. A label
// made without a name could not be captioned from the tables above.
QLabel *namedLabel(const QString &name)
{
    auto *l = new QLabel;
    l->setObjectName(name);
    return l;
}

// Makes a new model at each call. The owner must be the window: the destructor deletes the
// window's direct child models before it deletes the queries, and a model owned by something else
// would escape that order.
kest::db::DatasetModel *readOnlyModel(PgQuery *q, QObject *owner)
{
    auto *m = new kest::db::DatasetModel(q, owner);
    m->setEditable(false);
    return m;
}

/// A number typed in French or with a point; empty gives NULL, nullopt a text that
/// is no number.
std::optional<QVariant> parseNumber(QString text, bool integer)
{
    // Example: "1 234,50 %" loses its spaces and percent sign, becomes "1234.50" and gives 1234.5.
    // The percent sign is dropped without scaling, so "5,5 %" gives 5.5. A text with both
    // separators, such as "1.234,5", turns into "1.234.5" and is refused.
    text.remove(QLatin1Char(' '));
    // French number formats may group thousands with a no-break space, which the removal of plain
    // spaces above does not catch.
    text.remove(QChar(0x00A0));
    text.remove(QLatin1Char('%'));
    // An empty QVariant inside the optional is a valid answer that clears the field. It must stay
    // distinct from nullopt, on which callers put the stored value back.
    if (text.isEmpty())
        return QVariant();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    // Whole numbers are parsed as such and not rounded: "12,5" becomes "12.5", which toLongLong
    // refuses, so the typed text is rejected.
    if (integer) {
        const qint64 v = text.toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
    }
    const double v = text.toDouble(&ok);
    return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
}

} // namespace

// ---------------------------------------------------------------- editors bound to one row

namespace detail {

/// Binds editors to the current row of a query: a change goes to the row at once (the
/// row going to edit state, or being created by ensureRow when there is none), and each
/// change of the row that did not come from an editor reads them all again.
class RowBinder
{
public:
    // Decides how a typed number is parsed and stored: Integer is narrowed to int, Int64 keeps the
    // 64-bit value, and Float is read as a double. The first two refuse a decimal part.
    enum class Number { Integer, Int64, Float };

    // The binder does not own the query; it follows it through the listener. Editors are
    // registered afterwards by text, number, check and the others, and they stay empty until the
    // first read. ensureRow may be left out, and then a write without a row is refused.
    RowBinder(PgQuery *query, std::function<bool()> ensureRow = {})
        : m_query(query)
        , m_ensureRow(std::move(ensureRow))
    {
        m_listener = m_query->addListener([this](const kest::db::PgQueryChange &change) {
            // From here on the pointer is dead. Clearing it keeps value and setField from using
            // it, and tells the destructor that there is no listener left to remove.
            if (change.kind == kest::db::PgQueryChange::Destroyed) {
                m_query = nullptr;
                return;
            }
            // Changes raised by setField itself are skipped: reading every editor again in the
            // middle of a keystroke would put stored values over what is being typed. A post,
            // cancel or refresh made elsewhere comes with m_writing down and does refresh the
            // editors.
            if (!m_writing && (change.kind == kest::db::PgQueryChange::Reset
                               || change.kind == kest::db::PgQueryChange::RowChanged
                               || change.kind == kest::db::PgQueryChange::Inserted
                               || change.kind == kest::db::PgQueryChange::Removed))
                read();
        });
    }

    ~RowBinder()
    {
        // The listener holds a pointer to this binder, so it must go before the binder does,
        // unless the query has already gone.
        if (m_query)
            m_query->removeListener(m_listener);
    }

    /// Called after a field was written from an editor.
    std::function<void(const QString &field)> changed;

    QWidget *editor(const QString &field) const
    {
        // Gives the first editor registered for the field. It returns null for an unknown field
        // and also when the widget has been deleted, since the entry holds it through a QPointer.
        for (const Entry &e : m_entries)
            if (e.field == field)
                return e.widget.data();
        return nullptr;
    }

    void text(QLineEdit *edit, const QString &field, int maxLength = 0)
    {
        // A pasted text too long is cut in the editor and the user told (a bare
        // maximum length would cut it without a word).
        if (maxLength > 0)
            kest::ui::limitTextLength(edit, maxLength);
        // textEdited is emitted for the user's typing and not for setText, so the reader below can
        // fill the editor without writing the value back to the row.
        QObject::connect(edit, &QLineEdit::textEdited, &m_context, [this, field](const QString &t) {
            // An emptied text is no value.
            guardedSet(field, t.isEmpty() ? QVariant() : QVariant(t));
        });
        // The column's length is looked up at each read because it is not known when the editor is
        // made: the query is opened later. The text is set when it differs, since setText would
        // otherwise move the cursor to the end at every keystroke.
        add(edit, field, [this, edit, field, maxLength] {
            // Without a length of its own the editor stops at the column's, so
            // that nothing typed is cut when it is saved.
            if (maxLength <= 0 && m_query && m_query->isActive() && m_query->fieldIndex(field) >= 0)
                kest::ui::limitTextLength(edit, m_query->field(field).maxLength());
            const QString t = value(field).toString();
            if (edit->text() != t)
                edit->setText(t);
        });
    }

    /// A number, shown with format (nullText for NULL); a read-only editor when
    /// readOnly. A text that is no number is refused: the stored value shows again.
    void number(QLineEdit *edit, const QString &field, Number kind, const QString &format = {},
                const QString &nullText = {}, bool readOnly = false)
    {
        // One closure shows the value for three purposes: the normal read, the return to the
        // stored value after a bad text, and the reformatting after a good one. A text typed as
        // "5,5" is therefore replaced by the formatted value as soon as the editor is left.
        edit->setReadOnly(readOnly);
        auto show = [this, edit, field, format, nullText] {
            const QVariant v = value(field);
            edit->setText(kest::ui::isNull(v) ? nullText : kest::ui::formatDisplay(v, format));
            edit->setModified(false);
        };
        if (!readOnly) {
            // editingFinished also comes when the focus just passes through the editor. Without
            // the test on isModified, a value shown rounded would be parsed from its display and
            // written back rounded, and the row would go to edit state for no change.
            QObject::connect(edit, &QLineEdit::editingFinished, &m_context, [this, edit, field, kind, show] {
                if (!edit->isModified())
                    return;
                // Integer and Int64 are both parsed as whole numbers here; the difference between
                // them is made below, where Integer is narrowed.
                const std::optional<QVariant> v = parseNumber(edit->text(), kind != Number::Float);
                if (!v) {
                    show();
                    return;
                }
                QVariant stored = *v;
                // NULL is left as it is: converting it would turn an emptied editor into 0.
                if (kind == Number::Integer && !kest::ui::isNull(stored))
                    stored = QVariant(int(stored.toLongLong()));
                guardedSet(field, stored);
                show();
            });
        }
        add(edit, field, show);
    }

    // Uses clicked, which the user's action raises, and not toggled, which setChecked would raise
    // too during a read. A NULL field shows as unchecked, and the first click stores true. A
    // read-only box is disabled but still follows the row.
    void check(QCheckBox *box, const QString &field, bool readOnly = false)
    {
        box->setEnabled(!readOnly);
        QObject::connect(box, &QCheckBox::clicked, &m_context,
                         [this, field](bool on) { guardedSet(field, QVariant(on)); });
        add(box, field, [this, box, field] { box->setChecked(value(field).toBool()); });
    }

    // A valueChanged raised while the box is being filled from the row does no harm: guardedSet
    // ignores writes as long as m_reading is set. Clearing the box gives an empty key, which is
    // stored as NULL.
    void lookup(kest::ui::LookupComboBox *box, const QString &field)
    {
        QObject::connect(box, &kest::ui::LookupComboBox::valueChanged, &m_context,
                         [this, field](const QVariant &key) { guardedSet(field, key); });
        add(box, field, [this, box, field] { box->setValue(value(field)); });
    }

    /// An editable combo box of proposals holding an integer.
    void integerCombo(QComboBox *box, const QString &field)
    {
        // The listed values are proposals; another whole number may be typed. Both ways of
        // entering a value end in the same handler on the inner line edit.
        box->setEditable(true);
        QObject::connect(box->lineEdit(), &QLineEdit::editingFinished, &m_context, [this, box, field] {
            if (m_reading)
                return;
            const std::optional<QVariant> v = parseNumber(box->currentText(), true);
            // A text that is no whole number is dropped by reading the row again, which brings the
            // stored value back into the box.
            if (!v) {
                read();
                return;
            }
            const QVariant stored = kest::ui::isNull(*v) ? QVariant() : QVariant(int(v->toLongLong()));
            // Leaving the box without a change must not put the row in edit state, or closing the
            // window would ask to save a holder that was not altered.
            if (stored != value(field))
                guardedSet(field, stored);
        });
        // Choosing from the list does not make the line edit finish by itself, so the signal is
        // raised by hand and the choice follows the same path as a typed number.
        QObject::connect(box, &QComboBox::activated, &m_context, [box] { Q_EMIT box->lineEdit()->editingFinished(); });
        add(box, field, [this, box, field] {
            const QVariant v = value(field);
            box->setEditText(kest::ui::isNull(v) ? QString() : QString::number(v.toLongLong()));
        });
    }

    void memo(QPlainTextEdit *edit, const QString &field)
    {
        // textChanged is raised by setPlainText as well as by typing, so the handler has to stop
        // when a read is filling the memo. Each edit by the user writes the whole text to the row.
        QObject::connect(edit, &QPlainTextEdit::textChanged, &m_context, [this, edit, field] {
            if (m_reading)
                return;
            const QString t = edit->toPlainText();
            guardedSet(field, t.isEmpty() ? QVariant() : QVariant(t));
        });
        add(edit, field, [this, edit, field] {
            // Setting the same text again would throw away the cursor position and the undo steps,
            // hence the comparison.
            const QString t = value(field).toString();
            if (edit->toPlainText() != t)
                edit->setPlainText(t);
        });
    }

    /// Writes a field of the row; false when there is no row to write to.
    bool setField(const QString &field, const QVariant &value)
    {
        // The one way an editor writes to the row. It makes sure there is a row, moves the query
        // from browse to edit state, sets the value, shows the stored value again and then calls
        // changed. Nothing is posted here. After an exception the editors show the row's own
        // values again and the exception goes on to the caller.
        if (!m_query)
            return false;
        m_writing = true;
        try {
            // With no row, ensureRow is asked to make one; the default rates use this to create
            // their row at the first rate typed. When there is no such callback, or it returns
            // false, the editors are read again so that the refused text does not stay on screen.
            if (!hasRow(m_query) && !(m_ensureRow && m_ensureRow())) {
                m_writing = false;
                read();
                return false;
            }
            // A row being inserted or already edited must keep its state, so edit is called from
            // browse state alone.
            if (m_query->state() == DatasetState::Browse)
                m_query->edit();
            m_query->setValue(field, value);
        } catch (...) {
            // Both the flag and the editors have to be restored before the exception leaves. A
            // flag left set would make the listener ignore the later changes of the row.
            m_writing = false;
            read();
            throw;
        }
        m_writing = false;
        // The field's editors show the value as stored (a caller may have set it).
        m_reading = true;
        // Covers the case where the value did not come from the editor, as when
        // SetPreferredCodeClick writes codecle: its read-only box then shows the new code without
        // a full read.
        for (const Entry &e : m_entries)
            if (e.widget && e.field == field)
                e.read();
        m_reading = false;
        // Called last, with both flags down, because the handler may post the query. The post
        // raises a row change, and the listener must be free to read the editors again at that
        // point.
        if (changed)
            changed(field);
        return true;
    }

    void read()
    {
        // The flag makes the editors' own signals harmless while they are being filled; without it
        // a read would write the values back and put the row in edit state.
        m_reading = true;
        for (const Entry &e : m_entries)
            if (e.widget)
                e.read();
        m_reading = false;
    }

private:
    struct Entry {
        QString field;
        // Widgets may be deleted before the binder; the pointer then turns null and the entry is
        // skipped in read and setField.
        QPointer<QWidget> widget;
        std::function<void()> read;
    };

    void add(QWidget *w, const QString &field, std::function<void()> reader)
    {
        m_entries.push_back({field, w, std::move(reader)});
    }

    QVariant value(const QString &field) const
    {
        // No row, or a field the query does not have, both give an empty value, so the editors go
        // blank and no field is read that does not exist.
        if (!hasRow(m_query) || m_query->fieldIndex(field) < 0)
            return {};
        return m_query->field(field).value();
    }

    // The door used by most editor signals. setField throws again what the database layer throws,
    // and guarded stops that before it would pass through Qt's signal code, which does not support
    // exceptions.
    void guardedSet(const QString &field, const QVariant &v)
    {
        if (m_reading)
            return;
        guarded([&] { setField(field, v); });
    }

    // The editors' connections live as long as the binder.
    QObject m_context;
    PgQuery *m_query;
    // Returns true once a row exists to write to. An empty function means that the binder cannot
    // create one.
    std::function<bool()> m_ensureRow;
    std::vector<Entry> m_entries;
    int m_listener = -1;
    // Set while setField changes the row, so that the listener ignores the changes this causes.
    bool m_writing = false;
    // Set while editors are filled from the row, so that their signals are not taken for typing.
    bool m_reading = false;
};

/// The heirs, with a name typed in "Héritiers" that no holder of the lookup bears
/// turned into a new heir when the user wants one.
class HeirsModel : public kest::db::DatasetModel
{
public:
    // Replaces the plain model that detailQuery makes for the heirs. The window is its parent and
    // also the object that creates the new holder.
    HeirsModel(PgQuery *query, TFSaisieAD *window)
        : DatasetModel(query, window)
        , m_window(window)
    {
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        // The type of the value tells a chosen heir from a typed one: a key passes straight on,
        // while a text that is not blank goes to CreateHeirFromName and is replaced by the new id.
        // If the user declines or the insertion fails, the id is null and the cell keeps its old
        // value.
        if (index.isValid() && role == Qt::EditRole
            && index.column() == query()->fieldIndex(QStringLiteral("idadalive"))
            && value.typeId() == QMetaType::QString && !value.toString().trimmed().isEmpty()) {
            // The lookup gives a key for the names it knows: a text is a new name.
            const QVariant created = m_window->CreateHeirFromName(value.toString().trimmed());
            if (created.isNull())
                return false;
            return DatasetModel::setData(index, created, role);
        }
        return DatasetModel::setData(index, value, role);
    }

private:
    TFSaisieAD *m_window;
};

} // namespace detail

namespace {

/// A field the window shows but never writes looks it: the background of the window
/// rather than that of a box to type in.
void showAsReadOnly(QLineEdit *e)
{
    // The editor stays enabled, so its text can still be selected and copied, and it can still be
    // bound to a field that is written from elsewhere.
    e->setReadOnly(true);
    QPalette p = e->palette();
    p.setBrush(QPalette::Base, p.brush(QPalette::Window));
    e->setPalette(p);
}

} // namespace

// ---------------------------------------------------------------- construction

TFSaisieAD *TFSaisieAD::Create(QWidget *AOwner, int AIdad)
{
    // The returned pointer does not own the window, which deletes itself when closed. A caller
    // that keeps it beyond the current call has to allow for that.
    auto *w = new TFSaisieAD(AOwner, AIdad);
    kest::core::ShowMdiChild(w);
    return w;
}

// The steps depend on one another: queries come before their models, models before the grids, both
// binders before the build methods that register editors with them, and the widgets before
// retranslate, which finds them by name. FormCreate comes last because opening the row fires the
// listener and fills the editors.
TFSaisieAD::TFSaisieAD(QWidget *AOwner, int AIdad)
    : QWidget(AOwner)
{
    setObjectName(kFormName);
    setAttribute(Qt::WA_DeleteOnClose);
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;

    // The main query receives the id; nothing is read before the creation step.
    qAd = new PgQuery(cnx);
    qAd->setSql(QStringLiteral("SELECT a.*, a.codeipi, a.coad FROM ad a WHERE idad=:idad"));
    qAd->setUpdatingTable(QStringLiteral("ad"));
    qAd->setKeyFields({QStringLiteral("idad")});
    // An id of -1, as the registration at the end uses for a new holder, matches no row; the
    // caller then appends one. The query stays closed until FormCreate opens it.
    qAd->bind(QStringLiteral("idad"), AIdad);
    qAd->onNewRecord = [this](PgQuery &) { onNewAdRecord(); };
    qAd->afterPost = [this](PgQuery &) { afterAdPost(); };
    // A refused row comes back with a DETAIL listing its values, bank data and social
    // security number among them: that detail never reaches a message or a log.
    qAd->onPostError = [](PgQuery &, kest::db::DbError &error) { error.setDetail({}); };
    dsAd = new kest::db::DatasetModel(qAd, this);
    connect(dsAd, &kest::db::DatasetModel::postFailed, this, [](const QString &m) { Dialogs::error(m); });
    // Keeps the title, the state of the tabs and the type label in step with the row, whichever
    // part of the window changed it. The index is kept because the destructor must remove this
    // listener before the widgets go.
    m_listener = qAd->addListener([this](const kest::db::PgQueryChange &change) {
        if (change.kind == kest::db::PgQueryChange::Destroyed)
            return;
        UpdateInsertState();
        SetCaption();
        // While the row is being edited, its changes do not touch the type label. It is read again
        // when the row is back in browse state, that is, after a save or a cancel.
        if (change.kind == kest::db::PgQueryChange::Reset || change.kind == kest::db::PgQueryChange::Inserted
            || (change.kind == kest::db::PgQueryChange::RowChanged && qAd->state() == DatasetState::Browse))
            readTypeLabel();
    });

    // The queries are made closed. FormCreate opens some of them, and the others wait until
    // ensureOpen or the group refresh needs them.
    auto lookupQuery = [cnx](const char *sql) {
        auto *q = new PgQuery(cnx);
        q->setSql(QLatin1String(sql));
        return q;
    };
    // The extra row with a NULL key lets the user choose no company. Its sort value is 0 against 1
    // for the companies, which puts it at the top whatever the names are.
    qLuSoc = lookupQuery("SELECT idsociete,nom,1 AS sort FROM societes UNION SELECT NULL,'<NULL>'::VARCHAR(60), 0 "
                         "ORDER BY sort,nom");
    luAd = lookupQuery("SELECT idad,nom FROM ad ORDER BY nom");
    qSprdPerf = lookupQuery("SELECT idsprd,name FROM sprd WHERE doesperf ORDER BY name");
    qSprdMech = lookupQuery("SELECT idsprd,name FROM sprd WHERE doesmech ORDER BY name");
    qluAnnuaire = lookupQuery("SELECT idannuaire,fullname FROM public.annuaire ORDER BY fullname");
    qSocietes = lookupQuery("SELECT idsociete,nom FROM societes ORDER BY nom");
    // Any holder that is not a group and has no heirs of its own may be an heir,
    // except the deceased holder itself.
    qLuAdDAL = lookupQuery("WITH filtact AS ( SELECT idad FROM ad WHERE NOT COALESCE(isgroupead,FALSE) "
                           "AND idad<>:idad EXCEPT SELECT idaddeceased FROM deceasedadlinks ) "
                           "SELECT idad,nom FROM ad a JOIN filtact USING(idad) ORDER BY nom");
    // id_groupesadlink is read beside the member's own fields because removal works by the link's
    // key and not by the member's.
    qInGroup = lookupQuery("select idad, codecle, nom, g.id_groupesadlink from ad a join groupesadlink g on "
                           "g.idadmembre=a.idad WHERE g.idadgroupe=:idad");
    // Proposes the holders that are not yet members and are not groups themselves, the same rule
    // that DropOnMembers applies to dropped rows.
    qOutGroup = lookupQuery("select idad, codecle, nom from ad a where idad not in (select idadmembre from "
                            "groupesadlink where idadgroupe=:idad) and not coalesce(IsGroupeAd,false)");

    // The data of the tabs: each new row belongs to the holder.
    auto detailQuery = [this, cnx](const char *sql, const char *table, const char *key, const char *idField) {
        // Makes an editable query and its model in one step. The owner's id is read from IdAd when
        // a row is added and not now, because a new holder has no number yet at this point. The
        // field name is copied into the lambda, which lives longer than this call.
        auto *q = new PgQuery(cnx);
        q->setSql(QString::fromUtf8(sql));
        q->setUpdatingTable(QLatin1String(table));
        q->setKeyFields({QLatin1String(key)});
        const QString field = QLatin1String(idField);
        q->onNewRecord = [this, field](PgQuery &query) { query.setValue(field, IdAd()); };
        auto *model = new kest::db::DatasetModel(q, this);
        connect(model, &kest::db::DatasetModel::postFailed, this, [](const QString &m) { Dialogs::error(m); });
        // The build methods find the model for a query through this map, so a query must be
        // registered before the page that shows it is built.
        m_models.insert(q, model);
        return q;
    };
    qLiensActeursAnnuaire = detailQuery("SELECT * FROM LiensActeursAnnuaire laa WHERE laa.idacteur=:idad",
                                        "liensacteursannuaire", "idlienacteurannuaire", "idacteur");
    qSoldes = detailQuery("SELECT * FROM soldes WHERE idad=:idad", "soldes", "idsolde", "idad");
    qPayments = detailQuery("SELECT * FROM Payments WHERE idad=:idad ORDER BY paymentdate DESC", "payments",
                            "idpayment", "idad");
    qCreditsEx = detailQuery("SELECT * FROM creditsex WHERE idad = :idad ORDER BY datecredit", "creditsex",
                             "id_creditex", "idad");
    qCodes = detailQuery("SELECT ca.idcodead, ca.codetype, code, ca.idthirdparty, ca.idad, ca.ismain, ca.idimport "
                         "FROM codesAD ca WHERE idad=:idad",
                         "codesad", "idcodead", "idad");
    qDefaultRoyalties = detailQuery("SELECT * FROM royaltiesad WHERE idad=:idad AND idoeu IS NULL "
                                    "AND idagreement IS NULL ORDER BY idroyalty",
                                    "royaltiesad", "idroyalty", "idad");
    qDeceasedAdLinks = detailQuery("SELECT * FROM deceasedadlinks WHERE idaddeceased=:idad", "deceasedadlinks",
                                   "iddeceasedlink", "idaddeceased");
    {
        // The heirs' own model creates an heir from a typed name.
        delete m_models.take(qDeceasedAdLinks);
        // The plain model that detailQuery registered has just been removed and deleted. This one
        // takes its place in the map before buildSuccession asks for it, so the grid is never
        // bound to the plain one.
        auto *model = new detail::HeirsModel(qDeceasedAdLinks, this);
        connect(model, &kest::db::DatasetModel::postFailed, this, [](const QString &m) { Dialogs::error(m); });
        m_models.insert(qDeceasedAdLinks, model);
    }
    // Wraps the existing callback and does not replace it: base still sets the owner's id, then
    // the default is written. Replacing it would store rows that belong to no holder.
    auto withDefault = [](PgQuery *q, const char *field, const QVariant &value) {
        auto base = q->onNewRecord;
        const QString name = QLatin1String(field);
        q->onNewRecord = [base, name, value](PgQuery &query) {
            base(query);
            query.setValue(name, value);
        };
    };
    withDefault(qCreditsEx, "isnet", false);
    withDefault(qCodes, "ismain", false);
    // The database keeps the holder's IPI number from its IPI codes: a code saved or
    // deleted here shows at once in the "Code IPI (CAE)" field.
    qCodes->afterPost = [this](PgQuery &) { ReadDerivedCodes(); };
    qCodes->afterDelete = [this](PgQuery &) { ReadDerivedCodes(); };
    withDefault(qDeceasedAdLinks, "is_heir", true);
    // Currencies are upper case; a payment's currency of blanks only is none.
    auto currency = [](PgQuery &q, bool blankIsNull) {
        // Example: "eur" is stored as "EUR". Blanks are cleared for payments, where blankIsNull is
        // true; balances and credits keep them. The value is set when it really changes, so a
        // currency already in upper case causes no further change of the row.
        const QVariant v = q.field(QStringLiteral("currency")).value();
        if (kest::ui::isNull(v))
            return;
        const QString text = v.toString();
        if (blankIsNull && text.trimmed().isEmpty())
            q.setValue(QStringLiteral("currency"), QString());
        else if (text != text.toUpper())
            q.setValue(QStringLiteral("currency"), text.toUpper());
    };
    qSoldes->beforePost = [currency](PgQuery &q) { currency(q, false); };
    qCreditsEx->beforePost = [currency](PgQuery &q) { currency(q, false); };
    qPayments->beforePost = [currency](PgQuery &q) { currency(q, true); };
    // A line of the heirs without its heir would give a share to nobody; an
    // empty one added by mistake is as wrong to store.
    qDeceasedAdLinks->beforePost = [this](PgQuery &q) {
        if (kest::ui::isNull(q.field(QStringLiteral("idadalive")).value())) {
            Dialogs::error(adText("Err_HeirRequired", "Chaque ligne d'héritier doit nommer son héritier : "
                                                      "choisissez-le, ou annulez la ligne."),
                           this);
            // Stops the post after the message has been shown. The line stays pending, so the user
            // can still name the heir or cancel the line.
            throw kest::db::OperationAborted();
        }
    };

    // Both binders must exist before the pages are built, since the build methods register their
    // editors with them.
    m_ad = new detail::RowBinder(qAd);
    m_rates = new detail::RowBinder(qDefaultRoyalties, [this] { return ensureDefaultRatesRow(); });

    // ---- layout
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("pnlHeader"));
    buildHeader(header);
    PC = new QTabWidget;
    PC->setObjectName(QStringLiteral("PC"));
    tsGeneralites = buildGeneralites();
    tsDecomptes = buildDecomptes();
    tsCodes = buildCodes();
    tsGestionCommerciale = buildGestionCommerciale();
    tsRoyalties = buildRoyalties();
    tsOeuvres = buildOeuvres();
    tsSoldes = buildSoldes();
    tsPaiements = buildPaiements();
    tsCredits = buildCredits();
    tsSuccession = buildSuccession();
    tsRegroupement = buildRegroupement();
    // The order of this list is the order of the tabs. Titles are empty here; retranslate sets
    // them by the pages' object names.
    for (QWidget *p : {tsGeneralites, tsDecomptes, tsCodes, tsGestionCommerciale, tsRoyalties, tsOeuvres, tsSoldes,
                       tsPaiements, tsCredits, tsSuccession, tsRegroupement})
        PC->addTab(p, QString());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(header);
    layout->addWidget(PC, 1);

    // Connected after the pages have been added, so that the signal from the first addTab does not
    // try to load data. The signal comes when the tab has already changed, which is why a refusal
    // has to switch back.
    connect(PC, &QTabWidget::currentChanged, this, [this](int index) {
        if (m_changingTab)
            return;
        // loaded stays false both when PCTabChanging returns false and when it throws, for
        // instance because the database refused the new holder. Either way the user returns to the
        // tab they came from.
        bool loaded = false;
        detail::guarded([&] { loaded = PCTabChanging(PC->widget(index)); });
        if (!loaded) {
            // A new holder that cannot be saved keeps the first tab.
            m_changingTab = true;
            // The flag keeps this return from running the handler again, which would try to save
            // the same refused row a second time.
            PC->setCurrentIndex(m_currentTab);
            m_changingTab = false;
            return;
        }
        m_currentTab = index;
    });

    // Runs after the editor's value is in the row. Posting here saves whatever else is pending in
    // the holder's row as well, not just the code type.
    m_ad->changed = [this](const QString &field) {
        if (field == u"stmt_codetype") {
            // The code type is written at once, so that its third party follows it.
            qAd->post();
            UpdateStmtThirdPartyVisibility();
        }
    };

    // Needs the complete set of widgets, as it reaches into the grids, menus and navigators
    // directly. It runs before FormCreate, so the button that FormCreate adds to the works list is
    // not there yet, and retranslate tests for that.
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
    FormCreate();
}

TFSaisieAD::~TFSaisieAD()
{
    // The listener touches the title, tabs and labels. It has to be removed first, as the steps
    // below delete those widgets and may still change the query.
    if (qAd)
        qAd->removeListener(m_listener);
    // The binders go while the editors and queries they point to still exist; their destructors
    // remove their own listeners from the queries.
    delete m_ad;
    delete m_rates;
    // The views go before the models and the models before their queries.
    delete PC;
    // UpdateInsertState tests this pointer, so a late call returns at once and does not reach for
    // a deleted tab widget.
    PC = nullptr;
    m_models.clear();
    // Covers the models kept in m_models, dsAd and those made by readOnlyModel, since they are all
    // direct children of the window. Left to QObject, they would be deleted after the queries they
    // read.
    qDeleteAll(findChildren<kest::db::DatasetModel *>(Qt::FindDirectChildrenOnly));
    dsAd = nullptr;
    for (PgQuery *q : {qLiensActeursAnnuaire, qSoldes, qPayments, qCreditsEx, qCodes, qDefaultRoyalties,
                       qDeceasedAdLinks, qLuAdDAL, qInGroup, qOutGroup, qLuSoc, luAd, qSprdPerf, qSprdMech,
                       qluAnnuaire, qSocietes, qAd})
        delete q;
}

void TFSaisieAD::buildHeader(QWidget *header)
{
    // codecle is shown but not typed here: it changes through the preferred code button of the
    // codes tab. bCreate has no entry in the caption table because its text depends on the row's
    // state and is set by UpdateInsertState.
    ENom = new QLineEdit;
    ENom->setObjectName(QStringLiteral("ENom"));
    m_ad->text(ENom, QStringLiteral("nom"), 100);
    ECodeCle = new QLineEdit;
    ECodeCle->setObjectName(QStringLiteral("ECodeCle"));
    showAsReadOnly(ECodeCle);
    m_ad->text(ECodeCle, QStringLiteral("codecle"));
    LIdAd = new QLabel;
    LIdAd->setObjectName(QStringLiteral("LIdAd"));
    LIdAd->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bCreate = new QPushButton;
    bCreate->setObjectName(QStringLiteral("bCreate"));
    BOk = new QPushButton;
    BOk->setObjectName(QStringLiteral("BOk"));
    BCancel = new QPushButton;
    BCancel->setObjectName(QStringLiteral("BCancel"));
    connect(bCreate, &QPushButton::clicked, this, [this] { detail::guarded([this] { bCreateClick(); }); });
    connect(BOk, &QPushButton::clicked, this, [this] { detail::guarded([this] { aOkExecute(); }); });
    connect(BCancel, &QPushButton::clicked, this, [this] { detail::guarded([this] { aCancelExecute(); }); });
    auto *hl = new QHBoxLayout(header);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->addWidget(namedLabel(QStringLiteral("lnom")));
    hl->addWidget(ENom, 3);
    hl->addWidget(namedLabel(QStringLiteral("lcodecle")));
    hl->addWidget(ECodeCle, 1);
    hl->addWidget(LIdAd);
    hl->addWidget(bCreate);
    hl->addWidget(BCancel);
    hl->addWidget(BOk);
}

// The small lambdas fix the naming that other methods rely on: "l" plus the field for a label, "E"
// for a line edit, "lu" for a lookup and the plain field name for a check box. retranslate finds
// the widgets by these names.
QWidget *TFSaisieAD::buildGeneralites()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsGeneralites"));
    auto label = [](const char *field) { return namedLabel(QStringLiteral("l") + QLatin1String(field)); };
    auto line = [this](const char *field, int length = 0) {
        auto *e = new QLineEdit;
        e->setObjectName(QStringLiteral("E") + QLatin1String(field));
        m_ad->text(e, QLatin1String(field), length);
        return e;
    };
    auto check = [this](const char *field) {
        auto *b = new QCheckBox;
        b->setObjectName(QLatin1String(field));
        m_ad->check(b, QLatin1String(field));
        return b;
    };
    auto lookup = [this](const char *field, QAbstractItemModel *model, const char *key, const char *display) {
        auto *box = new kest::ui::LookupComboBox;
        box->setObjectName(QStringLiteral("lu") + QLatin1String(field));
        box->setLookup(kest::ui::LookupList::fromModel(model, QLatin1String(key), QLatin1String(display)));
        m_ad->lookup(box, QLatin1String(field));
        return box;
    };

    // Client and type.
    auto *top = new QFormLayout;
    top->addRow(label("idclient"), lookup("idclient", kest::core::DM->dsClients, "idclient", "name"));
    LTypeActeur = new QLabel;
    LTypeActeur->setObjectName(QStringLiteral("LTypeActeur"));
    BChangeType = new QPushButton;
    BChangeType->setObjectName(QStringLiteral("BChangeType"));
    connect(BChangeType, &QPushButton::clicked, this, [this] { detail::guarded([this] { BChangeActorTypeClick(); }); });
    auto *typeRow = new QHBoxLayout;
    typeRow->addWidget(LTypeActeur, 1);
    typeRow->addWidget(BChangeType);
    top->addRow(label("typeacteur"), typeRow);
    cbGroupAgreements = check("group_canbeusedforagreements");
    top->addRow(cbGroupAgreements);

    // Directory links.
    grpFichesAnnuaire = new QGroupBox;
    grpFichesAnnuaire->setObjectName(QStringLiteral("grpFichesAnnuaire"));
    gLiensAnnuaire = new kest::ui::DataGrid;
    gLiensAnnuaire->setObjectName(QStringLiteral("gLiensAnnuaire"));
    gLiensAnnuaire->setMinimumHeight(110);
    auto *fl = new QVBoxLayout(grpFichesAnnuaire);
    fl->setContentsMargins(2, 2, 2, 2);
    fl->addWidget(gLiensAnnuaire);
    {
        kest::db::DatasetModel *model = m_models.value(qLiensActeursAnnuaire);
        gLiensAnnuaire->setModel(model);
        gLiensAnnuaire->setKeyField(QStringLiteral("idlienacteurannuaire"));
        gLiensAnnuaire->setEditable(true);
        GridNavigator *nav = gLiensAnnuaire->navigator();
        // Goes through the standard buttons alone, which end before FirstCustom, and hides those
        // not listed. The two buttons added below have numbers from FirstCustom on and are not
        // touched by the loop.
        for (int b = GridNavigator::First; b < GridNavigator::FirstCustom; ++b)
            nav->setButtonVisible(b, b == GridNavigator::Insert || b == GridNavigator::Delete || b == GridNavigator::Post
                                         || b == GridNavigator::Cancel || b == GridNavigator::Refresh);
        nav->setInfoPanelVisible(true);
        // addButton gives the position among the added buttons, whereas the click handler receives
        // the full number. Adding FirstCustom makes the two comparable.
        NavBtn_Liens_Main = GridNavigator::FirstCustom
                            + nav->addButton([] { return adText("Hint_SetMainAnnuaire", "Définir la fiche annuaire principale"); }, 9);
        NavBtn_Liens_New = GridNavigator::FirstCustom
                           + nav->addButton([] { return adText("Hint_NewAnnuaire", "Créer une nouvelle fiche annuaire"); }, 6);
        detail::bindNavigator(gLiensAnnuaire, model, [this] { RefreshLiensAnnuaire(); });
        // Setting done tells the navigator that the click has been dealt with. Standard buttons
        // leave it unset and keep the behaviour that bindNavigator gave them.
        nav->setClickHandler([this](int button, bool &done) {
            if (button == NavBtn_Liens_Main) {
                detail::guarded([this] { SetMainAnnuaireClick(); });
                done = true;
            } else if (button == NavBtn_Liens_New) {
                detail::guarded([this] { CreateAnnuaireClick(); });
                done = true;
            }
        });
        nav->show();
        connect(gLiensAnnuaire, &kest::ui::DataGrid::rowButtonClicked, this,
                [this](int sourceRow, const QString &, int) {
                    detail::guarded([&] { OpenLinkedAnnuaire(sourceRow); });
                });
    }

    // Special split of a sharing holder.
    grpPartageSpecial = new QGroupBox;
    grpPartageSpecial->setObjectName(QStringLiteral("grpPartageSpecial"));
    // The choices are not given here: they are translated texts, so retranslate builds the list
    // and builds it again when the language changes.
    auto *split = new kest::ui::LookupComboBox;
    split->setObjectName(QStringLiteral("luspecialsplit"));
    m_ad->lookup(split, QStringLiteral("specialsplit"));
    auto *sl = new QVBoxLayout(grpPartageSpecial);
    sl->addWidget(split);

    // Identity.
    grpIdentite = new QGroupBox;
    grpIdentite->setObjectName(QStringLiteral("grpIdentite"));
    auto *il = new QFormLayout(grpIdentite);
    il->addRow(label("lastname"), line("lastname", 60));
    il->addRow(label("firstname"), line("firstname", 60));
    il->addRow(label("pseudo"), line("pseudo", 100));
    il->addRow(label("externalname"), line("externalname", 60));

    // Editorial management.
    grpGestionEditoriale = new QGroupBox;
    grpGestionEditoriale->setObjectName(QStringLiteral("grpGestionEditoriale"));
    auto *el = new QFormLayout(grpGestionEditoriale);
    // The societies are stored by their name.
    el->addRow(label("societede"), lookup("societede", readOnlyModel(qSprdPerf, this), "name", "name"));
    el->addRow(label("societedr"), lookup("societedr", readOnlyModel(qSprdMech, this), "name", "name"));
    // Shown read-only because the number comes from the codes tab: ReadDerivedCodes fetches it
    // again after a code is saved or deleted.
    auto *ipi = line("codeipi");
    showAsReadOnly(ipi);
    el->addRow(label("codeipi"), ipi);
    auto *flags = new QGridLayout;
    flags->addWidget(check("isunknown"), 0, 0);
    flags->addWidget(check("gereparkest"), 0, 1);
    flags->addWidget(check("controlled"), 1, 0);
    flags->addWidget(check("ismajor"), 1, 1);
    el->addRow(flags);

    // Internal code and notes.
    grpDivers = new QGroupBox;
    grpDivers->setObjectName(QStringLiteral("grpDivers"));
    grpDivers->setFlat(true);
    auto *dl = new QFormLayout(grpDivers);
    dl->addRow(label("codeinterne"), line("codeinterne"));
    auto *notes = new QPlainTextEdit;
    notes->setObjectName(QStringLiteral("Mnotes"));
    m_ad->memo(notes, QStringLiteral("notes"));
    dl->addRow(label("notes"), notes);

    auto *left = new QVBoxLayout;
    left->addLayout(top);
    left->addWidget(grpFichesAnnuaire, 1);
    left->addWidget(grpPartageSpecial);
    left->addStretch(0);
    auto *right = new QVBoxLayout;
    right->addWidget(grpIdentite);
    right->addWidget(grpGestionEditoriale);
    right->addWidget(grpDivers, 1);
    auto *pl = new QHBoxLayout(page);
    pl->addLayout(left, 1);
    pl->addLayout(right, 1);
    return page;
}

QWidget *TFSaisieAD::buildDecomptes()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsDecomptes"));
    auto label = [](const char *field) { return namedLabel(QStringLiteral("l") + QLatin1String(field)); };
    // The two exemptions below are shown but cannot be changed here, hence the extra argument that
    // disables their boxes.
    auto check = [this](const char *field, bool readOnly = false) {
        auto *b = new QCheckBox;
        b->setObjectName(QLatin1String(field));
        m_ad->check(b, QLatin1String(field), readOnly);
        return b;
    };
    auto lookup = [this](const char *field, QAbstractItemModel *model, const char *key, const char *display) {
        auto *box = new kest::ui::LookupComboBox;
        box->setObjectName(QStringLiteral("lu") + QLatin1String(field));
        box->setLookup(kest::ui::LookupList::fromModel(model, QLatin1String(key), QLatin1String(display)));
        m_ad->lookup(box, QLatin1String(field));
        return box;
    };
    // The withholding rates are for reading only in this window. A NULL rate shows as a word and
    // not as an empty box, so that it can be told from a rate of zero.
    auto rate = [this](const char *field) {
        auto *e = new QLineEdit;
        e->setObjectName(QStringLiteral("E") + QLatin1String(field));
        m_ad->number(e, QLatin1String(field), detail::RowBinder::Number::Float, QStringLiteral("##0.00 %"),
                     adText("Str_NoWithholding", "Aucune"), true);
        return e;
    };

    auto *calc = new QGroupBox;
    calc->setObjectName(QStringLiteral("grpCalculs"));
    auto *cl = new QFormLayout(calc);
    auto *notice = namedLabel(QStringLiteral("lNoticeCotisations"));
    notice->setWordWrap(true);
    cl->addRow(notice);
    cl->addRow(check("stmt_showfrenchvat"));
    cl->addRow(check("stmt_dispenseretenuetva", true));
    cl->addRow(check("stmt_dispenseprecompteagessa", true));
    cl->addRow(label("retenuesource"), rate("retenuesource"));
    cl->addRow(label("retenuesourcedep"), rate("retenuesourcedep"));
    cl->addRow(label("retenuesourcedrm"), rate("retenuesourcedrm"));

    auto *look = new QGroupBox;
    look->setObjectName(QStringLiteral("grpApparence"));
    auto *ll = new QFormLayout(look);
    for (const char *field : {"calculatestatements", "decvoirdetail", "decvoirresume", "decvoirtotrub",
                              "decvoirtottype", "stmt_compactmode", "ispayable"})
        ll->addRow(check(field));
    auto *period = new QComboBox;
    period->setObjectName(QStringLiteral("cbperiodicitedecomptes"));
    // Proposals in days; integerCombo accepts other whole numbers too.
    period->addItems({QStringLiteral("30"), QStringLiteral("60"), QStringLiteral("90"), QStringLiteral("120")});
    m_ad->integerCombo(period, QStringLiteral("periodicitedecomptes"));
    ll->addRow(label("periodicitedecomptes"), period);
    for (const char *field : {"hidepctreceived", "hidesummaryforgroups", "showcollectedinsummaries",
                              "hidestatementdetail", "stmt_alwaysshowmastertotals", "stmt_noautomessages"})
        ll->addRow(check(field));

    cbStmtCodeType = new kest::ui::LookupComboBox;
    cbStmtCodeType->setObjectName(QStringLiteral("lustmt_codetype"));
    {
        kest::ui::LookupList types = kest::ui::LookupList::fromModel(kest::core::DM->dsWorkCodesTypes,
                                                                     QStringLiteral("codetype"),
                                                                     QStringLiteral("codetype"));
        // Lets the user type a code type that is not in the list, so the panel beside it has to
        // follow the text and not a fixed set of choices.
        types.freeText = true;
        cbStmtCodeType->setLookup(types);
    }
    m_ad->lookup(cbStmtCodeType, QStringLiteral("stmt_codetype"));
    // The label and its box share one panel so that UpdateStmtThirdPartyVisibility can hide them
    // together. It is of use only when the code type is the internal one.
    pnlStmtThirdParty = labelled(label("stmt_internalcode_idthirdparty"),
                                 lookup("stmt_internalcode_idthirdparty", kest::core::DM->dsThirdParty, "idthirdparty",
                                        "nom"));
    pnlStmtThirdParty->setObjectName(QStringLiteral("pnlStmtThirdParty"));
    auto *codeRow = new QHBoxLayout;
    codeRow->addWidget(cbStmtCodeType, 1);
    codeRow->addWidget(pnlStmtThirdParty, 1);
    ll->addRow(label("stmt_codetype"), codeRow);

    // Both company boxes read the same model, and so the same query, which FormCreate opens once.
    auto *socModel = readOnlyModel(qLuSoc, this);
    for (const char *field : {"forcedecomptesoc", "stmt_idsociete_forced"}) {
        kest::ui::LookupComboBox *box = lookup(field, socModel, "idsociete", "nom");
        // Backspace clears the company, as Delete does.
        box->installEventFilter(this);
        ll->addRow(label(field), box);
    }
    kest::ui::LookupComboBox *payee = lookup("idadapayer", readOnlyModel(luAd, this), "idad", "nom");
    ll->addRow(label("idadapayer"), payee);
    auto *libelle = new QLineEdit;
    libelle->setObjectName(QStringLiteral("Elibelledecompte"));
    m_ad->text(libelle, QStringLiteral("libelledecompte"), 255);
    ll->addRow(label("libelledecompte"), libelle);
    auto *message = new QPlainTextEdit;
    message->setObjectName(QStringLiteral("Mmessagedecompte"));
    message->setMaximumHeight(80);
    m_ad->memo(message, QStringLiteral("messagedecompte"));
    ll->addRow(label("messagedecompte"), message);

    auto *pl = new QHBoxLayout(page);
    auto *lc = new QVBoxLayout;
    lc->addWidget(calc);
    lc->addStretch(1);
    pl->addLayout(lc, 1);
    pl->addWidget(look, 2);
    return page;
}

QWidget *TFSaisieAD::buildCodes()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsCodes"));
    gCodes = new kest::ui::DataGrid;
    gCodes->setObjectName(QStringLiteral("gCodes"));
    kest::db::DatasetModel *model = m_models.value(qCodes);
    gCodes->setModel(model);
    gCodes->setKeyField(QStringLiteral("idcodead"));
    gCodes->setEditable(true);
    GridNavigator *nav = gCodes->navigator();
    for (int b = GridNavigator::First; b < GridNavigator::FirstCustom; ++b)
        nav->setButtonVisible(b, b == GridNavigator::Insert || b == GridNavigator::Delete || b == GridNavigator::Post
                                     || b == GridNavigator::Cancel);
    NavBtn_Codes_Preferred =
        GridNavigator::FirstCustom + nav->addButton([] { return adText("Hint_SetPreferredCode", "Définir comme code préféré"); }, 9);
    NavBtn_Codes_Main =
        GridNavigator::FirstCustom + nav->addButton([] { return adText("Hint_SetMainCode", "Définir comme code principal"); }, 10);
    // The refresh may be asked for before the tab has been opened; a closed query is left closed,
    // since it has no holder bound yet.
    detail::bindNavigator(gCodes, model, [this] {
        if (qCodes->isActive())
            qCodes->refresh();
    });
    nav->setClickHandler([this](int button, bool &done) {
        if (button == NavBtn_Codes_Preferred) {
            detail::guarded([this] { SetPreferredCodeClick(); });
            done = true;
        } else if (button == NavBtn_Codes_Main) {
            detail::guarded([this] { SetMainCodeClick(); });
            done = true;
        }
    });
    nav->show();
    auto *l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(gCodes);
    return page;
}

QWidget *TFSaisieAD::buildGestionCommerciale()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsGestionCommerciale"));
    auto *invoiceable = new QCheckBox;
    invoiceable->setObjectName(QStringLiteral("bm_isinvoiceable"));
    m_ad->check(invoiceable, QStringLiteral("bm_isinvoiceable"));
    ECodeComptable = new QLineEdit;
    ECodeComptable->setObjectName(QStringLiteral("Ebm_codecomptable"));
    // The plain format keeps the number without grouping, as an account number is usually written,
    // and Int64 lets it go beyond the range of a 32-bit integer.
    m_ad->number(ECodeComptable, QStringLiteral("bm_codecomptable"), detail::RowBinder::Number::Int64,
                 QStringLiteral("0"));
    BAssignCodeComptable = new QPushButton;
    BAssignCodeComptable->setObjectName(QStringLiteral("BAssignCodeComptable"));
    connect(BAssignCodeComptable, &QPushButton::clicked, this,
            [this] { detail::guarded([this] { AssignAccountingNumber(); }); });
    auto *vat = new QLineEdit;
    vat->setObjectName(QStringLiteral("Ebm_vatrate"));
    m_ad->number(vat, QStringLiteral("bm_vatrate"), detail::RowBinder::Number::Float, QStringLiteral("0.00 %"));
    auto *codeRow = new QHBoxLayout;
    codeRow->addWidget(ECodeComptable, 1);
    codeRow->addWidget(BAssignCodeComptable);
    auto *fl = new QFormLayout;
    fl->addRow(invoiceable);
    fl->addRow(namedLabel(QStringLiteral("lbm_codecomptable")), codeRow);
    fl->addRow(namedLabel(QStringLiteral("lbm_vatrate")), vat);
    auto *l = new QVBoxLayout(page);
    l->addLayout(fl);
    l->addStretch(1);
    return page;
}

QWidget *TFSaisieAD::buildRoyalties()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsRoyalties"));
    grpDefaultRates = new QGroupBox;
    grpDefaultRates->setObjectName(QStringLiteral("grpDefaultRates"));
    auto *rl = new QHBoxLayout(grpDefaultRates);
    // Maps the group name of a rate to the form layout it belongs in. The names listed in the loop
    // below must cover the groups that kRates uses.
    QHash<QString, QFormLayout *> groups;
    for (const char *name : {"grpDroitsLocaux", "grpDroitsEtrangers", "grpAutres"}) {
        auto *g = new QGroupBox;
        g->setObjectName(QLatin1String(name));
        auto *fl = new QFormLayout(g);
        groups.insert(QLatin1String(name), fl);
        rl->addWidget(g);
    }
    for (const Rate &r : kRates) {
        auto *e = new QLineEdit;
        e->setObjectName(QStringLiteral("E") + QLatin1String(r.field));
        // Bound through m_rates and not m_ad: the values live in the holder's royaltiesad row that
        // has no work and no agreement. Typing the first rate creates that row if it is missing.
        m_rates->number(e, QLatin1String(r.field), detail::RowBinder::Number::Float);
        groups.value(QLatin1String(r.group))->addRow(namedLabel(QStringLiteral("l") + QLatin1String(r.field)), e);
    }
    auto *l = new QVBoxLayout(page);
    l->addWidget(grpDefaultRates);
    l->addStretch(1);
    return page;
}

QWidget *TFSaisieAD::buildOeuvres()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsOeuvres"));
    auto *counts = new QGroupBox;
    counts->setObjectName(QStringLiteral("grpWorksCounts"));
    auto *cl = new QHBoxLayout(counts);
    // Takes the member pointer by reference, so that the label it makes is also the one
    // FillWorksCounts fills later.
    auto count = [cl](const char *label, QLabel *&value) {
        cl->addWidget(namedLabel(QLatin1String(label)));
        value = new QLabel;
        value->setObjectName(QLatin1String(label) + QStringLiteral("Value"));
        cl->addWidget(value);
        cl->addSpacing(16);
    };
    count("lCntCop", LCntCop);
    count("lCntRoy", LCntRoy);
    count("lCntCtr", LCntCtr);
    cl->addStretch(1);

    auto *choice = new QButtonGroup(page);
    // The button's id in the group is the list number itself, which lets idClicked hand it to
    // ShowWorksList without a translation.
    auto button = [choice](const char *name, int list) {
        auto *b = new QPushButton;
        b->setObjectName(QLatin1String(name));
        b->setCheckable(true);
        choice->addButton(b, list);
        return b;
    };
    BCopyright = button("BCopyright", wlCopyright);
    BRoyalties = button("BRoyalties", wlRoyalties);
    BContrats = button("BContrats", wlContrats);
    BCopyright->setChecked(true);
    connect(choice, &QButtonGroup::idClicked, this, [this](int list) { ShowWorksList(list); });

    frmWorks = new kest::listviews::TfrmSmartList(page);
    frmWorks->setObjectName(QStringLiteral("frmWorks"));
    frmWorks->SetSearchPanelVisible(false);
    aMakeGroup = new QAction(this);
    aMakeGroup->setObjectName(QStringLiteral("aMakeGroup"));
    connect(aMakeGroup, &QAction::triggered, this, [this] { detail::guarded([this] { MakeGroupFromSelection(); }); });
    // Works on the addresses of the three members so that one loop can create and store the menus.
    // Their actions share an object name, and so retranslate goes through the menus one by one and
    // does not search by name.
    for (QMenu **menu : {&pmCop, &pmRoy, &pmCtr}) {
        *menu = new QMenu(this);
        QAction *edit = (*menu)->addAction(QString());
        edit->setObjectName(QStringLiteral("aEditListTemplate"));
        connect(edit, &QAction::triggered, this, [this] { detail::guarded([this] { EditWorksListTemplate(); }); });
    }
    pmClick = pmCop;
    // A right-click on a data cell shows the menu of the list shown; the headers and
    // footers keep the frame's own menus.
    connect(frmWorks->vList, &kest::ui::DataGrid::cellContextMenuRequested, this,
            [this](int sourceRow, const QString &field, const QPoint &pos) { WorksGridMouseDown(sourceRow, field, pos); });

    auto *top = new QHBoxLayout;
    top->addWidget(BCopyright);
    top->addWidget(BRoyalties);
    top->addWidget(BContrats);
    top->addStretch(1);
    auto *l = new QVBoxLayout(page);
    l->addWidget(counts);
    l->addLayout(top);
    l->addWidget(frmWorks, 1);
    return page;
}

QWidget *TFSaisieAD::buildSuccession()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsSuccession"));
    cbDecede = new QCheckBox;
    cbDecede->setObjectName(QStringLiteral("decede"));
    // Ticking the box changes the row, the listener calls UpdateInsertState, and that enables the
    // heirs grid through UpdateHeirsEnabled. No direct connection between the box and the grid is
    // needed.
    m_ad->check(cbDecede, QStringLiteral("decede"));
    gHeirs = new kest::ui::DataGrid;
    gHeirs->setObjectName(QStringLiteral("gHeirs"));
    setupDetailGrid(gHeirs, m_models.value(qDeceasedAdLinks), qDeceasedAdLinks);
    gHeirs->setKeyField(QStringLiteral("iddeceasedlink"));
    auto *l = new QVBoxLayout(page);
    l->addWidget(cbDecede);
    l->addWidget(gHeirs, 1);
    return page;
}

void TFSaisieAD::setupMemberGrid(kest::ui::DataGrid *grid, PgQuery *query)
{
    // The lists are views of a query and are not typed into; members change by the statements of
    // the add, remove and drop actions, after which both lists are read again.
    grid->setModel(readOnlyModel(query, this));
    grid->setEditable(false);
    grid->setKeyField(QStringLiteral("idad"));
    GridNavigator *nav = grid->navigator();
    // The comparison with gInGroup decides which list shows the refresh button, so the member must
    // be assigned before this method is called. The button reads both lists anyway.
    for (int b = GridNavigator::First; b < GridNavigator::FirstCustom; ++b)
        nav->setButtonVisible(b, grid == gInGroup && b == GridNavigator::Refresh);
    nav->setInfoPanelVisible(true);
    nav->setStandardAction(GridNavigator::Refresh, [this] { detail::guarded([this] { aGroupRefreshMembersExecute(); }); });
    nav->show();
}

QWidget *TFSaisieAD::buildRegroupement()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsRegroupement"));
    gInGroup = new kest::ui::DataGrid;
    gInGroup->setObjectName(QStringLiteral("gInGroup"));
    setupMemberGrid(gInGroup, qInGroup);
    gOutGroup = new kest::ui::DataGrid;
    gOutGroup->setObjectName(QStringLiteral("gOutGroup"));
    setupMemberGrid(gOutGroup, qOutGroup);
    gOutGroup->setFilterRowVisible(true);
    gOutGroup->setFilterDelay(500);
    // Rows of a rights-holder list dropped on the members join the group.
    gInGroup->setKeyDropFilter([this](const QString &) { return IdAd() > 0 && isGroupType(); });
    gInGroup->setKeyDropHandler([this](const kest::ui::DataGrid::KeyDrop &drop, int) {
        // Starts at -1, so a drop that is refused and one that throws are both reported as not
        // taken. A drop that adds nobody gives 0 and still counts as handled.
        int added = -1;
        detail::guarded([&] { added = DropOnMembers(drop.source); });
        return added >= 0;
    });

    BRemoveFromGroup = new QPushButton;
    BRemoveFromGroup->setObjectName(QStringLiteral("BRemoveFromGroup"));
    BAddToGroup = new QPushButton;
    BAddToGroup->setObjectName(QStringLiteral("BAddToGroup"));
    connect(BRemoveFromGroup, &QPushButton::clicked, this,
            [this] { detail::guarded([this] { aGroupRemoveFromGroupExecute(); }); });
    connect(BAddToGroup, &QPushButton::clicked, this, [this] { detail::guarded([this] { aGroupAddToGroupExecute(); }); });

    // Puts a grid above its button in one widget, so that the splitter moves the two together.
    auto side = [](kest::ui::DataGrid *grid, QPushButton *button) {
        auto *w = new QWidget;
        auto *l = new QVBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(grid, 1);
        l->addWidget(button);
        return w;
    };
    auto *split = new QSplitter(Qt::Horizontal);
    split->addWidget(side(gInGroup, BRemoveFromGroup));
    split->addWidget(side(gOutGroup, BAddToGroup));
    auto *l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(split);
    return page;
}

// Common set-up of the editable tabs. It leaves the key field to the caller. Callers that need
// their own insert or delete set the standard action after this call, so that it replaces the one
// bound here.
void TFSaisieAD::setupDetailGrid(kest::ui::DataGrid *grid, kest::db::DatasetModel *model, PgQuery *query)
{
    grid->setModel(model);
    grid->setEditable(true);
    GridNavigator *nav = grid->navigator();
    for (int b = GridNavigator::First; b < GridNavigator::FirstCustom; ++b)
        nav->setButtonVisible(b, b == GridNavigator::Insert || b == GridNavigator::Delete || b == GridNavigator::Post
                                     || b == GridNavigator::Cancel || b == GridNavigator::Refresh);
    detail::bindNavigator(grid, model, [query] {
        if (query->isActive())
            query->refresh();
    });
    nav->show();
}

QWidget *TFSaisieAD::buildSoldes()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsSoldes"));
    gSoldes = new kest::ui::DataGrid;
    gSoldes->setObjectName(QStringLiteral("gSoldes"));
    kest::db::DatasetModel *model = m_models.value(qSoldes);
    setupDetailGrid(gSoldes, model, qSoldes);
    gSoldes->setKeyField(QStringLiteral("idsolde"));
    GridNavigator *nav = gSoldes->navigator();
    nav->setStandardAction(GridNavigator::Insert, [this] {
        if (!qSoldes->isActive())
            return;
        gSoldes->appendRecord();
        // The new balance is typed from its company on.
        const QModelIndex cur = gSoldes->view()->currentIndex();
        // columnOf gives the column's place in this grid. Without a valid current index, nothing
        // has been appended that could take the cursor.
        if (cur.isValid())
            gSoldes->view()->setCurrentIndex(cur.sibling(cur.row(), gSoldes->columnOf(QStringLiteral("idsociete"))));
    });
    nav->setStandardAction(GridNavigator::Delete, [this] { detail::guarded([this] { DeleteSoldeClick(); }); });

    vgSolde = new kest::ui::VerticalGrid;
    vgSolde->setObjectName(QStringLiteral("vgSolde"));
    vgSolde->setRowHeaderWidth(220);
    vgSolde->beginUpdate();
    for (const SoldeRow &r : kSoldeRows) {
        // The editor kind comes from the row's name, tested in turn, with the first match taken.
        // Names that match none of the tests keep the default editor. The limits, such as 3 for
        // the currency, stop the typing in the grid itself.
        kest::ui::VerticalGrid::Row row;
        row.name = QLatin1String(r.field);
        row.field = row.name;
        if (r.format)
            row.edit.displayFormat = QLatin1String(r.format);
        if (row.name.startsWith(QLatin1String("date_min")) || row.name.startsWith(QLatin1String("date_max"))
            || row.name == u"date_closingperiod" || row.name == u"date_onstatement")
            row.edit.kind = EditorKind::Date;
        else if (row.name == u"date_calculation" || row.name == u"emailsent")
            row.edit.kind = EditorKind::DateTime;
        else if (row.name == u"notes")
            row.edit.kind = EditorKind::Memo;
        else if (row.name == u"statementsubtitle")
            row.edit.maxLength = 60;
        else if (row.name == u"statementnumber")
            row.edit.maxLength = 30;
        else if (row.name == u"currency")
            row.edit.maxLength = 3;
        vgSolde->addRow(row);
    }
    vgSolde->endUpdate();
    // Bound here to the closed query and again in ensureOpen once the query has been opened.
    vgSolde->bindToModel(model, 0);
    // The vertical grid shows the balance that has the focus. A row of -1, when nothing is
    // focused, is ignored and the last record stays in view.
    connect(gSoldes, &kest::ui::DataGrid::focusedRowChanged, this, [this](int sourceRow) {
        if (sourceRow >= 0)
            vgSolde->setRecord(sourceRow);
    });

    auto *split = new QSplitter(Qt::Horizontal);
    split->addWidget(gSoldes);
    split->addWidget(vgSolde);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 1);
    auto *l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(split);
    return page;
}

QWidget *TFSaisieAD::buildPaiements()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsPaiements"));
    gPayments = new kest::ui::DataGrid;
    gPayments->setObjectName(QStringLiteral("gPayments"));
    setupDetailGrid(gPayments, m_models.value(qPayments), qPayments);
    gPayments->setKeyField(QStringLiteral("idpayment"));
    auto *l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(gPayments);
    return page;
}

QWidget *TFSaisieAD::buildCredits()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsCredits"));
    gCredits = new kest::ui::DataGrid;
    gCredits->setObjectName(QStringLiteral("gCredits"));
    setupDetailGrid(gCredits, m_models.value(qCreditsEx), qCreditsEx);
    gCredits->setKeyField(QStringLiteral("id_creditex"));
    // The tab asks its own question; the grid's never runs.
    gCredits->navigator()->setStandardAction(GridNavigator::Delete,
                                             [this] { detail::guarded([this] { DeleteCreditClick(); }); });
    auto *l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(gCredits);
    return page;
}

// Gives every named widget its text, and runs at three kinds of moment: once from the constructor,
// at a change of language, and after a grid has received its columns. It must therefore cope with
// parts that do not exist yet, which is why it tests columns and buttons before using them.
void TFSaisieAD::retranslate()
{
    SetCaption();
    if (auto *ipi = findChild<QWidget *>(QStringLiteral("Ecodeipi")))
        ipi->setToolTip(adText("Hint_CodeIpi", "Le code IPI se saisit dans l'onglet « Codes » (type IPI)"));
    for (const Caption &c : kCaptions) {
        const QString name = QLatin1String(c.component);
        const QString text = ft(name, QStringLiteral("Caption"), c.caption);
        // A name beginning with "ts" stands for a page, whose text belongs on the tab and not on
        // the page. The other names are tried as label, check box, group box and button in turn,
        // and the first widget found gets the text.
        if (name.startsWith(QLatin1String("ts")) && PC) {
            if (QWidget *page = PC->findChild<QWidget *>(name))
                PC->setTabText(PC->indexOf(page), text);
        } else if (auto *label = findChild<QLabel *>(name)) {
            label->setText(text);
        } else if (auto *box = findChild<QCheckBox *>(name)) {
            box->setText(text);
        } else if (auto *group = findChild<QGroupBox *>(name)) {
            group->setTitle(text);
        } else if (auto *button = findChild<QPushButton *>(name)) {
            button->setText(text);
        }
    }
    if (auto *l = findChild<QLabel *>(QStringLiteral("lexternalname")))
        l->setToolTip(ft(QStringLiteral("lexternalname"), QStringLiteral("Hint"),
                         "Ce nom sera utilisé lors des exports de catalogue"));
    for (const Rate &r : kRates)
        if (auto *l = findChild<QLabel *>(QStringLiteral("l") + QLatin1String(r.field)))
            l->setText(ft(QStringLiteral("l") + QLatin1String(r.field), QStringLiteral("Caption"), r.caption));
    for (const GridColumn &c : kColumns) {
        auto *grid = findChild<kest::ui::DataGrid *>(QLatin1String(c.grid));
        // The columns do not exist until the tab has been opened. Skipping a missing one is normal
        // here and not an error.
        if (grid && grid->columnOf(QLatin1String(c.field)) >= 0)
            grid->setColumnCaption(QLatin1String(c.field),
                                   ft(QLatin1String(c.grid) + QLatin1Char('_') + QLatin1String(c.field),
                                      QStringLiteral("Caption"), c.caption));
    }
    for (const SoldeRow &r : kSoldeRows)
        vgSolde->setRowCaption(QLatin1String(r.field), ft(QStringLiteral("vgSolde_") + QLatin1String(r.field),
                                                          QStringLiteral("Caption"), r.caption));
    if (auto *split = findChild<kest::ui::LookupComboBox *>(QStringLiteral("luspecialsplit")))
        split->setLookup(kest::ui::LookupList::fromItems(
            {{1, adText("Str_Split1", "Répartir entre les A/C contrôlés")},
             {2, adText("Str_Split2", "Répartir entre les éditeurs contrôlés")},
             {3, adText("Str_Split3", "Répartir entre tous les AD contrôlés")}}));
    // The credit types are translated texts, so their list is built here and not in ensureOpen. It
    // can be set once the column exists, and the existing edit settings are copied first so that
    // nothing else in them is lost.
    if (gCredits->columnOf(QStringLiteral("idcredextype")) >= 0) {
        kest::ui::EditProperties e = gCredits->columnDef(QStringLiteral("idcredextype")).edit;
        // NULL is a real choice here, shown as "Divers"; nullText gives the same word to cells
        // that hold no type.
        e.lookup = kest::ui::LookupList::fromItems({{QVariant(), adText("Str_CreditDivers", "Divers")},
                                                    {1, adText("Str_CreditAvance", "Avance")},
                                                    {2, adText("Str_CreditDiversMaster", "Divers master")},
                                                    {1001, adText("Str_CreditBudget", "Budget contractuel")},
                                                    {1002, adText("Str_CreditBudgetNC", "Budget non-contractuel")}});
        e.nullText = adText("Str_CreditDivers", "Divers");
        gCredits->setColumnEdit(QStringLiteral("idcredextype"), e);
    }
    gLiensAnnuaire->navigator()->setButtonHint(NavBtn_Liens_Main,
                                               adText("Hint_SetMainAnnuaire", "Définir la fiche annuaire principale"));
    gLiensAnnuaire->navigator()->setButtonHint(NavBtn_Liens_New,
                                               adText("Hint_NewAnnuaire", "Créer une nouvelle fiche annuaire"));
    gCodes->navigator()->setButtonHint(NavBtn_Codes_Preferred,
                                       adText("Hint_SetPreferredCode", "Définir comme code préféré"));
    gCodes->navigator()->setButtonHint(NavBtn_Codes_Main, adText("Hint_SetMainCode", "Définir comme code principal"));
    if (gHeirs->columnOf(QStringLiteral("is_heir")) >= 0)
        gHeirs->setColumnCaption(QStringLiteral("is_heir"), ft(QStringLiteral("gHeirs_is_heir"), QStringLiteral("Caption"), "Héritier ?"),
                                 ft(QStringLiteral("gHeirs_is_heir"), QStringLiteral("Hint"),
                                    "Calculer les cotisations sociales comme un héritier ?"));
    aMakeGroup->setText(ft(QStringLiteral("aMakeGroup"), QStringLiteral("Caption"),
                           "Créer un groupe statique avec les œuvre(s) sélectionnée(s)"));
    for (QMenu *menu : {pmCop, pmRoy, pmCtr})
        for (QAction *a : menu->actions())
            a->setText(ft(QStringLiteral("aEditListTemplate"), QStringLiteral("Caption"), "Edit list template"));
    // The button is added by FormCreate, after the constructor's first call of this method, so its
    // number has to be checked.
    if (NavBtn_Works_CopMakeGroup >= 0)
        frmWorks->vList->navigator()->setButtonHint(
            NavBtn_Works_CopMakeGroup,
            adText("hint_works_makegroup", "Créer un groupe (temporaire) contenant les œuvres sélectionnées"));
    frmWorks->plsController1LanguageChanged();
    readTypeLabel();
    UpdateInsertState();
}

// ---------------------------------------------------------------- creation and showing

void TFSaisieAD::FormCreate()
{
    // Opening may find no row, which is the normal start for a new holder; the editors then read
    // as empty. The lookups come after it, and the layout last, because it depends on the type
    // stored in the row.
    qAd->open();
    m_ad->read();
    PC->setCurrentIndex(0);
    for (PgQuery *q : {qLuSoc, qluAnnuaire, luAd, qSprdPerf, qSprdMech})
        q->open();
    // The directory links lie on the first tab, which raises no tab change at the start, so they
    // have to be opened here. For a new holder they are bound to -1 and read again by afterAdPost.
    ensureOpen(qLiensActeursAnnuaire);
    // The works list's menu and navigator make a group of the selected works.
    frmWorks->pmSL->addAction(aMakeGroup);
    NavBtn_Works_CopMakeGroup = GridNavigator::FirstCustom
                                + frmWorks->AddNavButton([] { return adText("hint_works_makegroup",
                                                                "Créer un groupe (temporaire) contenant les œuvres "
                                                                "sélectionnées"); },
                                                         13);
    UpdateStmtThirdPartyVisibility();
    ApplyTypeLayout();
    UpdateInsertState();
    SetCaption();
}

void TFSaisieAD::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window can be shown many times, for example after being minimised. The flag keeps its
    // place from being restored over what the user has since chosen, and it is set before the call
    // so that a nested show event does not repeat it.
    if (!m_shown) {
        m_shown = true;
        detail::guarded([this] { FormShow(); });
    }
}

void TFSaisieAD::FormShow()
{
    // The place is restored on the first showing and not in the constructor, since Create puts the
    // window into its MDI frame between the two.
    restorePlace();
    SetCaption();
    ApplyTypeLayout();
}

void TFSaisieAD::onNewAdRecord()
{
    // The new holder takes its number at once, so that the caption shows it.
    PgQuery q(qAd->connection());
    // One query gives the number, the time and the user, so the three come from the server
    // together. A sequence does not take a number back, so a holder that is cancelled leaves a gap
    // in the numbering.
    q.setSql(QStringLiteral("SELECT nextval('ad_id_seq') AS idad, now() AS created, SESSION_USER::TEXT AS creator"));
    q.open();
    qAd->setValue(QStringLiteral("idad"), q.field(QStringLiteral("idad")).asInteger());
    qAd->setValue(QStringLiteral("created"), q.field(QStringLiteral("created")).value());
    qAd->setValue(QStringLiteral("creator"), q.field(QStringLiteral("creator")).asString());
    // Sets each flag to an explicit true or false, so that a new row does not hold NULL where a
    // check box shows unchecked.
    const struct {
        const char *field;
        bool value;
    } booleans[] = {{"isgroupead", false},       {"isheritier", false},        {"decede", false},
                    {"isunknown", false},        {"controlled", false},        {"ismajor", false},
                    {"calculatestatements", true}, {"decvoirdetail", true},    {"stmt_compactmode", false},
                    {"ispayable", true},         {"hidepctreceived", false},   {"hidesummaryforgroups", false},
                    {"showcollectedinsummaries", false}, {"hidestatementdetail", false},
                    {"stmt_alwaysshowmastertotals", false}, {"stmt_noautomessages", false},
                    {"stmt_showfrenchvat", true}, {"stmt_dispenseretenuetva", false},
                    {"stmt_dispenseprecompteagessa", false}, {"bm_isinvoiceable", false},
                    {"cachersynthese", false},   {"group_canbeusedforagreements", false}};
    for (const auto &b : booleans)
        qAd->setValue(QLatin1String(b.field), b.value);
    qAd->setValue(QStringLiteral("specialsplit"), 0);
}

void TFSaisieAD::ReadDerivedCodes()
{
    // A row being typed keeps what the user typed; it shows the new value once saved.
    if (!qAd->isActive() || qAd->recordCount() == 0 || qAd->state() != kest::db::DatasetState::Browse)
        return;
    // Reads the row from the database again, as the number was changed there and not in this
    // window, and then fills the editors with it.
    qAd->refreshRecord();
    m_ad->read();
}

void TFSaisieAD::afterAdPost()
{
    // Other windows and lookups may list holders by name, so the shared list is read again after
    // each save.
    kest::core::DM->RefreshLookupAD();
    // A new holder has its rows now: the links are read for it.
    if (qLiensActeursAnnuaire->isActive() && qLiensActeursAnnuaire->state() == DatasetState::Browse
        && qLiensActeursAnnuaire->boundValue(QStringLiteral("idad")).toInt() != IdAd()) {
        // For a new holder the links were opened with -1, which differs from the number now saved,
        // so they are bound and read again. For an existing holder the bound id already matches
        // and the list is left alone, as it is when a link is being typed.
        qLiensActeursAnnuaire->bind(QStringLiteral("idad"), IdAd());
        qLiensActeursAnnuaire->open();
    }
    UpdateInsertState();
    SetCaption();
}

// Opens a query the first time it is needed, then gives its grid the columns, editors and sort
// order. A query that is already active returns at once, so the columns are set once and a later
// tab change keeps the user's own layout and position.
void TFSaisieAD::ensureOpen(PgQuery *query)
{
    if (query->isActive())
        return;
    if (query == qSocietes || query == qLuSoc) {
        query->open();
        return;
    }
    // Without a holder the id is -1, which matches no row: the query is open and has its fields,
    // but is empty.
    query->bind(QStringLiteral("idad"), IdAd() > 0 ? IdAd() : -1);
    query->open();
    auto col = [](const char *field, int width = 0) {
        kest::ui::ColumnDef d;
        d.field = QLatin1String(field);
        d.width = width;
        return d;
    };
    using kest::ui::LookupList;
    QList<kest::ui::ColumnDef> cols;
    kest::ui::DataGrid *grid = nullptr;
    if (query == qLiensActeursAnnuaire) {
        grid = gLiensAnnuaire;
        kest::ui::ColumnDef entry = col("idannuaire", 260);
        entry.edit.kind = EditorKind::Lookup;
        entry.edit.lookup = LookupList::fromModel(readOnlyModel(qluAnnuaire, this), QStringLiteral("idannuaire"),
                                                  QStringLiteral("fullname"));
        entry.edit.lookup.containsSearch = true;
        kest::ui::ColumnDef main = col("ismain", 60);
        main.edit.kind = EditorKind::Check;
        // The main flag cannot be ticked by hand. The navigator's button sets it and clears the
        // other links in the same statement, which keeps one main entry.
        main.edit.readOnly = true;
        // The column has no field in the query; it carries the button whose click leads to
        // OpenLinkedAnnuaire.
        kest::ui::ColumnDef open = col("btnOpen", 30);
        open.caption = QStringLiteral(" ");
        open.edit.kind = EditorKind::Button;
        kest::ui::EditButton b;
        b.kind = kest::ui::EditButton::Kind::Ellipsis;
        b.hint = adText("Hint_OpenAnnuaire", "Ouvrir la fiche annuaire");
        open.edit.buttons << b;
        cols << entry << main << open;
    } else if (query == qCodes) {
        grid = gCodes;
        kest::ui::ColumnDef type = col("codetype", 100);
        type.edit.kind = EditorKind::Combo;
        type.edit.lookup = LookupList::fromItems({{QStringLiteral("CoAd"), QStringLiteral("CoAd")},
                                                  {QStringLiteral("IPI"), QStringLiteral("IPI")}});
        // The two listed types are proposals and others may be typed, up to the ten characters set
        // below.
        type.edit.lookup.freeText = true;
        type.edit.maxLength = 10;
        kest::ui::ColumnDef main = col("ismain", 60);
        main.edit.kind = EditorKind::Check;
        main.edit.readOnly = true;
        kest::ui::ColumnDef third = col("idthirdparty", 160);
        third.edit.kind = EditorKind::Lookup;
        third.edit.lookup = LookupList::fromModel(kest::core::DM->dsThirdParty, QStringLiteral("idthirdparty"),
                                                  QStringLiteral("nom"));
        kest::ui::ColumnDef import = col("idimport", 80);
        import.edit.kind = EditorKind::Integer;
        cols << type << main << col("code", 160) << third << import;
    } else if (query == qSoldes) {
        grid = gSoldes;
        ensureOpen(qSocietes);
        kest::ui::ColumnDef soc = col("idsociete", 160);
        soc.edit.kind = EditorKind::Lookup;
        soc.edit.lookup = LookupList::fromModel(readOnlyModel(qSocietes, this), QStringLiteral("idsociete"),
                                                QStringLiteral("nom"));
        kest::ui::ColumnDef date = col("date_closingperiod", 100);
        date.edit.kind = EditorKind::Date;
        kest::ui::ColumnDef cur = col("currency", 60);
        cur.alignment = Qt::AlignCenter;
        cur.edit.maxLength = 3;
        cur.edit.nullText = QStringLiteral("<Null>");
        cols << soc << date << cur << col("newbalance", 110) << col("postponed_gross_master", 110)
             << col("laststatementnet", 110);
        // Starts at 3 to pass the company, date and currency columns; the three that follow are
        // amounts and share the format. A column inserted before them would move this limit.
        for (int i = 3; i < cols.size(); ++i)
            cols[i].edit.displayFormat = kAmountFormat;
        gSoldes->setColumns(cols, true);
        gSoldes->setSortKeys({{QStringLiteral("date_closingperiod"), Qt::AscendingOrder}});
        vgSolde->bindToModel(m_models.value(qSoldes), 0);
        // The columns have been set above together with the sort order. Clearing the pointer keeps
        // the common call near the end from setting them a second time.
        grid = nullptr;
    } else if (query == qPayments) {
        grid = gPayments;
        ensureOpen(qLuSoc);
        kest::ui::ColumnDef soc = col("idsociete", 160);
        soc.edit.kind = EditorKind::Lookup;
        soc.edit.lookup = LookupList::fromModel(readOnlyModel(qLuSoc, this), QStringLiteral("idsociete"),
                                                QStringLiteral("nom"));
        // The company list has a row with a NULL key, so a payment without a company shows the
        // same text in the cell as in the list.
        soc.edit.nullText = kest::ui::LookupComboBox::nullText();
        kest::ui::ColumnDef period = col("dateinperiod", 100);
        period.edit.kind = EditorKind::Date;
        kest::ui::ColumnDef real = col("paymentdate", 100);
        real.edit.kind = EditorKind::Date;
        kest::ui::ColumnDef text = col("description", 220);
        text.edit.maxLength = 200;
        kest::ui::ColumnDef cur = col("currency", 60);
        cur.alignment = Qt::AlignCenter;
        cur.edit.maxLength = 3;
        kest::ui::ColumnDef amount = col("amount", 110);
        amount.edit.displayFormat = kAmountFormat;
        cols << soc << period << real << text << cur << amount;
        gPayments->setColumns(cols, true);
        gPayments->setSortKeys({{QStringLiteral("dateinperiod"), Qt::AscendingOrder}});
        gPayments->setFooterVisible(true);
        gPayments->setFooterSummaries({kest::ui::SummaryItem::sum(QStringLiteral("amount"), kAmountFormat)});
        grid = nullptr;
    } else if (query == qCreditsEx) {
        grid = gCredits;
        ensureOpen(qSocietes);
        kest::ui::ColumnDef soc = col("idsociete", 160);
        soc.edit.kind = EditorKind::Lookup;
        soc.edit.lookup = LookupList::fromModel(readOnlyModel(qSocietes, this), QStringLiteral("idsociete"),
                                                QStringLiteral("nom"));
        kest::ui::ColumnDef date = col("datecredit", 100);
        date.edit.kind = EditorKind::Date;
        kest::ui::ColumnDef type = col("idcredextype", 150);
        // The list of types is left empty here and filled by retranslate, which runs at the end of
        // this method.
        type.edit.kind = EditorKind::Lookup;
        kest::ui::ColumnDef text = col("libelle", 200);
        text.edit.maxLength = 60;
        kest::ui::ColumnDef amount = col("montant", 110);
        amount.edit.displayFormat = QStringLiteral(",0.00 €;-,0.00 €");
        kest::ui::ColumnDef cur = col("currency", 60);
        cur.alignment = Qt::AlignCenter;
        cur.edit.maxLength = 3;
        kest::ui::ColumnDef net = col("isnet", 50);
        net.edit.kind = EditorKind::Check;
        cols << soc << date << type << text << amount << cur << net;
        gCredits->setColumns(cols, true);
        gCredits->setSortKeys({{QStringLiteral("datecredit"), Qt::AscendingOrder}});
        gCredits->setFooterVisible(true);
        gCredits->setFooterSummaries({kest::ui::SummaryItem::sum(QStringLiteral("montant"), kAmountFormat)});
        grid = nullptr;
    }
    if (query == qDeceasedAdLinks) {
        grid = gHeirs;
        // The candidates depend on the holder, who is left out of them, so the query needs the id
        // bound. It may already be open if CreateHeirFromName ran first.
        if (!qLuAdDAL->isActive()) {
            qLuAdDAL->bind(QStringLiteral("idad"), IdAd());
            qLuAdDAL->open();
        }
        // An heir is chosen by name, or typed as a new one.
        kest::ui::ColumnDef heir = col("idadalive", 260);
        heir.edit.kind = EditorKind::Lookup;
        heir.edit.lookup = LookupList::fromModel(readOnlyModel(qLuAdDAL, this), QStringLiteral("idad"),
                                                 QStringLiteral("nom"));
        // Free text is what lets a new name through to HeirsModel::setData, where it becomes a new
        // holder.
        heir.edit.lookup.freeText = true;
        heir.edit.lookup.containsSearch = true;
        // A holder created since the window opened may be chosen.
        heir.edit.lookup.reload = [this] { qLuAdDAL->refresh(); };
        kest::ui::ColumnDef share = col("share", 90);
        share.edit.kind = EditorKind::Number;
        kest::ui::ColumnDef isHeir = col("is_heir", 80);
        isHeir.edit.kind = EditorKind::Check;
        cols << heir << share << isHeir;
        gHeirs->setColumns(cols, true);
        gHeirs->setFooterVisible(true);
        gHeirs->setFooterSummaries({kest::ui::SummaryItem::sum(QStringLiteral("share"), QStringLiteral("0.##"))});
        grid = nullptr;
    }
    // Reached with a grid by the branches that have no sort order or footer of their own: the
    // directory links and the codes.
    if (grid)
        grid->setColumns(cols, true);
    // The rate editors are not a grid, so they have to be filled explicitly once the row is there.
    if (query == qDefaultRoyalties)
        m_rates->read();
    // The columns just made have no captions yet, and the credit type has no list; both come from
    // here.
    retranslate();
}

bool TFSaisieAD::ensureDefaultRatesRow()
{
    // Returning false makes setField put the empty values back into the editors, so a rate cannot
    // be typed for a holder without a number.
    if (IdAd() <= 0)
        return false;
    ensureOpen(qDefaultRoyalties);
    // The new row gets the holder's id from onNewRecord. It is not posted here: it waits with the
    // typed rate until the window is saved, and the closing questions cover it.
    if (qDefaultRoyalties->recordCount() == 0)
        qDefaultRoyalties->append();
    return true;
}

// ---------------------------------------------------------------- the row's state and layout

int TFSaisieAD::IdAd() const
{
    // 0 stands for no holder, either because there is no row or because it has no number yet.
    // Callers test for a value above 0 or turn 0 into -1 before they bind it.
    if (!hasRow(qAd) || qAd->field(QStringLiteral("idad")).isNull())
        return 0;
    return qAd->field(QStringLiteral("idad")).asInteger();
}

bool TFSaisieAD::IsInserting() const
{
    // True from the append until the first successful post. It decides the title, the disabled
    // tabs and whether a tab change has to save first.
    return qAd && qAd->state() == DatasetState::Insert;
}

QWidget *TFSaisieAD::Editor(const QString &field) const
{
    // Field names are registered in lower case, so the search accepts another case. The holder's
    // editors are searched before those of the rates.
    const QString f = field.toLower();
    if (QWidget *w = m_ad->editor(f))
        return w;
    return m_rates->editor(f);
}

void TFSaisieAD::SetCaption()
{
    if (!qAd)
        return;
    // Gives "42 - NEW" for a holder not yet saved and "42 - name" for a stored one; without a row
    // the general title is used. The listener calls this at each change of the row, so a typed
    // name shows in the title at once.
    if (IsInserting())
        setWindowTitle(QString::number(IdAd()) + QStringLiteral(" - NEW"));
    else if (hasRow(qAd))
        setWindowTitle(Fmt(QStringLiteral("%d - %s"), IdAd(), qAd->field(QStringLiteral("nom")).asString()));
    else
        setWindowTitle(ft(kFormName, QStringLiteral("Caption"), "Ajout/visu d'acteur"));
    if (LIdAd)
        LIdAd->setText(IdAd() > 0 ? QString::number(IdAd()) : QString());
}

void TFSaisieAD::UpdateInsertState()
{
    // May be called before the widgets exist or after the destructor has deleted the tabs; both
    // cases end here.
    if (!PC || !bCreate)
        return;
    const bool inserting = IsInserting();
    // The details refer to the holder by its number, so they stay closed to typing until the
    // holder's own row is in the database.
    for (kest::ui::DataGrid *g : {gCodes, gSoldes, gCredits, gLiensAnnuaire, gInGroup, gOutGroup})
        g->setEnabled(!inserting);
    frmWorks->vList->setEnabled(!inserting);
    for (QWidget *page : {tsRegroupement, tsCredits, tsSuccession, tsOeuvres, tsSoldes})
        PC->setTabEnabled(PC->indexOf(page), !inserting);
    BChangeType->setEnabled(!inserting && hasRow(qAd));
    UpdateHeirsEnabled();
    // The same button creates a new holder and saves an existing one without closing, and its
    // caption says which of the two will happen.
    bCreate->setText(inserting ? ft(QStringLiteral("bCreate"), QStringLiteral("Caption"), "Créer")
                               : ft(QStringLiteral("bCreate"), QStringLiteral("CaptionSave"), "Enregistrer sans fermer"));
}

void TFSaisieAD::readTypeLabel()
{
    if (!LTypeActeur)
        return;
    const QVariant type = hasRow(qAd) ? qAd->field(QStringLiteral("actortype")).value() : QVariant();
    QString text;
    // NULL is shown as 0, the normal type, and so is a number without a text of its own.
    switch (kest::ui::isNull(type) ? 0 : type.toInt()) {
    case 1: text = adText("Str_Type1", "Partage entre acteurs"); break;
    case 2: text = adText("Str_Type2", "Regroupement"); break;
    case 3: text = adText("Str_Type3", "Héritier"); break;
    case 4: text = adText("Str_Type4", "Modèle"); break;
    default: text = adText("Str_Type0", "Normal"); break;
    }
    LTypeActeur->setText(text);
}

// Shows the parts that suit the type. For type 1, the split between holders, the statement, code,
// royalty and balance tabs are hidden, and the first tab keeps the special split group; type 2
// alone shows the members. Pages are hidden and not removed, so tab indexes such as m_currentTab
// stay valid.
void TFSaisieAD::ApplyTypeLayout()
{
    const QVariant v = hasRow(qAd) ? qAd->field(QStringLiteral("actortype")).value() : QVariant();
    // 0 stands for the normal type (NULL).
    const int type = kest::ui::isNull(v) ? 0 : v.toInt();
    // Example: in({0, 4}) is true for the normal type and the model type. The list holds type
    // numbers, with NULL already turned into 0.
    auto in = [type](std::initializer_list<int> types) { return std::find(types.begin(), types.end(), type) != types.end(); };
    auto tab = [this](QWidget *page, bool shown) { PC->setTabVisible(PC->indexOf(page), shown); };
    const bool notSharing = type != 1;
    for (QWidget *page : {tsDecomptes, tsCodes, tsGestionCommerciale})
        tab(page, notSharing);
    for (QWidget *w : {static_cast<QWidget *>(grpFichesAnnuaire), static_cast<QWidget *>(grpIdentite),
                       static_cast<QWidget *>(grpDivers)})
        w->setHidden(!notSharing);
    grpGestionEditoriale->setHidden(!in({0, 4}));
    tab(tsRoyalties, in({0, 4}));
    grpDefaultRates->setHidden(type != 0);
    tab(tsOeuvres, in({0, 1, 2}));
    BCopyright->setEnabled(type == 0);
    for (QWidget *page : {tsSoldes, tsPaiements, tsCredits})
        tab(page, in({0, 2, 3}));
    tab(tsSuccession, in({0, 4}));
    tab(tsRegroupement, type == 2);
    grpPartageSpecial->setHidden(type != 1);
    cbGroupAgreements->setEnabled(type == 2);
    // A group reads its members at once, even if its tab is not in view. For the other types the
    // lists are closed, so that members of a former group do not stay on screen.
    if (type == 2)
        aGroupRefreshMembersExecute();
    else
        closeMemberLists();
    readTypeLabel();
}

void TFSaisieAD::UpdateStmtThirdPartyVisibility()
{
    // An empty text, which is also what a missing row gives, hides the panel.
    const QString type = hasRow(qAd) ? qAd->field(QStringLiteral("stmt_codetype")).asString() : QString();
    pnlStmtThirdParty->setHidden(type != kInternalCodeType);
}

// ---------------------------------------------------------------- tabs

bool TFSaisieAD::PCTabChanging(QWidget *page)
{
    // Lasts until the method ends, whichever way it ends, so the cursor covers the save and the
    // reads below.
    kest::ui::WaitCursor wait;
    // Leaving the first tab saves a new holder.
    if (IsInserting())
        qAd->post();
    // Each branch opens what its tab shows. A page without a branch needs nothing more than the
    // holder's row, which is already open.
    if (page == tsCredits) {
        ensureOpen(qCreditsEx);
        ensureOpen(qSocietes);
    } else if (page == tsSoldes) {
        ensureOpen(qSoldes);
        ensureOpen(qSocietes);
    } else if (page == tsCodes) {
        ensureOpen(qCodes);
    } else if (page == tsRoyalties) {
        ensureOpen(qDefaultRoyalties);
    } else if (page == tsPaiements) {
        ensureOpen(qPayments);
    } else if (page == tsSuccession) {
        ensureOpen(qDeceasedAdLinks);
    } else if (page == tsRegroupement) {
        // The lists belong to the group type (the refresh reads them only for it).
        if (!qInGroup->isActive())
            aGroupRefreshMembersExecute();
    } else if (page == tsOeuvres) {
        FillWorksCounts();
        ShowWorksList(wlCopyright);
    }
    return true;
}

// ---------------------------------------------------------------- saving, cancelling, closing

QList<PgQuery *> TFSaisieAD::pendingOrder() const
{
    // The holder comes first because the other rows point to it by its id. Both saving and
    // cancelling go through the queries in this order.
    return {qAd, qSoldes, qCreditsEx, qDefaultRoyalties, qCodes, qDeceasedAdLinks, qPayments};
}

void TFSaisieAD::bCreateClick()
{
    // Saves the holder's row alone; changes pending in the detail tabs stay pending. The window
    // remains open.
    if (detail::hasPendingEdits(qAd))
        qAd->post();
    kest::core::DM->RefreshLookupAD();
    SetCaption();
}

void TFSaisieAD::aOkExecute()
{
    // If one post is refused, its exception leaves the loop: the rows already posted stay saved,
    // the others stay pending, and the window is not closed. When all went through, close finds
    // nothing left to ask about.
    for (PgQuery *q : pendingOrder())
        if (detail::hasPendingEdits(q))
            q->post();
    close();
}

void TFSaisieAD::aCancelExecute()
{
    // Cancelling the rows before close is what keeps the closing questions from appearing.
    for (PgQuery *q : pendingOrder())
        if (detail::hasPendingEdits(q))
            q->cancel();
    m_ad->read();
    close();
}

bool TFSaisieAD::FormCloseQuery()
{
    // Asks one question for each query with unsaved changes, in this order. The page tells which
    // tab to bring up with the question, and the holder itself has none.
    const struct {
        PgQuery *query;
        QWidget *page;
        QString question;
    } questions[] = {
        {qSoldes, tsSoldes,
         adText("ask_BalanceFormNotSaved", "La fiche SOLDES de cet ayant droit n'est pas enregistrée. \r\nEnregistrer la fiche ?")},
        {qAd, nullptr, adText("ask_ActorFormNotSaved", "Cette fiche AYANT DROIT n'est pas enregistrée. \r\nEnregistrer la fiche ?")},
        {qCreditsEx, tsCredits,
         adText("ask_CredexFormNotSaved", "Le crédit exceptionnel n'est pas enregistré. \r\nEnregistrer la fiche ?")},
        {qDefaultRoyalties, tsRoyalties,
         adText("ask_DefaultRoyaltiesNotSaved", "Les royalties par défaut ne sont pas enregistrées. \r\nEnregistrer la fiche ?")},
        {qCodes, tsCodes, adText("ask_CodesNotSaved", "Les codes ne sont pas enregistrés. \r\nEnregistrer la fiche ?")},
        {qDeceasedAdLinks, tsSuccession,
         adText("ask_SuccessionNotSaved", "Les héritiers ne sont pas enregistrés. \r\nEnregistrer la fiche ?")},
        {qPayments, tsPaiements,
         adText("Ask_SavePayments", "Les paiements de cet ayant droit ne sont pas enregistrés. \r\nEnregistrer la fiche ?")},
    };
    for (const auto &q : questions) {
        if (!detail::hasPendingEdits(q.query))
            continue;
        // Brings the rows in question into view. The flag bypasses the tab handler, which would
        // otherwise post a new holder and load data in the middle of the questions; m_currentTab
        // is set by hand to stay correct.
        if (q.page) {
            m_changingTab = true;
            PC->setCurrentWidget(q.page);
            m_currentTab = PC->currentIndex();
            m_changingTab = false;
        }
        // Cancel stops the closing, but answers already given are not undone: rows saved or
        // cancelled earlier in the loop stay that way.
        switch (Dialogs::confirm(q.question, Dialogs::Buttons::YesNoCancel, {}, Dialogs::Icon::Warning, this)) {
        case Dialogs::Answer::Yes:
            q.query->post();
            break;
        case Dialogs::Answer::No:
            q.query->cancel();
            if (q.query == qAd)
                m_ad->read();
            break;
        default:
            return false;
        }
    }
    return true;
}

void TFSaisieAD::closeEvent(QCloseEvent *event)
{
    // Once closing has been agreed, a second close event must not ask again or store the place
    // twice.
    if (m_closed) {
        event->accept();
        return;
    }
    bool canClose = false;
    // An error during a save counts like a refusal: the window stays open and the pending rows are
    // kept.
    if (!detail::guarded([&] { canClose = FormCloseQuery(); }) || !canClose) {
        event->ignore();
        return;
    }
    // Guarded on its own, so that failing to store the place does not prevent the window from
    // closing.
    detail::guarded([this] { storePlace(); });
    // The member lists let go of their rows before the window goes.
    gInGroup->setModel(nullptr);
    gOutGroup->setModel(nullptr);
    m_closed = true;
    event->accept();
}

QWidget *TFSaisieAD::placeWidget() const
{
    return kest::ui::placeCarrier(const_cast<TFSaisieAD *>(this));
}

void TFSaisieAD::restorePlace()
{
    kest::ui::restoreChildPlace(this, placeKey());
}

void TFSaisieAD::storePlace()
{
    kest::ui::saveChildPlace(this, placeKey());
}

// ---------------------------------------------------------------- accounting number

std::optional<qint64> TFSaisieAD::AssignAccountingNumber()
{
    // Takes the highest accounting number in the table, adds one, writes it to the holder and
    // saves the row. Returns nullopt when there is no row, or no number to start from, and a
    // database error passes on as an exception.
    if (!hasRow(qAd))
        return std::nullopt;
    kest::db::PgConnection &cnx = *qAd->connection();
    // The highest number plus one is read and written under one lock, so that two
    // users never get the same number; the lock ends with the transaction.
    kest::db::DbTransaction tx(cnx);
    // Must run before the maximum is read. A second user waits here until the first has committed,
    // and then reads a maximum that includes the first one's number.
    PgQuery lock(&cnx);
    lock.setSql(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext('ad.bm_codecomptable'))"));
    lock.open();
    PgQuery max(&cnx);
    max.setSql(QStringLiteral("SELECT MAX(bm_codecomptable) AS c FROM ad"));
    max.open();
    // MAX over a column of NULLs gives NULL. The series has to be started by hand, so that its
    // first digits are the user's choice.
    if (max.field(0).isNull()) {
        tx.rollback();
        Dialogs::information(
            adText("Msg_NoAccountingNumber", "Créez au moins un numéro comptable (commençant par 411...)"), this);
        return std::nullopt;
    }
    // Example: with 411005 as the highest number in the table, this holder gets 411006.
    const qint64 number = max.field(0).asInt64() + 1;
    if (qAd->state() == DatasetState::Browse)
        qAd->edit();
    qAd->setValue(QStringLiteral("bm_codecomptable"), number);
    // The post has to happen before the commit, while the lock is held. It also saves the other
    // changes pending in the holder's row.
    qAd->post();
    tx.commit();
    return number;
}

// ---------------------------------------------------------------- balances and credits

bool TFSaisieAD::DeleteSoldeClick()
{
    // Returns true when the row has really been removed; without a focused row, or with an answer
    // other than yes, nothing changes.
    const int row = gSoldes->focusedSourceRow();
    if (!hasRow(qSoldes) || row < 0)
        return false;
    if (Dialogs::confirm(adText("ask_DeleteBalance", "Voulez-vous vraiment supprimer cette fiche solde ?"),
                         Dialogs::Buttons::YesNoCancel, {}, Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return false;
    // The grid counts its source rows from 0 and the query its records from 1, hence the added
    // one. The focus in a sorted grid need not be on the query's current record, so the query is
    // moved first.
    qSoldes->setRecNo(row + 1);
    qSoldes->remove();
    return true;
}

bool TFSaisieAD::DeleteCreditClick()
{
    const int row = gCredits->focusedSourceRow();
    if (!hasRow(qCreditsEx) || row < 0)
        return false;
    if (Dialogs::confirm(adText("ask_DeleteCredex", "Supprimer ce crédit exceptionnel ?"), Dialogs::Buttons::YesCancel,
                         {}, Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return false;
    // As for the balances, the query is placed on the focused row before the removal, which acts
    // on the current record.
    qCreditsEx->setRecNo(row + 1);
    qCreditsEx->remove();
    return true;
}

// ---------------------------------------------------------------- codes

void TFSaisieAD::SetPreferredCodeClick()
{
    if (!hasRow(qCodes) || gCodes->focusedSourceRow() < 0)
        return;
    // Ends the open cell editor, so that a code just typed is in the row before it is read. The
    // focused row is asked for again afterwards, because storing the edit may move it.
    gCodes->commitEdit();
    const int row = gCodes->focusedSourceRow();
    // A new code is saved before it is taken as the preferred one, so codecle does not hold a code
    // the database would have refused.
    if (detail::hasPendingEdits(qCodes))
        qCodes->post();
    qCodes->setRecNo(row + 1);
    const QString code = qCodes->field(QStringLiteral("code")).asString();
    // Saved with the row, like any other change of it.
    m_ad->setField(QStringLiteral("codecle"), code);
}

// Makes the focused code the main one of its type for this holder. The flag is first cleared on
// all codes of that type by one statement, then set on this row, so that a single main code
// remains.
void TFSaisieAD::SetMainCodeClick()
{
    if (!hasRow(qCodes) || gCodes->focusedSourceRow() < 0)
        return;
    gCodes->commitEdit();
    const int row = gCodes->focusedSourceRow();
    qCodes->setRecNo(row + 1);
    const QVariant type = qCodes->field(QStringLiteral("codetype")).value();
    // Tested before anything is saved or updated, so declining leaves the codes as they were.
    if (type.toString() == kInternalCodeType) {
        Dialogs::information(LangText(QStringLiteral("@GlobalResourceStrings.warn_uselessonthistypeofcode"),
                                      QString::fromUtf8("Cette opération est inutile sur ce type de code")),
                             this);
        return;
    }
    // Posted first so that the row has its stored key and the statement below sees its type.
    if (detail::hasPendingEdits(qCodes))
        qCodes->post();
    const int idcodead = qCodes->field(QStringLiteral("idcodead")).asInteger();
    kest::core::DM->ExecRequeteP(QStringLiteral("UPDATE codesad SET ismain=FALSE WHERE idad=:idad AND codetype=:codetype"),
                                 {"idad", "codetype"}, {IdAd(), type.toString()});
    // The row is read again first: its flag may just have been cleared by the statement.
    if (qCodes->locate(QStringLiteral("idcodead"), idcodead))
        qCodes->refreshRecord();
    // The flag is set through the query and not by the statement, so the post callbacks of the
    // codes run as for any other change. The refresh afterwards shows the flags cleared on the
    // other rows.
    qCodes->edit();
    qCodes->setValue(QStringLiteral("ismain"), true);
    qCodes->post();
    qCodes->refresh();
}

// ---------------------------------------------------------------- directory links

void TFSaisieAD::RefreshLiensAnnuaire()
{
    // A link being typed is saved before the list is read again. The directory's names are read
    // too, so that an entry created or renamed in its own window shows here.
    if (detail::hasPendingEdits(qLiensActeursAnnuaire))
        qLiensActeursAnnuaire->post();
    if (qLiensActeursAnnuaire->isActive())
        qLiensActeursAnnuaire->refresh();
    qluAnnuaire->refresh();
}

void TFSaisieAD::SetMainAnnuaireClick()
{
    const int row = gLiensAnnuaire->focusedSourceRow();
    if (!hasRow(qLiensActeursAnnuaire) || row < 0)
        return;
    gLiensAnnuaire->commitEdit();
    if (detail::hasPendingEdits(qLiensActeursAnnuaire))
        qLiensActeursAnnuaire->post();
    qLiensActeursAnnuaire->setRecNo(row + 1);
    const qint64 idannuaire = qLiensActeursAnnuaire->field(QStringLiteral("idannuaire")).asInt64();
    // Sets and clears in one statement, since ismain receives the result of the comparison. With
    // links to the entries 5, 8 and 9 and 8 chosen, the three rows get false, true and false.
    kest::core::DM->ExecRequeteP(
        QStringLiteral("UPDATE public.liensacteursannuaire SET    ismain = idannuaire=:idmain WHERE idacteur=:idacteur "),
        {"idmain", "idacteur"}, {idannuaire, IdAd()});
    qLiensActeursAnnuaire->refresh();
}

TFFicheAnnuaire *TFSaisieAD::OpenLinkedAnnuaire(int sourceRow)
{
    // The row comes from a click in the grid and is checked against the query before use. A link
    // that names no entry yet opens nothing.
    if (!hasRow(qLiensActeursAnnuaire) || sourceRow < 0 || sourceRow >= qLiensActeursAnnuaire->recordCount())
        return nullptr;
    const int column = qLiensActeursAnnuaire->fieldIndex(QStringLiteral("idannuaire"));
    // Reads by row and column, so the query's current record does not move and a link being edited
    // is not disturbed.
    const QVariant id = qLiensActeursAnnuaire->valueAt(sourceRow, column);
    if (kest::ui::isNull(id))
        return nullptr;
    return TFFicheAnnuaire::Create(nullptr, id.toInt(), true, false, false, kest::core::DM->PgConnection1);
}

// Opens a directory window on a new entry, fills it from the holder's own columns, saves it and
// links it to the holder. Returns null when the holder has no number yet.
TFFicheAnnuaire *TFSaisieAD::CreateAnnuaireClick()
{
    if (IdAd() <= 0)
        return nullptr;
    TFFicheAnnuaire *w = TFFicheAnnuaire::Create(nullptr, -1, true, false, false, kest::core::DM->PgConnection1);
    PgQuery *entry = w->qAnnuaire;
    entry->append();
    kest::core::DMQ->OpenRequeteP(
        QStringLiteral("SELECT destinatairepostal, avirer_tel1, etranger, enanglais, issociete, email, numsecu, "
                       "adresse, lastname, firstname, numtvaintracomm FROM ad WHERE idad=:idad "),
        {"idad"}, {IdAd()});
    PgQuery *src = kest::core::DMQ->q;
    // Without a row the source lambda gives empty values, so the copies are skipped and the entry
    // is still created.
    const bool read = hasRow(src);
    auto source = [src, read](const char *field) {
        return read ? src->field(QLatin1String(field)).value() : QVariant();
    };
    // The postal recipient is preferred as the full name; the holder's name is used when there is
    // none.
    const QVariant recipient = source("destinatairepostal");
    if (!kest::ui::isNull(recipient))
        entry->setValue(QStringLiteral("fullname"), recipient);
    else if (hasRow(qAd) && !qAd->field(QStringLiteral("nom")).isNull())
        entry->setValue(QStringLiteral("fullname"), qAd->field(QStringLiteral("nom")).asString());
    // Pairs of target and source columns, whose names differ between the two tables: the entry's
    // "address", for example, is filled from "adresse".
    const struct {
        const char *target;
        const char *source;
    } copies[] = {{"address", "adresse"},         {"tel1", "avirer_tel1"},
                  {"isforeign", "etranger"},      {"iscompany", "issociete"},
                  {"wantsenglish", "enanglais"},  {"email", "email"},
                  {"socialsecuritynumber", "numsecu"}, {"lastname", "lastname"},
                  {"firstname", "firstname"},     {"intracommunityvatnumber", "numtvaintracomm"}};
    // A NULL is not copied, which leaves the new entry with whatever value it already has for that
    // field.
    for (const auto &c : copies) {
        const QVariant v = source(c.source);
        if (!kest::ui::isNull(v))
            entry->setValue(QLatin1String(c.target), v);
    }
    // Must come before the link is made: the link stores the entry's idannuaire and refers to a
    // saved row.
    entry->post();
    PgQuery *link = w->qLiensActeursAnnuaire;
    link->append();
    link->setValue(QStringLiteral("idacteur"), IdAd());
    link->setValue(QStringLiteral("idannuaire"), entry->field(QStringLiteral("idannuaire")).asInt64());
    link->post();
    // The links grid shows entries by name from this query, so it needs the new one.
    qluAnnuaire->refresh();
    return w;
}

bool TFSaisieAD::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Backspace) {
        if (auto *box = qobject_cast<kest::ui::LookupComboBox *>(watched)) {
            // Takes the "lu" off the object name to get the field, so "luforcedecomptesoc" gives
            // "forcedecomptesoc". The filter works only for boxes that follow this naming.
            const QString field = box->objectName().mid(2);
            box->clearValue();
            // NULL is written explicitly to the row beside clearing the box. Returning true then
            // keeps the key from also deleting a character in the box.
            detail::guarded([&] { m_ad->setField(field, QVariant()); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- heirs

void TFSaisieAD::UpdateHeirsEnabled()
{
    if (!gHeirs)
        return;
    // Heirs can be entered once the holder is marked as deceased and its row has been saved, since
    // each heir's line points to it.
    const bool deceased = hasRow(qAd) && qAd->field(QStringLiteral("decede")).asBool();
    gHeirs->setEnabled(deceased && !IsInserting());
}

// Called by HeirsModel while a cell is being stored. The new holder is inserted at once by its own
// statement, as the line that names it needs an id. A null result means that the user declined or
// the insertion failed.
QVariant TFSaisieAD::CreateHeirFromName(const QString &name)
{
    if (Dialogs::confirm(Fmt(adText("ask_CreateNewSuccssionActor", "Voulez-vous créer un nouvel acteur hériter \"%s\" ?"), name),
                         Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return {};
    QVariant idad;
    if (!detail::guarded([&] {
            PgQuery q(qAd->connection());
            // RETURNING gives the new id in the same statement, so no second query has to find the
            // row by its name, which need not be unique.
            q.setSql(QStringLiteral("INSERT INTO ad (nom,isheritier,libelledecompte) VALUES (:s,TRUE,:libelle) "
                                    "RETURNING idad"));
            q.bind(QStringLiteral("s"), name);
            q.bind(QStringLiteral("libelle"), Fmt(adText("str_SuccessionOfActor", "Succession de %s"),
                                                  qAd->field(QStringLiteral("nom")).asString()));
            q.open();
            idad = q.field(QStringLiteral("idad")).asInteger();
        }))
        return {};
    // Guarded apart from the insertion: the holder exists by now, and a failing refresh of the
    // lists must not lose its id.
    detail::guarded([this] {
        if (qLuAdDAL->isActive())
            qLuAdDAL->refresh();
        else {
            // The lookup has to know the new holder before the cell shows its name, so it is
            // opened here if the tab has not yet done so.
            qLuAdDAL->bind(QStringLiteral("idad"), IdAd());
            qLuAdDAL->open();
        }
        kest::core::DM->RefreshLookupAD();
    });
    return idad;
}

// ---------------------------------------------------------------- group members

bool TFSaisieAD::isGroupType() const
{
    // Reads isgroupead, while the layout goes by actortype 2. The change of type writes both in
    // the same save, which keeps them in agreement.
    return hasRow(qAd) && qAd->field(QStringLiteral("isgroupead")).asBool();
}

void TFSaisieAD::closeMemberLists()
{
    qInGroup->close();
    qOutGroup->close();
}

void TFSaisieAD::aGroupRefreshMembersExecute()
{
    kest::ui::WaitCursor wait;
    // The focused positions are kept, not the rows: a member that left leaves its
    // place to the next one.
    const int inRow = gInGroup->gridRowOf(gInGroup->focusedSourceRow());
    const int outRow = gOutGroup->gridRowOf(gOutGroup->focusedSourceRow());
    gInGroup->setUpdatesEnabled(false);
    gOutGroup->setUpdatesEnabled(false);
    // Its destructor turns painting on again at each way out, including the early return below and
    // an exception. Otherwise both grids would stay frozen.
    struct Thaw {
        QWidget *a, *b;
        ~Thaw()
        {
            a->setUpdatesEnabled(true);
            b->setUpdatesEnabled(true);
        }
    } thaw{gInGroup, gOutGroup};
    // The lists are closed for every type and reopened for the group type alone, so the method can
    // also be used to empty them.
    closeMemberLists();
    const QVariant v = hasRow(qAd) ? qAd->field(QStringLiteral("actortype")).value() : QVariant();
    if (kest::ui::isNull(v) || v.toInt() != 2)
        return;
    for (PgQuery *q : {qInGroup, qOutGroup}) {
        q->bind(QStringLiteral("idad"), IdAd());
        q->open();
    }
    auto columns = [](kest::ui::DataGrid *grid) {
        QList<kest::ui::ColumnDef> cols;
        for (const char *f : {"idad", "codecle", "nom"}) {
            kest::ui::ColumnDef d;
            d.field = QLatin1String(f);
            // The width is chosen by the first letter: of the three fields, nom alone begins with
            // "n" and gets the wide column.
            d.width = f[0] == 'n' ? 220 : 80;
            cols << d;
        }
        grid->setColumns(cols, true);
        grid->setSortKeys({{QStringLiteral("nom"), Qt::AscendingOrder}});
    };
    // Setting the columns anew drops their captions, so retranslate has to follow, and the filter
    // operators are set again too.
    columns(gInGroup);
    columns(gOutGroup);
    gOutGroup->setFilterOperator(QStringLiteral("codecle"), kest::ui::FilterOperator::Contains);
    gOutGroup->setFilterOperator(QStringLiteral("nom"), kest::ui::FilterOperator::Contains);
    retranslate();
    auto refocus = [](kest::ui::DataGrid *grid, int gridRow) {
        if (gridRow < 0 || grid->rowCount() == 0)
            return;
        // Limits the old position to the rows that are left. If the last of 6 members is removed,
        // the old position 5 becomes min(5, 4) = 4, the new last row.
        const int r = grid->sourceRow(std::min(gridRow, grid->rowCount() - 1));
        if (r >= 0)
            grid->setFocusedSourceRow(r);
    };
    refocus(gInGroup, inRow);
    refocus(gOutGroup, outRow);
    gInGroup->navigator()->refreshInfo();
    gOutGroup->navigator()->refreshInfo();
}

void TFSaisieAD::aGroupAddToGroupExecute()
{
    if (!hasRow(qOutGroup) || gOutGroup->focusedSourceRow() < 0)
        return;
    // The value is read before the refresh, since the row will no longer be in this list
    // afterwards.
    const QVariant member = gOutGroup->focusedValue(QStringLiteral("idad"));
    if (kest::ui::isNull(member))
        return;
    kest::core::DM->ExecRequeteP(
        QStringLiteral("insert into groupesadlink (idadgroupe, idadmembre) values (:cgroupe,:clink)"),
        {"cgroupe", "clink"}, {IdAd(), member.toInt()});
    aGroupRefreshMembersExecute();
    // The new member has left the list: the grid keeps its position.
    gOutGroup->locate(QStringLiteral("idad"), member);
}

void TFSaisieAD::aGroupRemoveFromGroupExecute()
{
    if (!hasRow(qInGroup) || gInGroup->focusedSourceRow() < 0)
        return;
    // The link's own key is not a column on screen; it comes from the query behind the grid.
    // Deleting by it removes exactly this membership.
    const QVariant link = gInGroup->focusedValue(QStringLiteral("id_groupesadlink"));
    if (kest::ui::isNull(link))
        return;
    // Keeps the place in the other list by key and not by position: the removed member comes back
    // into that list and may push the rows down.
    const QVariant outKey =
        gOutGroup->focusedSourceRow() >= 0 ? gOutGroup->focusedValue(QStringLiteral("idad")) : QVariant();
    kest::core::DM->ExecRequeteP(QStringLiteral("delete from groupesadlink where id_groupesadlink=:idlink"),
                                 {"idlink"}, {link.toInt()});
    aGroupRefreshMembersExecute();
    if (!kest::ui::isNull(outKey))
        gOutGroup->locate(QStringLiteral("idad"), outKey);
}

// Returns -1 for a refused drop, otherwise the number of members added, which may be 0. The rows
// may come from another window's grid, so the source is first checked for an idad column that it
// really shows.
int TFSaisieAD::DropOnMembers(const kest::ui::DataGrid *source)
{
    if (IdAd() <= 0 || !isGroupType())
        return -1;
    const QAbstractItemModel *model = source ? source->model() : nullptr;
    const int column = model ? kest::ui::fieldColumn(model, QStringLiteral("idad")) : -1;
    if (column < 0 || source->columnOf(QStringLiteral("idad")) < 0) {
        Dialogs::message(adText("Msg_DragActor", "Vous devez faire glisser un acteur ici"));
        return -1;
    }
    // A drag without a selection takes the focused row.
    QList<int> rows = source->selectedSourceRows();
    if (rows.isEmpty() && source->focusedSourceRow() >= 0)
        rows << source->focusedSourceRow();
    QList<int> ids;
    for (int row : rows) {
        const QVariant v = model->index(row, column).data(Qt::EditRole);
        // Leaves out rows without an id, the group itself and ids seen before; a list of works by
        // holder, for instance, can show the same holder many times.
        if (!kest::ui::isNull(v) && v.toInt() != IdAd() && !ids.contains(v.toInt()))
            ids << v.toInt();
    }
    if (ids.isEmpty())
        return 0;
    // A group is no member of another group (nor of itself).
    PgQuery q(qAd->connection());
    QStringList list;
    for (int id : ids)
        list << QString::number(id);
    q.setSql(QStringLiteral("SELECT idad FROM ad WHERE idad = ANY(:ids::INT[]) AND COALESCE(isgroupead,FALSE)"));
    // Sends the ids as one PostgreSQL array text, such as "{12,15,31}", which the statement casts
    // to INT[]. One query then tests them all.
    q.bind(QStringLiteral("ids"), QStringLiteral("{") + list.join(QLatin1Char(',')) + QLatin1Char('}'));
    q.open();
    for (q.first(); !q.eof(); q.next())
        ids.removeAll(q.field(0).asInteger());
    q.close();
    int added = 0;
    int ran = 0;
    // A holder who is already a member is passed over without an error, so the rest of the drop
    // still goes through.
    q.setSql(QStringLiteral("INSERT INTO groupesadlink (idadgroupe, idadmembre) VALUES (:idadgroupe, :idadmembre) "
                            "ON CONFLICT DO NOTHING"));
    for (int id : ids) {
        q.bind(QStringLiteral("idadgroupe"), IdAd());
        q.bind(QStringLiteral("idadmembre"), id);
        // Adds up what each insertion reports, so existing members do not count in the result,
        // whereas ran counts the attempts.
        added += int(q.execSql());
        ++ran;
    }
    if (ran > 0)
        aGroupRefreshMembersExecute();
    return added;
}

// ---------------------------------------------------------------- change of type

bool TFSaisieAD::BChangeActorTypeClick()
{
    // A new holder has to be saved first, since the change works in a transaction on a stored row.
    if (!hasRow(qAd) || IsInserting())
        return false;
    const QVariant v = qAd->field(QStringLiteral("actortype")).value();
    const int current = kest::ui::isNull(v) ? 0 : v.toInt();
    TFChangeActorType dialog(this, current);
    // When RunChangeTypeDialog is set, it answers in place of the modal dialog, so the method can
    // run without a user.
    const bool ok = RunChangeTypeDialog ? RunChangeTypeDialog(dialog) : dialog.exec() == QDialog::Accepted;
    if (!ok)
        return false;
    const int chosen = dialog.CheckedType();
    // Accepts the four types that the table below describes. The model type, 4, has no entry there
    // and choosing the current type changes nothing, so both end here.
    if (chosen < 0 || chosen > 3 || chosen == current)
        return false;
    if (Dialogs::confirm(adText("Ask_AwareOfConsequences",
                                "Êtes-vous conscient(e) des conséquences que ce changement pourrait engendrer ?"),
                         Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return false;
    // Leaving the group type deletes the memberships, and that needs a second consent. No other
    // change of type touches them.
    const bool detach = current == 2;
    if (detach
        && Dialogs::confirm(adText("Ask_WillDetachAllActorsFromAggregate", "Cette opération va détacher tous les acteurs de ce "
                                                        "regroupement. On y va malgré tout ?"),
                            Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Warning, this)
               != Dialogs::Answer::Yes)
        return false;

    struct Flags {
        const char *field;
        QVariant value;
    };
    const QVariant null;
    // Indexed by the chosen type, with four fields that must change together. Type 1, for example,
    // sets actortype to 1 and specialsplit to 1, while the normal type stores NULL in both and not
    // 0.
    const Flags flags[4][4] = {
        {{"isgroupead", false}, {"isheritier", false}, {"specialsplit", null}, {"actortype", null}},
        {{"isgroupead", false}, {"isheritier", false}, {"specialsplit", 1}, {"actortype", 1}},
        {{"isgroupead", true}, {"isheritier", false}, {"specialsplit", null}, {"actortype", 2}},
        {{"isgroupead", false}, {"isheritier", true}, {"specialsplit", null}, {"actortype", 3}},
    };
    // The memberships go with the new type or not at all: a row the server refuses
    // keeps them, and its type fields as they were.
    QVariant before[4];
    for (int i = 0; i < 4; ++i)
        before[i] = qAd->field(QLatin1String(flags[chosen][i].field)).value();
    {
        // Covers the deletion of the members and the post of the row. The block ends before the
        // layout is applied, so the window shows the new type after the commit.
        kest::db::DbTransaction tx(*qAd->connection());
        if (detach) {
            PgQuery del(qAd->connection());
            del.setSql(QStringLiteral("DELETE FROM groupesadlink WHERE idadgroupe=:idad"));
            del.bind(QStringLiteral("idad"), IdAd());
            del.execSql();
        }
        if (qAd->state() == DatasetState::Browse)
            qAd->edit();
        for (const Flags &f : flags[chosen])
            qAd->setValue(QLatin1String(f.field), f.value);
        try {
            qAd->post();
        } catch (...) {
            // Puts back the four type fields alone. Other changes the user had pending in the row
            // stay as typed and can still be saved.
            if (detail::hasPendingEdits(qAd))
                for (int i = 0; i < 4; ++i)
                    qAd->setValue(QLatin1String(flags[chosen][i].field), before[i]);
            throw;
        }
        tx.commit();
    }
    // Shows and hides the tabs for the new type, and reads or closes the member lists.
    ApplyTypeLayout();
    return true;
}

// ---------------------------------------------------------------- works

void TFSaisieAD::FillWorksCounts()
{
    // DISTINCT counts a work once, however many rows the holder has in it: three rate rows for one
    // work add 1. The contracts are counted by agreement. Each part gives one row, so the joins on
    // TRUE make a single row of three numbers.
    kest::core::DM->OpenRequeteP(
        QStringLiteral("WITH actincop AS (   SELECT COUNT(DISTINCT idoeu) AS cntcop FROM copyrightad ca WHERE "
                       "ca.idad=:idad ) ,actinroy AS (   SELECT COUNT(DISTINCT idoeu) AS cntroy FROM royaltiesad ra "
                       "WHERE ra.idad=:idad ) ,actinctr AS (   SELECT COUNT(DISTINCT idagreement) AS cntctr FROM "
                       "royaltiesad ra WHERE ra.idad=:idad ) SELECT cntcop,cntroy,cntctr FROM actincop JOIN actinroy "
                       "ON TRUE JOIN actinctr ON TRUE "),
        {"idad"}, {IdAd()});
    // A query shared through the data module, so it is read and closed right here.
    PgQuery *q = kest::core::DM->qAlter;
    const bool read = hasRow(q);
    LCntCop->setText(read ? q->field(QStringLiteral("cntcop")).asString() : QString());
    LCntRoy->setText(read ? q->field(QStringLiteral("cntroy")).asString() : QString());
    LCntCtr->setText(read ? q->field(QStringLiteral("cntctr")).asString() : QString());
    q->close();
}

bool TFSaisieAD::ShowWorksList(int list)
{
    // Also protects the table lookup below, which uses the number as an index.
    if (list < wlCopyright || list > wlContrats)
        return false;
    // Kept for the actions that work on the list shown: the template editor and the creation of a
    // group.
    m_worksList = list;
    for (QPushButton *b : {BCopyright, BRoyalties, BContrats})
        b->setChecked(b == (list == wlCopyright ? BCopyright : list == wlRoyalties ? BRoyalties : BContrats));
    const WorksListDef &def = kWorksLists[list];
    // The menu, the group action and its button follow the list. The contracts list shows
    // agreements and not works, so a group of works cannot be made from it.
    pmClick = list == wlCopyright ? pmCop : list == wlRoyalties ? pmRoy : pmCtr;
    const bool works = list != wlContrats;
    aMakeGroup->setEnabled(works);
    GridNavigator *nav = frmWorks->vList->navigator();
    nav->setButtonVisible(NavBtn_Works_CopMakeGroup, works);

    // A database without the list's "default" template gets one, as the other lists do.
    PgQuery q(kest::core::DM->PgConnection1);
    const int id = kest::listviews::ResolveListTemplate(q, QStringLiteral("default"), QLatin1String(def.mainTable),
                                                        QLatin1String(def.virtualTable),
                                                        QString::fromLatin1(def.defaultFields).split(u','),
                                                        kest::listviews::ListTemplateKey::VirtualTable)
                       .id;

    kest::listviews::TAddFieldCallback addField;
    // The callback turns a field name of the template into the SQL that yields it, adding the
    // joins it needs. Each list has its own, because the tables behind them differ.
    if (list == wlCopyright)
        addField = &kest::listviews::TSmartListHelper_ActInCop::AddFieldCallback;
    else if (list == wlRoyalties)
        addField = [this](kest::listviews::TfrmSmartList *s, QString &f) { ActInRoyAddFieldCallback(s, f); };
    else
        addField = [this](kest::listviews::TfrmSmartList *s, QString &f) { ActInCtrAddFieldCallback(s, f); };
    const QString alias = QLatin1String(def.alias);
    const bool built = frmWorks->SetupList(
        id, std::shared_ptr<kest::listviews::TSLTable>(def.build()), alias,
        kest::core::RegistryPrefix + QStringLiteral("\\ActorForm") + QLatin1String(def.registrySuffix), addField,
        [this, alias, list](kest::listviews::TfrmSmartList *s) {
            // Limits the list to this holder. The alias must be the one the list is built with,
            // for example "ra.idad=:idad", and the parameter is filled below.
            s->AddWhere(alias + QStringLiteral(".idad=:idad"));
            // Contracts and royalties share a table; rows without a work are the ones that come
            // from a contract.
            if (list == wlContrats)
                s->AddWhere(QStringLiteral("ra.idoeu IS NULL"));
            s->AddParam(QStringLiteral("idad"), IdAd());
        },
        [this, list](kest::listviews::TfrmSmartList *s, int button, bool &done) {
            // Edit opens the agreement or the work of the focused line in its own window,
            // depending on the list. Refresh sets the whole list up again through this same
            // method, so a changed template takes effect too.
            if (button == GridNavigator::Edit) {
                done = true;
                detail::guarded([&] {
                    if (list == wlContrats) {
                        if (const std::optional<int> ag = s->GetSelectedField(QStringLiteral("idagreement")))
                            TFAgreement::Create(nullptr, *ag);
                    } else if (const std::optional<int> oeu = s->GetSelectedField(QStringLiteral("idoeu"))) {
                        TFFicheOeuvre::Create(nullptr, *oeu);
                    }
                });
            } else if (button == GridNavigator::Refresh) {
                done = true;
                detail::guarded([&] { ShowWorksList(list); });
            } else if (button == NavBtn_Works_CopMakeGroup && list != wlContrats) {
                done = true;
                detail::guarded([this] { MakeGroupFromSelection(); });
            }
        },
        {}, {}, QLatin1String(def.resourcePrefix), {}, true);
    if (!built)
        return false;
    kest::ui::DataGrid *view = frmWorks->vList;
    if (list == wlCopyright)
        for (const char *f : kCopShareFields) {
            const QString field = QLatin1String(f);
            if (view->columnOf(field) < 0)
                continue;
            // Starts from the column's present settings and changes the kind, format and decimals,
            // so the rest of them is kept. A template need not contain all of these columns, hence
            // the test above.
            kest::ui::EditProperties edit = view->columnDef(field).edit;
            edit.kind = EditorKind::Number;
            edit.displayFormat = QStringLiteral("0.00 %");
            edit.decimals = 2;
            view->setColumnEdit(field, edit);
        }
    // The list is for reading; changes are made in the windows that Edit opens. This and the
    // buttons below are set after SetupList, which prepares the grid anew for each list.
    view->setEditable(false);
    nav->setButtonVisible(GridNavigator::Insert, false);
    nav->setButtonVisible(GridNavigator::Delete, false);
    nav->setButtonVisible(NavBtn_Works_CopMakeGroup, works);
    kest::core::StyleSmartListFrame(frmWorks);
    return true;
}

void TFSaisieAD::MakeGroupFromSelection()
{
    // Also reached from the menu action, so the kind of list is tested here again and not just by
    // the disabled button.
    if (m_worksList == wlContrats || !frmWorks->qList->isActive())
        return;
    kest::core::CreateGroupFromSelection(frmWorks->vList,
                                         Fmt(adText("Str_DefaultGroupNameForActorsWorks", "Œuvres de %s"),
                                             qAd->field(QStringLiteral("nom")).asString()),
                                         true);
}

QWidget *TFSaisieAD::EditWorksListTemplate()
{
    // Works on the template of the list that is on screen, the one last given to ShowWorksList.
    const WorksListDef &def = kWorksLists[m_worksList];
    PgQuery q(kest::core::DM->PgConnection1);
    q.setSql(QStringLiteral("SELECT idlisttemplate,name FROM listtemplates WHERE name=:templatename AND "
                            "virtualtablename=:vtname "));
    q.bind(QStringLiteral("templatename"), QStringLiteral("default"));
    q.bind(QStringLiteral("vtname"), QLatin1String(def.virtualTable));
    q.open();
    // ShowWorksList makes the template when it shows the list, so this message is met when the
    // template has gone since then.
    if (!hasRow(&q)) {
        Dialogs::message(Fmt(adText("Err_TemplateNotFound", "Template %s not found"), QLatin1String(def.templateName)));
        return nullptr;
    }
    const int id = q.field(0).asInteger();
    auto *editor = new kest::listviews::TFListTemplatesEditor(
        this, kest::core::DM->PgConnection1, QLatin1String(def.mainTable), def.niceName,
        QLatin1String(def.virtualTable), QLatin1String(def.editorPrefix), def.build, id, false);
    kest::core::ShowMdiChild(editor);
    return editor;
}

void TFSaisieAD::WorksGridMouseDown(int sourceRow, const QString &field, const QPoint &globalPos)
{
    Q_UNUSED(sourceRow);
    Q_UNUSED(field);
    // The row and field are not needed, as the menu is the same for the whole list; pmClick
    // already points to the menu of the list on screen.
    if (pmClick)
        pmClick->popup(globalPos);
}

// Replaces fieldname by the SQL expression to select, and asks for the joins that the expression
// uses. A name that is not listed stays unchanged and is taken from the royalty row itself. Three
// of the fields need the works table and pass the same join text.
void TFSaisieAD::ActInRoyAddFieldCallback(kest::listviews::TfrmSmartList *Sender, QString &fieldname)
{
    const QString f = fieldname;
    const QString workJoin = QStringLiteral("JOIN oeu o ON ra.idoeu=o.idoeu");
    if (f == u"titrelong") {
        fieldname = QStringLiteral("o.titrelong");
        Sender->AddJoin(workJoin, false);
    } else if (f == u"code") {
        fieldname = QStringLiteral("o.cocv AS code");
        Sender->AddJoin(workJoin, false);
    } else if (f == u"datedepot") {
        fieldname = QStringLiteral("o.datedepotsacem AS datedepot");
        Sender->AddJoin(workJoin, false);
    } else if (f == u"amountgenerated") {
        // The amount is summed by work before it is joined. If a work has two rights of 10 and 20
        // and three rate rows, each row shows 30; joining the rights directly to the rows would
        // mix the two counts.
        fieldname = QStringLiteral("mr.amountgenerated");
        // Each work's rights once, however many rate rows of the work are listed.
        Sender->AddWith(QStringLiteral(
            "myrights AS (SELECT r.idoeu, ARRONDIS(SUM(r.amountpaid)::NUMERIC) AS amountgenerated FROM rights r "
            "WHERE r.idoeu IN (SELECT ra2.idoeu FROM royaltiesad ra2 JOIN myselect ms ON "
            "ms.idroyalty=ra2.idroyalty) GROUP BY r.idoeu)"));
        // A left join, so that a work without rights keeps its line and shows no amount.
        Sender->AddJoin(QStringLiteral("LEFT JOIN myrights mr ON mr.idoeu=ra.idoeu"), false);
    }
}

void TFSaisieAD::ActInCtrAddFieldCallback(kest::listviews::TfrmSmartList *Sender, QString &fieldname)
{
    // The contract's label is shown under nomcontratgeneral, the field the catalogue
    // offers (the rate row has no such column).
    if (fieldname == u"nomcontrat" || fieldname == u"nomcontratgeneral") {
        // The requested name is kept as the alias, as in "ag.libelle AS nomcontrat", because the
        // grid looks for the column under the name used in the template.
        fieldname = QStringLiteral("ag.libelle AS ") + fieldname;
        Sender->AddJoin(QStringLiteral("JOIN agreements ag ON ra.idagreement=ag.idagreement"), false);
    }
}

// ---------------------------------------------------------------- registration

void InitFicheADUnit()
{
    // Lets other code open this window knowing just the key name "idad" and an id. This has to be
    // called before the first such request.
    kest::core::RegisterRecordForm(QStringLiteral("idad"), [](int id) -> QWidget * {
        TFSaisieAD *w = TFSaisieAD::Create(nullptr, id);
        // An id of -1 asks for a new holder: the window opens without a row and one is appended,
        // which takes its number in onNewAdRecord. If that fails, the window is still returned,
        // without a row.
        if (id == -1)
            detail::guarded([w] { w->qAd->append(); });
        return w;
    });
}

} // namespace kest::records
