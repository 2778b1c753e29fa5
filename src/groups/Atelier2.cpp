/*
 * Shows and edits one group of works: its own row in docked side panels, and its works, actors,
 * workshop, film and disc in frames behind tiles. The constructor loads the group row, and the
 * editors, the caption and the temporary switch work on that one dataset, whose change listener
 * keeps them in step. Frames are made by the tile builders, so their pointers stay null until then
 * and the code tests them before use. A second strand allocates ISRC codes to works without one,
 * in a transaction under locks shared by all users. Closing first settles a temporary group and
 * pending edits, then stores the choices and placement of the window.
 */
#include "groups/Atelier2.h"

#include "core/DataModule.h"
#include "core/LangConsts.h"
#include "core/RegistryStorage.h"
#include "exporting/window/ExportCatalogueV3.h"
#include "platform/ui/LookupComboBox.h"
#include "core/Utils.h"
#include "core/Wtool32.h"
#include "groups/GroupRowEditors_p.h"
#include "groups/frameFicheGroupeActeursDuGroupe.h"
#include "groups/frameFicheGroupeAtelier.h"
#include "groups/frameFicheGroupeDisque.h"
#include "groups/frameFicheGroupeFilm.h"
#include "groups/frameFicheGroupeTags.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/TileBar.h"
#include "platform/ui/WaitCursor.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDate>
#include <QDockWidget>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace kest::groups {

using kest::db::DatasetState;
using kest::db::PgQuery;
using kest::ui::Dialogs;
using kest::ui::EditorKind;

namespace {

// Messages of the workshop that its tiles read under their own keys, or that
// no tile shows; declared so that the translation pass follows them too.
kest::core::ResourceString askDetacherCetteOeuvre("@Atelier2.askDetacherCetteOeuvre",
                                                  "Détacher cette/ces oeuvre(s) du groupe ?");
kest::core::ResourceString Err_YouMustSelectExactlyTwoShareholders(
    "@Atelier2.Err_YouMustSelectExactlyTwoShareholders",
    "Vous devez sélectionner exactement 2 ayants droit (avec Ctrl + clic)");
kest::core::ResourceString ErrNoGroupName("@Atelier2.ErrNoGroupName", "Le nom du groupe ne peut pas être vide");
kest::core::ResourceString hint_CollapseAll("@Atelier2.hint_CollapseAll", "Replier toutes les œuvres");
kest::core::ResourceString hint_CreateContractFromWork("@Atelier2.hint_CreateContractFromWork",
                                                       "Créer un contrat à partir de l'oeuvre");
kest::core::ResourceString hint_ExpandAll("@Atelier2.hint_ExpandAll", "Déployer toutes les œuvres");
kest::core::ResourceString hint_FilterWorksList("@Atelier2.hint_FilterWorksList", "Filtrer la liste des œuvres");
kest::core::ResourceString Msg_DoubleClicktoEditWorks("@Atelier2.Msg_DoubleClicktoEditWorks",
                                                      "Double-cliquez pour modifier les œuvres");
kest::core::ResourceString Msg_NbWorks("@Atelier2.Msg_NbWorks", "%d œuvre(s)");
kest::core::ResourceString msg_SemiAutomaticChainDone("@Atelier2.msg_SemiAutomaticChainDone",
                                                      "Chaînage semi-automatique terminé");
kest::core::ResourceString Msg_TitleShareholderRole("@Atelier2.Msg_TitleShareholderRole", "Rôle de l'ayant droit");
kest::core::ResourceString StrDragWorksHere("@Atelier2.StrDragWorksHere", "Faites glisser des œuvres ici");
kest::core::ResourceString StrOeuvresRattachees("@Atelier2.StrOeuvresRattachees", "Oeuvres rattachées");
kest::core::ResourceString StrPensezADedoublonner("@Atelier2.StrPensezADedoublonner",
                                                  "Pensez à dédoublonner les ayants droit");
kest::core::ResourceString StrSelectExactly2works("@Atelier2.StrSelectExactly2works",
                                                  "Vous devez sélectionner exactement 2 oeuvres (avec Ctrl + clic)");

// Object name of the window and form key of its translations.
const QString kFormName = QStringLiteral("FAtelierCatalogue");
// One storage path holds the window's placement and the two template names kept in jvfs, so
// constructor and SavePlacement must use the same one.
const QString kStoragePath = QStringLiteral("AtelierCatalogue");

// Takes the French text as UTF-8 bytes, which lets the callers keep their wording in plain tables
// of C strings.
QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(kFormName, component, property, QString::fromUtf8(french));
}

// Looks up messages that belong to the unit and not to a component of the form; the unit prefix is
// added here, so callers pass the bare name.
QString acText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@Atelier2.") + QLatin1String(name), QString::fromUtf8(french));
}

// The function-local static exists from the first call on, so a factory can be set during start-up
// whatever the order in which units are initialised. It is empty until then.
GroupWorksFrameFactory &worksFrameFactory()
{
    static GroupWorksFrameFactory factory;
    return factory;
}

// Gives 2007 as "07" and 2025 as "25". The two digits must always be there, because the ISRC
// statement counts on a fixed length after the prefix.
QString currentYearDigits()
{
    return kest::TwoDigits(QDate::currentDate().year() % 100);
}

// The name is what retranslate() searches for; a label created here stays blank until its name is
// listed there.
QLabel *namedLabel(const char *name)
{
    auto *l = new QLabel;
    l->setObjectName(QLatin1String(name));
    return l;
}

} // namespace

// Lets the works frame be supplied from elsewhere, so this window knows it through
// IGroupWorksFrame alone. It must be set before the works tile is built; without it that tile has
// no frame and WorksFrame() gives null.
void SetGroupWorksFrameFactory(GroupWorksFrameFactory factory)
{
    worksFrameFactory() = std::move(factory);
}

// ---------------------------------------------------------------- construction

TFAtelierCatalogue::TFAtelierCatalogue(QWidget *AOwner, int AIdGroupe)
    : QWidget(AOwner)
    , IdGroupe(AIdGroupe)
{
    setObjectName(kFormName);
    // Nothing has been allocated yet, so the constructor can simply throw here.
    if (!kest::core::DM)
        throw std::runtime_error("TFAtelierCatalogue: no database");
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;

    // The updating table and the key field let this dataset write its row back to groupes by
    // idgroupe when it is posted; the editors, the tags frame and the tiles rely on this single
    // dataset.
    qGroupe = new PgQuery(cnx);
    qGroupe->setSql(QStringLiteral("SELECT * FROM groupes WHERE idgroupe=:idgroupe"));
    qGroupe->setUpdatingTable(QStringLiteral("groupes"));
    qGroupe->setKeyFields({QStringLiteral("idgroupe")});
    qGroupe->bind(QStringLiteral("idgroupe"), AIdGroupe);
    // A row made through this dataset takes the defaults the window gives.
    qGroupe->onNewRecord = [](PgQuery &q) {
        q.setValue(QStringLiteral("idtypegroupe"), 1);
        q.setValue(QStringLiteral("istemporary"), false);
        q.setValue(QStringLiteral("ud_tvl_cuesheetreceivedfromsacem"), false);
    };
    dsGroupe = new kest::db::DatasetModel(qGroupe, this);
    connect(dsGroupe, &kest::db::DatasetModel::postFailed, this, [](const QString &m) { Dialogs::error(m); });
    qGroupe->open();
    if (qGroupe->recordCount() == 0) {
        // The destructor does not run for an object whose constructor throws, so the dataset is
        // freed by hand, the model before the query it reads.
        delete dsGroupe;
        delete qGroupe;
        qGroupe = nullptr;
        throw std::runtime_error(
            Fmt(acText("Err_UnknownGroup", "Le groupe %d n'existe pas"), AIdGroupe).toStdString());
    }
    // Set once the group is known to exist; from here on the window deletes itself when closed.
    setAttribute(Qt::WA_DeleteOnClose);

    qContrats = new PgQuery(cnx);
    // Builds the label shown in the contract chooser: a title "A" with subtitle "B" and etage 2
    // reads "A - B [2]". A missing subtitle drops the dash with it.
    qContrats->setSql(QStringLiteral(
        "SELECT c.idagreement,c.libelle || COALESCE(' - '||c.soustitre,'') || ' ['||c.etage||']' as nomcontrat\n"
        "FROM agreements c\nWHERE c.idtypecontrat=1\nORDER BY c.libelle || COALESCE(' - '||c.soustitre,'')"));
    dsContrats = new kest::db::DatasetModel(qContrats, this);
    dsContrats->setEditable(false);
    qContrats->open();

    m_editors = new detail::GroupRowEditors(qGroupe);
    // Keeps the switch and the caption in step with the row, whoever changes it. The dataset may
    // report changes while the header is still being built, hence the tests on the widgets, and
    // once it is being destroyed it must not be read.
    m_listener = qGroupe->addListener([this](const kest::db::PgQueryChange &change) {
        if (change.kind == kest::db::PgQueryChange::Destroyed || !ENbOeuvres || !LIdGroupe || !swTemporaire)
            return;
        updateTemporarySwitch();
        SetCaption();
    });

    // ---- header
    ENom = qobject_cast<QLineEdit *>(m_editors->add(QStringLiteral("nom"), EditorKind::Text, [] {
        kest::ui::EditProperties p;
        p.maxLength = 250;
        return p;
    }()));
    ENom->setObjectName(QStringLiteral("ENom"));
    ENbOeuvres = new QLineEdit;
    ENbOeuvres->setObjectName(QStringLiteral("ENbOeuvres"));
    ENbOeuvres->setReadOnly(true);
    ENbOeuvres->setMaximumWidth(80);
    LIdGroupe = namedLabel("LIdGroupe");
    auto *header = new QHBoxLayout;
    header->addWidget(namedLabel("lNom"));
    header->addWidget(ENom, 1);
    header->addWidget(namedLabel("lNbOeuvres"));
    header->addWidget(ENbOeuvres);
    header->addWidget(LIdGroupe);

    // ---- side panels and tiles
    dockSite = new QMainWindow;
    dockSite->setObjectName(QStringLiteral("dockSite"));
    dockSite->setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);
    // The features leave out closing, since nothing here would bring a closed panel back. Creating
    // the dock through a reference fills the member before the panel is added.
    auto dock = [this](QDockWidget *&d, const char *name, QWidget *content, bool floatable) {
        d = new QDockWidget(dockSite);
        d->setObjectName(QLatin1String(name));
        d->setWidget(content);
        d->setFeatures(QDockWidget::DockWidgetMovable
                       | (floatable ? QDockWidget::DockWidgetFloatable : QDockWidget::NoDockWidgetFeatures));
        d->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
        dockSite->addDockWidget(Qt::LeftDockWidgetArea, d);
    };
    dock(dpGeneralites, "dpGeneralites", buildGeneralites(), false);
    frmTags = new TfrmFicheGroupeTags;
    dock(dpTags, "dpTags", frmTags, false);
    dock(dpISRC, "dpISRC", buildISRC(), true);
    mLogs = new QPlainTextEdit;
    mLogs->setObjectName(QStringLiteral("mLogs"));
    mLogs->setReadOnly(true);
    mLogs->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    dock(dpLogs, "dpLogs", mLogs, false);
    // Each panel is put on top of the one before it, which makes a single stack of four tabs;
    // raise() then brings the first to the front.
    dockSite->tabifyDockWidget(dpGeneralites, dpTags);
    dockSite->tabifyDockWidget(dpTags, dpISRC);
    dockSite->tabifyDockWidget(dpISRC, dpLogs);
    dpGeneralites->raise();
    buildTiles();
    dockSite->setCentralWidget(dxTileBar1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(header);
    layout->addWidget(dockSite, 1);

    // ---- creation
    nbWorksInGroup = 0;
    // Enabled first because FillISRCPanel can only disable it, when a company has no prefix.
    BAttribuerCodesIsrc->setEnabled(true);
    FillISRCPanel();
    frmTags->SetMaster(qGroupe);
    // The tags frame needs both the dataset and the id before its first refresh.
    frmTags->idgroupe = qGroupe->field(QStringLiteral("idgroupe")).asInteger();
    frmTags->Refresh();
    // The placement storage's values before anything is read back.
    jvfs.insert(QStringLiteral("ActiveTemplateOeu"), QStringLiteral("default"));
    jvfs.insert(QStringLiteral("ActiveTemplateActors"), QStringLiteral("copyright"));
    kest::core::TRegistryStorage *ars = kest::core::DM->ARS;
    for (auto it = jvfs.begin(); ars && it != jvfs.end(); ++it)
        it.value() = ars->ReadString(kStoragePath, it.key(), it.value());
    updateTemporarySwitch();
    retranslate();
    kest::l10n::registerRetranslate(this, [this] {
        retranslate();
        if (IGroupWorksFrame *w = WorksFrame())
            w->LanguageChanged();
        if (frmAtelier)
            frmAtelier->plsController1LanguageChanged();
    });
    // Another window type may be registered after this one is built; running retranslate() again
    // also re-enables the button that opens the contract.
    connect(&kest::core::RecordFormRegistry::instance(), &kest::core::RecordFormRegistry::registrationChanged, this,
            [this] { retranslate(); });
    resize(1200, 760);
}

// Takes the listener off first, so that no change reported during the teardown reaches deleted
// widgets. Deleting dockSite removes the grid and the frames, after which the models can go, and
// the queries under them last.
TFAtelierCatalogue::~TFAtelierCatalogue()
{
    // The frames and editors go before the datasets they read.
    if (qGroupe)
        qGroupe->removeListener(m_listener);
    delete dockSite;
    dockSite = nullptr;
    delete m_editors;
    delete dsGroupe;
    delete dsContrats;
    delete vtISRC;
    delete qContrats;
    delete qGroupe;
}

// Builds the page of the group's own fields, all bound to qGroupe through m_editors. The contract
// chooser reads dsContrats, so that model must exist before this is called.
QWidget *TFAtelierCatalogue::buildGeneralites()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("pnlGeneralites"));
    auto *form = new QFormLayout(page);
    kest::core::TDM *dm = kest::core::DM;

    kest::ui::EditProperties type;
    type.kind = EditorKind::Lookup;
    type.lookup = kest::ui::LookupList::fromModel(dm->dsTypesGroupes, QStringLiteral("idtypegroupe"), QStringLiteral("nom"));
    type.lookup.dropDownRows = 20;
    QWidget *eType = m_editors->add(QStringLiteral("idtypegroupe"), EditorKind::Lookup, type);

    QWidget *eCode = m_editors->add(QStringLiteral("codecomptable1"), EditorKind::Text, [] {
        kest::ui::EditProperties p;
        p.maxLength = 50;
        return p;
    }());
    QWidget *eNotes = m_editors->add(QStringLiteral("notes"), EditorKind::Text, [] {
        kest::ui::EditProperties p;
        p.maxLength = 250;
        return p;
    }());

    kest::ui::EditProperties contrat;
    contrat.kind = EditorKind::Lookup;
    contrat.lookup = kest::ui::LookupList::fromModel(dsContrats, QStringLiteral("idagreement"), QStringLiteral("nomcontrat"));
    contrat.lookup.dropDownRows = 30;
    kest::ui::EditButton see;
    see.kind = kest::ui::EditButton::Kind::Glyph;
    see.imageIndex = 81;
    see.caption = QStringLiteral("…");
    kest::ui::EditButton refresh;
    refresh.kind = kest::ui::EditButton::Kind::Glyph;
    refresh.imageIndex = 5;
    refresh.caption = QStringLiteral("↻");
    // The button is of use only when some form can open a contract; retranslate() makes the same
    // test again later.
    see.enabled = kest::core::IsRecordFormRegistered(QStringLiteral("idagreement"));
    // The position counts: ContratButtonClick receives 0 for the view button and 1 for the refresh
    // button, and retranslate() finds them as editbutton_0 and editbutton_1.
    contrat.buttons = {see, refresh};
    contrat.onButtonClick = [this](int i) { detail::guarded([&] { ContratButtonClick(i); }); };
    QWidget *eContrat = m_editors->add(QStringLiteral("idagreement"), EditorKind::Lookup, contrat);
    for (QWidget *w : {eType, eContrat}) {
        QList<kest::ui::LookupComboBox *> boxes = w->findChildren<kest::ui::LookupComboBox *>();
        // The editor may be the chooser itself or a frame around it. Both are tried, and the cast
        // adds a null when it is a frame, which the loop skips.
        boxes << qobject_cast<kest::ui::LookupComboBox *>(w);
        for (kest::ui::LookupComboBox *box : std::as_const(boxes))
            if (box)
                dm->bindNoMouseWheel(box);
    }

    ECondition = qobject_cast<QLineEdit *>(m_editors->add(QStringLiteral("dynamiccondition"), EditorKind::Text, [] {
        kest::ui::EditProperties p;
        p.maxLength = 250;
        return p;
    }()));
    ECondition->setObjectName(QStringLiteral("ECondition"));
    // The condition cannot be typed at first; BToggleConditionClick opens it while its button is
    // down.
    ECondition->setReadOnly(true);
    BToggleCondition = new QToolButton;
    BToggleCondition->setObjectName(QStringLiteral("BToggleCondition"));
    BToggleCondition->setCheckable(true);
    BToggleCondition->setText(QStringLiteral("✎"));
    connect(BToggleCondition, &QToolButton::clicked, this, [this] { BToggleConditionClick(); });
    auto *condition = new QHBoxLayout;
    condition->addWidget(ECondition, 1);
    condition->addWidget(BToggleCondition);

    BExportCatalogue = new QPushButton;
    BExportCatalogue->setObjectName(QStringLiteral("BExportCatalogue"));
    connect(BExportCatalogue, &QPushButton::clicked, this, [this] { BExportCatalogueClick(); });

    swTemporaire = m_editors->check(QStringLiteral("istemporary"));
    swTemporaire->setObjectName(QStringLiteral("swTemporaire"));
    // Removes the handling that came with the editor, so that a click goes through
    // swTemporaireClick alone, which posts at once. The clicked signal is used since setChecked()
    // does not emit it: updateTemporarySwitch can set the box without causing another post.
    disconnect(swTemporaire, &QCheckBox::clicked, nullptr, nullptr);
    connect(swTemporaire, &QCheckBox::clicked, this,
            [this](bool on) { detail::guarded([&] { swTemporaireClick(on); }); });

    auto readOnly = [this](const char *field, EditorKind kind) {
        QWidget *w = m_editors->add(QLatin1String(field), kind);
        if (auto *line = qobject_cast<QLineEdit *>(w))
            line->setReadOnly(true);
        return w;
    };
    QWidget *eImport = readOnly("idimport", EditorKind::Integer);
    QWidget *eCreated = readOnly("created", EditorKind::DateTime);
    QWidget *eCreator = readOnly("creator", EditorKind::Text);

    form->addRow(namedLabel("lTypeGroupe"), eType);
    form->addRow(namedLabel("lCodeComptable"), eCode);
    form->addRow(namedLabel("lNotes"), eNotes);
    form->addRow(namedLabel("lContrat"), eContrat);
    form->addRow(namedLabel("lCondition"), condition);
    form->addRow(BExportCatalogue);
    form->addRow(swTemporaire);
    form->addRow(namedLabel("lImport"), eImport);
    form->addRow(namedLabel("lCreated"), eCreated);
    form->addRow(namedLabel("lCreator"), eCreator);
    return page;
}

// Creates the in-memory table of companies, with the highest code in use for each prefix. A row
// whose serial is null stands for a company without prefix, and the allocation goes by that mark.
QWidget *TFAtelierCatalogue::buildISRC()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("pnlISRC"));
    vtISRC = new kest::db::MemTable({{QStringLiteral("idsociete"), QMetaType::Int},
                                     {QStringLiteral("prefix"), QMetaType::QString, 20},
                                     {QStringLiteral("code"), QMetaType::QString, 20},
                                     {QStringLiteral("serial"), QMetaType::Int}});
    lISRCNote = namedLabel("lISRCNote");
    lISRCNote->setWordWrap(true);
    gISRC = new kest::ui::DataGrid;
    gISRC->setObjectName(QStringLiteral("gISRC"));
    gISRC->setModel(vtISRC);
    gISRC->setEditable(false);
    gISRC->setColumnAutoWidth(true);
    gISRC->navigator()->hide();
    BAttribuerCodesIsrc = new QPushButton;
    BAttribuerCodesIsrc->setObjectName(QStringLiteral("BAttribuerCodesIsrc"));
    connect(BAttribuerCodesIsrc, &QPushButton::clicked, this,
            [this] { detail::guarded([this] { BAttribuerCodesIsrcClick(); }); });
    auto *l = new QVBoxLayout(page);
    l->addWidget(lISRCNote);
    l->addWidget(gISRC, 1);
    l->addWidget(BAttribuerCodesIsrc);
    return page;
}

// Declares the tiles and, for those that have one, the builder of their frame. A builder stores
// the frame in its member before returning it, and onTileActivated reads that member.
void TFAtelierCatalogue::buildTiles()
{
    using kest::ui::TileBar;
    dxTileBar1 = new TileBar(Qt::Horizontal);
    dxTileBar1->setObjectName(QStringLiteral("dxTileBar1"));
    dxTileBar1->setTileHeight(40);
    dxTileBar1->addTile(QStringLiteral("tbiOeuvresDuGroupe"), TileBar::TileSize::Large, [this]() -> QWidget * {
        // Without a factory the tile yields no widget, and frmOeuvres stays null.
        if (!worksFrameFactory())
            return nullptr;
        frmOeuvres = worksFrameFactory()(this);
        return frmOeuvres;
    });
    dxTileBar1->addTile(QStringLiteral("tbiActeurDuGroupe"), TileBar::TileSize::Large, [this]() -> QWidget * {
        frmActeurs = new TfrmFicheGroupeActeursDuGroupe(this);
        return frmActeurs;
    });
    dxTileBar1->addTile(QStringLiteral("tbiAtelier"), TileBar::TileSize::Large, [this]() -> QWidget * {
        frmAtelier = new TfrmFicheGroupeAtelier(this);
        return frmAtelier;
    });
    dxTileBar1->addTile(QStringLiteral("tbiFilm"), TileBar::TileSize::Regular, [this]() -> QWidget * {
        frmFilm = new TfrmFicheGroupeFilm(this);
        return frmFilm;
    });
    // This tile has neither a builder nor a page, so it is shown disabled.
    dxTileBar1->addTile(QStringLiteral("tbiRecueil"), TileBar::TileSize::Regular);
    dxTileBar1->setTileEnabled(QStringLiteral("tbiRecueil"), false);
    dxTileBar1->addTile(QStringLiteral("tbiDisque"), TileBar::TileSize::Regular, [this]() -> QWidget * {
        frmDisque = new TfrmFicheGroupeDisque(this);
        return frmDisque;
    });
    connect(dxTileBar1, &TileBar::tileActivated, this,
            [this](const QString &name) { detail::guarded([&] { onTileActivated(name); }); });
}

// Lets the shown frame bring itself up to date. The tests on the pointers matter because a frame
// exists only once its builder has run.
void TFAtelierCatalogue::onTileActivated(const QString &name)
{
    // A frame is entered each time its tile is shown.
    if (name == u"tbiOeuvresDuGroupe") {
        if (IGroupWorksFrame *w = WorksFrame())
            w->FrameEnter();
    } else if (name == u"tbiActeurDuGroupe" && frmActeurs) {
        frmActeurs->FrameEnter();
    } else if (name == u"tbiAtelier" && frmAtelier) {
        frmAtelier->FrameEnter();
    } else if (name == u"tbiFilm" && frmFilm) {
        frmFilm->FrameEnter();
    } else if (name == u"tbiDisque" && frmDisque) {
        frmDisque->FrameEnter();
    }
}

// Gives the tile the focus as well as showing it; the result is that of the activation.
bool TFAtelierCatalogue::ActivateTile(const QString &name)
{
    dxTileBar1->focusTile(name);
    return dxTileBar1->activateTile(name);
}

// Crosses from the widget to its interface, which is why the cast is dynamic. The result is null
// until the works tile is built, so callers must test it.
IGroupWorksFrame *TFAtelierCatalogue::WorksFrame() const
{
    return dynamic_cast<IGroupWorksFrame *>(frmOeuvres);
}

QWidget *TFAtelierCatalogue::Editor(const QString &field) const
{
    return m_editors ? m_editors->editor(field) : nullptr;
}

// Can be run at any time after construction: on a change of language, and when a record form is
// registered. It ends by refreshing the switch and the caption, whose texts depend on the data as
// well.
void TFAtelierCatalogue::retranslate()
{
    auto label = [this](const char *name, const char *french) {
        if (auto *l = findChild<QLabel *>(QLatin1String(name)))
            l->setText(ft(QLatin1String(name), QStringLiteral("Caption"), french));
    };
    label("lNom", "Nom du groupe");
    label("lNbOeuvres", "Nb œuvres");
    label("lTypeGroupe", "Type de groupe");
    label("lCodeComptable", "Code comptable");
    label("lNotes", "Notes");
    label("lContrat", "Contrat");
    label("lCondition", "Condition");
    label("lImport", "N° import");
    label("lCreated", "Créé le");
    label("lCreator", "par");
    label("lISRCNote", "Seules les oeuvres liées à une société et ne disposant pas déjà d'un code ISRC s'en verront "
                       "attribuer un. Le préfixe est à régler dans Configuration/sociétés");
    ECondition->setToolTip(ft(QStringLiteral("ECondition"), QStringLiteral("Hint"),
                              "Séparer les n° d'AD par des virgules. Valeurs possibles : IDAD= IDSOC= ALL DISQUE= "
                              "DONOTEXPORT"));
    BToggleCondition->setToolTip(ft(QStringLiteral("BToggleCondition"), QStringLiteral("Hint"),
                                    "(dés)activer la saisie de la condition de groupe dynamique"));
    BExportCatalogue->setText(ft(QStringLiteral("BExportCatalogue"), QStringLiteral("Caption"), "Exporter le catalogue"));
    BAttribuerCodesIsrc->setText(
        ft(QStringLiteral("BAttribuerCodesIsrc"), QStringLiteral("Caption"), "Attribuer des codes ISRC"));
    dpGeneralites->setWindowTitle(ft(QStringLiteral("dpGeneralites"), QStringLiteral("Caption"), "Généralités"));
    dpTags->setWindowTitle(ft(QStringLiteral("dpTags"), QStringLiteral("Caption"), "Tags"));
    dpISRC->setWindowTitle(ft(QStringLiteral("dpISRC"), QStringLiteral("Caption"), "ISRC"));
    dpLogs->setWindowTitle(ft(QStringLiteral("dpLogs"), QStringLiteral("Caption"), "Journal des actions"));
    // Names and French captions are kept side by side; a tile added in buildTiles needs its line
    // here to get a text.
    const struct {
        const char *name;
        const char *caption;
    } tiles[] = {{"tbiOeuvresDuGroupe", "Œuvres du groupe"}, {"tbiActeurDuGroupe", "Acteurs du groupe"},
                 {"tbiAtelier", "Atelier"},                  {"tbiFilm", "Film"},
                 {"tbiRecueil", "Recueil"},                  {"tbiDisque", "Disque"}};
    for (const auto &t : tiles)
        dxTileBar1->setTileText(QLatin1String(t.name), ft(QLatin1String(t.name), QStringLiteral("Caption"), t.caption));
    const struct {
        const char *field;
        const char *caption;
    } isrc[] = {{"idsociete", "idSociete"}, {"prefix", "Prefix"}, {"code", "MaxCode"}, {"serial", "Serial"}};
    for (const auto &c : isrc)
        gISRC->setColumnCaption(QLatin1String(c.field),
                                ft(QStringLiteral("gISRC_") + QLatin1String(c.field), QStringLiteral("Caption"), c.caption));
    // The buttons are made by the editor and are not members, so they are found by the names it
    // gives them.
    if (QWidget *contrat = Editor(QStringLiteral("idagreement"))) {
        const QList<QToolButton *> buttons = contrat->findChildren<QToolButton *>();
        for (QToolButton *b : buttons) {
            if (b->objectName() == u"editbutton_0") {
                b->setToolTip(acText("hint_ViewContract", "Voir le contrat"));
                b->setEnabled(kest::core::IsRecordFormRegistered(QStringLiteral("idagreement")));
            } else if (b->objectName() == u"editbutton_1") {
                b->setToolTip(acText("hint_RefreshContractsList", "Actualiser la liste des contrats"));
            }
        }
    }
    updateTemporarySwitch();
    SetCaption();
}

// ---------------------------------------------------------------- the group row

void TFAtelierCatalogue::SetCaption()
{
    if (!qGroupe)
        return;
    // A row being inserted has no id to show yet.
    if (qGroupe->state() == DatasetState::Insert) {
        setWindowTitle(QStringLiteral("Grp NEW"));
        ENbOeuvres->clear();
        LIdGroupe->clear();
        return;
    }
    // Falls back on the id the window was opened with when the dataset has no current row. The
    // title then reads, for example, "42 - Films". The count shown is the stored one, so
    // CountWorks must run before this when the works have changed.
    const int id = detail::hasRow(qGroupe) ? qGroupe->field(QStringLiteral("idgroupe")).asInteger() : IdGroupe;
    setWindowTitle(QStringLiteral("%1 - %2").arg(id).arg(qGroupe->field(QStringLiteral("nom")).asString()));
    ENbOeuvres->setText(QString::number(nbWorksInGroup));
    LIdGroupe->setText(QString::number(id));
}

// Reads the number of works from the database into nbWorksInGroup and displays nothing itself; the
// callers follow it with SetCaption.
void TFAtelierCatalogue::CountWorks()
{
    if (!detail::hasRow(qGroupe) || qGroupe->field(QStringLiteral("idgroupe")).isNull()) {
        nbWorksInGroup = 0;
        return;
    }
    PgQuery q(qGroupe->connection());
    q.setSql(QStringLiteral("SELECT COUNT(idoeu) cnt FROM oegroupes WHERE idgroupe=:idgroupe"));
    q.bind(QStringLiteral("idgroupe"), qGroupe->field(QStringLiteral("idgroupe")).asInteger());
    q.open();
    nbWorksInGroup = q.field(0).asInteger();
}

// Sets the box from the dataset, never the other way round; without a row it reads as unticked.
void TFAtelierCatalogue::updateTemporarySwitch()
{
    const bool on = detail::hasRow(qGroupe) && qGroupe->field(QStringLiteral("istemporary")).asBool();
    swTemporaire->setChecked(on);
    // A box reads as what ticking it means: its caption stays "Temporaire", and
    // the state off is told by its tip, not by a caption "Permanent" that a
    // tick would contradict.
    swTemporaire->setText(ft(QStringLiteral("swTemporaire"), QStringLiteral("StateOn"), "Temporaire"));
    swTemporaire->setToolTip(on ? ft(QStringLiteral("swTemporaire"), QStringLiteral("StateOn"), "Temporaire")
                                : ft(QStringLiteral("swTemporaire"), QStringLiteral("StateOff"), "Permanent"));
}

// Writes the new state to the database at the click, without waiting for the record to be saved.
// If that fails, the box has already moved, so it is set again from the dataset before the
// exception goes on to the guarded caller.
void TFAtelierCatalogue::swTemporaireClick(bool on)
{
    try {
        m_editors->setField(QStringLiteral("istemporary"), on);
        qGroupe->post();
    } catch (...) {
        updateTemporarySwitch();
        throw;
    }
    updateTemporarySwitch();
    SetCaption();
}

// Opens the catalogue export with this group already chosen, going through the same steps a user
// would. Returns null when one of them fails, after showing the error and closing the window if it
// had been created.
QWidget *TFAtelierCatalogue::BExportCatalogueClick()
{
    using kest::exporting::TFExportCatalogueV3;
    TFExportCatalogueV3 *w = nullptr;
    try {
        w = new TFExportCatalogueV3(nullptr);
        kest::core::ShowMdiChild(w);
        w->BSelGrp->setChecked(true);
        // Called by hand because setChecked() does not emit clicked.
        w->BSelOeuClick(w->BSelGrp);
        w->cbTypeGroupe->setValue(0);
        // The list of groups is prepared for the chosen type before the group is set in it.
        w->cbGroupesPropertiesInitPopup(w->cbTypeGroupe);
        w->cbGroupes->setValue(IdGroupe);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        if (w)
            w->close();
        return nullptr;
    }
    return w;
}

void TFAtelierCatalogue::BToggleConditionClick()
{
    // The button stays down while the condition may be typed.
    ECondition->setReadOnly(!BToggleCondition->isChecked());
}

// Button 0 opens the contract held by the group and does nothing when there is none; button 1
// reads the list again, so that contracts made meanwhile can be chosen.
void TFAtelierCatalogue::ContratButtonClick(int button)
{
    if (button == 0) {
        if (!detail::hasRow(qGroupe) || qGroupe->field(QStringLiteral("idagreement")).isNull())
            return;
        kest::core::OpenRecordForm(QStringLiteral("idagreement"), qGroupe->field(QStringLiteral("idagreement")).asInteger());
    } else if (button == 1) {
        qContrats->refresh();
    }
}

// ---------------------------------------------------------------- ISRC

namespace {

// The highest code of a prefix and year, by its numeric designation (five digits after
// the prefix and the year): a designation holding a letter does not count, whatever
// its place in the alphabetical order.
struct HighestIsrc {
    QString code;
    int serial = 0;
};

const QString &highestIsrcSql()
{
    // With the prefix and year "FRABC25", seven characters long, the code FRABC2500042 has the
    // required length of 12 and its text from position 8, "00042", gives the serial 42. Sorting on
    // that number, the second column, puts the highest first. Letter case is ignored for the
    // prefix.
    static const QString sql = QStringLiteral(
        "SELECT code, substr(code, length(:prefixyear) + 1)::int AS serial FROM codesoeuvres "
        "WHERE codetype='ISRC' AND upper(left(code, length(:prefixyear)))=upper(:prefixyear) "
        "AND length(code)=length(:prefixyear) + 5 AND substr(code, length(:prefixyear) + 1) ~ '^[0-9]{5}$' "
        "ORDER BY 2 DESC LIMIT 1");
    return sql;
}

// The query is prepared once by the caller and bound again for each prefix; it is closed so that
// it can be opened anew. With no code yet the result is an empty code and serial 0, so the first
// code allocated ends in 00001.
HighestIsrc readHighestIsrc(PgQuery &max, const QString &prefixYear)
{
    max.bind(QStringLiteral("prefixyear"), prefixYear);
    max.open();
    HighestIsrc h;
    if (!max.eof()) {
        h.code = max.field(0).asString();
        h.serial = max.field(1).asInteger();
    }
    max.close();
    return h;
}

} // namespace

// Lists the companies of the group's works with their prefix and the highest code of the current
// year. These figures are for display: the allocation takes its companies and prefixes from here
// but reads the serials again.
void TFAtelierCatalogue::FillISRCPanel()
{
    vtISRC->beginUpdate();
    vtISRC->clear();
    const QString year = currentYearDigits();
    PgQuery q(qGroupe->connection());
    // The LEFT JOIN keeps a company that has no row in societes, which then shows as one without
    // prefix.
    q.setSql(QStringLiteral("SELECT DISTINCT o.idsociete, s.ISRCprefix FROM oeu o JOIN oegroupes og ON "
                            "o.idoeu=og.idoeu AND og.idgroupe=:idgr LEFT JOIN societes s USING(idsociete) "
                            "ORDER BY o.idsociete"));
    q.bind(QStringLiteral("idgr"), IdGroupe);
    try {
        q.open();
        PgQuery max(qGroupe->connection());
        max.setSql(highestIsrcSql());
        for (q.first(); !q.eof(); q.next()) {
            // Works without a company come out as one null row, which has no place in the table.
            if (q.field(0).isNull())
                continue;
            QVariantHash row{{QStringLiteral("idsociete"), q.field(0).asInteger()}};
            if (q.field(1).isNull()) {
                row.insert(QStringLiteral("prefix"), acText("Msg_MissingPrefix", "* MANQUANT *"));
                // One missing prefix bars the button for the whole group. The serial is left null
                // on purpose, as the mark of such a row.
                BAttribuerCodesIsrc->setEnabled(false);
            } else {
                const QString prefix = q.field(1).asString();
                row.insert(QStringLiteral("prefix"), prefix);
                const HighestIsrc highest = readHighestIsrc(max, prefix + year);
                if (!highest.code.isEmpty())
                    row.insert(QStringLiteral("code"), highest.code);
                row.insert(QStringLiteral("serial"), highest.serial);
            }
            vtISRC->appendRecord(row);
        }
    } catch (...) {
        // The update must be ended on a failure too, or the table would stay in its updating
        // state.
        vtISRC->endUpdate();
        throw;
    }
    vtISRC->endUpdate();
}

// Gives a new ISRC code to the group's works that have a company and no such code, and returns how
// many were given. The numbers continue from the highest serial of the prefix for the current
// year.
int TFAtelierCatalogue::BAttribuerCodesIsrcClick()
{
    // A company without prefix stops the allocation for the whole window.
    if (!BAttribuerCodesIsrc->isEnabled())
        return 0;
    kest::ui::WaitCursor wait;
    kest::db::PgConnection &cnx = *qGroupe->connection();
    const QString year = currentYearDigits();
    // One serial per prefix and year, whichever company bears the prefix: two
    // companies of one prefix share its numbers.
    struct Serial {
        int serial = 0;
        QString code;
    };
    std::map<int, QString> prefixOf; // by idsociete
    std::map<QString, Serial> serials; // by prefix
    for (int r = 0; r < vtISRC->recordCount(); ++r) {
        // A company without prefix has no serial.
        if (vtISRC->value(r, QStringLiteral("serial")).isNull())
            continue;
        const QString prefix = vtISRC->value(r, QStringLiteral("prefix")).toString();
        prefixOf[vtISRC->value(r, QStringLiteral("idsociete")).toInt()] = prefix;
        // Creates the entry for the prefix; its serial is filled in once the locks are held.
        serials[prefix];
    }

    int count = 0;
    {
        // The serials are read again under a lock on each prefix and year, so that two
        // windows or two users never hand out the same code; a failure adds nothing.
        kest::db::DbTransaction tx(cnx);
        PgQuery lock(&cnx);
        lock.setSql(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext('codesoeuvres.isrc:' || :prefix))"));
        // The map is sorted by prefix, so all windows take their locks in the same order and two
        // of them cannot block each other. The locks are released by the server when the
        // transaction ends.
        for (const auto &[prefix, s] : serials) {
            lock.bind(QStringLiteral("prefix"), prefix + year);
            lock.open();
        }
        PgQuery max(&cnx);
        max.setSql(highestIsrcSql());
        // Read after the locks, because the serials in the table date from when the panel was
        // filled and another user may have used more since.
        for (auto &[prefix, s] : serials) {
            const HighestIsrc highest = readHighestIsrc(max, prefix + year);
            s.code = highest.code;
            s.serial = highest.serial;
        }
        PgQuery works(&cnx);
        // The works of the group minus those that already have an ISRC code, in the order of their
        // ids, so serials rise with the work ids.
        works.setSql(QStringLiteral("WITH atraiter AS (  SELECT idoeu FROM oegroupes WHERE idgroupe=:idgr   EXCEPT   "
                                    "SELECT idoeu FROM codesoeuvres WHERE codetype='ISRC' ) SELECT idoeu,idsociete FROM "
                                    "oeu o JOIN atraiter a USING(idoeu) WHERE idsociete IS NOT NULL ORDER BY idoeu"));
        works.bind(QStringLiteral("idgr"), IdGroupe);
        works.open();
        // A code is never issued twice, whatever form the codes already there have.
        PgQuery taken(&cnx);
        taken.setSql(QStringLiteral("SELECT 1 FROM codesoeuvres WHERE codetype='ISRC' AND upper(code)=upper(:code)"));
        PgQuery insert(&cnx);
        insert.setSql(QStringLiteral("INSERT INTO codesoeuvres (idoeu,codetype,code) VALUES (:idoeu,'ISRC',:code) "));
        for (works.first(); !works.eof(); works.next()) {
            const auto company = prefixOf.find(works.field(1).asInteger());
            // The work's company was not in the table when the panel was filled, for example
            // because the work joined the group later; it gets no code this time.
            if (company == prefixOf.end())
                continue;
            const QString &prefix = company->second;
            // A reference, so that the next work of this prefix, even from another company, goes
            // on from the number used here.
            Serial &s = serials[prefix];
            QString code;
            do {
                // Five digits of designation: beyond them a code would repeat an earlier one.
                if (s.serial >= 99999)
                    throw std::runtime_error(Fmt(acText("Err_NoSerialLeft",
                                                        "Le préfixe ISRC %s n'a plus de numéro libre pour l'année %s"),
                                                 prefix, year)
                                                 .toStdString());
                // From serial 42 the next code ends in 00043; if that code turns out to exist, the
                // loop tries 00044, and so on.
                ++s.serial;
                code = prefix + year + kest::PadLeft(QString::number(s.serial), QLatin1Char('0'), 5);
                taken.bind(QStringLiteral("code"), code);
                taken.open();
                const bool exists = !taken.eof();
                taken.close();
                if (!exists)
                    break;
            } while (true);
            s.code = code;
            insert.bind(QStringLiteral("idoeu"), works.field(0).asInteger());
            insert.bind(QStringLiteral("code"), code);
            insert.execSql();
            ++count;
        }
        // The table and the log are updated after the commit, so they never show codes that were
        // not kept.
        tx.commit();
    }
    for (int r = 0; r < vtISRC->recordCount(); ++r) {
        if (vtISRC->value(r, QStringLiteral("serial")).isNull())
            continue;
        const Serial &s = serials[vtISRC->value(r, QStringLiteral("prefix")).toString()];
        vtISRC->setValue(r, QStringLiteral("serial"), s.serial);
        // A prefix still without a code shows an empty cell rather than an empty text.
        vtISRC->setValue(r, QStringLiteral("code"), s.code.isEmpty() ? QVariant() : QVariant(s.code));
    }
    mLogs->appendPlainText(Fmt(acText("Msg_CodesAdded", "Codes ajoutés : %d"), count));
    return count;
}

// ---------------------------------------------------------------- showing and the works

void TFAtelierCatalogue::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The first show alone restores the placement and opens the works; later ones leave the user's
    // arrangement as it is.
    if (!m_shown) {
        m_shown = true;
        detail::guarded([this] { FormShow(); });
    }
}

// In an MDI area the sub-window holds the position and size; otherwise the window itself does.
// FormShow and SavePlacement both rely on this.
QWidget *TFAtelierCatalogue::placeWidget() const
{
    QWidget *p = parentWidget();
    return p && qobject_cast<QMdiSubWindow *>(p) ? p : const_cast<TFAtelierCatalogue *>(this);
}

// The count comes before the caption, which displays it, and the tile is activated before
// WorksFrame() is asked for, since the activation builds the frame.
void TFAtelierCatalogue::FormShow()
{
    if (kest::core::TRegistryStorage *ars = kest::core::DM->ARS)
        ars->RestorePlacement(*placeWidget(), kStoragePath);
    CountWorks();
    SetCaption();
    ActivateTile(QStringLiteral("tbiOeuvresDuGroupe"));
    if (IGroupWorksFrame *w = WorksFrame())
        w->FocusWorksGrid();
}

// For use after works were added or removed: reads the list again, brings its tile to the front
// and updates the count in the header.
void TFAtelierCatalogue::RefreshWorksList()
{
    if (IGroupWorksFrame *w = WorksFrame())
        w->RefreshList();
    ActivateTile(QStringLiteral("tbiOeuvresDuGroupe"));
    CountWorks();
    SetCaption();
}

// ---------------------------------------------------------------- closing

bool TFAtelierCatalogue::FormCloseQuery()
{
    // Reset at each attempt, since an earlier one may have been given up.
    m_deleteOnClose = false;
    if (detail::hasRow(qGroupe) && qGroupe->field(QStringLiteral("istemporary")).asBool()) {
        const int answer = Dialogs::choose(
            acText("ask_CloseTempGroup",
                   "Ceci est un groupe temporaire. Il est prévu qu'il s'autodétruise lorsque vous fermez cette "
                   "fenêtre. Voulez-vous :\n[Oui] : le supprimer\n[Non] : le conserver\n[Ignorer] : le conserver et "
                   "le rendre permanent\n[Annuler] : ne pas fermer la fenêtre"),
            // The box adds its own "Annuler" (also the Escape key): a fourth one would show it twice.
            {acText("Btn_Yes", "Oui"), acText("Btn_No", "Non"), acText("Btn_Ignore", "Ignorer")},
            acText("str_TempGroup", "Groupe temporaire"), this);
        // The answers are numbered in the order of the list above: 0 deletes, 1 keeps, 2 keeps and
        // makes permanent. Cancelling falls to the default and stops the closing.
        switch (answer) {
        case 0: m_deleteOnClose = true; break;
        case 1: break;
        case 2:
            m_editors->setField(QStringLiteral("istemporary"), false);
            // Posting writes the whole row, so other edits still pending are saved along with the
            // flag.
            qGroupe->post();
            updateTemporarySwitch();
            break;
        default: return false;
        }
    }
    // There is no point in asking to save a group that is about to be deleted.
    if (!m_deleteOnClose && detail::hasPendingEdits(qGroupe)) {
        switch (Dialogs::confirm(acText("askSaveGroup", "Ce groupe n'est pas enregistré. \nEnregistrer la fiche ?"),
                                 Dialogs::Buttons::YesNoCancel, {}, Dialogs::Icon::Warning, this)) {
        case Dialogs::Answer::Yes:
            qGroupe->post();
            // The choosers elsewhere in the program show the groups from a shared list, which must
            // take up the saved changes.
            kest::core::DM->RefreshViewListeGroupesOeuvres();
            break;
        case Dialogs::Answer::No: qGroupe->cancel(); break;
        default: return false;
        }
    }
    if (m_deleteOnClose) {
        // Edits are given up first, so that the removal works on the stored row.
        if (detail::hasPendingEdits(qGroupe))
            qGroupe->cancel();
        qGroupe->remove();
        // The group choosers of the program should not offer the group any more.
        kest::core::DM->RefreshViewListeGroupesOeuvres();
    }
    return true;
}

// Stores the user's choices when the window closes for good. The works frame is consulted while it
// still exists; if its tile was never built, the placement alone is left to save.
void TFAtelierCatalogue::FormClose()
{
    if (IGroupWorksFrame *w = WorksFrame()) {
        w->CloseSecondaryList();
        if (const std::optional<int> thirdParty = w->TreeThirdParty())
            kest::core::SetSetting(kest::core::UserSettingsPrefix + QStringLiteral(".defaultthirdparty"),
                                   QString::number(*thirdParty));
    }
    SavePlacement();
}

void TFAtelierCatalogue::SavePlacement()
{
    // Without a works frame jvfs still holds the values read by the constructor, so writing them
    // back changes nothing.
    if (IGroupWorksFrame *w = WorksFrame()) {
        jvfs[QStringLiteral("ActiveTemplateOeu")] = w->TemplateOeu();
        jvfs[QStringLiteral("ActiveTemplateActors")] = w->TemplateAct();
    }
    if (kest::core::TRegistryStorage *ars = kest::core::DM->ARS) {
        for (auto it = jvfs.cbegin(); it != jvfs.cend(); ++it)
            ars->WriteString(kStoragePath, it.key(), it.value());
        ars->SavePlacement(*placeWidget(), kStoragePath);
    }
}

void TFAtelierCatalogue::closeEvent(QCloseEvent *event)
{
    // A further close event after an accepted one must neither ask the questions nor delete the
    // group again.
    if (m_closed) {
        event->accept();
        return;
    }
    bool canClose = false;
    // An error inside FormCloseQuery, such as a refused save, counts as a refusal to close, so the
    // edits stay in the window.
    if (!detail::guarded([&] { canClose = FormCloseQuery(); }) || !canClose) {
        event->ignore();
        return;
    }
    // The choices of the window are kept even if storing them fails.
    detail::guarded([this] { FormClose(); });
    m_closed = true;
    event->accept();
}

// ---------------------------------------------------------------- registration

void InitAtelierCatalogueUnit()
{
    // Makes this window the form that opens for any idgroupe. An unknown group makes the
    // constructor throw before the window is shown; otherwise the window owns itself and is freed
    // on closing.
    kest::core::RegisterRecordForm(QStringLiteral("idgroupe"), [](int id) -> QWidget * {
        auto *w = new TFAtelierCatalogue(nullptr, id);
        kest::core::ShowMdiChild(w);
        return w;
    });
}

} // namespace kest::groups
