/*
 * Applies one change at a time to the works of a group: a value in a chosen field, capitals in
 * titles, the favourite code, letterings and tags. FrameEnter finds the group window among the
 * parents and must run first, because the group id and the log box both come from it. The field
 * table drives the value part: the chosen entry decides which editor is shown, how its content is
 * read, which column is written and what the log says. The handlers put their SQL into the shared
 * query q1, bind the group id and mostly run it through runQ1, which logs the row count. Lists
 * that fill the editors use q1 as well, so they are read to the end and closed before a handler
 * sets new SQL.
 */
#include "groups/frameAtelierActionsSurOeuvres.h"

#include "core/DataModule.h"
#include "core/LangConsts.h"
#include "groups/Atelier2.h"
#include "groups/GroupRowEditors_p.h"
#include "groups/LettrageOeuvre.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/AlertWindow.h"
#include "platform/ui/CellEditors.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kest::groups {

using kest::db::PgQuery;
using kest::core::VarIsNull;
using kest::core::VarNull;
using kest::ui::Dialogs;

namespace {

// Builds a message key under this frame's own section. The French text is decoded as UTF-8 because
// the literals hold accented letters.
QString aoText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameAtelierActionsSurOeuvres.") + QLatin1String(name), QString::fromUtf8(french));
}

// Same as aoText, but under the section of the workshop window, for messages whose keys are kept
// there.
QString a2Text(const char *name, const char *french)
{
    return LangText(QStringLiteral("@Atelier2.") + QLatin1String(name), QString::fromUtf8(french));
}

// Text of a form component, looked up by component name and property; retranslate uses it for
// captions, while messages and log lines go through aoText and a2Text.
QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("frmAtelierActionsSurOeuvres"), component, property, QString::fromUtf8(french));
}

// Kind of editor a field needs. Two switches depend on it: cbSFVFieldPropertiesEditValueChanged
// prepares and shows the widget, and BSFVDefineValueClick reads it back, so a new kind has to be
// handled in both.
enum class ValueEditor { TextList, Check, CodeList, Text, Lookup, Date };

// How the log line of a field is made from the value's text: the pattern followed by
// the text, the pattern filled with it (%s), or the pattern alone.
enum class LogForm { Append, Fill, Plain };

// Describes a settable field completely enough that most fields need no code of their own: a plain
// column with an existing editor kind takes only a new table entry and its number in SfvField.
struct FieldDef {
    // Used to build the translation keys, as in Field_Genre and Log_Genre, and compared with
    // SharedLog::field; renaming it changes all of these lookups.
    const char *key;
    // French caption for the field chooser, passed along with the translation key.
    const char *caption;
    const char *column; // of oeu; the columns are fixed here and never come from input
    ValueEditor editor;
    // Name of the SQL placeholder, without its colon. For the tag and the notes it must match the
    // name written in their own statements (idtag and value), since the value is bound under this
    // name.
    const char *param;
    // French log pattern; it stays empty where kSharedLogs supplies the text.
    const char *log;
    // Must agree with the pattern: Fill expects a %s in it, while Append expects a pattern that
    // ends with a space.
    LogForm form;
};

// One entry per field, in the order of the chooser (SfvField numbers from 1).
const FieldDef kFields[] = {
    {"Interprete", "Interprète", "interprete", ValueEditor::TextList, "libelle", "Définir l'interprète ", LogForm::Append},
    {"TireeDuFilm", "Tirée du film", "contrattiredufilm", ValueEditor::TextList, "libelle", "Définir le film ", LogForm::Append},
    {"NePasExporter", "Ne pas exporter", "donotexport", ValueEditor::Check, "value", "Définir \"ne pas exporter\" ", LogForm::Append},
    {"Societe", "Société", "idsociete", ValueEditor::CodeList, "value", "", LogForm::Fill},
    {"Territoire", "Territoire", "territoire", ValueEditor::Text, "value", "", LogForm::Fill},
    {"Tag", "Tag", "", ValueEditor::Lookup, "idtag", "", LogForm::Fill},
    {"DateDepot", "Date de dépôt", "datedepotsacem", ValueEditor::Date, "value", "", LogForm::Fill},
    {"Nationalite", "Nationalité des œuvres", "natsacem", ValueEditor::CodeList, "nat", "", LogForm::Plain},
    {"CommentaireDepot", "Commentaire dépôt", "depotsacem", ValueEditor::Text, "value", "Définir \"Commentaire dépôt\" à %s", LogForm::Fill},
    {"TireeDeLAlbum", "Tirée de l'album", "fromalbum", ValueEditor::TextList, "libelle", "Définir l'album ", LogForm::Append},
    {"DateContrat", "Date du contrat", "datecontrat", ValueEditor::Date, "value", "", LogForm::Fill},
    {"DejaDeposee", "Déjà déposée (forcer REV pour CWR)", "alreadyregistered", ValueEditor::Check, "value", "Définir \"Déjà déposée\" ", LogForm::Append},
    {"Auteurs", "Auteurs", "nomauteurs", ValueEditor::TextList, "libelle", "Définir le nom des auteurs ", LogForm::Append},
    {"Genre", "Genre de l'œuvre", "genre", ValueEditor::TextList, "libelle", "Définir le genre ", LogForm::Append},
    {"LibrairieMusicale", "Librairie musicale", "ismusiclibrary", ValueEditor::Check, "value", "Définir \"Librairie musicale\" ", LogForm::Append},
    {"Langue", "Langue", "idlanguage", ValueEditor::Lookup, "value", "", LogForm::Fill},
    {"PartageDepCommePhono", "Partage DE comme Phono", "partagedepcommephono", ValueEditor::Check, "value", "Définir \"Partage DE comme Phono\" ", LogForm::Append},
    {"RegisterEntireWork", "Déposer l'intégralité de l'œuvre (EntireWork)", "registerentirework", ValueEditor::Check, "value", "Définir \"Register entire work\" ", LogForm::Append},
    {"UsagePrevu", "Usage prévu", "cwr_intendedpurpose", ValueEditor::CodeList, "ip", "Définir l'usage prévu à %s", LogForm::Fill},
    {"Bltvr", "BLTVR", "bltvr", ValueEditor::CodeList, "v", "Définir BLTVR à %s", LogForm::Fill},
    {"MusiqueClassique", "Musique classique", "isseriousmusic", ValueEditor::Check, "value", "Définir \"Serious music\" ", LogForm::Append},
    {"Notes", "Notes", "observations", ValueEditor::Text, "value", "", LogForm::Plain},
    {"StatutOeuvres", "Statut des œuvres", "workstatus", ValueEditor::CodeList, "status", "Définir le statut des œuvres à %s", LogForm::Fill},
};
// Derived from the table, which has 23 entries, so valid field numbers run from 1 to 23 and follow
// the table when it grows.
constexpr int kFieldCount = int(sizeof kFields / sizeof kFields[0]);

// The log lines of the fields whose text is a message of the workshop's own; their
// entry in kFields has no log text.
const struct SharedLog {
    // Matches FieldDef::key exactly, by qstrcmp.
    const char *field;
    // Message name, looked up under the @Atelier2 section and not under this frame's.
    const char *name;
    const char *text;
} kSharedLogs[] = {
    {"Societe", "Msg_SetCompanyTo", "Définir \"société\" à %s"},
    {"Territoire", "Msg_SetTerritoryTo", "Définir \"Territoire\" à %s"},
    {"Tag", "Msg_AddTag", "Ajouter le tag %s"},
    {"DateDepot", "Msg_SetRegdateTo", "Définir la date de dépôt au %s"},
    {"Nationalite", "Msg_SetNatSACEM", "Définir la nationalité des œuvres"},
    {"DateContrat", "Msg_SetContractDateTo", "Définir la date du contrat au %s"},
    {"Langue", "Msg_SetLanguageTo", "Définir la langue à %s"},
    {"Notes", "Msg_AddNotes", "Ajouter des notes"},
};

// One choice of a fixed list. The user sees the translated text, while the combo box keeps value
// as the item data that is later written to the column.
struct Code {
    const char *value;
    const char *key;
    const char *text;
};

// The value is the code stored in the work; only the text beside it is translated.
const Code kIntendedPurposes[] = {
    {"COM", "cwrintendedpurpose_com", "Publicité / Jingle / Trailer"}, {"FIL", "cwrintendedpurpose_fil", "Film"},
    {"GEN", "cwrintendedpurpose_gen", "Général"},                      {"LIB", "cwrintendedpurpose_lib", "Librairie"},
    {"MUL", "cwrintendedpurpose_mul", "Multimédia"},                   {"RAD", "cwrintendedpurpose_rad", "Radio"},
    {"TEL", "cwrintendedpurpose_tel", "Télévision"},                   {"THR", "cwrintendedpurpose_thr", "Théâtre"},
    {"VID", "cwrintendedpurpose_vid", "Vidéo"}};

const Code kBltvr[] = {{"B", "cwrbltvr_b", "Background"},
                       {"L", "cwrbltvr_l", "Logo"},
                       {"T", "cwrbltvr_t", "Theme"},
                       {"V", "cwrbltvr_v", "Visual"},
                       {"R", "cwrbltvr_r", "Rolled-up cues"}};

// Work statuses with the number written (an empty value: NULL); the last three only
// on a developer machine.
const Code kStatuses[] = {{"", "wss_Active", "Active"},
                          {"1", "wss_Lost", "Lost"},
                          {"3", "wss_cuesheet", "Cuesheet"},
                          {"2", "wss_PendingImport", "Pending import"},
                          {"4", "wss_template", "Template"}};

// Turns a field number counted from 1 into its table entry. 1 gives kFields[0] and 23 gives
// kFields[22], while 0 (nothing chosen) and 24 give null, which callers must test.
const FieldDef *fieldDef(int field)
{
    return field >= 1 && field <= kFieldCount ? &kFields[field - 1] : nullptr;
}

// Caption in the current language, so the chooser has to be refilled when the language changes.
QString fieldCaption(const FieldDef &f)
{
    return LangText(QStringLiteral("@frameAtelierActionsSurOeuvres.Field_") + QLatin1String(f.key),
                    QString::fromUtf8(f.caption));
}

// Returns the log pattern of a field. The shared messages are searched first; a field that is not
// among them, such as Genre, falls through to its own Log_ key and the text in the table.
QString fieldLog(const FieldDef &f)
{
    for (const SharedLog &s : kSharedLogs)
        if (qstrcmp(s.field, f.key) == 0)
            return LangText(QStringLiteral("@Atelier2.") + QLatin1String(s.name), QString::fromUtf8(s.text));
    return LangText(QStringLiteral("@frameAtelierActionsSurOeuvres.Log_") + QLatin1String(f.key),
                    QString::fromUtf8(f.log));
}

QString codeText(const Code &c)
{
    return LangText(QStringLiteral("@GlobalResourceStrings.") + QLatin1String(c.key), QString::fromUtf8(c.text));
}

// Makes a button with an object name but no caption or parent. retranslate gives it the text, and
// the layout it ends up in gives it the parent that owns it.
QPushButton *button(const char *name)
{
    auto *b = new QPushButton;
    b->setObjectName(QLatin1String(name));
    return b;
}

} // namespace

// Builds the widgets first, then sets their texts, then connects the signals. retranslate touches
// nearly every widget made here, so it cannot be moved before the last of them exists.
TfrmAtelierActionsSurOeuvres::TfrmAtelierActionsSurOeuvres(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("frmAtelierActionsSurOeuvres"));
    // Without a data module the queries are made with a null connection, so the frame can still be
    // constructed.
    kest::db::PgConnection *cnx = kest::core::DM ? kest::core::DM->PgConnection1 : nullptr;
    q1 = new PgQuery(cnx);
    // Two queries share this text: one serves the tag lookup of the value editor, the other the
    // tag grid, so each view has a dataset and a model of its own.
    const QString tagsSql = QStringLiteral("SELECT idtag, name FROM tags WHERE objecttype='W' ORDER BY name");
    qTags = new PgQuery(cnx);
    qTags->setSql(tagsSql);
    qWorkTags = new PgQuery(cnx);
    qWorkTags->setSql(tagsSql);
    dsTags = new kest::db::DatasetModel(qTags, this);
    dsWorkTags = new kest::db::DatasetModel(qWorkTags, this);

    // ---- favourite code
    grpCodePrefere = new QGroupBox;
    grpCodePrefere->setObjectName(QStringLiteral("grpCodePrefere"));
    bRemoveFavoriteCode = button("bRemoveFavoriteCode");
    cbCodeTypes = new kest::ui::LookupComboBox;
    cbCodeTypes->setObjectName(QStringLiteral("cbCodeTypes"));
    // The code types come from a model the data module owns; without it the lookup gets no list.
    // The code type serves as both key and shown text.
    if (kest::core::DM && kest::core::DM->dsWorkCodesTypes)
        cbCodeTypes->setLookup(kest::ui::LookupList::fromModel(kest::core::DM->dsWorkCodesTypes,
                                                               QStringLiteral("codetype"), QStringLiteral("codetype")));
    bSetFavoriteCode = button("bSetFavoriteCode");
    auto *codeRow = new QHBoxLayout(grpCodePrefere);
    codeRow->addWidget(bRemoveFavoriteCode);
    codeRow->addWidget(cbCodeTypes, 1);
    codeRow->addWidget(bSetFavoriteCode);

    // ---- one value into one field
    grpDefinirValeur = new QGroupBox;
    grpDefinirValeur->setObjectName(QStringLiteral("grpDefinirValeur"));
    lSFVField = new QLabel;
    cbSFVField = new QComboBox;
    cbSFVField->setObjectName(QStringLiteral("cbSFVField"));
    lSFVValue = new QLabel;
    cbSFVValueEdit = new QComboBox;
    cbSFVValueEdit->setObjectName(QStringLiteral("cbSFVValueEdit"));
    // The list only suggests values already used in the group; any other text can be typed as
    // well.
    cbSFVValueEdit->setEditable(true);
    // Pressing Enter must not add the typed text to the list, which is meant to hold only the
    // values read from the group.
    cbSFVValueEdit->setInsertPolicy(QComboBox::NoInsert);
    ckSFVValueCheck = new QCheckBox;
    ckSFVValueCheck->setObjectName(QStringLiteral("ckSFVValueCheck"));
    // The third state stands for "not decided yet". BSFVDefineValueClick refuses it, so neither
    // true nor false is written without a deliberate click.
    ckSFVValueCheck->setTristate(true);
    cbSetValue = new QComboBox;
    cbSetValue->setObjectName(QStringLiteral("cbSetValue"));
    ESetValue = new QLineEdit;
    ESetValue->setObjectName(QStringLiteral("ESetValue"));
    ESetValueLookup = new kest::ui::LookupComboBox;
    ESetValueLookup->setObjectName(QStringLiteral("ESetValueLookup"));
    ESetValueDate = kest::ui::createCellEditor(nullptr, kest::ui::EditorKind::Date, {}, {}, {});
    ESetValueDate->setObjectName(QStringLiteral("ESetValueDate"));
    BSFVDefineValue = button("BSFVDefineValue");
    auto *valueRow = new QHBoxLayout;
    valueRow->addWidget(lSFVField);
    valueRow->addWidget(cbSFVField, 1);
    valueRow->addWidget(lSFVValue);
    // The six editors share a single place in the row. They start hidden, and
    // cbSFVFieldPropertiesEditValueChanged shows the one that fits the field. The same list is
    // repeated there and in visibleEditor, so an editor added here must be added to both.
    for (QWidget *editor : {static_cast<QWidget *>(cbSFVValueEdit), static_cast<QWidget *>(ckSFVValueCheck),
                            static_cast<QWidget *>(cbSetValue), static_cast<QWidget *>(ESetValue),
                            static_cast<QWidget *>(ESetValueLookup), ESetValueDate}) {
        valueRow->addWidget(editor, 1);
        editor->hide();
    }
    auto *valueBox = new QVBoxLayout(grpDefinirValeur);
    valueBox->addLayout(valueRow);
    valueBox->addWidget(BSFVDefineValue, 0, Qt::AlignLeft);

    bForceCapitalsOnTitles = button("bForceCapitalsOnTitles");

    // ---- letterings
    grpLettrages = new QGroupBox;
    grpLettrages->setObjectName(QStringLiteral("grpLettrages"));
    lLettrageSupprimer = new QLabel;
    lLettrageUnSeulEditeur = new QLabel;
    lLettrageSimplifie = new QLabel;
    BLettrageSupprimer = button("BLettrageSupprimer");
    BLettrageUnSeulEditeur = button("BLettrageUnSeulEditeur");
    BLettrageSimplifie = button("BLettrageSimplifie");
    auto *letters = new QGridLayout(grpLettrages);
    int row = 0;
    for (auto [label, b] : {std::pair{lLettrageSupprimer, BLettrageSupprimer},
                            std::pair{lLettrageUnSeulEditeur, BLettrageUnSeulEditeur},
                            std::pair{lLettrageSimplifie, BLettrageSimplifie}}) {
        label->setWordWrap(true);
        letters->addWidget(label, row, 0);
        letters->addWidget(b, row, 1);
        ++row;
    }
    letters->setColumnStretch(0, 1);

    // ---- work tags
    grpTags = new QGroupBox;
    grpTags->setObjectName(QStringLiteral("grpTags"));
    grpTags->setMinimumWidth(260);
    vWorkTags = new kest::ui::DataGrid;
    vWorkTags->setObjectName(QStringLiteral("vWorkTags"));
    vWorkTags->setModel(dsWorkTags);
    vWorkTags->setKeyField(QStringLiteral("idtag"));
    vWorkTags->setEditable(false);
    bWorkTagAdd = button("bWorkTagAdd");
    bWorkTagRemove = button("bWorkTagRemove");
    // Both buttons wait for a selection in the grid; vWorkTagsSelectionChanged switches them.
    bWorkTagAdd->setEnabled(false);
    bWorkTagRemove->setEnabled(false);
    auto *tagBox = new QVBoxLayout(grpTags);
    tagBox->addWidget(vWorkTags, 1);
    auto *tagButtons = new QHBoxLayout;
    tagButtons->addWidget(bWorkTagAdd);
    tagButtons->addWidget(bWorkTagRemove);
    tagBox->addLayout(tagButtons);

    auto *left = new QVBoxLayout;
    left->addWidget(grpCodePrefere);
    left->addWidget(grpDefinirValeur);
    left->addWidget(bForceCapitalsOnTitles, 0, Qt::AlignLeft);
    left->addWidget(grpLettrages);
    left->addStretch(1);
    auto *layout = new QHBoxLayout(this);
    layout->addLayout(left, 3);
    layout->addWidget(grpTags, 2);

    retranslate();
    // Runs retranslate again on a change of language, with this frame passed as the registered
    // object.
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });

    // Connects a button to a handler through detail::guarded, so the handlers themselves can let
    // database errors pass out of them.
    auto on = [this](QPushButton *b, void (TfrmAtelierActionsSurOeuvres::*handler)()) {
        connect(b, &QPushButton::clicked, this, [this, handler] { detail::guarded([&] { (this->*handler)(); }); });
    };
    on(BSFVDefineValue, &TfrmAtelierActionsSurOeuvres::BSFVDefineValueClick);
    on(bForceCapitalsOnTitles, &TfrmAtelierActionsSurOeuvres::bForceCapitalsOnTitlesClick);
    on(bRemoveFavoriteCode, &TfrmAtelierActionsSurOeuvres::bRemoveFavoriteCodeClick);
    on(bSetFavoriteCode, &TfrmAtelierActionsSurOeuvres::bSetFavoriteCodeClick);
    on(BLettrageSupprimer, &TfrmAtelierActionsSurOeuvres::BLettrageSupprimerClick);
    on(BLettrageUnSeulEditeur, &TfrmAtelierActionsSurOeuvres::BLettrageUnSeulEditeurClick);
    on(BLettrageSimplifie, &TfrmAtelierActionsSurOeuvres::BLettrageSimplifieClick);
    on(bWorkTagAdd, &TfrmAtelierActionsSurOeuvres::bWorkTagAddClick);
    on(bWorkTagRemove, &TfrmAtelierActionsSurOeuvres::bWorkTagRemoveClick);
    // Connected after the first retranslate, once the chooser has been filled. Later refills block
    // the signal themselves.
    connect(cbSFVField, &QComboBox::currentIndexChanged, this,
            [this] { detail::guarded([this] { cbSFVFieldPropertiesEditValueChanged(); }); });
    // Goes without detail::guarded, since the slot only reads the selection and enables buttons.
    connect(vWorkTags, &kest::ui::DataGrid::selectionChanged, this, [this] { vWorkTagsSelectionChanged(); });
}

TfrmAtelierActionsSurOeuvres::~TfrmAtelierActionsSurOeuvres()
{
    delete q1;
    // The grid and the lookups read the queries through their models: they go first.
    delete vWorkTags;
    vWorkTags = nullptr;
    delete ESetValueLookup;
    ESetValueLookup = nullptr;
    // The models are children of this frame and would otherwise be destroyed only after this body,
    // when their queries are already gone. Deleting them here, before qTags and qWorkTags, keeps
    // the order model first, query last.
    delete dsTags;
    delete dsWorkTags;
    delete qTags;
    delete qWorkTags;
}

// Sets the texts of the frame in the current language. It runs at construction, on each change of
// language, and from FrameEnter once the tag query has been opened, because the grid columns can
// only be defined then.
void TfrmAtelierActionsSurOeuvres::retranslate()
{
    grpCodePrefere->setTitle(ft(QStringLiteral("grpCodePrefere"), QStringLiteral("Caption"), "Code préféré"));
    bRemoveFavoriteCode->setText(
        ft(QStringLiteral("bRemoveFavoriteCode"), QStringLiteral("Caption"), "Retirer le code préféré des œuvres"));
    bSetFavoriteCode->setText(ft(QStringLiteral("bSetFavoriteCode"), QStringLiteral("Caption"),
                                 "Définir le code préféré (pour les œuvres qui n'en ont pas)"));
    grpDefinirValeur->setTitle(ft(QStringLiteral("grpDefinirValeur"), QStringLiteral("Caption"), "Définir une valeur"));
    lSFVField->setText(ft(QStringLiteral("lSFVField"), QStringLiteral("Caption"), "Champ"));
    lSFVValue->setText(ft(QStringLiteral("lSFVValue"), QStringLiteral("Caption"), "Valeur"));
    BSFVDefineValue->setText(ft(QStringLiteral("BSFVDefineValue"), QStringLiteral("Caption"), "Définir la valeur"));
    bForceCapitalsOnTitles->setText(
        ft(QStringLiteral("bForceCapitalsOnTitles"), QStringLiteral("Caption"), "Forcer les titres en majuscules"));
    grpLettrages->setTitle(ft(QStringLiteral("grpLettrages"), QStringLiteral("Caption"), "Lettrages"));
    lLettrageSupprimer->setText(ft(QStringLiteral("lLettrageSupprimer"), QStringLiteral("Caption"),
                                   "Supprimer les lettrages sur toutes les oeuvres du groupe"));
    lLettrageUnSeulEditeur->setText(ft(QStringLiteral("lLettrageUnSeulEditeur"), QStringLiteral("Caption"),
                                       "Mettre un lettrage par défaut pour les oeuvres qui n'ont qu'un éditeur "
                                       "original (et pas encore de lettrage)"));
    lLettrageSimplifie->setText(ft(QStringLiteral("lLettrageSimplifie"), QStringLiteral("Caption"),
                                   "Appliquer un lettrage simple : A pour les acteurs contrôlés, B pour tous les autres"));
    BLettrageSupprimer->setText(ft(QStringLiteral("BLettrageSupprimer"), QStringLiteral("Caption"), "Supprimer"));
    BLettrageUnSeulEditeur->setText(ft(QStringLiteral("BLettrageUnSeulEditeur"), QStringLiteral("Caption"), "Lettrer"));
    BLettrageSimplifie->setText(
        ft(QStringLiteral("BLettrageSimplifie"), QStringLiteral("Caption"), "Lettrage simplifié"));
    grpTags->setTitle(ft(QStringLiteral("grpTags"), QStringLiteral("Caption"), "Tags d'euvres"));
    bWorkTagAdd->setText(ft(QStringLiteral("bWorkTagAdd"), QStringLiteral("Caption"), "Ajouter le tag"));
    bWorkTagRemove->setText(ft(QStringLiteral("bWorkTagRemove"), QStringLiteral("Caption"), "Retirer le tag"));
    // The grid's columns are those of the query: they are defined once it is open.
    if (qWorkTags->isActive()) {
        // The field names must be those of the SELECT in the constructor, idtag and name.
        kest::ui::ColumnDef name;
        name.field = QStringLiteral("name");
        name.caption = ft(QStringLiteral("vWorkTagsname"), QStringLiteral("Caption"), "Tag");
        kest::ui::ColumnDef idtag;
        idtag.field = QStringLiteral("idtag");
        idtag.caption = ft(QStringLiteral("vWorkTagsidtag"), QStringLiteral("Caption"), "idtag");
        vWorkTags->setColumns({name, idtag}, true);
        vWorkTags->setColumnAutoWidth(true);
    }

    // The field chooser keeps its choice across the change of language.
    const int chosen = chosenField();
    // Clearing and refilling would otherwise fire currentIndexChanged, which reloads the value
    // editor and discards what the user had entered.
    const QSignalBlocker block(cbSFVField);
    cbSFVField->clear();
    for (int i = 1; i <= kFieldCount; ++i)
        cbSFVField->addItem(fieldCaption(kFields[i - 1]), i);
    // When nothing was chosen, chosen is 0, findData gives -1 and the box is left without a
    // choice. This also undoes Qt's own selection of the first item added to an empty box.
    cbSFVField->setCurrentIndex(cbSFVField->findData(chosen));
}

// ---------------------------------------------------------------- helpers

int TfrmAtelierActionsSurOeuvres::idGroupe() const
{
    return FicheGroupe ? FicheGroupe->IdGroupe : 0;
}

// Adds a line to the log of the group window and does nothing when there is none. An empty string
// gives a blank line, which the handlers use to separate one action from the next.
void TfrmAtelierActionsSurOeuvres::log(const QString &line)
{
    if (FicheGroupe && FicheGroupe->mLogs)
        FicheGroupe->mLogs->appendPlainText(line);
}

// Runs the statement prepared in q1 and logs the number of rows it changed. SQL, macros and
// bindings must be set beforehand. With guarded true, an error becomes a log line and the result
// is -1; with false, the exception goes on to the caller and no count is logged.
qint64 TfrmAtelierActionsSurOeuvres::runQ1(bool guarded)
{
    qint64 rows = -1;
    try {
        rows = q1->execSql();
    } catch (const std::exception &e) {
        // Rethrowing ends the calling handler too, so the alert some of them show after this call
        // does not appear for a failed statement.
        if (!guarded)
            throw;
        log(Fmt(a2Text("Err_ErrorMessage", "Erreur: %s"), kest::core::ErrorText(e)));
        return -1;
    }
    log(Fmt(a2Text("Msg_LinesModified", "  Lignes modifiées : %d"), rows));
    return rows;
}

// Number of the chosen field, read from the item data; 0 for no choice, which fieldDef answers
// with null.
int TfrmAtelierActionsSurOeuvres::chosenField() const
{
    return cbSFVField->currentIndex() < 0 ? 0 : cbSFVField->currentData().toInt();
}

// Chooses a field from code; 6, for instance, selects the tag field. An unknown number leaves the
// box without a choice and all the editors hidden.
void TfrmAtelierActionsSurOeuvres::chooseField(int field)
{
    // The signal is held back and the handler called directly. The editor is thus prepared exactly
    // once, even if the field was already the current one, and errors reach the caller instead of
    // going through detail::guarded.
    const QSignalBlocker block(cbSFVField);
    cbSFVField->setCurrentIndex(cbSFVField->findData(field));
    cbSFVFieldPropertiesEditValueChanged();
}

// Finds the editor now in use, or null when no field is chosen. It asks isHidden and not
// isVisible, because isVisible is also false while the frame or one of its parents is not on
// screen.
QWidget *TfrmAtelierActionsSurOeuvres::visibleEditor() const
{
    for (QWidget *w : {static_cast<QWidget *>(cbSFVValueEdit), static_cast<QWidget *>(ckSFVValueCheck),
                       static_cast<QWidget *>(cbSetValue), static_cast<QWidget *>(ESetValue),
                       static_cast<QWidget *>(ESetValueLookup), ESetValueDate})
        if (!w->isHidden())
            return w;
    return nullptr;
}

// Writes the keys of the selected rows as a PostgreSQL array literal: tags 3 and 8 give {3,8}, and
// no selection gives {}. Keys that do not convert to an integer are left out, so the text holds
// only numbers, commas and braces.
QString TfrmAtelierActionsSurOeuvres::selectedTagIds() const
{
    QStringList ids;
    for (const QVariant &key : vWorkTags->selectedKeys()) {
        bool ok = false;
        const int id = key.toInt(&ok);
        if (ok)
            ids << QString::number(id);
    }
    return QLatin1Char('{') + ids.join(QLatin1Char(',')) + QLatin1Char('}');
}

// Offers the distinct values the group's works already have in this column, sorted. The column
// name is placed in the text with arg, since a placeholder can stand for a value but not for a
// name.
void TfrmAtelierActionsSurOeuvres::fillTextList(const QString &column)
{
    cbSFVValueEdit->clear();
    // column comes from the fixed field table.
    q1->setSql(QStringLiteral("SELECT DISTINCT %1 AS libelle FROM oeu o JOIN oegroupes og ON (o.idoeu=og.idoeu) "
                              "AND og.idgroupe=:idgr ORDER BY 1")
                   .arg(column));
    q1->bind(QStringLiteral("idgr"), idGroupe());
    q1->open();
    // NULL is one of the distinct values when some work has none; it is skipped so that it does
    // not show as an empty choice.
    for (q1->first(); !q1->eof(); q1->next())
        if (!q1->field(QStringLiteral("libelle")).isNull())
            cbSFVValueEdit->addItem(q1->field(QStringLiteral("libelle")).asString());
    q1->close();
    // Adding items may have selected the first one. Clearing both the choice and the text makes
    // the user start from an empty edit, and lets the placeholder with the number of values show.
    cbSFVValueEdit->setCurrentIndex(-1);
    cbSFVValueEdit->setEditText(QString());
    cbSFVValueEdit->lineEdit()->setPlaceholderText(
        Fmt(aoText("X_PredefinedValues", "%d valeur(s) prédéfinie(s)"), cbSFVValueEdit->count()));
}

// Fills the closed list of a field. Each item shows a name and carries the value to be written as
// its data, and nothing is preselected. Companies and countries are read from the database; the
// other lists are the fixed tables above.
void TfrmAtelierActionsSurOeuvres::fillCodeList(int field)
{
    cbSetValue->clear();
    auto fromQuery = [this](const QString &sql, const QString &valueField) {
        q1->setSql(sql);
        q1->open();
        for (q1->first(); !q1->eof(); q1->next())
            cbSetValue->addItem(q1->field(QStringLiteral("nom")).asString(), q1->field(valueField).value());
        q1->close();
    };
    switch (SfvField(field)) {
    case SfvField::Societe:
        fromQuery(QStringLiteral("SELECT idsociete,nom FROM societes ORDER BY nom"), QStringLiteral("idsociete"));
        break;
    case SfvField::Nationalite:
        // The shown column follows the language: one of two fixed names.
        q1->setSql(QStringLiteral("SELECT smallcode,&nom AS nom FROM territoires WHERE smallcode IS NOT NULL "
                                  "AND tisn>0 AND NOT isobsolete ORDER BY 2 "));
        // The macro replaces &nom in the SQL text, so it has to be set after the SQL and before
        // opening. The alias keeps the result column called nom in either language, which is what
        // the loop reads.
        q1->setMacro(QStringLiteral("nom"), kest::core::CurrentLanguageCode() == u"fr" ? QStringLiteral("nom")
                                                                                        : QStringLiteral("nom_en"));
        q1->open();
        for (q1->first(); !q1->eof(); q1->next())
            cbSetValue->addItem(q1->field(QStringLiteral("nom")).asString(),
                                q1->field(QStringLiteral("smallcode")).asString());
        q1->close();
        break;
    case SfvField::UsagePrevu:
        for (const Code &code : kIntendedPurposes)
            cbSetValue->addItem(codeText(code), QString::fromLatin1(code.value));
        break;
    case SfvField::Bltvr:
        for (const Code &code : kBltvr)
            cbSetValue->addItem(codeText(code), QString::fromLatin1(code.value));
        break;
    case SfvField::StatutOeuvres: {
        // Relies on the order of kStatuses: a count of 2 keeps Active and Lost, 5 adds the other
        // three.
        const int count = kest::core::DeveloperMode ? 5 : 2;
        for (int i = 0; i < count; ++i)
            cbSetValue->addItem(codeText(kStatuses[i]), QString::fromLatin1(kStatuses[i].value));
        break;
    }
    default:
        break;
    }
    cbSetValue->setCurrentIndex(-1);
}

// ---------------------------------------------------------------- handlers

void TfrmAtelierActionsSurOeuvres::FrameEnter()
{
    // Cleared first, so that the search starts afresh and a frame moved out of a group window does
    // not keep pointing to the old one.
    FicheGroupe = nullptr;
    for (QWidget *w = parentWidget(); !FicheGroupe && w; w = w->parentWidget())
        FicheGroupe = qobject_cast<TFAtelierCatalogue *>(w);
    // The value editor and its lists follow the data as it is now.
    cbSFVFieldPropertiesEditValueChanged();
    if (!qTags->isActive())
        qTags->open();
    if (!qWorkTags->isActive()) {
        qWorkTags->open();
        // The grid takes the query's columns now that it has some.
        vWorkTags->setModel(dsWorkTags);
        retranslate();
    }
}

// Prepares the editor for the chosen field: all are hidden, then the right one is emptied or
// refilled and shown. What had been entered before is lost, also when FrameEnter calls this for an
// unchanged field.
void TfrmAtelierActionsSurOeuvres::cbSFVFieldPropertiesEditValueChanged()
{
    for (QWidget *w : {static_cast<QWidget *>(cbSFVValueEdit), static_cast<QWidget *>(ckSFVValueCheck),
                       static_cast<QWidget *>(cbSetValue), static_cast<QWidget *>(ESetValue),
                       static_cast<QWidget *>(ESetValueLookup), ESetValueDate})
        w->hide();
    const FieldDef *f = fieldDef(chosenField());
    if (!f)
        return;
    switch (f->editor) {
    case ValueEditor::TextList:
        fillTextList(QLatin1String(f->column));
        cbSFVValueEdit->show();
        break;
    case ValueEditor::Check:
        // Back to the undecided state, so that a tick left from another field is not taken as the
        // answer for this one.
        ckSFVValueCheck->setCheckState(Qt::PartiallyChecked);
        ckSFVValueCheck->show();
        break;
    case ValueEditor::CodeList:
        fillCodeList(chosenField());
        cbSetValue->show();
        break;
    case ValueEditor::Text:
        ESetValue->clear();
        ESetValue->show();
        ESetValue->setFocus();
        break;
    case ValueEditor::Lookup:
        // The tag and the language share this lookup, so its list is replaced each time one of
        // them is chosen.
        if (SfvField(chosenField()) == SfvField::Tag) {
            // The tag query may not be open yet, because FrameEnter calls this method before it
            // opens qTags itself.
            if (!qTags->isActive())
                qTags->open();
            ESetValueLookup->setLookup(
                kest::ui::LookupList::fromModel(dsTags, QStringLiteral("idtag"), QStringLiteral("name")));
        } else {
            ESetValueLookup->setLookup(kest::ui::LookupList::fromModel(
                kest::core::DM->dsLanguages, QStringLiteral("idlanguage"), QStringLiteral("name_en")));
        }
        // Drops the key left from the other list, where the same number would mean something else.
        ESetValueLookup->clearValue();
        ESetValueLookup->show();
        break;
    case ValueEditor::Date:
        kest::ui::setCellEditorValue(ESetValueDate, kest::ui::EditorKind::Date, QVariant());
        ESetValueDate->show();
        break;
    }
}

// Writes one value into the chosen field for the works of the group. It reads the value from the
// editor and refuses an incomplete one before any SQL is set, then builds the statement, logs what
// is about to be done and runs it.
void TfrmAtelierActionsSurOeuvres::BSFVDefineValueClick()
{
    log(QString());
    const int field = chosenField();
    const FieldDef *f = fieldDef(field);
    if (!f) {
        Dialogs::warning(aoText("Msg_ChooseField", "Vous devez choisir un champ"), this);
        return;
    }
    const QString column = QLatin1String(f->column);
    const QString param = QLatin1String(f->param);
    QVariant value;
    QString shown; // the value's text in the log line
    switch (f->editor) {
    case ValueEditor::TextList:
        // Taken from the edit text and not from the item data, so a value that is not in the list
        // is written as typed.
        value = cbSFVValueEdit->currentText();
        shown = cbSFVValueEdit->currentText();
        break;
    case ValueEditor::Check:
        if (ckSFVValueCheck->checkState() == Qt::PartiallyChecked) {
            Dialogs::warning(aoText("Err_YouMustCheckOrUncheckTheBox", "Vous devez cocher ou décocher la case."), this);
            return;
        }
        value = ckSFVValueCheck->isChecked();
        shown = ckSFVValueCheck->isChecked() ? aoText("Log_Ticked", "COCHÉ") : aoText("Log_Unticked", "DÉCOCHÉ");
        break;
    case ValueEditor::CodeList:
        // No choice is refused with a message that fits the field. The company is the exception:
        // leaving it open is how it gets removed from the works.
        if (cbSetValue->currentIndex() < 0) {
            switch (SfvField(field)) {
            case SfvField::Nationalite:
                Dialogs::warning(aoText("Err_ChooseACountry", "N'auriez-vous pas oublié de choisir un pays à attribuer à "
                                                             "toutes ces oeuvres ?"),
                                 this);
                return;
            case SfvField::UsagePrevu:
                Dialogs::warning(aoText("Err_ChooseAnIntendedPurpose", "Veuillez choisir un \"usage prévu\""), this);
                return;
            case SfvField::Bltvr:
                Dialogs::warning(aoText("Err_ChooseABLTVRValue", "Veuillez choisir une valeur pour \"BLTVR\""), this);
                return;
            case SfvField::StatutOeuvres:
                Dialogs::warning(aoText("Err_ChooseAStatus", "Veuillez choisir un statut"), this);
                return;
            default: // the company: none chosen writes NULL
                value = VarNull();
                break;
            }
        } else {
            shown = cbSetValue->currentText();
            value = cbSetValue->currentData();
            // The status column takes a number while the list holds text: "3" becomes 3, and the
            // empty value of Active becomes NULL.
            if (SfvField(field) == SfvField::StatutOeuvres) {
                const QString number = value.toString();
                value = number.isEmpty() ? VarNull() : QVariant(number.toInt());
            }
        }
        break;
    case ValueEditor::Text:
        // Only the notes refuse blank text, as their statement adds to what is there; other text
        // fields are replaced by whatever the edit contains.
        if (SfvField(field) == SfvField::Notes && ESetValue->text().trimmed().isEmpty()) {
            Dialogs::warning(a2Text("Err_TextCannotBeEmpty", "Le texte ne peut être vide"), this);
            return;
        }
        value = ESetValue->text();
        shown = ESetValue->text();
        break;
    case ValueEditor::Lookup:
        // Must come before value() is read, so that a name typed without picking it from the list
        // is considered too.
        ESetValueLookup->takeTypedText();
        if (SfvField(field) == SfvField::Tag) {
            if (VarIsNull(ESetValueLookup->value()) || !ESetValueLookup->value().isValid()) {
                Dialogs::warning(aoText("Msg_ChooseTag", "Vous devez choisir un tag"), this);
                return;
            }
            value = ESetValueLookup->value().toInt();
        } else {
            // Bound as text: with no language chosen the server refuses the empty text.
            const QVariant key = ESetValueLookup->value();
            value = VarIsNull(key) || !key.isValid() ? QString(QLatin1String("")) : key.toString();
        }
        shown = VarIsNull(ESetValueLookup->value()) || !ESetValueLookup->value().isValid()
                    ? QString()
                    : ESetValueLookup->displayText();
        break;
    case ValueEditor::Date: {
        const std::optional<QVariant> v = kest::ui::cellEditorValue(ESetValueDate, kest::ui::EditorKind::Date);
        if (!v || VarIsNull(*v) || !v->isValid())
            return; // an empty date does nothing
        const QDate d = v->toDate();
        value = d;
        // The log shows the day first; the query receives the date itself and does not depend on
        // this format.
        shown = d.toString(QStringLiteral("dd-MM-yyyy"));
        break;
    }
    }

    if (SfvField(field) == SfvField::Tag) {
        // Tags are rows of taglinks, not a column of the work. EXCEPT removes the works that
        // already have the tag: in a group of works 1, 2 and 3 where 2 is tagged, rows are
        // inserted for 1 and 3 only, and the logged count is 2.
        q1->setSql(QStringLiteral("WITH nodbl AS (SELECT idoeu FROM oegroupes og WHERE og.idgroupe=:idgr "
                                  "EXCEPT SELECT idoeu FROM taglinks WHERE idtag=:idtag) "
                                  "INSERT INTO taglinks (idtag,idoeu) SELECT :idtag,idoeu FROM nodbl"));
    } else if (SfvField(field) == SfvField::Notes) {
        // The new text goes in front of the old notes, a line break between them.
        q1->setSql(QStringLiteral("UPDATE oeu o SET observations=:value||COALESCE(E'\\n' || observations,'') "
                                  "FROM oegroupes og WHERE og.idoeu=o.idoeu AND og.idgroupe=:idgr"));
    } else {
        // column and param come from the fixed field table.
        q1->setSql(QStringLiteral("UPDATE oeu o SET %1=:%2 FROM oegroupes og WHERE og.idoeu=o.idoeu "
                                  "AND og.idgroupe=:idgr")
                       .arg(column, param));
    }
    // The three statements above all name the group :idgr, so this binding serves whichever was
    // set.
    q1->bind(QStringLiteral("idgr"), idGroupe());
    q1->bind(param, value);

    // Logged before the statement runs, so the row count or the error message appears below the
    // line it belongs to. The index is valid because f was checked above.
    const QString pattern = fieldLog(kFields[field - 1]);
    // Append turns "Définir le genre " and Jazz into "Définir le genre Jazz"; Fill turns "Définir
    // BLTVR à %s" and Logo into "Définir BLTVR à Logo"; Plain leaves the value out.
    switch (f->form) {
    case LogForm::Append:
        log(pattern + shown);
        break;
    case LogForm::Fill:
        log(Fmt(pattern, shown));
        break;
    case LogForm::Plain:
        log(pattern);
        break;
    }
    runQ1(true);
}

// The conversion is done by the server's UPPER on the stored title. Titles already in capitals are
// updated as well, so the logged count is that of the group's works and not of visible changes.
void TfrmAtelierActionsSurOeuvres::bForceCapitalsOnTitlesClick()
{
    log(QString());
    log(aoText("Log_Capitals", "Forcer les titres en majuscules"));
    q1->setSql(QStringLiteral("UPDATE oeu o SET titrelong=UPPER(titrelong) FROM oegroupes og "
                              "WHERE o.idoeu=og.idoeu AND og.idgroupe=:idgr "));
    q1->bind(QStringLiteral("idgr"), idGroupe());
    runQ1(true);
}

// Empties the favourite code of the group's works without asking first. Works that had none are
// counted too.
void TfrmAtelierActionsSurOeuvres::bRemoveFavoriteCodeClick()
{
    log(QString());
    log(aoText("Log_RemoveFavorite", "Retirer le code préféré"));
    q1->setSql(QStringLiteral("UPDATE oeu o SET cocv=NULL FROM oegroupes og WHERE o.idoeu=og.idoeu "
                              "AND og.idgroupe=:idgr "));
    q1->bind(QStringLiteral("idgr"), idGroupe());
    runQ1(true);
}

void TfrmAtelierActionsSurOeuvres::bSetFavoriteCodeClick()
{
    // Brings typed text into the lookup before its value is tested below.
    cbCodeTypes->takeTypedText();
    const QVariant type = cbCodeTypes->value();
    if (!type.isValid() || VarIsNull(type) || type.toString().isEmpty()) {
        Dialogs::warning(aoText("Msg_ChooseCodeType", "Vous devez choisir un type de code"), this);
        return;
    }
    // Per work without a favourite code, one code of the type: for "CoCv", one that
    // begins with a digit other than 0 first.
    q1->setSql(QStringLiteral(
        "WITH sanscocv AS (SELECT o.idoeu FROM oeu o JOIN oegroupes og ON og.idoeu=o.idoeu AND og.idgroupe=:idgr "
        "WHERE TRIM(COALESCE(o.cocv,''))=''), "
        "ranked AS (SELECT c.idoeu, c.code, row_number() OVER (PARTITION BY c.idoeu ORDER BY "
        "CASE WHEN c.codetype='CoCv' AND c.code ~ '^[1-9]+' THEN 1 ELSE 2 END) AS num "
        "FROM codesoeuvres c JOIN sanscocv s ON s.idoeu=c.idoeu WHERE c.codetype=:codetype) "
        "UPDATE oeu o SET cocv=r.code FROM ranked r WHERE r.idoeu=o.idoeu AND r.num=1"));
    // The statement changes only works whose cocv is NULL or blank. With the type CoCv and the
    // codes 0123 and 1234, the second ranks first and is written. For other types the ranks are
    // equal and any one of the codes may be taken. A work with no code of the type has no ranked
    // row and stays as it is.
    q1->bind(QStringLiteral("idgr"), idGroupe());
    q1->bind(QStringLiteral("codetype"), type.toString());
    runQ1(false);
}

void TfrmAtelierActionsSurOeuvres::BLettrageSupprimerClick()
{
    if (Dialogs::confirm(aoText("ask_DeleteChains", "Voulez-vous vraiment effacer les lettrages ?"),
                         Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return;
    log(QString());
    log(a2Text("str_DeletingChains", "Supprimer les lettrages"));
    q1->setSql(QStringLiteral("UPDATE copyrightad ca SET lettrage=NULL FROM oegroupes og "
                              "WHERE og.idoeu=ca.idoeu AND og.idgroupe=:idgr "));
    q1->bind(QStringLiteral("idgr"), idGroupe());
    const qint64 rows = runQ1(false);
    kest::core::DM->Alert->show(aoText("Caption_ClearLetterings", "Supprimer les lettrages"),
                                Fmt(a2Text("Msg_LinesModified", "  Lignes modifiées : %d"), rows));
}

namespace {

// The works of the group that have no non-blank letter on any of their lines.
const char *kUnletteredWorks =
    "WITH o1 AS (SELECT DISTINCT og.idoeu FROM oegroupes og WHERE og.idgroupe=:idgr AND NOT EXISTS "
    "(SELECT 1 FROM copyrightad c WHERE c.idoeu=og.idoeu AND TRIM(COALESCE(c.lettrage,''))<>'')) ";

} // namespace

// Gives a default letter to works that have no letter yet and exactly one line of role E or CE.
// All lines of such a work are marked controlled and get the first letter, not just the
// publisher's line. A work with one E and one CE line counts 2 and is left alone.
void TfrmAtelierActionsSurOeuvres::BLettrageUnSeulEditeurClick()
{
    log(QString());
    log(aoText("Msg_AutochainForWorkWithOnlyOneOP", "Lettrage auto. des oeuvres n'ayant qu'un seul éditeur original"));
    // kUnletteredWorks opens the WITH clause and ends after its first part, so further text must
    // begin either with a comma and another part, as here, or with the main statement.
    q1->setSql(QLatin1String(kUnletteredWorks)
               + QStringLiteral(", o2 AS (SELECT o1.idoeu FROM o1 JOIN copyrightad c ON c.idoeu=o1.idoeu "
                                "AND c.role IN ('E','CE') GROUP BY o1.idoeu HAVING COUNT(*)=1) "
                                "UPDATE copyrightad ca SET iscontrolled=TRUE, lettrage=:letter FROM o2 "
                                "WHERE ca.idoeu=o2.idoeu"));
    q1->bind(QStringLiteral("idgr"), idGroupe());
    // The letter comes from the shared list and not from a literal; that list must have at least
    // one entry.
    q1->bind(QStringLiteral("letter"), LettrageLetters().at(0));
    const qint64 rows = runQ1(false);
    kest::core::DM->Alert->show(aoText("title_AutoChains", "Lettrage automatique"),
                                Fmt(a2Text("Msg_LinesModified", "  Lignes modifiées : %d"), rows));
}

// Letters whole works that have no letter yet. One letter already present on any line of a work
// keeps all of its lines out, so existing letterings are not mixed with this one.
void TfrmAtelierActionsSurOeuvres::BLettrageSimplifieClick()
{
    log(QString());
    log(aoText("Log_SimpleLettering", "Lettrage simplifié des oeuvres (A pour controlled, sinon B)"));
    const QStringList letters = LettrageLetters();
    q1->setSql(QLatin1String(kUnletteredWorks)
               + QStringLiteral("UPDATE copyrightad ca SET lettrage=CASE WHEN ca.iscontrolled IS TRUE "
                                "THEN :controlled ELSE :other END FROM o1 WHERE ca.idoeu=o1.idoeu"));
    // IS TRUE in the statement sends both FALSE and NULL to the second letter, so no line of these
    // works is left without one.
    q1->bind(QStringLiteral("idgr"), idGroupe());
    q1->bind(QStringLiteral("controlled"), letters.at(0));
    // Needs a second entry in the list of letters, unlike the lettering for a single publisher.
    q1->bind(QStringLiteral("other"), letters.at(1));
    const qint64 rows = runQ1(false);
    kest::core::DM->Alert->show(aoText("Caption_SimpleLettering", "Lettrage simplifié"),
                                Fmt(a2Text("Msg_LinesModified", "  Lignes modifiées : %d"), rows));
}

// Adds the selected tags to the works of the group by pairing each work with each tag and taking
// away the pairs that exist. Works 10 and 11 with tags {3,8} make four pairs; if 10 already has
// tag 3, three rows are inserted.
void TfrmAtelierActionsSurOeuvres::bWorkTagAddClick()
{
    q1->setSql(QStringLiteral("INSERT INTO taglinks(idoeu, idtag) SELECT idoeu, UNNEST(:idtags ::INT[]) AS idtag "
                              "FROM oegroupes WHERE idgroupe=:idgroupe EXCEPT SELECT idoeu,idtag FROM taglinks tl "
                              "JOIN tags t USING(idtag) WHERE t.objecttype='W' "));
    q1->bind(QStringLiteral("idtags"), selectedTagIds());
    q1->bind(QStringLiteral("idgroupe"), idGroupe());
    // Run directly and not through runQ1, so nothing is written to the log. An error leaves the
    // method here, before the message that the tags were added.
    q1->execSql();
    kest::core::DM->QuickAlert->show(aoText("Caption_AddTags", "Ajout de tags..."),
                                     aoText("Msg_TagsAdded", "Les tags ont été ajoutés"));
}

// Removes the selected tags from the works of this group only; the tags themselves and their links
// to works outside the group stay. Pairs that do not exist are simply not matched, so a mixed
// selection is fine.
void TfrmAtelierActionsSurOeuvres::bWorkTagRemoveClick()
{
    q1->setSql(QStringLiteral("DELETE FROM taglinks av USING oegroupes og WHERE av.idtag = ANY(:idtags ::INT[]) "
                              "AND av.idoeu=og.idoeu AND og.idgroupe=:idgroupe "));
    q1->bind(QStringLiteral("idtags"), selectedTagIds());
    q1->bind(QStringLiteral("idgroupe"), idGroupe());
    q1->execSql();
    kest::core::DM->QuickAlert->show(aoText("Caption_RemoveTags", "Suppression de tags..."),
                                     aoText("Msg_TagsRemoved", "Les tags ont été retirés"));
}

// Keeps the two tag buttons usable only while a row is selected, so that a click on them comes
// with at least one tag to work on.
void TfrmAtelierActionsSurOeuvres::vWorkTagsSelectionChanged()
{
    const bool any = !vWorkTags->selectedSourceRows().isEmpty();
    bWorkTagAdd->setEnabled(any);
    bWorkTagRemove->setEnabled(any);
}

} // namespace kest::groups
