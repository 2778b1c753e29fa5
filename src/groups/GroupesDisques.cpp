/*
 * Edits a disc group in a tabbed window: its general fields, the discs linked to it, its works
 * text and its follow-up messages. tGroupes is the master row; qDisques and tSuivi are tied to it
 * with setMaster and so list the discs and messages of the current group, while tLinks holds the
 * link table unfiltered and is where links are added and removed. A caller picks the row with
 * NewGroupe() or GotoGroupe(), and the handlers then ask CurrentGroupe() for its number, 0 meaning
 * that the group has none yet. Field changes stay pending in the queries until a button posts
 * them, whereas dropping or detaching a disc is written at once. Captions are set in
 * retranslate(), which finds them by object name.
 */
#include "groups/GroupesDisques.h"

#include "groups/LegacyRecord_p.h"
#include "groups/VerifGroupeDisques.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"

#include <QAction>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace kest::groups {

namespace {
// Both the window's object name and the form key of each caption lookup made through ft().
const QString Form = QStringLiteral("TFGroupesDisques");

// Looks up a caption of this form by component and property, handing over the French wording along
// with the key.
QString ft(const QString &component, const QString &property, const QString &text)
{
    return l10n::FormText(Form, component, property, text);
}
// Looks up a message by a key under this window's prefix: "Ask_DetachDisc" becomes
// "@GroupesDisques.Ask_DetachDisc". The text is decoded as UTF-8 because it carries accents; the
// key is plain Latin-1.
QString txt(const char *key, const char *text)
{
    return LangText(QStringLiteral("@GroupesDisques.") + QLatin1String(key), QString::fromUtf8(text));
}
// Shared by restoreLayout() in the constructor and saveLayout() in closeEvent(); both must use the
// same key or the saved columns are not found again.
QString layoutKey()
{
    return core::RegistryPrefix + QStringLiteral("\\GroupesDisques\\gDisquesRattachesView");
}
// Reads a free-text number without complaint: " 12 " gives 12, while an empty text, "12a" or a
// value too large for an int gives 0.
int intOrZero(const QString &text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}
} // namespace

// Works in a fixed order: the queries are described, the widgets built and connected, the queries
// opened, the grids given their models and columns, and the captions set last, once there is
// something to caption.
TFGroupesDisques::TFGroupesDisques(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(Form);
    // Closing destroys the window, so an instance must be created with new, and a handler that
    // calls close() does so as its last step.
    setAttribute(Qt::WA_DeleteOnClose);
    // Without a data module the queries are still created, with a null connection.
    db::PgConnection *cn = core::DM ? core::DM->PgConnection1 : nullptr;
    tGroupes = std::make_unique<db::PgQuery>(cn);
    tGroupes->setSql(QStringLiteral("SELECT * FROM groupesdisques"));
    tGroupes->setUpdatingTable(QStringLiteral("groupesdisques"));
    tGroupes->setKeyFields({QStringLiteral("id_groupesdisques")});
    // No WHERE clause and no master: the rows of every group are here. Code that searches tLinks
    // must therefore compare the group as well as the disc, or use the link's own key.
    tLinks = std::make_unique<db::PgQuery>(cn);
    tLinks->setSql(QStringLiteral("SELECT * FROM groupesdisqueslink"));
    tLinks->setUpdatingTable(QStringLiteral("groupesdisqueslink"));
    tLinks->setKeyFields({QStringLiteral("id_groupesdisqueslink")});
    // Display only: a join with no updating table. It returns the key of the link rather than that
    // of the disc, which is what aDetacherExecute() needs to find the row to delete. Nothing binds
    // :id_groupesdisques here; the master set further down ties it to the current group.
    qDisques = std::make_unique<db::PgQuery>(cn);
    qDisques->setSql(QStringLiteral("SELECT g.id_groupesdisqueslink, nom, artiste, typedesupport, "
                                    "refprefixe||refsuffixe as reference, nomprod, marque "
                                    "FROM disques d JOIN GroupesDisquesLink g ON g.id_disque=d.id_disque "
                                    "WHERE g.id_groupesdisques=:id_groupesdisques"));
    tSuivi = std::make_unique<db::PgQuery>(cn);
    tSuivi->setSql(QStringLiteral("SELECT * FROM groupesdisquessuivi WHERE id_groupesdisques=:id_groupesdisques "
                                  "ORDER BY datesuivi, id_groupesdisquessuivi"));
    tSuivi->setUpdatingTable(QStringLiteral("groupesdisquessuivi"));
    tSuivi->setKeyFields({QStringLiteral("id_groupesdisquessuivi")});
    // Gives a new message the number of the current group; without it the row would belong to no
    // group and fall outside this query's own WHERE clause.
    tSuivi->onNewRecord = [this](db::PgQuery &q) {
        q.setValue(QStringLiteral("id_groupesdisques"), tGroupes->value(QStringLiteral("id_groupesdisques")));
    };

    // The order in which the pages are added fixes their indexes, 0 to 3, and retranslate() sets
    // the tab titles by those indexes.
    pc = new QTabWidget(this);
    tsGeneralites = new QWidget;
    tsDisques = new QWidget;
    tsOeuvres = new QWidget;
    tsSuivi = new QWidget;
    for (QWidget *p : {tsGeneralites, tsDisques, tsOeuvres, tsSuivi})
        pc->addTab(p, QString());

    // Généralités
    fields = new detail::FieldBinder(tGroupes.get(), this);
    // The number is shown but never typed, so this line stays outside the FieldBinder and is
    // filled by the afterScroll hook below.
    auto *key = new QLineEdit;
    key->setObjectName(QStringLiteral("Eid_groupesdisques"));
    key->setReadOnly(true);
    auto *form = new QFormLayout;
    // Each label is named, so that the language handler captions it again.
    auto row = [form](const char *label, QWidget *field) {
        auto *l = new QLabel;
        l->setObjectName(QLatin1String(label));
        form->addRow(l, field);
    };
    row("lid_groupesdisques", key);
    row("lnom", fields->line(QStringLiteral("nom"), 60));
    row("linterprete", fields->line(QStringLiteral("interprete"), 60));
    row("llabel", fields->line(QStringLiteral("label"), 50));
    row("lreference", fields->line(QStringLiteral("reference"), 50));
    row("ldatesortie", fields->date(QStringLiteral("datesortie"), true));
    row("lnotes", fields->memo(QStringLiteral("notes")));
    row("lannee", fields->spin(QStringLiteral("annee"), 0, 9999));
    row("ltypesupport", fields->line(QStringLiteral("typesupport"), 10));
    row("lcategorie", fields->line(QStringLiteral("categorie"), 30));
    // Refreshes the read-only number each time the query moves to another row.
    tGroupes->afterScroll = [key](db::PgQuery &q) { key->setText(q.value(QStringLiteral("id_groupesdisques")).toString()); };
    BEnregistrer = new QPushButton;
    // Object names are more than labels here: retranslate() uses those of buttons, actions and
    // grids as caption keys and finds labels by theirs. Renaming one loses its caption.
    BEnregistrer->setObjectName(QStringLiteral("BEnregistrer"));
    connect(BEnregistrer, &QPushButton::clicked, this, [this] { BEnregistrerClick(); });
    auto *verif = new QGroupBox;
    verif->setObjectName(QStringLiteral("gbVerif"));
    // The two bounds belong to no field; they are parsed only when the analysis is started, by
    // intOrZero().
    ERepartDe = new QLineEdit;
    ERepartDe->setObjectName(QStringLiteral("ERepartDe"));
    ERepartA = new QLineEdit;
    ERepartA->setObjectName(QStringLiteral("ERepartA"));
    BAnalyse = new QPushButton;
    BAnalyse->setObjectName(QStringLiteral("BAnalyse"));
    connect(BAnalyse, &QPushButton::clicked, this, [this] { BAnalyseClick(); });
    auto *vl = new QHBoxLayout(verif);
    auto *lRep = new QLabel;
    lRep->setObjectName(QStringLiteral("lRepartitions"));
    auto *lA = new QLabel;
    lA->setObjectName(QStringLiteral("lA"));
    vl->addWidget(lRep);
    vl->addWidget(ERepartDe);
    vl->addWidget(lA);
    vl->addWidget(ERepartA);
    vl->addWidget(BAnalyse);
    auto *gl = new QVBoxLayout(tsGeneralites);
    gl->addLayout(form);
    gl->addWidget(BEnregistrer, 0, Qt::AlignLeft);
    gl->addWidget(verif);
    gl->addStretch();

    // Disques rattachés
    auto *dbar = new QToolBar;
    // Created without text; retranslate() supplies it, as for the other actions.
    aDetacher = dbar->addAction(QString());
    aDetacher->setObjectName(QStringLiteral("aDetacher"));
    aColonnes = dbar->addAction(QString());
    aColonnes->setObjectName(QStringLiteral("aColonnes"));
    connect(aDetacher, &QAction::triggered, this, [this] { aDetacherExecute(); });
    gDisquesRattaches = new ui::DataGrid;
    gDisquesRattaches->setObjectName(QStringLiteral("gDisquesRattaches"));
    gDisquesRattaches->setEditable(false);
    // Accepts only keys dragged from a list keyed on id_disque, in any letter case, so that
    // numbers of another kind of record are never stored as discs.
    gDisquesRattaches->setKeyDropFilter(
        [](const QString &field) { return field.compare(u"id_disque", Qt::CaseInsensitive) == 0; });
    // The row under the drop is ignored, since a disc joins the group and not a position in it.
    // The drop counts as handled even when each disc was already linked.
    gDisquesRattaches->setKeyDropHandler([this](const ui::DataGrid::KeyDrop &drop, int) {
        DropDisques(drop.keys);
        return true;
    });
    connect(aColonnes, &QAction::triggered, this, [this] { gDisquesRattaches->showColumnCustomization(); });
    auto *hint = new QLabel;
    hint->setObjectName(QStringLiteral("lDragHint"));
    auto *dl = new QVBoxLayout(tsDisques);
    dl->addWidget(dbar);
    dl->addWidget(gDisquesRattaches, 1);
    dl->addWidget(hint);

    // Oeuvres rattachées
    (new QVBoxLayout(tsOeuvres))->addWidget(fields->memo(QStringLiteral("oeuvres")));

    // Suivi
    auto *sbar = new QToolBar;
    aSuiviAjouter = sbar->addAction(QString());
    aSuiviAjouter->setObjectName(QStringLiteral("aSuiviAjouter"));
    aSuiviSupprimer = sbar->addAction(QString());
    aSuiviSupprimer->setObjectName(QStringLiteral("aSuiviSupprimer"));
    aCmt = sbar->addAction(QString());
    aCmt->setObjectName(QStringLiteral("aCmt"));
    aCmt->setCheckable(true);
    aSuiviValider = sbar->addAction(QString());
    aSuiviValider->setObjectName(QStringLiteral("aSuiviValider"));
    aSuiviAnnuler = sbar->addAction(QString());
    aSuiviAnnuler->setObjectName(QStringLiteral("aSuiviAnnuler"));
    connect(aSuiviAjouter, &QAction::triggered, this, [this] { aSuiviAjouterExecute(); });
    connect(aSuiviSupprimer, &QAction::triggered, this, [this] { aSuiviSupprimerExecute(); });
    connect(aCmt, &QAction::triggered, this, [this] { aCmtExecute(); });
    // The exception is caught inside the slot because Qt does not support one escaping through its
    // event loop. Nothing is posted when no message is being edited.
    connect(aSuiviValider, &QAction::triggered, this, [this] {
        try {
            if (detail::editing(*tSuivi))
                tSuivi->post();
        } catch (const std::exception &e) {
            ui::Dialogs::error(core::ErrorText(e), this);
        }
    });
    connect(aSuiviAnnuler, &QAction::triggered, this, [this] {
        if (detail::editing(*tSuivi))
            tSuivi->cancel();
    });
    gSuivi = new ui::DataGrid;
    gSuivi->setObjectName(QStringLiteral("gSuivi"));
    gSuivi->setEditable(true);
    // A second binder, on tSuivi: the memo under the grid edits the notes of the same current row
    // as the grid.
    auto *suiviFields = new detail::FieldBinder(tSuivi.get(), this);
    MSuiviNotes = suiviFields->memo(QStringLiteral("notes"));
    auto *sl = new QVBoxLayout(tsSuivi);
    sl->addWidget(sbar);
    sl->addWidget(gSuivi, 1);
    sl->addWidget(MSuiviNotes);

    // Bottom
    BEnregistrerFiche = new QPushButton;
    BEnregistrerFiche->setObjectName(QStringLiteral("BEnregistrerFiche"));
    BAnnulerModifs = new QPushButton;
    BAnnulerModifs->setObjectName(QStringLiteral("BAnnulerModifs"));
    connect(BEnregistrerFiche, &QPushButton::clicked, this, [this] { BEnregistrerFicheClick(); });
    connect(BAnnulerModifs, &QPushButton::clicked, this, [this] { BAnnulerModifsClick(); });
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(BEnregistrerFiche);
    bottom->addWidget(BAnnulerModifs);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(pc, 1);
    layout->addLayout(bottom);

    // currentChanged arrives when the page has already changed, so a refusal means going back.
    // m_page keeps the last accepted index: moving from 0 to 1 and being refused sets the tab to 0
    // again and leaves m_page at 0. Signals are blocked meanwhile so that the return does not run
    // this slot again.
    connect(pc, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == m_page)
            return;
        if (!pcChanging(index)) {
            const QSignalBlocker block(pc);
            pc->setCurrentIndex(m_page);
            return;
        }
        m_page = index;
    });

    // Start
    tGroupes->open();
    tLinks->open();
    // The masters are set before the two detail queries open, and after tGroupes has, so that
    // their first run already has a group to filter on.
    qDisques->setMaster(tGroupes.get());
    tSuivi->setMaster(tGroupes.get());
    qDisques->open();
    tSuivi->open();
    m_disquesModel = std::make_unique<db::DatasetModel>(qDisques.get());
    m_disquesModel->setEditable(false);
    gDisquesRattaches->setModel(m_disquesModel.get());
    // These French captions are provisional; retranslate() replaces them at the end of the
    // constructor.
    gDisquesRattaches->setColumns({detail::column(QStringLiteral("nom"), QStringLiteral("Nom")),
                                   detail::column(QStringLiteral("artiste"), QStringLiteral("Artiste")),
                                   detail::column(QStringLiteral("typedesupport"), QStringLiteral("Type")),
                                   detail::column(QStringLiteral("reference"), QStringLiteral("Réf")),
                                   detail::column(QStringLiteral("nomprod"), QStringLiteral("Producteur")),
                                   detail::column(QStringLiteral("marque"), QStringLiteral("Marque"))},
                                  true);
    // The key is not among the visible columns, yet aDetacherExecute() reads it from the focused
    // row.
    gDisquesRattaches->setKeyField(QStringLiteral("id_groupesdisqueslink"));
    // Comes after setColumns(), so that the user's saved layout is applied over the default
    // columns.
    gDisquesRattaches->restoreLayout(layoutKey());
    m_suiviModel = std::make_unique<db::DatasetModel>(tSuivi.get());
    gSuivi->setModel(m_suiviModel.get());
    QList<ui::LookupItem> types;
    // The position in this array is the value paired with each text: 0 is "RV SACEM", 2 is "Note".
    // Inserting or reordering entries would change the meaning of rows already stored; a new one
    // goes at the end, with the loop bound raised from 4.
    const char *const typeNames[] = {"RV SACEM", "Email SACEM", "Note", "Info affillié"};
    for (int i = 0; i < 4; ++i)
        types << ui::LookupItem{i, QString::fromUtf8(typeNames[i])};
    ui::ColumnDef type = detail::column(QStringLiteral("type"), QStringLiteral("Type"));
    type.edit.kind = ui::EditorKind::Lookup;
    type.edit.lookup = ui::LookupList::fromItems(types);
    ui::ColumnDef secret = detail::column(QStringLiteral("issecret"), QStringLiteral("Confidentiel"));
    secret.edit.kind = ui::EditorKind::Check;
    ui::ColumnDef notes = detail::column(QStringLiteral("notes"), QStringLiteral("Notes"));
    // Hidden at first, in step with aCmt, which starts unchecked.
    notes.visible = false;
    gSuivi->setColumns({detail::column(QStringLiteral("datesuivi"), QStringLiteral("Date")), type, secret,
                        detail::column(QStringLiteral("titre"), QStringLiteral("Titre")), notes},
                       true);
    // Makes the query follow the grid's focus, so that the memo and the delete action work on the
    // focused message. While a message is being edited the query stays where it is, so a change of
    // focus does not leave a row with unsaved changes.
    connect(gSuivi, &ui::DataGrid::focusedRowChanged, this, [this](int row) {
        if (row >= 0 && row != tSuivi->recNo() && !detail::editing(*tSuivi))
            tSuivi->setRecNo(row);
    });
    // The binders were created before the queries were opened; this shows the values of the first
    // rows.
    fields->read();
    suiviFields->read();
    pc->setCurrentWidget(tsGeneralites);
    retranslate();
    // Has the captions set again when the language changes.
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

// The grids are children of the window and would otherwise be deleted by the QWidget destructor,
// after the models held by unique_ptr are gone. A child deleted early leaves its parent's list, so
// it is not deleted twice.
TFGroupesDisques::~TFGroupesDisques()
{
    delete gDisquesRattaches; // before the models it shows
    delete gSuivi; // before the models it shows
    // Unties the details from tGroupes before the queries are destroyed, so that neither keeps a
    // link to a master that no longer exists.
    qDisques->setMaster(nullptr);
    tSuivi->setMaster(nullptr);
}

// Can run any number of times: it only sets texts, and touches neither data nor layout.
void TFGroupesDisques::retranslate()
{
    setWindowTitle(ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Groupes de disques")));
    pc->setTabText(0, ft(QStringLiteral("tsGeneralites"), QStringLiteral("Caption"), QStringLiteral("Généralités")));
    pc->setTabText(1, ft(QStringLiteral("tsDisques"), QStringLiteral("Caption"), QStringLiteral("Disques rattachés")));
    pc->setTabText(2, ft(QStringLiteral("tsOeuvres"), QStringLiteral("Caption"), QStringLiteral("Oeuvres rattachées")));
    pc->setTabText(3, ft(QStringLiteral("tsSuivi"), QStringLiteral("Caption"), QStringLiteral("Suivi")));
    // Searches the whole window for the label. A name that is not found is skipped silently, so a
    // misspelt one shows only as a missing caption.
    auto label = [this](const char *name, const char *text) {
        if (auto *l = findChild<QLabel *>(QLatin1String(name)))
            l->setText(ft(QLatin1String(name), QStringLiteral("Caption"), QString::fromUtf8(text)));
    };
    label("lid_groupesdisques", "N°");
    label("lnom", "Nom");
    label("linterprete", "Interprète");
    label("llabel", "Label");
    label("lreference", "Référence");
    label("ldatesortie", "Date de sortie");
    label("lnotes", "Notes");
    label("lannee", "Année");
    label("ltypesupport", "Type support");
    label("lcategorie", "Catégorie");
    label("lRepartitions", "Répartitions");
    label("lA", "à");
    label("lDragHint", "Pour ajouter des disques à ce groupe, faites-les glisser depuis la liste des disques");
    if (auto *g = findChild<QGroupBox *>(QStringLiteral("gbVerif")))
        g->setTitle(ft(QStringLiteral("gbVerif"), QStringLiteral("Caption"), QStringLiteral("Vérifier le groupe")));
    auto button = [](QPushButton *b, const char *text) {
        b->setText(ft(b->objectName(), QStringLiteral("Caption"), QString::fromUtf8(text)));
    };
    button(BEnregistrer, "Enregistrer sans fermer");
    button(BAnalyse, "Analyse");
    button(BEnregistrerFiche, "Enregistrer le fiche");
    button(BAnnulerModifs, "Annuler les modifications");
    // The tooltip is set only when a hint is given; in this window only aCmt has one.
    auto action = [](QAction *a, const char *text, const char *hint = nullptr) {
        a->setText(ft(a->objectName(), QStringLiteral("Caption"), QString::fromUtf8(text)));
        if (hint)
            a->setToolTip(ft(a->objectName(), QStringLiteral("Hint"), QString::fromUtf8(hint)));
    };
    action(aDetacher, "Détacher");
    action(aColonnes, "Colonnes");
    action(aSuiviAjouter, "Ajouter");
    action(aSuiviSupprimer, "Supprimer");
    action(aCmt, "Cmt", "Afficher/cacher les commentaires");
    action(aSuiviValider, "&Valider");
    action(aSuiviAnnuler, "&Annuler");
    // The key joins the grid's name and the field with nothing between them: "gDisquesRattaches"
    // and "nom" give "gDisquesRattachesnom".
    auto caption = [](ui::DataGrid *grid, const char *field, const char *text) {
        grid->setColumnCaption(QLatin1String(field),
                               ft(grid->objectName() + QLatin1String(field), QStringLiteral("Caption"), QString::fromUtf8(text)));
    };
    caption(gDisquesRattaches, "nom", "Nom");
    caption(gDisquesRattaches, "artiste", "Artiste");
    caption(gDisquesRattaches, "typedesupport", "Type");
    caption(gDisquesRattaches, "reference", "Réf");
    caption(gDisquesRattaches, "nomprod", "Producteur");
    caption(gDisquesRattaches, "marque", "Marque");
    caption(gSuivi, "datesuivi", "Date");
    caption(gSuivi, "type", "Type");
    caption(gSuivi, "issecret", "Confidentiel");
    caption(gSuivi, "titre", "Titre");
    caption(gSuivi, "notes", "Notes");
}

// Keeps the column layout of the disc grid only, and posts nothing: BEnregistrerFicheClick() does
// its posting before it calls close().
void TFGroupesDisques::closeEvent(QCloseEvent *event)
{
    gDisquesRattaches->saveLayout(layoutKey());
    event->accept();
}

// Leaves the new row unposted; the fields are read again so that they show it instead of the
// previous group. As long as the row has no number, CurrentGroupe() returns 0.
void TFGroupesDisques::NewGroupe()
{
    tGroupes->append();
    fields->read();
}

// The fields are read again whether or not the group was found, so they match the row the query
// stands on. The result tells the caller which case it was.
bool TFGroupesDisques::GotoGroupe(int idGroupe)
{
    const bool found = tGroupes->locate(QStringLiteral("id_groupesdisques"), idGroupe);
    fields->read();
    return found;
}

// Returns 0 for a closed query, an empty table or a row whose number is still null, since a null
// value converts to 0. Callers treat 0 as "no group to attach anything to".
int TFGroupesDisques::CurrentGroupe() const
{
    if (!tGroupes->isActive() || tGroupes->recordCount() == 0)
        return 0;
    return tGroupes->value(QStringLiteral("id_groupesdisques")).toInt();
}

// Returns whether the page at index may be shown. Only the disc page is held back, because a link
// needs the number of a group; with a number, or for another page, no question is asked.
bool TFGroupesDisques::pcChanging(int index)
{
    if (pc->widget(index) != tsDisques || CurrentGroupe() != 0)
        return true;
    if (ui::Dialogs::confirm(txt("Ask_CreateGroupFirst",
                                 "Vous devez créer le groupe avant d'accéder aux autres onglets.\r\n"
                                 "Souhaitez-vous créer le groupe maintenant ?"),
                             ui::Dialogs::Buttons::YesCancel, {}, ui::Dialogs::Icon::Question, this)
        != ui::Dialogs::Answer::Yes)
        return false;
    try {
        // Posting is what creates the group. If it fails, the error is shown and false sends the
        // user back to the previous page, with the entry still to be corrected.
        if (detail::editing(*tGroupes))
            tGroupes->post();
    } catch (const std::exception &e) {
        ui::Dialogs::error(core::ErrorText(e), this);
        return false;
    }
    return true;
}

// Posts the group row alone and leaves the window open; a message being edited in tSuivi is not
// touched.
void TFGroupesDisques::BEnregistrerClick()
{
    try {
        if (detail::editing(*tGroupes))
            tGroupes->post();
    } catch (const std::exception &e) {
        ui::Dialogs::error(core::ErrorText(e), this);
    }
}

// Links the discs to the current group and returns how many links were added. Dropping 5, 7 and 7
// on a group that already has 5 skips 5, adds 7, then finds the link just posted and skips the
// second 7: the result is 1. An error ends the loop and is shown; links posted before it remain
// and are counted. Without a group number nothing is done.
int TFGroupesDisques::DropDisques(const QVariantList &idDisques)
{
    int added = 0;
    try {
        const int idGroupe = CurrentGroupe();
        if (idGroupe == 0)
            return 0;
        for (const QVariant &id : idDisques) {
            bool exists = false;
            // Both columns are compared because tLinks holds the links of every group: the same
            // disc may well be linked to another one. The scan stops at the first match.
            for (int r = 0; r < tLinks->recordCount() && !exists; ++r)
                exists = tLinks->valueAt(r, tLinks->fieldIndex(QStringLiteral("id_disque"))).toInt() == id.toInt()
                         && tLinks->valueAt(r, tLinks->fieldIndex(QStringLiteral("id_groupesdisques"))).toInt() == idGroupe;
            if (exists)
                continue;
            tLinks->append();
            tLinks->setValue(QStringLiteral("id_groupesdisques"), idGroupe);
            tLinks->setValue(QStringLiteral("id_disque"), id.toInt());
            tLinks->post();
            ++added;
        }
        // The links were added through tLinks, so the joined query must run again before the grid
        // can show them.
        qDisques->close();
        qDisques->open();
    } catch (const std::exception &e) {
        ui::Dialogs::error(core::ErrorText(e), this);
    }
    return added;
}

void TFGroupesDisques::aDetacherExecute()
{
    // Null when no row is focused, in which case there is nothing to detach.
    const QVariant link = gDisquesRattaches->focusedValue(QStringLiteral("id_groupesdisqueslink"));
    if (ui::isNull(link))
        return;
    if (ui::Dialogs::confirm(txt("Ask_DetachDisc", "Détacher ce disque du groupe ?"), ui::Dialogs::Buttons::YesNo, {},
                             ui::Dialogs::Icon::Warning, this)
        != ui::Dialogs::Answer::Yes)
        return;
    try {
        // The row is deleted through tLinks, as the joined query has no table to update. Only the
        // link goes; the disc itself stays. If the link is not found there, the list is still
        // refreshed.
        if (tLinks->locate(QStringLiteral("id_groupesdisqueslink"), link))
            tLinks->remove();
        qDisques->refresh();
    } catch (const std::exception &e) {
        ui::Dialogs::error(core::ErrorText(e), this);
    }
}

// A group being created is posted first, because the new message copies its number through
// onNewRecord. If there is still no number after that, no message is added.
void TFGroupesDisques::aSuiviAjouterExecute()
{
    try {
        if (CurrentGroupe() == 0 && detail::editing(*tGroupes))
            tGroupes->post();
        if (CurrentGroupe() == 0)
            return;
        tSuivi->append();
    } catch (const std::exception &e) {
        ui::Dialogs::error(core::ErrorText(e), this);
    }
}

// Deletes the current row of tSuivi, which follows the grid's focus, after a confirmation that can
// be cancelled.
void TFGroupesDisques::aSuiviSupprimerExecute()
{
    if (!tSuivi->isActive() || tSuivi->recordCount() == 0)
        return;
    if (ui::Dialogs::confirm(txt("Ask_DeleteFollowUp", "Supprimer ce message de suivi ?"), ui::Dialogs::Buttons::YesCancel,
                             {}, ui::Dialogs::Icon::Warning, this)
        != ui::Dialogs::Answer::Yes)
        return;
    try {
        tSuivi->remove();
    } catch (const std::exception &e) {
        ui::Dialogs::error(core::ErrorText(e), this);
    }
}

// Only the grid column follows the button; the memo under the grid stays visible.
void TFGroupesDisques::aCmtExecute()
{
    gSuivi->setColumnVisible(QStringLiteral("notes"), aCmt->isChecked());
}

// Opens the check of the current group and returns its window, or nullptr without a group number
// or after an error, which is shown here. A bound that is empty or not a number is passed as 0.
TFVerifGroupeDisques *TFGroupesDisques::BAnalyseClick()
{
    const int id = CurrentGroupe();
    if (id == 0)
        return nullptr;
    try {
        // Created without a parent, so closing this window does not destroy it.
        auto *w = new TFVerifGroupeDisques(nullptr);
        w->GotoGroupe(id);
        w->Demarre(id, intOrZero(ERepartDe->text()), intOrZero(ERepartA->text()));
        return w;
    } catch (const std::exception &e) {
        ui::Dialogs::error(core::ErrorText(e), this);
        return nullptr;
    }
}

// The group goes first, so that it exists before the links and messages that refer to it. Queries
// with nothing pending are skipped. An exception leaves the rest unposted and is passed to the
// caller.
void TFGroupesDisques::postAll()
{
    for (db::PgQuery *q : {tGroupes.get(), tLinks.get(), tSuivi.get()})
        if (detail::editing(*q))
            q->post();
}

// Closes only once everything is posted; after an error the window stays open so that the entry
// can be corrected.
void TFGroupesDisques::BEnregistrerFicheClick()
{
    try {
        postAll();
    } catch (const std::exception &e) {
        ui::Dialogs::error(core::ErrorText(e), this);
        return;
    }
    close();
}

// Drops the pending changes of the group row and closes. What was already posted, such as discs
// dropped or detached and messages validated, is not undone.
void TFGroupesDisques::BAnnulerModifsClick()
{
    if (detail::editing(*tGroupes))
        tGroupes->cancel();
    close();
}

} // namespace kest::groups
