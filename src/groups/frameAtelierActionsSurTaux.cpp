#include "groups/frameAtelierActionsSurTaux.h"

#include "core/DataModule.h"
#include "core/LangConsts.h"
#include "groups/Atelier2.h"
#include "groups/GroupRowEditors_p.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/MenuOwner.h"
#include "platform/ui/Dialogs.h"
#include "records/RecordGrids_p.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace kest::groups {

using kest::db::PgQuery;
using kest::ui::Dialogs;

namespace {

// Messages of a work-by-work normalisation, which the frame does not do: the server
// normalises every work of the group in one statement and logs nothing of it.
// Declared so that the translation pass follows them like the frame's other texts.
kest::core::ResourceString Msg_NormalizeNoChange("@frameAtelierActionsSurTaux.Msg_NormalizeNoChange",
                                                 "Normalisation : aucune part modifiée");
kest::core::ResourceString Msg_NormalizeOverThreshold("@frameAtelierActionsSurTaux.Msg_NormalizeOverThreshold",
                                                      "Œuvre %s : l'écart dépasse le seuil, parts non normalisées");
kest::core::ResourceString Msg_NormalizingShares("@frameAtelierActionsSurTaux.Msg_NormalizingShares",
                                                 "Normalisation des parts");
kest::core::ResourceString Str_RatesModified("@frameAtelierActionsSurTaux.Str_RatesModified", "Taux modifiés : %d");

// Joins the name to this frame's key prefix and passes the French wording along with it. The
// literals hold accented letters as UTF-8, hence fromUtf8 rather than a Latin-1 conversion, which
// would garble an "é".
QString atText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameAtelierActionsSurTaux.") + QLatin1String(name), QString::fromUtf8(french));
}

// Same as atText, but under the Atelier2 prefix, for the messages this frame takes from that set
// of keys, such as the count and error lines.
QString a2Text(const char *name, const char *french)
{
    return LangText(QStringLiteral("@Atelier2.") + QLatin1String(name), QString::fromUtf8(french));
}

// Looks up the text of one property of one component, "Caption", "Hint" or a switch state, under
// this form's name. The component string has to be kept equal to the key in the translations,
// whatever the C++ variable is called.
QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("frmAtelierActionsSurTaux"), component, property, QString::fromUtf8(french));
}

QPushButton *button(const char *name)
{
    // Made without a parent: the layout that later receives the button gives it one, and with it
    // an owner.
    auto *b = new QPushButton;
    b->setObjectName(QLatin1String(name));
    return b;
}

// The long captions of the copyright buttons wrap inside the button, so that the
// three columns fit the window; the button's text stays its caption.
QPushButton *wrappedButton(const char *name)
{
    QPushButton *b = button(name);
    // The caption is a child label because QPushButton does not wrap its own text. The object name
    // "caption" is how setWrappedText finds the label again, so the two must change together.
    auto *label = new QLabel(b);
    label->setObjectName(QStringLiteral("caption"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    // Without this the label would take the mouse events over the caption; with it they reach the
    // button underneath.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *layout = new QVBoxLayout(b);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->addWidget(label);
    // QPushButton computes its size from its own text, which stays empty here, and not from the
    // inner layout. The minimum height leaves room for wrapped lines.
    b->setMinimumHeight(44);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return b;
}

// Puts the text in the inner label and repeats it as tooltip and accessible name, since the
// button's own text is empty and would tell a screen reader nothing. A button not made by
// wrappedButton has no such label and is left unchanged.
void setWrappedText(QPushButton *b, const QString &text)
{
    if (auto *label = b->findChild<QLabel *>(QStringLiteral("caption"))) {
        label->setText(text);
        b->setToolTip(text);
        b->setAccessibleName(text);
    }
}

// Formats the number of rows a statement touched. For an UPDATE, PostgreSQL counts the rows that
// matched, even those whose new value equals the old one.
QString countLine(qint64 rows)
{
    return Fmt(a2Text("Msg_LinesModified", "  Lignes modifiées : %d"), rows);
}

QString errorLine(const std::exception &e)
{
    return Fmt(a2Text("Err_ErrorMessage", "Erreur: %s"), kest::core::ErrorText(e));
}

} // namespace

// Gate for column names that are pasted into SQL text, where a bound parameter cannot stand. The
// comparison ignores case and the result is the list's own spelling in lower case, so no text of
// the caller gets into the statement. A name outside the list throws.
QString CheckedShareColumn(const QString &column)
{
    // Starts at 1 because entry 0 is not a selectable kind; the lists of the frame also number
    // their kinds from 1.
    for (size_t kind = 1; kind < kest::core::ShareColumnNames.size(); ++kind)
        if (kest::core::ShareColumnNames[kind].compare(column, Qt::CaseInsensitive) == 0)
            return kest::core::ShareColumnNames[kind].toLower();
    throw std::runtime_error(
        Fmt(atText("Err_UnknownShareColumn", "Type de droits inconnu : \"%s\""), column).toStdString());
}

TfrmAtelierActionsSurTaux::TfrmAtelierActionsSurTaux(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("frmAtelierActionsSurTaux"));
    // The connection is read once, here, and both queries keep it. The data module therefore has
    // to exist before the frame if its statements are to run.
    kest::db::PgConnection *cnx = kest::core::DM ? kest::core::DM->PgConnection1 : nullptr;
    q1 = new PgQuery(cnx);
    qNormalizeNew = new PgQuery(cnx);
    // The column lists are macros, filled in by BNormalizeClick before each run. Inside pre, the
    // ids and each normalised column are arrays unnested side by side, so the n-th id meets the
    // n-th value of the same work. This holds only while every array follows the idcopyright order
    // and normalizeshares returns as many values as it receives. The update then joins on
    // idcopyright, so each line gets its own value back.
    qNormalizeNew->setSql(QStringLiteral(
        "WITH pre AS (SELECT idoeu, UNNEST (ARRAY_AGG(idcopyright ORDER BY idcopyright)) AS idcopyright, &normcols "
        "FROM copyrightad ca JOIN oegroupes og USING(idoeu) WHERE og.idgroupe=:idgroupe GROUP BY idoeu) "
        "UPDATE copyrightad ca SET &setcols FROM pre p WHERE p.idcopyright=ca.idcopyright"));

    // ---- copyright
    grpCopyright = new QGroupBox;
    grpCopyright->setObjectName(QStringLiteral("grpCopyright"));
    BActionOeuOwnedColl = wrappedButton("BActionOeuOwnedColl");
    BActionOeuCopyOwnedToCollectableIfEmpty = wrappedButton("BActionOeuCopyOwnedToCollectableIfEmpty");
    BActionOeuCopyOwnedToCollectable = wrappedButton("BActionOeuCopyOwnedToCollectable");
    bCopyOwnedToCollectableForNotControlled = wrappedButton("bCopyOwnedToCollectableForNotControlled");
    bDivideSharesBy2 = new QToolButton;
    bDivideSharesBy2->setObjectName(QStringLiteral("bDivideSharesBy2"));
    bDivideSharesBy2->setPopupMode(QToolButton::InstantPopup);
    bDivideSharesBy2->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bDivideSharesBy2->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bDivideSharesBy2->setMinimumHeight(44);
    pmDivideBy2 = new QMenu(this);
    pmDivideBy2->setObjectName(QStringLiteral("pmDivideBy2"));
    Diviserpar2lesperfowned1 = pmDivideBy2->addAction(QString());
    Diviserpar2lesmechowned1 = pmDivideBy2->addAction(QString());
    Diviserpar2lessyncowned1 = pmDivideBy2->addAction(QString());
    pmDivideBy2->addSeparator();
    Divisertouteslespartsowned1 = pmDivideBy2->addAction(QString());
    // The numbers 1 to 4 follow the order of the list below and are what
    // Divisertouteslespartsowned1Click tests: 1 perfowned, 2 mechowned, 3 syncowned, 4 the three
    // together. Reordering the list without changing that handler would halve the wrong column.
    int tag = 1;
    for (QAction *a : {Diviserpar2lesperfowned1, Diviserpar2lesmechowned1, Diviserpar2lessyncowned1,
                       Divisertouteslespartsowned1}) {
        a->setData(tag++);
        connect(a, &QAction::triggered, this,
                [this, a] { detail::guarded([&] { Divisertouteslespartsowned1Click(a->data().toInt()); }); });
    }
    bDivideSharesBy2->setMenu(pmDivideBy2);
    kest::ui::enableWithItems(bDivideSharesBy2);
    BReporterPartsSE = wrappedButton("BReporterPartsSE");
    auto *copyGrid = new QGridLayout(grpCopyright);
    copyGrid->addWidget(BActionOeuOwnedColl, 0, 0);
    copyGrid->addWidget(BActionOeuCopyOwnedToCollectableIfEmpty, 1, 0);
    copyGrid->addWidget(BActionOeuCopyOwnedToCollectable, 0, 1);
    copyGrid->addWidget(bCopyOwnedToCollectableForNotControlled, 1, 1);
    copyGrid->addWidget(bDivideSharesBy2, 0, 2);
    copyGrid->addWidget(BReporterPartsSE, 1, 2);

    // ---- re-split
    grpRepart = new QGroupBox;
    grpRepart->setObjectName(QStringLiteral("grpRepart"));
    togActionOeuModifRepartControlled = new QCheckBox;
    togActionOeuModifRepartControlled->setObjectName(QStringLiteral("togActionOeuModifRepartControlled"));
    lRepartSrc = new QLabel;
    cbActionOeuModifRepartSrc = new QComboBox;
    cbActionOeuModifRepartSrc->setObjectName(QStringLiteral("cbActionOeuModifRepartSrc"));
    lRepartDest = new QLabel;
    cbActionOeuModifRepartDest = new QComboBox;
    cbActionOeuModifRepartDest->setObjectName(QStringLiteral("cbActionOeuModifRepartDest"));
    lRepartShare = new QLabel;
    EActionOeuModifRepartShareCreators = new QDoubleSpinBox;
    EActionOeuModifRepartShareCreators->setObjectName(QStringLiteral("EActionOeuModifRepartShareCreators"));
    // The value is a percentage for the creators, and the publishers' side is computed as 100
    // minus it, so a value outside 0 to 100 would give one side a negative share. Two decimals
    // match the NUMERIC(6,2) cast in the statement.
    EActionOeuModifRepartShareCreators->setRange(0, 100);
    EActionOeuModifRepartShareCreators->setDecimals(2);
    EActionOeuModifRepartShareCreators->setSuffix(QStringLiteral(" %"));
    EActionOeuModifRepartShareCreators->setMaximumWidth(120);
    BActionOeuModifierRepartCreateursEditeurs = button("BActionOeuModifierRepartCreateursEditeurs");
    auto *repart = new QGridLayout(grpRepart);
    repart->addWidget(togActionOeuModifRepartControlled, 0, 0, 1, 2);
    repart->addWidget(lRepartSrc, 1, 0);
    repart->addWidget(cbActionOeuModifRepartSrc, 1, 1);
    repart->addWidget(lRepartDest, 2, 0);
    repart->addWidget(cbActionOeuModifRepartDest, 2, 1);
    repart->addWidget(lRepartShare, 3, 0);
    repart->addWidget(EActionOeuModifRepartShareCreators, 3, 1, Qt::AlignLeft);
    repart->addWidget(BActionOeuModifierRepartCreateursEditeurs, 4, 1, Qt::AlignLeft);
    repart->setColumnStretch(1, 1);

    // ---- normalisation
    grpNormalize = new QGroupBox;
    grpNormalize->setObjectName(QStringLiteral("grpNormalize"));
    rbNormOwnedColl = new QRadioButton;
    rbNormOwnedColl->setObjectName(QStringLiteral("rbNormOwnedColl"));
    // One choice is set from the start, and radio buttons under one parent exclude each other, so
    // one of the three stays checked. BNormalizeClick relies on this: its last branch stands for
    // this button without testing it.
    rbNormOwnedColl->setChecked(true);
    rbNormDepDrmPhono = new QRadioButton;
    rbNormDepDrmPhono->setObjectName(QStringLiteral("rbNormDepDrmPhono"));
    rbNormAll = new QRadioButton;
    rbNormAll->setObjectName(QStringLiteral("rbNormAll"));
    BNormalize = button("BNormalize");
    auto *norm = new QHBoxLayout(grpNormalize);
    norm->addWidget(rbNormOwnedColl);
    norm->addWidget(rbNormDepDrmPhono);
    norm->addWidget(rbNormAll);
    norm->addWidget(BNormalize);
    norm->addStretch(1);

    // ---- royalties
    grpRoyalties = new QGroupBox;
    grpRoyalties->setObjectName(QStringLiteral("grpRoyalties"));
    bDeleteAllRoyalties = button("bDeleteAllRoyalties");
    auto *roy = new QHBoxLayout(grpRoyalties);
    roy->addWidget(bDeleteAllRoyalties);
    roy->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(grpCopyright);
    layout->addWidget(grpRepart);
    layout->addWidget(grpNormalize);
    layout->addWidget(grpRoyalties);
    layout->addStretch(1);

    // Runs once the widgets exist, since it writes into nearly every one of them. The choice lists
    // are filled by the next call and not by retranslate, so the callback registered below renews
    // the captions and leaves the lists alone.
    retranslate();
    plsController1LanguageChanged();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });

    // Ties a button to a member function through detail::guarded, so that an exception a handler
    // lets out goes there and not straight into Qt's event loop.
    auto on = [this](QPushButton *b, void (TfrmAtelierActionsSurTaux::*handler)()) {
        connect(b, &QPushButton::clicked, this, [this, handler] { detail::guarded([&] { (this->*handler)(); }); });
    };
    on(BActionOeuOwnedColl, &TfrmAtelierActionsSurTaux::BActionOeuOwnedCollClick);
    on(BActionOeuCopyOwnedToCollectableIfEmpty, &TfrmAtelierActionsSurTaux::BActionOeuCopyOwnedToCollectableIfEmptyClick);
    on(BActionOeuCopyOwnedToCollectable, &TfrmAtelierActionsSurTaux::BActionOeuCopyOwnedToCollectableClick);
    on(bCopyOwnedToCollectableForNotControlled,
       &TfrmAtelierActionsSurTaux::bCopyOwnedToCollectableForNotControlledClick);
    on(BReporterPartsSE, &TfrmAtelierActionsSurTaux::BReporterPartsSEClick);
    on(BActionOeuModifierRepartCreateursEditeurs,
       &TfrmAtelierActionsSurTaux::BActionOeuModifierRepartCreateursEditeursClick);
    on(BNormalize, &TfrmAtelierActionsSurTaux::BNormalizeClick);
    on(bDeleteAllRoyalties, &TfrmAtelierActionsSurTaux::bDeleteAllRoyaltiesClick);
    // activated is emitted for a choice made by the user, not for setCurrentIndex, so refilling
    // the lists from code does not start the copy into the destination list.
    connect(cbActionOeuModifRepartSrc, &QComboBox::activated, this,
            [this] { cbActionOeuModifRepartSrcPropertiesCloseUp(); });
    connect(togActionOeuModifRepartControlled, &QCheckBox::toggled, this, [this] { updateSwitchText(); });
}

TfrmAtelierActionsSurTaux::~TfrmAtelierActionsSurTaux()
{
    // The frame owns its two queries and frees them itself; the widgets and the menu go with their
    // Qt parents.
    delete q1;
    delete qNormalizeNew;
}

// Rewrites the captions in the current language. It can be called again at any time after
// construction, because it sets texts only and changes no choice, value or connection.
void TfrmAtelierActionsSurTaux::retranslate()
{
    grpCopyright->setTitle(ft(QStringLiteral("grpCopyright"), QStringLiteral("Caption"), "Copyright"));
    setWrappedText(BActionOeuOwnedColl, ft(QStringLiteral("BActionOeuOwnedColl"), QStringLiteral("Caption"),
                                    "Déduire les % owned à partir des taux SACEM"));
    setWrappedText(BActionOeuCopyOwnedToCollectableIfEmpty, 
        ft(QStringLiteral("BActionOeuCopyOwnedToCollectableIfEmpty"), QStringLiteral("Caption"),
           "Recopier les % owned dans les zones % collectable seulement pour les AD dont le collectable est vide"));
    setWrappedText(BActionOeuCopyOwnedToCollectable, ft(QStringLiteral("BActionOeuCopyOwnedToCollectable"),
                                                 QStringLiteral("Caption"),
                                                 "Recopier les % owned dans les zones % collectable"));
    setWrappedText(bCopyOwnedToCollectableForNotControlled, 
        ft(QStringLiteral("bCopyOwnedToCollectableForNotControlled"), QStringLiteral("Caption"),
           "Recopier les % owned dans les zones % collectable seulement pour les AD non contrôlés"));
    bDivideSharesBy2->setText(
        ft(QStringLiteral("bDivideSharesBy2"), QStringLiteral("Caption"), "Diviser les taux owned par 2..."));
    bDivideSharesBy2->setToolTip(ft(QStringLiteral("bDivideSharesBy2"), QStringLiteral("Hint"),
                                    "Utile si votre catalogue vient des États-unis avec des taux à 200% (100% "
                                    "compos / 100% éditeurs)"));
    Diviserpar2lesperfowned1->setText(
        ft(QStringLiteral("Diviserpar2lesperfowned1"), QStringLiteral("Caption"), "Diviser par 2 les perfowned"));
    Diviserpar2lesmechowned1->setText(
        ft(QStringLiteral("Diviserpar2lesmechowned1"), QStringLiteral("Caption"), "Diviser par 2 les mechowned"));
    Diviserpar2lessyncowned1->setText(
        ft(QStringLiteral("Diviserpar2lessyncowned1"), QStringLiteral("Caption"), "Diviser par 2 les syncowned"));
    Divisertouteslespartsowned1->setText(ft(QStringLiteral("Divisertouteslespartsowned1"), QStringLiteral("Caption"),
                                            "Diviser par 2 toutes les parts owned"));
    setWrappedText(BReporterPartsSE, ft(QStringLiteral("BReporterPartsSE"), QStringLiteral("Caption"),
                                 "Reporter les parts des SE/ES/ADM sur les E/CE du même lettrage"));

    grpRepart->setTitle(ft(QStringLiteral("grpRepart"), QStringLiteral("Caption"),
                           "Modifier la répartition des parts entre créateurs et éditeurs"));
    lRepartSrc->setText(ft(QStringLiteral("lRepartSrc"), QStringLiteral("Caption"), "Types de droits \"source\""));
    lRepartDest->setText(
        ft(QStringLiteral("lRepartDest"), QStringLiteral("Caption"), "Types de droits \"destination\""));
    lRepartShare->setText(
        ft(QStringLiteral("lRepartShare"), QStringLiteral("Caption"), "Part allouée aux créateurs"));
    BActionOeuModifierRepartCreateursEditeurs->setText(
        ft(QStringLiteral("BActionOeuModifierRepartCreateursEditeurs"), QStringLiteral("Caption"), "Appliquer"));
    // The switch has two captions, so its text depends on its state and is left to the method that
    // also runs on each toggle.
    updateSwitchText();

    grpNormalize->setTitle(
        ft(QStringLiteral("grpNormalize"), QStringLiteral("Caption"), "Normaliser les parts owned/coll"));
    rbNormOwnedColl->setText(ft(QStringLiteral("rbNormOwnedColl"), QStringLiteral("Caption"), "Owned + collectable"));
    rbNormDepDrmPhono->setText(ft(QStringLiteral("rbNormDepDrmPhono"), QStringLiteral("Caption"), "DEP + DRM + Phono"));
    rbNormAll->setText(ft(QStringLiteral("rbNormAll"), QStringLiteral("Caption"), "Tous"));
    BNormalize->setText(ft(QStringLiteral("BNormalize"), QStringLiteral("Caption"), "Normaliser"));

    grpRoyalties->setTitle(ft(QStringLiteral("grpRoyalties"), QStringLiteral("Caption"), "Royalties"));
    bDeleteAllRoyalties->setText(
        ft(QStringLiteral("bDeleteAllRoyalties"), QStringLiteral("Caption"), "Supprimer les royalties"));
    bDeleteAllRoyalties->setToolTip(ft(QStringLiteral("bDeleteAllRoyalties"), QStringLiteral("Hint"),
                                       "Supprimer les royalties de toutes les oeuvres du groupe"));
}

// Shows the meaning of the current state: checked limits the re-split to controlled lines,
// unchecked takes in every line. Runs on toggling and from retranslate.
void TfrmAtelierActionsSurTaux::updateSwitchText()
{
    togActionOeuModifRepartControlled->setText(
        togActionOeuModifRepartControlled->isChecked()
            ? ft(QStringLiteral("togActionOeuModifRepartControlled"), QStringLiteral("StateOn"),
                 "Seulement pour les acteurs contrôlés")
            : ft(QStringLiteral("togActionOeuModifRepartControlled"), QStringLiteral("StateOff"),
                 "Pour tous les acteurs"));
}

void TfrmAtelierActionsSurTaux::plsController1LanguageChanged()
{
    // The lists are filled again in the new language; a choice made is kept.
    for (QComboBox *list : {cbActionOeuModifRepartSrc, cbActionOeuModifRepartDest}) {
        // The item data is the column name, which is the same in every language, so the choice can
        // be found again after the captions have changed. The row number alone would not be tied
        // to the column.
        const QVariant chosen = list->currentData();
        list->clear();
        for (int kind = 1; kind <= 10; ++kind)
            list->addItem(kest::records::detail::shareCaption(kind), kest::core::ShareColumnNames[size_t(kind)]);
        // The -1 is needed because QComboBox selects its first row when items are added to an
        // empty list. Without it, a list where nothing was chosen would come back with the first
        // kind selected, and the re-split could run on a column nobody picked.
        list->setCurrentIndex(chosen.isValid() ? list->findData(chosen) : -1);
    }
}

// ---------------------------------------------------------------- helpers

int TfrmAtelierActionsSurTaux::idGroupe() const
{
    // Gives 0 as long as FrameEnter has found no catalogue window. The number is read at each
    // call, so an action follows the group the window holds at that moment.
    return FicheGroupe ? FicheGroupe->IdGroupe : 0;
}

// Adds a line to the catalogue window's log. With no window or no log widget the line is dropped,
// and the action goes on. The handlers pass an empty string first to set their block apart from
// the previous one.
void TfrmAtelierActionsSurTaux::log(const QString &line)
{
    if (FicheGroupe && FicheGroupe->mLogs)
        FicheGroupe->mLogs->appendPlainText(line);
}

// Runs q1 as the handler left it, statement and parameters already set. A std::exception ends here
// as an error line and the result is false; it does not travel on to the button's own guard.
bool TfrmAtelierActionsSurTaux::runGuarded()
{
    try {
        log(countLine(q1->execSql()));
        return true;
    } catch (const std::exception &e) {
        log(errorLine(e));
        return false;
    }
}

// ---------------------------------------------------------------- handlers

void TfrmAtelierActionsSurTaux::FrameEnter()
{
    // Cleared first, so that a frame moved to another parent does not keep its former window. The
    // climb then stops at the nearest ancestor that is a TFAtelierCatalogue, or leaves null if
    // there is none.
    FicheGroupe = nullptr;
    for (QWidget *w = parentWidget(); !FicheGroupe && w; w = w->parentWidget())
        FicheGroupe = qobject_cast<TFAtelierCatalogue *>(w);
}

// Derives perfowned and mechowned from the society shares, for works whose A, E and S lines total
// more than 99 in both qpdepsacem and qpphonosacem. If the A and E totals differ by less than 1,
// as with 50/50, perfowned is a plain copy. Otherwise A lines are scaled by 50/66.66 and E lines
// by 50/33.33: two A lines of 33.33 become 25 each, and an E line of 33.33 becomes 50. Lines of
// another type get a NULL perfowned. mechowned is qpphonosacem rounded to two decimals.
void TfrmAtelierActionsSurTaux::BActionOeuOwnedCollClick()
{
    log(QString());
    log(atText("Log_OwnedFromSociety", "Déduire les % possédés à partir des taux SACEM"));
    // A type with no line totals 0. Lines whose role is unknown count for no type
    // and are not written.
    q1->setSql(QStringLiteral(
        "WITH tot AS (SELECT ca.idoeu, "
        "ROUND(100*COALESCE(SUM(ca.qpdepsacem) FILTER (WHERE r.type='A'),0))/100 AS totpa, "
        "ROUND(100*COALESCE(SUM(ca.qpdepsacem) FILTER (WHERE r.type='E'),0))/100 AS totpe, "
        "ROUND(100*COALESCE(SUM(ca.qpdepsacem) FILTER (WHERE r.type='S'),0))/100 AS totps, "
        "ROUND(100*COALESCE(SUM(ca.qpphonosacem) FILTER (WHERE r.type='A'),0))/100 AS totma, "
        "ROUND(100*COALESCE(SUM(ca.qpphonosacem) FILTER (WHERE r.type='E'),0))/100 AS totme, "
        "ROUND(100*COALESCE(SUM(ca.qpphonosacem) FILTER (WHERE r.type='S'),0))/100 AS totms "
        "FROM copyrightad ca JOIN oegroupes og ON og.idoeu=ca.idoeu AND og.idgroupe=:idgr "
        "LEFT JOIN roles r ON r.role=ca.role GROUP BY ca.idoeu), "
        "taken AS (SELECT * FROM tot WHERE 100-(totpa+totpe+totps)<1 AND 100-(totma+totme+totms)<1) "
        "UPDATE copyrightad ca SET "
        "perfowned=CASE r.type "
        "WHEN 'A' THEN CASE WHEN ABS(t.totpa-t.totpe)<1 THEN ca.qpdepsacem "
        "ELSE ROUND(100*50*ca.qpdepsacem/66.66)/100 END "
        "WHEN 'E' THEN CASE WHEN ABS(t.totpa-t.totpe)<1 THEN ca.qpdepsacem "
        "ELSE ROUND(100*50*ca.qpdepsacem/33.33)/100 END "
        "ELSE NULL END, "
        "mechowned=ROUND(ca.qpphonosacem*100)/100 "
        "FROM taken t, roles r WHERE t.idoeu=ca.idoeu AND r.role=ca.role"));
    // The group number filters only the totals, yet that is enough: the update reaches a line
    // through the totals of its work, so a work outside the group has nothing to join.
    q1->bind(QStringLiteral("idgr"), idGroupe());
    runGuarded();
}

// Fills mechcoll, then perfcoll, each on its own condition, so a line with just one of them empty
// has just that one filled. Empty means NULL: a collectable share of 0 counts as filled and is
// kept. A line whose owned share is NULL too still matches, so it is counted although its value
// stays NULL.
void TfrmAtelierActionsSurTaux::BActionOeuCopyOwnedToCollectableIfEmptyClick()
{
    log(QString());
    log(a2Text("str_CopyingMechOwnedToEmptyMechColl", "Recopier les % mechowned dans les zones mechcoll si celles-ci sont vides"));
    // Both copies or neither: a failure of the second undoes the first.
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;
    // Opened on the data module's connection, which has to be the one q1 was built with; otherwise
    // the two updates would not belong to this transaction. It stands before the try, so a failure
    // to open it goes to the caller.
    cnx->startTransaction();
    try {
        q1->setSql(QStringLiteral("UPDATE copyrightad ca SET mechcoll=mechowned FROM oegroupes og "
                                  "WHERE og.idoeu=ca.idoeu AND og.idgroupe=:idgr AND mechcoll IS NULL "));
        q1->bind(QStringLiteral("idgr"), idGroupe());
        log(countLine(q1->execSql()));
        log(a2Text("str_CopyingPerfOwnedToEmptyPerfColl", "Recopier les % perfowned dans les zones perfcoll si celles-ci sont vides"));
        q1->setSql(QStringLiteral("UPDATE copyrightad ca SET perfcoll=perfowned FROM oegroupes og "
                                  "WHERE og.idoeu=ca.idoeu AND og.idgroupe=:idgr AND perfcoll IS NULL "));
        q1->bind(QStringLiteral("idgr"), idGroupe());
        log(countLine(q1->execSql()));
        cnx->commit();
    } catch (const std::exception &e) {
        // The failure may come from commit, after which the transaction can already be over; the
        // test avoids a rollback with nothing open. Count lines written before the failure stay in
        // the log, followed by the error line.
        if (cnx->inTransaction())
            cnx->rollback();
        log(errorLine(e));
    }
}

// Copies without condition: collectable shares already entered are overwritten, and an owned share
// that is NULL empties the collectable one. Both columns change in one statement, so no explicit
// transaction is needed to keep them together.
void TfrmAtelierActionsSurTaux::BActionOeuCopyOwnedToCollectableClick()
{
    log(QString());
    log(a2Text("str_CopyOwnedToCollectible", "Recopier les % owned dans les zones collectables"));
    q1->setSql(QStringLiteral("UPDATE copyrightad ca SET mechcoll=mechowned, perfcoll=perfowned FROM oegroupes og "
                              "WHERE og.idoeu=ca.idoeu AND og.idgroupe=:idgr "));
    q1->bind(QStringLiteral("idgr"), idGroupe());
    runGuarded();
}

void TfrmAtelierActionsSurTaux::bCopyOwnedToCollectableForNotControlledClick()
{
    log(QString());
    log(atText("Log_CopyNotControlled",
               "Recopier la part possédée dans la part collectable pour les AD non contrôlés"));
    // A NULL iscontrolled counts as not controlled through the coalesce; a bare "not iscontrolled"
    // would yield NULL and skip those lines. Existing collectable values are overwritten, as in
    // the unconditional copy.
    q1->setSql(QStringLiteral("update copyrightad set perfcoll=perfowned,mechcoll=mechowned "
                              "where not coalesce(iscontrolled,false) and idoeu in "
                              "(select idoeu from oegroupes where idgroupe=:idgr) "));
    q1->bind(QStringLiteral("idgr"), idGroupe());
    runGuarded();
}

// Halves one owned column, or the three, on every line of the group. Each run halves again, so 200
// becomes 100, then 50 on a second run; nothing in the statement detects that it was already done,
// and the confirmation comes first.
void TfrmAtelierActionsSurTaux::Divisertouteslespartsowned1Click(int tag)
{
    // A number outside 1 to 4 would pick no column and leave the SET clause empty, which is not
    // valid SQL.
    if (tag < 1 || tag > 4)
        return;
    if (Dialogs::confirm(atText("ask_DivideBy2", "Diviser par 2 les parts \"owned\" de tous les acteurs de ce groupe ?"),
                         Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return;
    // Collects the assignments: 4 passes all three tests and yields three of them, 1 to 3 yield
    // one each. Joined by commas, they form a single UPDATE, so the columns change together or not
    // at all.
    QStringList set;
    if (tag == 1 || tag == 4)
        set << QStringLiteral("perfowned=ARRONDIS(perfowned/2)");
    if (tag == 2 || tag == 4)
        set << QStringLiteral("mechowned=ARRONDIS(mechowned/2)");
    if (tag == 3 || tag == 4)
        set << QStringLiteral("syncowned=ARRONDIS(syncowned/2)");
    q1->setSql(QStringLiteral("UPDATE copyrightad ca SET ") + set.join(QStringLiteral(", "))
               + QStringLiteral(" FROM oegroupes og WHERE og.idgroupe=:idgroupe AND og.idoeu=ca.idoeu "));
    q1->bind(QStringLiteral("idgroupe"), idGroupe());
    runGuarded();
}

// Moves the shares of the SE, ES and ADM lines onto the E or CE line of the same work and chain,
// then sets the former to 0. With E 10, SE 20 and ADM 5 in one chain, E ends at 35 and the others
// at 0. Seven share columns move in the same way. The sums are read from the state before the
// update, so the zeroing cannot disturb them. A second run adds zeros and changes no share.
void TfrmAtelierActionsSurTaux::BReporterPartsSEClick()
{
    log(QString());
    log(atText("Log_MoveSubPublishers", "Report des parts SE/ES/ADM sur les E/CE du même lettrage"));
    // A chain is its letter, a missing one counting as "§". Works with two publisher
    // lines in one chain are left alone, and so are chains with no publisher line to
    // receive the shares (zeroing their sub-publishers would lose the shares).
    q1->setSql(QStringLiteral(
        "WITH lines AS (SELECT ca.*, COALESCE(ca.lettrage,'§') AS chain FROM copyrightad ca "
        "JOIN oegroupes og ON og.idoeu=ca.idoeu AND og.idgroupe=:idgroupe), "
        "excluded AS (SELECT DISTINCT idoeu FROM lines WHERE role IN ('CE','E') GROUP BY idoeu, chain "
        "HAVING COUNT(*)>1), "
        "receivers AS (SELECT DISTINCT idoeu, chain FROM lines WHERE role IN ('CE','E')), "
        "sums AS (SELECT l.idoeu, l.chain, SUM(l.qpdepsacem) AS s_dep, SUM(l.qpdrmsacem) AS s_drm, "
        "SUM(l.qpphonosacem) AS s_pho, SUM(l.mechowned) AS s_mech, SUM(l.perfowned) AS s_perf, "
        "SUM(l.syncowned) AS s_sync, SUM(l.qpspecialsplitrate) AS s_special "
        "FROM lines l JOIN receivers r ON r.idoeu=l.idoeu AND r.chain=l.chain "
        "WHERE l.role IN ('SE','ADM','ES') AND l.idoeu NOT IN (SELECT idoeu FROM excluded) "
        "GROUP BY l.idoeu, l.chain) "
        "UPDATE copyrightad ca SET "
        "qpdepsacem=CASE WHEN ca.role IN ('ES','SE','ADM') THEN 0 ELSE COALESCE(ca.qpdepsacem,0)+COALESCE(s.s_dep,0) END, "
        "qpdrmsacem=CASE WHEN ca.role IN ('ES','SE','ADM') THEN 0 ELSE COALESCE(ca.qpdrmsacem,0)+COALESCE(s.s_drm,0) END, "
        "qpphonosacem=CASE WHEN ca.role IN ('ES','SE','ADM') THEN 0 "
        "ELSE COALESCE(ca.qpphonosacem,0)+COALESCE(s.s_pho,0) END, "
        "mechowned=CASE WHEN ca.role IN ('ES','SE','ADM') THEN 0 ELSE COALESCE(ca.mechowned,0)+COALESCE(s.s_mech,0) END, "
        "perfowned=CASE WHEN ca.role IN ('ES','SE','ADM') THEN 0 ELSE COALESCE(ca.perfowned,0)+COALESCE(s.s_perf,0) END, "
        "syncowned=CASE WHEN ca.role IN ('ES','SE','ADM') THEN 0 ELSE COALESCE(ca.syncowned,0)+COALESCE(s.s_sync,0) END, "
        "qpspecialsplitrate=CASE WHEN ca.role IN ('ES','SE','ADM') THEN 0 "
        "ELSE COALESCE(ca.qpspecialsplitrate,0)+COALESCE(s.s_special,0) END "
        "FROM sums s WHERE s.idoeu=ca.idoeu AND s.chain=COALESCE(ca.lettrage,'§') "
        "AND ca.role IN ('ES','SE','ADM','E','CE')"));
    // The group limits the lines CTE, on which the sums are built. A chain without any SE, ES or
    // ADM line has no row in sums, so its publisher line is not touched, not even to turn a NULL
    // into 0.
    q1->bind(QStringLiteral("idgroupe"), idGroupe());
    runGuarded();
}

// Redistributes the source shares between creators (type A) and the other types and writes the
// result into the destination column. Nothing is logged, and an error goes to the caller. A list
// without a choice gives an empty name, to be checked by CheckedShareColumn before any SQL is
// built.
void TfrmAtelierActionsSurTaux::BActionOeuModifierRepartCreateursEditeursClick()
{
    // The two columns come from the fixed list of share columns, nothing else.
    const QString src = CheckedShareColumn(cbActionOeuModifRepartSrc->currentData().toString());
    const QString dst = CheckedShareColumn(cbActionOeuModifRepartDest->currentData().toString());
    // pre1 keeps works whose source total is within 1 of 100 and where both sides hold a share.
    // pre2 sums each side over the lines taken in; the new split applies to that pool, and each
    // line keeps its proportion within its side. Creators at 40 and 20, a publisher at 40 and a
    // new creator share of 50 give 50*100/100*40/60 = 33.33, then 16.67, and 50 for the publisher.
    // Lines not taken in carry their source value over unchanged. A side summing to 0 gets 0,
    // which avoids a division by zero.
    const QString sql = QStringLiteral(
        "WITH pre1 AS (SELECT ca.idoeu FROM copyrightad ca "
        "JOIN oegroupes og ON og.idoeu=ca.idoeu AND og.idgroupe=:idgroupe JOIN roles r ON r.role=ca.role "
        "GROUP BY ca.idoeu HAVING ABS(100-SUM(ca.%1))<1 AND SUM(ca.%1) FILTER (WHERE r.type='A')>0 "
        "AND SUM(ca.%1) FILTER (WHERE r.type<>'A')>0), "
        "pre2 AS (SELECT ca.idoeu, "
        "COALESCE(SUM(ca.%1) FILTER (WHERE r.type='A' AND (ca.iscontrolled OR :includeuncontrolled)),0) AS sharea, "
        "COALESCE(SUM(ca.%1) FILTER (WHERE r.type<>'A' AND (ca.iscontrolled OR :includeuncontrolled)),0) AS sharee "
        "FROM copyrightad ca JOIN pre1 USING(idoeu) JOIN roles r ON r.role=ca.role GROUP BY ca.idoeu) "
        "UPDATE copyrightad ca SET %2=ARRONDIS(CASE "
        "WHEN NOT COALESCE(ca.iscontrolled OR :includeuncontrolled,FALSE) THEN ca.%1 "
        "WHEN r.type='A' THEN CASE WHEN p.sharea=0 THEN 0 "
        "ELSE :newsharea::NUMERIC(6,2)*(p.sharea+p.sharee)/100*ca.%1/p.sharea END "
        "ELSE CASE WHEN p.sharee=0 THEN 0 "
        "ELSE (100-:newsharea::NUMERIC(6,2))*(p.sharea+p.sharee)/100*ca.%1/p.sharee END END) "
        "FROM pre2 p, roles r WHERE p.idoeu=ca.idoeu AND r.role=ca.role").arg(src, dst);
    // Source and destination may be the same column: an UPDATE computes its right-hand sides from
    // the old row, so no line sees a share already rewritten.
    q1->setSql(sql);
    q1->bind(QStringLiteral("idgroupe"), idGroupe());
    q1->bind(QStringLiteral("newsharea"), EActionOeuModifRepartShareCreators->value());
    // The sense is reversed: a checked switch means controlled lines only. When this is false, a
    // NULL iscontrolled makes the condition NULL, which the filters reject and the COALESCE turns
    // into FALSE, so such a line counts as not controlled in both places.
    q1->bind(QStringLiteral("includeuncontrolled"), !togActionOeuModifRepartControlled->isChecked());
    q1->execSql();
}

// Proposes the source kind as destination, but only while no destination is chosen. The first
// source picked is copied over; later changes of source leave the destination as it is.
void TfrmAtelierActionsSurTaux::cbActionOeuModifRepartSrcPropertiesCloseUp()
{
    if (cbActionOeuModifRepartDest->currentIndex() < 0 && cbActionOeuModifRepartSrc->currentIndex() >= 0)
        cbActionOeuModifRepartDest->setCurrentIndex(
            cbActionOeuModifRepartDest->findData(cbActionOeuModifRepartSrc->currentData()));
}

// Normalises the chosen columns, work by work, in one statement. Any answer but Yes stops before
// anything is logged or run. An error is not caught here and goes to the caller.
void TfrmAtelierActionsSurTaux::BNormalizeClick()
{
    if (Dialogs::confirm(atText("Ask_NormalizeShares", "Normaliser les parts des ayants droit ?"),
                         Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return;
    log(QString());
    QString columns;
    if (rbNormDepDrmPhono->isChecked())
        columns = QStringLiteral("qpdepsacem,qpdrmsacem,qpphonosacem");
    else if (rbNormAll->isChecked())
        columns = QStringLiteral("perfowned,perfcoll,mechowned,mechcoll,syncowned,synccoll,"
                                 "qpdepsacem,qpdrmsacem,qpphonosacem");
    else
        columns = QStringLiteral("perfowned,perfcoll,mechowned,mechcoll,syncowned,synccoll");
    // Each work's column goes to the server whole, in the order of its lines' ids,
    // and comes back in that order beside the ids.
    QStringList normcols;
    // The two lists are built in step: each column adds a computed norm_ column to the first and
    // the assignment that reads it to the second. For perfowned, that is norm_perfowned and
    // "perfowned=p.norm_perfowned".
    QStringList setcols;
    for (const QString &name : columns.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // The names are literals from above, yet they pass the same check as those of the lists;
        // one missing from ShareColumnNames throws before the query is changed.
        const QString column = CheckedShareColumn(name);
        // ARRAY_AGG keeps NULL shares as elements, so the array has one entry per line and stays
        // aligned with the array of ids. Leaving NULLs out would shift the values onto the wrong
        // lines.
        normcols << QStringLiteral("UNNEST (normalizeshares(ARRAY_AGG(%1 ORDER BY idcopyright)::NUMERIC[],100) ) "
                                   "AS norm_%1")
                        .arg(column);
        setcols << QStringLiteral("%1=p.norm_%1").arg(column);
    }
    // Both macros are set at each run, as the query object is kept between clicks and the choice
    // of columns may have changed.
    qNormalizeNew->setMacro(QStringLiteral("normcols"), normcols.join(QLatin1Char(',')));
    qNormalizeNew->setMacro(QStringLiteral("setcols"), setcols.join(QLatin1Char(',')));
    qNormalizeNew->bind(QStringLiteral("idgroupe"), idGroupe());
    qNormalizeNew->execSql();
}

void TfrmAtelierActionsSurTaux::bDeleteAllRoyaltiesClick()
{
    if (Dialogs::confirm(atText("askDeleteAllRoyalties", "Supprimer les royalties de toutes les oeuvres ?"),
                         Dialogs::Buttons::YesNo, {}, Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return;
    log(QString());
    log(atText("Log_DeleteRoyalties", "Supprimer les royalties de toutes les oeuvres du groupe"));
    // The join with oeu limits the deletion to works that have a row there. The IN list may name a
    // work more than once without effect on the rows deleted or their count.
    q1->setSql(QStringLiteral("DELETE FROM royaltiesad WHERE idoeu IN (SELECT o.idoeu FROM oegroupes og "
                              "JOIN oeu o ON o.idoeu=og.idoeu WHERE og.idgroupe=:idgr)"));
    q1->bind(QStringLiteral("idgr"), idGroupe());
    runGuarded();
}

} // namespace kest::groups
