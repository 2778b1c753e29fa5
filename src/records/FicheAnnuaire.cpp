/*
 * Shows one annuaire row in a tabbed window, lets the user edit it and checks it before it is
 * saved. Typing in an editor goes through setField into the qAnnuaire query, and readEditors
 * carries the row back into the editors listed in m_editors; the m_writing flag keeps the two
 * directions from triggering each other. Hooks on the query fill in a new entry, check the name
 * and the IBAN before a post, and read the links again after an insert. The two link grids have
 * queries of their own, opened for the program flags given at creation. The constructor builds the
 * queries, then the widgets, then calls FormCreate, which needs both.
 */
#include "records/FicheAnnuaire.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/CellEditors.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/DisplayFormat.h"
#include "platform/ui/ModelFields.h"
#include "records/RecordGrids_p.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kest::records {

using kest::db::DatasetState;
using kest::db::PgQuery;
using kest::ui::Dialogs;

namespace {

// Serves both as the window's object name and as the component under which its own title is
// translated.
const QString kFormName = QStringLiteral("FFicheAnnuaire");
// Display format of the three withholding rates; readEditors applies it to the fields whose name
// starts with "withholdingtax".
const QString kPercentFormat = QStringLiteral("0.00 %");
// Two capitals, two digits, then groups of four letters or digits; the blanks of the
// mask are separators only.
const QString kIbanMask = QStringLiteral(">AA99 nnnn nnnn nnnn nnnn nnnn nnnn nnnn nn; ");

// Builds the key of a message: "Err_InvalidIban" becomes "@FicheAnnuaire.Err_InvalidIban". The
// French text is UTF-8 in the source, so it must go through fromUtf8 to keep its accents.
QString faText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@FicheAnnuaire.") + QLatin1String(name), QString::fromUtf8(french));
}

// Does the same for a property of a control, looked up by form, component and property instead of
// by a message key.
QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("FFicheAnnuaire"), component, property, QString::fromUtf8(french));
}

// The captions of the controls, keyed by their component name.
struct Caption {
    // Must equal the object name of the widget, since retranslate finds the widget by it.
    const char *component;
    // French text in UTF-8, handed to FormText along with the component name.
    const char *caption;
};
// A label is named "l" plus its field, as in "lfullname", while a check box bears the bare field
// name, as in "isforeign". The "ts" prefix marks the tab pages. An entry whose name matches no
// widget is passed over, so a renamed control silently loses its caption.
const Caption kCaptions[] = {
    {"lfullname", "Nom complet"},
    {"lpostalrecipient", "Destinataire postal"},
    {"llastname", "Nom de famille"},
    {"lfirstname", "Prénom"},
    {"ltel1", "Tél 1"},
    {"ltel2", "Tél 2"},
    {"ltel3", "Tél 3"},
    {"lemail", "E-mail"},
    {"laddress", "Adresse"},
    {"disablenotifications", "Notifications désactivées"},
    {"wantsenglish", "Décomptes en anglais"},
    {"isforeign", "Réside à l'étranger"},
    {"iscompany", "Est une société"},
    {"lwithholdingtax", "Retenue à la source"},
    {"lwithholdingtaxperf", "Retenue à la source DEP"},
    {"lwithholdingtaxmechperf", "Retenue à la source DRM"},
    {"lintracommunityvatnumber", "N° TVA intracommunautaire"},
    {"lsocialsecuritynumber", "N° sécurité sociale"},
    {"dispenseretenuetva", "Dispense de retenue de TVA"},
    {"dispenseprecompteagessa", "Dispense de précompte AGESSA"},
    {"assujettitvamaster", "Assujetti à la TVA sur droits Master"},
    {"llegaldescription", "Description légale"},
    {"lnotes", "Notes"},
    {"lbank_name", "Nom"},
    {"lbic", "BIC / SWIFT"},
    {"lbank_routingnumber", "N° routage"},
    {"lbank_address", "Adresse"},
    {"lbank_beneficiary", "Bénéficiaire"},
    {"liban", "IBAN"},
    {"lbank_accountnumber", "Numéro de compte"},
    {"grpNoms", "Noms"},
    {"grpCoordonnees", "Coordonnées"},
    {"grpCalculs", "Calculs"},
    {"grpEtablissement", "Établissement bancaire"},
    {"grpCompte", "Compte"},
    {"tsGeneralites", "Généralités"},
    {"tsBanque", "Informations bancaires"},
    {"tsActeursLies", "Acteurs liés"},
    {"tsBeneficiairesLies", "Bénéficiaires liés"},
    {"BCancel", "Annuler"},
    {"BSave", "Enregistrer"},
};

// Stacks a label above its editor in a new widget, which becomes the parent of both. Hiding the
// returned widget therefore hides the label with its editor, which ShowHideFields relies on. The
// result has no parent yet: the caller must put it in a layout.
QWidget *labelled(QLabel *label, QWidget *editor)
{
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    l->addWidget(label);
    l->addWidget(editor);
    return w;
}

} // namespace

// Removes plain spaces and leaves the rest as it is: "AB12 3456" gives "AB123456". The row holds
// the IBAN in this form, while the editor shows it in groups.
QString CompactIban(const QString &typed)
{
    QString s = typed;
    s.remove(QLatin1Char(' '));
    return s;
}

// Spaces and lower case are accepted, since the text is compacted and put in capitals first. An
// empty text gives false, so a caller that allows a missing IBAN must test for that beforehand, as
// beforePost does.
bool IbanIsValid(const QString &iban)
{
    // ISO 13616: a country's two letters, two check digits, up to 30 letters or
    // digits; moved after the country and check digits, with letters counted
    // 10 to 35, the whole number leaves 1 modulo 97.
    const QString s = CompactIban(iban).toUpper();
    // The length is tested first, so that the at() calls that follow stay within the string.
    if (s.size() < 15 || s.size() > 34 || !s.at(0).isLetter() || !s.at(1).isLetter() || !s.at(2).isDigit()
        || !s.at(3).isDigit())
        return false;
    // With four characters moved to the end, "AB12XYZ" would become "XYZAB12".
    const QString moved = s.mid(4) + s.left(4);
    // The number is far too long for an int, so the remainder is carried from character to
    // character. A digit shifts it by 10 and a letter, worth two digits, by 100: with a remainder
    // of 5, the letter G (16) gives 516, then 516 modulo 97 = 31. The largest intermediate value
    // is 96 * 100 + 35 = 9635.
    int rest = 0;
    for (const QChar c : moved) {
        // isLetter and isDigit above also accept characters outside ASCII; the explicit ranges
        // here send those to the final branch, which refuses the IBAN.
        if (c >= u'0' && c <= u'9')
            rest = (rest * 10 + (c.unicode() - u'0')) % 97;
        else if (c >= u'A' && c <= u'Z')
            rest = (rest * 100 + (c.unicode() - u'A' + 10)) % 97;
        else
            return false;
    }
    return rest == 1;
}

// ---------------------------------------------------------------- construction

TFFicheAnnuaire *TFFicheAnnuaire::Create(QWidget *AOwner, int AIdannuaire, bool AIsDidedi, bool AIsOrvane,
                                         bool AIsBelmis, kest::db::PgConnection *APgConnection)
{
    // The window deletes itself when closed (WA_DeleteOnClose), so the returned pointer must not
    // be used after that.
    auto *w = new TFFicheAnnuaire(AOwner, AIdannuaire, AIsDidedi, AIsOrvane, AIsBelmis, APgConnection);
    kest::core::ShowMdiChild(w);
    return w;
}

// The connection is borrowed: the window's queries use it until the destructor deletes them, so it
// must outlive the window. The three flags are kept as given, and the links shown depend on the
// first two.
TFFicheAnnuaire::TFFicheAnnuaire(QWidget *AOwner, int AIdannuaire, bool AIsDidedi, bool AIsOrvane, bool AIsBelmis,
                                 kest::db::PgConnection *APgConnection)
    : QWidget(AOwner)
    , IsDidedi(AIsDidedi)
    , IsOrvane(AIsOrvane)
    , IsBelmis(AIsBelmis)
    , PgConnection(APgConnection)
{
    setObjectName(kFormName);
    setAttribute(Qt::WA_DeleteOnClose);

    // The queries are created without a parent and belong to this window, which deletes them in
    // its destructor.
    qAnnuaire = new PgQuery(PgConnection);
    qAnnuaire->setSql(QStringLiteral("SELECT * FROM annuaire WHERE idannuaire=:idannuaire"));
    qAnnuaire->setUpdatingTable(QStringLiteral("annuaire"));
    qAnnuaire->setKeyFields({QStringLiteral("idannuaire")});
    qAnnuaire->bind(QStringLiteral("idannuaire"), AIdannuaire);
    // The hooks are set before FormCreate opens the query, so that no record goes through without
    // them.
    qAnnuaire->onNewRecord = [this](PgQuery &) { fetchServerDefaults(); };
    qAnnuaire->beforePost = [this](PgQuery &) { beforePost(); };
    qAnnuaire->afterPost = [this](PgQuery &) { afterPost(); };
    // A refused row comes back with a DETAIL listing its values, bank data and social
    // security number among them: that detail never reaches a message or a log.
    qAnnuaire->onPostError = [](PgQuery &, kest::db::DbError &error) { error.setDetail({}); };
    qAnnuaire->beforeEdit = [this](PgQuery &) {
        // The state changes once the hook returns: the buttons follow it now.
        BCancel->setVisible(true);
        BSave->setVisible(true);
    };
    dsAnnuaire = new kest::db::DatasetModel(qAnnuaire, this);
    connect(dsAnnuaire, &kest::db::DatasetModel::postFailed, this, [](const QString &m) { Dialogs::error(m); });
    // The listener keeps the buttons and the editors in step with the row. While m_writing is set,
    // the change comes from setField or readEditors itself; reading the editors again at that
    // moment would rewrite the text under the user's cursor. A Destroyed notice returns at once,
    // because the query can no longer be read.
    m_listener = qAnnuaire->addListener([this](const kest::db::PgQueryChange &change) {
        if (change.kind == kest::db::PgQueryChange::Destroyed)
            return;
        updateButtons();
        if (!m_writing && (change.kind == kest::db::PgQueryChange::Reset
                           || change.kind == kest::db::PgQueryChange::RowChanged
                           || change.kind == kest::db::PgQueryChange::Inserted
                           || change.kind == kest::db::PgQueryChange::Removed))
            readEditors();
    });

    // The join brings in the name for display, while the updating table and the key point to the
    // link table. Removing a row thus concerns the link and not the ad row it refers to.
    qLiensActeursAnnuaire = new PgQuery(PgConnection);
    qLiensActeursAnnuaire->setSql(QStringLiteral(
        "SELECT laa.*, a.nom FROM liensacteursannuaire laa JOIN ad a ON a.idad=laa.idacteur "
        "WHERE laa.idannuaire=:idannuaire ORDER BY a.nom, laa.idlienacteurannuaire"));
    qLiensActeursAnnuaire->setUpdatingTable(QStringLiteral("liensacteursannuaire"));
    qLiensActeursAnnuaire->setKeyFields({QStringLiteral("idlienacteurannuaire")});
    // A new link takes the id of the entry shown; if the entry has no id yet, the field is left
    // unset.
    qLiensActeursAnnuaire->onNewRecord = [this](PgQuery &q) {
        if (qAnnuaire->isActive() && qAnnuaire->recordCount() > 0
            && !qAnnuaire->field(QStringLiteral("idannuaire")).isNull())
            q.setValue(QStringLiteral("idannuaire"), qAnnuaire->field(QStringLiteral("idannuaire")).asInt64());
    };
    dsLiensActeursAnnuaire = new kest::db::DatasetModel(qLiensActeursAnnuaire, this);
    dsLiensActeursAnnuaire->setEditable(false);

    // This query gets no updating table and no key, unlike the one above: its rows are shown and
    // not written.
    qLiensBenefsAnnuaire = new PgQuery(PgConnection);
    qLiensBenefsAnnuaire->setSql(QStringLiteral(
        "SELECT lba.*, b.nom FROM liensbenefsannuaire lba JOIN beneficiaires b ON b.idbeneficiaire=lba.idbeneficiaire "
        "WHERE lba.idannuaire=:idannuaire ORDER BY b.nom, lba.idlienbenefannuaire"));
    dsLiensBenefsAnnuaire = new kest::db::DatasetModel(qLiensBenefsAnnuaire, this);
    dsLiensBenefsAnnuaire->setEditable(false);

    // ---- layout
    pcMain = new QTabWidget;
    pcMain->setObjectName(QStringLiteral("pcMain"));
    // The builders create the editors and the grids that the navigator, retranslate and FormCreate
    // use below, so they must run first.
    tsGeneralites = buildGeneralites();
    tsBanque = buildBanque();
    tsActeursLies = buildLinks(gActeursLies, "tsActeursLies");
    tsBeneficiairesLies = buildLinks(gBeneficiairesLies, "tsBeneficiairesLies");
    for (QWidget *p : {tsGeneralites, tsBanque, tsActeursLies, tsBeneficiairesLies})
        pcMain->addTab(p, QString());

    LIdAnnuaire = new QLabel;
    LIdAnnuaire->setObjectName(QStringLiteral("LIdAnnuaire"));
    LIdAnnuaire->setTextInteractionFlags(Qt::TextSelectableByMouse);
    BCancel = new QPushButton;
    BCancel->setObjectName(QStringLiteral("BCancel"));
    BSave = new QPushButton;
    BSave->setObjectName(QStringLiteral("BSave"));
    BSave->setDefault(true);
    // beforePost can throw OperationAborted while a click is saving, and Qt does not support
    // exceptions leaving a slot; both buttons therefore run through detail::guarded.
    connect(BSave, &QPushButton::clicked, this, [this] { detail::guarded([this] { BSaveClick(); }); });
    connect(BCancel, &QPushButton::clicked, this, [this] { detail::guarded([this] { BCancelClick(); }); });
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(LIdAnnuaire);
    bottom->addStretch(1);
    bottom->addWidget(BCancel);
    bottom->addWidget(BSave);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(pcMain, 1);
    layout->addLayout(bottom);

    // Only the linked rights holders can be detached; nothing else is edited here.
    using B = kest::ui::GridNavigator;
    kest::ui::GridNavigator *nav = gActeursLies->navigator();
    // Goes through the navigator's whole range of buttons, hiding each one except Delete and
    // Refresh.
    for (int b = B::First; b <= B::Filter; ++b)
        nav->setButtonVisible(b, b == B::Delete || b == B::Refresh);
    // The handler answers the two buttons left visible and sets done for them; for another button
    // it leaves done as it was.
    nav->setClickHandler([this](int button, bool &done) {
        if (button == B::Delete) {
            detail::guarded([this] { DetachSelectedActor(); });
            done = true;
        } else if (button == B::Refresh) {
            detail::guarded([this] { RefreshActeursLies(); });
            done = true;
        }
    });
    nav->show();

    // The first call gives the controls their captions. The grids have no columns yet; openLinks
    // calls retranslate again once they exist.
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
    FormCreate(AIdannuaire);
}

TFFicheAnnuaire::~TFFicheAnnuaire()
{
    // The listener touches the buttons and the editors, so it is taken off before they are
    // destroyed.
    if (qAnnuaire)
        qAnnuaire->removeListener(m_listener);
    // The views go before the models and the models before their queries.
    delete pcMain;
    pcMain = nullptr;
    // The models are children of the window, but Qt deletes children after this destructor body
    // has run, when the queries below would already be gone. Hence the explicit deletes.
    delete dsAnnuaire;
    delete dsLiensActeursAnnuaire;
    delete dsLiensBenefsAnnuaire;
    delete qLiensActeursAnnuaire;
    delete qLiensBenefsAnnuaire;
    delete qAnnuaire;
}

// Creates the editor of a text field and registers it in m_editors, from where readEditors fills
// it. textEdited is emitted for the user's typing and not for setText, so filling the editor does
// not write back to the row. An emptied editor stores null rather than an empty string. A
// maxLength of 0, as for the e-mail, leaves the limit to readEditors, which takes the column's.
QLineEdit *TFFicheAnnuaire::lineEdit(const char *field, int maxLength)
{
    auto *e = new QLineEdit;
    const QString name = QLatin1String(field);
    e->setObjectName(QStringLiteral("E") + name);
    // A pasted text too long is cut in the editor and the user told.
    if (maxLength > 0)
        kest::ui::limitTextLength(e, maxLength);
    m_editors.insert(name, e);
    connect(e, &QLineEdit::textEdited, this, [this, name](const QString &text) {
        setField(name, text.isEmpty() ? QVariant() : QVariant(text));
    });
    return e;
}

// clicked is emitted for the user's action and not for setChecked, so readEditors can set the box
// without putting the row in editing.
QCheckBox *TFFicheAnnuaire::checkBox(const char *field)
{
    auto *c = new QCheckBox;
    const QString name = QLatin1String(field);
    c->setObjectName(name);
    m_editors.insert(name, c);
    // The value goes to the row at once, so that the visibility rule sees it.
    connect(c, &QCheckBox::clicked, this, [this, name](bool checked) { setField(name, checked); });
    return c;
}

// Unlike textEdited, textChanged also fires when the program sets the text. The test on m_writing
// stops that echo, so that merely showing an entry does not start an edit.
QPlainTextEdit *TFFicheAnnuaire::memo(const char *field)
{
    auto *m = new QPlainTextEdit;
    const QString name = QLatin1String(field);
    m->setObjectName(QStringLiteral("M") + name);
    m->setTabChangesFocus(true);
    m->setMaximumHeight(70);
    m_editors.insert(name, m);
    connect(m, &QPlainTextEdit::textChanged, this, [this, m, name] {
        if (!m_writing && m->document()->isModified())
            setField(name, m->toPlainText().isEmpty() ? QVariant() : QVariant(m->toPlainText()));
    });
    return m;
}

// Until the editor is left, the row does not know of the typed rate, and the buttons do not react
// to it either. The text cannot go to the row at each key as in lineEdit, because a half-typed
// number may not parse.
QLineEdit *TFFicheAnnuaire::percentEdit(const char *field)
{
    auto *e = new QLineEdit;
    const QString name = QLatin1String(field);
    e->setObjectName(QStringLiteral("E") + name);
    e->setAlignment(Qt::AlignRight);
    e->setMaximumWidth(110);
    m_editors.insert(name, e);
    // A rate is written when the editor is left; a text that is no number is refused.
    connect(e, &QLineEdit::editingFinished, this, [this, e, name] {
        // editingFinished also fires when the user just passes through the field; without this
        // test, the rounded display text would be parsed and written back over the stored rate.
        if (!e->isModified())
            return;
        // Cleared before the work starts, so that a second editingFinished, such as the loss of
        // focus after Enter, does nothing.
        e->setModified(false);
        const std::optional<QVariant> v = kest::ui::parseTypedNumber(e->text(), false);
        if (!v) {
            // Reading the row again puts the last valid rate back in place of the refused text.
            readEditors();
            return;
        }
        setField(name, *v);
        // Shows the accepted number again in the percent format.
        readEditors();
    });
    return e;
}

// Builds the first page. The boxes and panels kept in members are those that ShowHideFields hides
// or shows, or that the class holds for later use; the other containers live on through their
// parent page.
QWidget *TFFicheAnnuaire::buildGeneralites()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsGeneralites"));
    auto label = [this](const char *field) {
        auto *l = new QLabel;
        l->setObjectName(QStringLiteral("l") + QLatin1String(field));
        return l;
    };

    grpNoms = new QGroupBox;
    grpNoms->setObjectName(QStringLiteral("grpNoms"));
    auto *noms = new QGridLayout(grpNoms);
    noms->addWidget(labelled(label("fullname"), lineEdit("fullname", 100)), 0, 0, 1, 2);
    noms->addWidget(labelled(label("postalrecipient"), lineEdit("postalrecipient", 100)), 1, 0, 1, 2);
    noms->addWidget(labelled(label("lastname"), lineEdit("lastname", 60)), 2, 0);
    noms->addWidget(labelled(label("firstname"), lineEdit("firstname", 60)), 2, 1);

    grpCoordonnees = new QGroupBox;
    grpCoordonnees->setObjectName(QStringLiteral("grpCoordonnees"));
    auto *coord = new QGridLayout(grpCoordonnees);
    coord->addWidget(labelled(label("tel1"), lineEdit("tel1", 30)), 0, 0);
    coord->addWidget(labelled(label("tel2"), lineEdit("tel2", 30)), 0, 1);
    coord->addWidget(labelled(label("tel3"), lineEdit("tel3", 30)), 0, 2);
    coord->addWidget(labelled(label("email"), lineEdit("email", 0)), 1, 0, 1, 3);
    coord->addWidget(labelled(label("address"), memo("address")), 2, 0, 1, 3);
    coord->addWidget(checkBox("disablenotifications"), 3, 0, 1, 3);

    grpCalculs = new QGroupBox;
    grpCalculs->setObjectName(QStringLiteral("grpCalculs"));
    auto *calc = new QHBoxLayout(grpCalculs);
    auto *left = new QVBoxLayout;
    left->addWidget(checkBox("wantsenglish"));
    // These two boxes drive ShowHideFields: setField calls it when one of their fields changes.
    CBIsForeign = checkBox("isforeign");
    CBIsCompany = checkBox("iscompany");
    left->addWidget(CBIsForeign);
    left->addWidget(CBIsCompany);
    left->addStretch(1);
    calc->addLayout(left);
    sepRetenues = new QFrame;
    sepRetenues->setObjectName(QStringLiteral("sepRetenues"));
    sepRetenues->setFrameShape(QFrame::VLine);
    sepRetenues->setFrameShadow(QFrame::Sunken);
    calc->addWidget(sepRetenues);
    grpRetenues = new QGroupBox;
    grpRetenues->setObjectName(QStringLiteral("grpRetenues"));
    grpRetenues->setFlat(true);
    auto *ret = new QFormLayout(grpRetenues);
    ret->addRow(label("withholdingtax"), percentEdit("withholdingtax"));
    ret->addRow(label("withholdingtaxperf"), percentEdit("withholdingtaxperf"));
    ret->addRow(label("withholdingtaxmechperf"), percentEdit("withholdingtaxmechperf"));
    calc->addWidget(grpRetenues);
    auto *right = new QVBoxLayout;
    pnlTvaIntracom = labelled(label("intracommunityvatnumber"), lineEdit("intracommunityvatnumber", 40));
    pnlTvaIntracom->setObjectName(QStringLiteral("pnlTvaIntracom"));
    right->addWidget(pnlTvaIntracom);
    // Gathers the fields of a natural person in one box, so that they disappear together when the
    // entry is a company.
    grpPersonnePhysique = new QGroupBox;
    grpPersonnePhysique->setObjectName(QStringLiteral("grpPersonnePhysique"));
    grpPersonnePhysique->setFlat(true);
    auto *pp = new QVBoxLayout(grpPersonnePhysique);
    pp->setContentsMargins(0, 0, 0, 0);
    pp->addWidget(labelled(label("socialsecuritynumber"), lineEdit("socialsecuritynumber", 30)));
    pp->addWidget(checkBox("dispenseretenuetva"));
    pp->addWidget(checkBox("dispenseprecompteagessa"));
    pp->addWidget(checkBox("assujettitvamaster"));
    right->addWidget(grpPersonnePhysique);
    right->addStretch(1);
    calc->addLayout(right, 1);

    pnlLegalDescription = labelled(label("legaldescription"), memo("legaldescription"));
    pnlLegalDescription->setObjectName(QStringLiteral("pnlLegalDescription"));

    auto *l = new QVBoxLayout(page);
    l->addWidget(grpNoms);
    l->addWidget(grpCoordonnees);
    l->addWidget(grpCalculs);
    l->addWidget(pnlLegalDescription);
    l->addWidget(labelled(label("notes"), memo("notes")));
    l->addStretch(1);
    return page;
}

// Builds the bank page with the same naming rule for labels, "l" plus the field, on which the
// captions depend.
QWidget *TFFicheAnnuaire::buildBanque()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsBanque"));
    auto label = [](const char *field) {
        auto *l = new QLabel;
        l->setObjectName(QStringLiteral("l") + QLatin1String(field));
        return l;
    };
    auto *etab = new QGroupBox;
    etab->setObjectName(QStringLiteral("grpEtablissement"));
    auto *el = new QFormLayout(etab);
    el->addRow(label("bank_name"), lineEdit("bank_name", 100));
    el->addRow(label("bic"), lineEdit("bic", 40));
    el->addRow(label("bank_routingnumber"), lineEdit("bank_routingnumber", 50));
    el->addRow(label("bank_address"), memo("bank_address"));

    auto *compte = new QGroupBox;
    compte->setObjectName(QStringLiteral("grpCompte"));
    auto *cl = new QFormLayout(compte);
    cl->addRow(label("bank_beneficiary"), lineEdit("bank_beneficiary", 100));
    // Built by hand instead of through lineEdit, because the mask needs its own way to the row.
    // The mask has 4 + 7 * 4 + 2 = 34 places, the longest IBAN that IbanIsValid accepts, so no
    // other length limit is set.
    EIban = new QLineEdit;
    EIban->setObjectName(QStringLiteral("Eiban"));
    EIban->setInputMask(kIbanMask);
    m_editors.insert(QStringLiteral("iban"), EIban);
    connect(EIban, &QLineEdit::textEdited, this, [this](const QString &text) {
        // With a mask, text() still contains the separating blanks, even when nothing is typed.
        // Compacting first makes an emptied editor really empty, so that null is stored.
        const QString iban = CompactIban(text);
        setField(QStringLiteral("iban"), iban.isEmpty() ? QVariant() : QVariant(iban));
    });
    cl->addRow(label("iban"), EIban);
    cl->addRow(label("bank_accountnumber"), lineEdit("bank_accountnumber", 50));

    auto *l = new QVBoxLayout(page);
    l->addWidget(etab);
    l->addWidget(compte);
    l->addStretch(1);
    return page;
}

// Creates a page with a read-only grid and hands the grid back through the reference. The model
// and the columns come later, from openLinks.
QWidget *TFFicheAnnuaire::buildLinks(kest::ui::DataGrid *&grid, const char *name)
{
    auto *page = new QWidget;
    page->setObjectName(QLatin1String(name));
    grid = new kest::ui::DataGrid;
    // Drops the "ts" of the page name: "tsActeursLies" gives a grid named "gActeursLies".
    grid->setObjectName(QStringLiteral("g") + QLatin1String(name).mid(2));
    grid->setEditable(false);
    grid->setColumnAutoWidth(true);
    auto *l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(grid);
    return page;
}

// Runs at construction, at each change of language and after openLinks, so it must cope with grids
// that have no columns yet.
void TFFicheAnnuaire::retranslate()
{
    setWindowTitle(ft(kFormName, QStringLiteral("Caption"), "Fiche annuaire"));
    for (const Caption &c : kCaptions) {
        const QString name = QLatin1String(c.component);
        const QString text = ft(name, QStringLiteral("Caption"), c.caption);
        // Any control matches QWidget, so the "ts" prefix decides whether the text goes to a tab;
        // other names fall through to the tests by type below.
        if (QWidget *page = findChild<QWidget *>(name); page && name.startsWith(QLatin1String("ts")) && pcMain) {
            pcMain->setTabText(pcMain->indexOf(page), text);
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
    const QString nom = ft(QStringLiteral("colNom"), QStringLiteral("Caption"), "Nom");
    const QString principal = ft(QStringLiteral("colPrincipal"), QStringLiteral("Caption"), "Principal");
    for (kest::ui::DataGrid *g : {gActeursLies, gBeneficiairesLies}) {
        // columnOf is negative until openLinks has set the columns, and stays so for a grid whose
        // program flag is off.
        if (g->columnOf(QStringLiteral("nom")) >= 0)
            g->setColumnCaption(QStringLiteral("nom"), nom);
        if (g->columnOf(QStringLiteral("ismain")) >= 0)
            g->setColumnCaption(QStringLiteral("ismain"), principal);
    }
}

// ---------------------------------------------------------------- the entry

void TFFicheAnnuaire::FormCreate(int AIdannuaire)
{
    // The id was already bound to qAnnuaire in the constructor.
    Q_UNUSED(AIdannuaire);
    // 1. The entry.
    qAnnuaire->open();
    readEditors();
    // 2. The linked rights holders, for this program.
    pcMain->setTabVisible(pcMain->indexOf(tsActeursLies), IsDidedi);
    // 3. The linked beneficiaries belong to a sibling program.
    pcMain->setTabVisible(pcMain->indexOf(tsBeneficiairesLies), IsOrvane);
    // Must follow the opening of the entry, whose id it binds to the link queries.
    openLinks();
    // 4. IsBelmis is kept; nothing here depends on it.
    pcMain->setCurrentIndex(0);
}

// Reads the links of the entry shown and sets up their grids. It runs when the window opens and
// again after a new entry is saved. Only the query of a program whose flag is set gets opened, so
// the other one stays inactive.
void TFFicheAnnuaire::openLinks()
{
    // An entry still being inserted counts as having no row, because its id is not assigned yet.
    // The queries are then opened with -1, which still gives the grids their model and columns.
    const bool hasRow = qAnnuaire->isActive() && qAnnuaire->recordCount() > 0 && qAnnuaire->state() != DatasetState::Insert;
    const QVariant id = hasRow ? QVariant(qAnnuaire->field(QStringLiteral("idannuaire")).asInt64()) : QVariant(-1);
    auto show = [this](kest::ui::DataGrid *grid, kest::db::DatasetModel *model) {
        // On a second call the grid already has its model, so only the columns are set again.
        if (grid->model() != model)
            grid->setModel(model);
        QList<kest::ui::ColumnDef> cols;
        kest::ui::ColumnDef nom;
        nom.field = QStringLiteral("nom");
        nom.width = 300;
        kest::ui::ColumnDef principal;
        principal.field = QStringLiteral("ismain");
        principal.edit.kind = kest::ui::EditorKind::Check;
        principal.edit.readOnly = true;
        cols << nom << principal;
        grid->setColumns(cols, true);
    };
    if (IsDidedi) {
        qLiensActeursAnnuaire->bind(QStringLiteral("idannuaire"), id);
        qLiensActeursAnnuaire->open();
        show(gActeursLies, dsLiensActeursAnnuaire);
        gActeursLies->setKeyField(QStringLiteral("idlienacteurannuaire"));
    }
    if (IsOrvane) {
        qLiensBenefsAnnuaire->bind(QStringLiteral("idannuaire"), id);
        qLiensBenefsAnnuaire->open();
        show(gBeneficiairesLies, dsLiensBenefsAnnuaire);
    }
    // The columns were just replaced without captions; this gives them back.
    retranslate();
}

// Finds an editor by field name whatever its case, as the keys of m_editors are in lower case.
// Returns null for an unknown field or an editor already destroyed.
QWidget *TFFicheAnnuaire::Editor(const QString &field) const
{
    return m_editors.value(field.toLower()).data();
}

bool TFFicheAnnuaire::HasPendingEdits() const
{
    return detail::hasPendingEdits(qAnnuaire);
}

// The single way from an editor to the row. The first change moves the row from browsing to
// editing; a row already in edit or insert stays in its state. Without a row the value is dropped.
void TFFicheAnnuaire::setField(const QString &field, const QVariant &value)
{
    if (!qAnnuaire->isActive() || qAnnuaire->recordCount() == 0)
        return;
    // Keeps the listener from refilling the editors during the write. The flag must be lowered on
    // an exception too, or the editors would stop following the row; the exception then goes on to
    // the caller.
    m_writing = true;
    try {
        if (qAnnuaire->state() == DatasetState::Browse)
            qAnnuaire->edit();
        qAnnuaire->setValue(field, value);
    } catch (...) {
        m_writing = false;
        throw;
    }
    m_writing = false;
    updateButtons();
    if (field == u"isforeign" || field == u"iscompany")
        ShowHideFields();
}

// Fills the registered editors from the row, or empties them when there is no row or the query
// lacks the field. It also marks them as unmodified, which memo and percentEdit test before
// writing.
void TFFicheAnnuaire::readEditors()
{
    const bool hasRow = qAnnuaire->isActive() && qAnnuaire->recordCount() > 0;
    // setPlainText below fires textChanged; the flag stops the memos from sending that text back
    // to the row.
    m_writing = true;
    for (auto it = m_editors.cbegin(); it != m_editors.cend(); ++it) {
        QWidget *w = it.value().data();
        if (!w)
            continue;
        const bool known = hasRow && qAnnuaire->fieldIndex(it.key()) >= 0;
        if (auto *box = qobject_cast<QCheckBox *>(w)) {
            box->setChecked(known && qAnnuaire->field(it.key()).asBool());
        } else if (auto *memoEdit = qobject_cast<QPlainTextEdit *>(w)) {
            const QString text = known ? qAnnuaire->field(it.key()).asString() : QString();
            // Setting an equal text would still move the cursor and clear the undo history, so it
            // is skipped.
            if (memoEdit->toPlainText() != text)
                memoEdit->setPlainText(text);
            memoEdit->document()->setModified(false);
        } else if (auto *line = qobject_cast<QLineEdit *>(w)) {
            QString text;
            // Covers the three rates, whose names share this prefix. A null rate shows as empty
            // and not as zero.
            if (known && it.key().startsWith(QLatin1String("withholdingtax"))) {
                const QVariant v = qAnnuaire->field(it.key()).value();
                text = kest::ui::isNull(v) ? QString() : kest::ui::formatDisplay(v, kPercentFormat);
            } else if (known) {
                text = qAnnuaire->field(it.key()).asString();
                // Without a length of its own the editor stops at the column's:
                // nothing typed is cut when saved.
                if (line != EIban && line->validator() == nullptr)
                    kest::ui::limitTextLength(line, qAnnuaire->field(it.key()).maxLength());
            }
            // The editor's text holds the blanks of the mask and the row's does not; compared as
            // they are, equal IBANs would look different.
            const QString shown = line == EIban ? CompactIban(line->text()) : line->text();
            if (shown != text)
                line->setText(text);
            line->setModified(false);
        }
    }
    m_writing = false;
    // A new entry has no key before its insert, so the label stays empty until then.
    const bool hasId = hasRow && !qAnnuaire->field(QStringLiteral("idannuaire")).isNull();
    LIdAnnuaire->setText(hasId ? QString::number(qAnnuaire->field(QStringLiteral("idannuaire")).asInt64()) : QString());
    // The rule holds for the entry as read, not only after a box changes.
    ShowHideFields();
}

// The two rules are independent: a foreign company shows the withholding rates as well as the VAT
// number and the legal description. Without a row both count as false, which leaves the natural
// person's fields in view. Hiding a field does not clear its value in the row.
void TFFicheAnnuaire::ShowHideFields()
{
    const bool hasRow = qAnnuaire->isActive() && qAnnuaire->recordCount() > 0;
    const bool foreign = hasRow && qAnnuaire->field(QStringLiteral("isforeign")).asBool();
    const bool company = hasRow && qAnnuaire->field(QStringLiteral("iscompany")).asBool();
    // isHidden, not isVisible: the rule holds before the window is first shown.
    sepRetenues->setHidden(!foreign);
    grpRetenues->setHidden(!foreign);
    pnlTvaIntracom->setHidden(!company);
    pnlLegalDescription->setHidden(!company);
    grpPersonnePhysique->setHidden(company);
}

// Save and Cancel are visible just while there is something to save. Called by setField and by the
// listener, so it also follows a post or a cancel.
void TFFicheAnnuaire::updateButtons()
{
    const bool pending = HasPendingEdits();
    BCancel->setVisible(pending);
    BSave->setVisible(pending);
}

// Gets the defaults in two steps: the first query reads the default expressions from the
// catalogue, the second has the server evaluate them. A column with the default false adds
// "(false) AS" and its name to the second SELECT, and the result is set in the new row.
void TFFicheAnnuaire::fetchServerDefaults()
{
    // A new entry shows the defaults of its columns (the Booleans) while it is typed;
    // the key is left to the insert, so that an abandoned entry takes no number.
    PgQuery defaults(PgConnection);
    // Stored generated columns also have an entry in pg_attrdef, but their expression depends on
    // other columns and cannot be evaluated alone, so they are left out. to_regclass gives null
    // for a table it cannot find, so the query then returns no rows instead of failing.
    defaults.setSql(QStringLiteral(
        "SELECT a.attname, pg_get_expr(d.adbin, d.adrelid) AS expr FROM pg_attrdef d "
        "JOIN pg_attribute a ON a.attrelid=d.adrelid AND a.attnum=d.adnum "
        "WHERE d.adrelid=to_regclass('annuaire') AND NOT a.attisdropped AND a.attgenerated<>'s' "
        "AND pg_get_expr(d.adbin, d.adrelid) NOT ILIKE '%nextval(%' ORDER BY a.attnum"));
    defaults.open();
    QStringList exprs;
    QStringList names;
    for (defaults.first(); !defaults.eof(); defaults.next()) {
        const QString name = defaults.field(0).asString();
        // A column that the entry's query does not return has no place to receive its default.
        if (qAnnuaire->fieldIndex(name) < 0)
            continue;
        // The name is kept to find the value in the second result. Below, the two-argument arg()
        // replaces both marks in one pass, so a "%2" inside an expression is left alone.
        names << name;
        // The expressions come from the server's catalogue, not from a user.
        exprs << QStringLiteral("(%1) AS %2").arg(defaults.field(1).asString(), PgConnection->quoteIdentifier(name));
    }
    // Without a default to evaluate, the second query has no purpose.
    if (exprs.isEmpty())
        return;
    PgQuery values(PgConnection);
    values.setSql(QStringLiteral("SELECT ") + exprs.join(QStringLiteral(", ")));
    values.open();
    for (const QString &name : std::as_const(names))
        qAnnuaire->setValue(name, values.field(name).value());
}

// Throwing OperationAborted is how this hook stops the post. The name is checked before the IBAN,
// so the user sees one message at a time.
void TFFicheAnnuaire::beforePost()
{
    // The name is required: the entry stays in editing with its other values.
    const QVariant name = qAnnuaire->field(QStringLiteral("fullname")).value();
    // A name made of blanks counts as missing, like a null one.
    if (kest::ui::isNull(name) || name.toString().trimmed().isEmpty()) {
        Dialogs::error(faText("Err_FullnameRequired", "Le champ « Nom complet » doit être renseigné."), this);
        throw kest::db::OperationAborted();
    }
    // A wrong IBAN would send a payment nowhere: it is refused, the entry stays in editing.
    const QString iban = qAnnuaire->field(QStringLiteral("iban")).asString();
    // The IBAN is optional: a blank one passes, and anything else must satisfy IbanIsValid.
    if (!iban.trimmed().isEmpty() && !IbanIsValid(iban)) {
        Dialogs::error(kest::l10n::Fmt(faText("Err_InvalidIban", "L'IBAN %s n'est pas valide (longueur ou clé de contrôle) : "
                                                     "corrigez-le ou videz-le."),
                           iban),
                       this);
        throw kest::db::OperationAborted();
    }
    // Noted here for afterPost, which has to tell a new entry from a changed one once the row is
    // saved. It comes after the checks, so a refused entry does not reach it.
    m_postingInsert = qAnnuaire->state() == DatasetState::Insert;
}

void TFFicheAnnuaire::afterPost()
{
    // A new entry has its id now: its links are read for it.
    if (m_postingInsert)
        openLinks();
    // Reset so that the next save of the same entry, now an update, does not read the links again.
    m_postingInsert = false;
}

// ---------------------------------------------------------------- buttons and closing

void TFFicheAnnuaire::BSaveClick()
{
    // If the post throws, close() is not reached and the window stays open with the typed values.
    // After a successful post nothing is pending when the window closes.
    if (HasPendingEdits())
        qAnnuaire->post();
    close();
}

void TFFicheAnnuaire::BCancelClick()
{
    // The edits are dropped before closing; otherwise the close query would find them pending and
    // ask whether to save them.
    if (HasPendingEdits())
        qAnnuaire->cancel();
    close();
}

// askPendingEdits receives canClose and may change it; the initial true lets the window close if
// it leaves the value alone.
bool TFFicheAnnuaire::FormCloseQuery()
{
    bool canClose = true;
    detail::askPendingEdits(qAnnuaire, faText("Ask_SaveAnnuaire", "Voulez-vous enregistrer cette fiche annuaire ?"), canClose, this);
    return canClose;
}

void TFFicheAnnuaire::closeEvent(QCloseEvent *event)
{
    // Once a close has been accepted, a further close event passes without asking the question
    // again.
    if (m_closed) {
        event->accept();
        return;
    }
    if (!detail::closeQueryAllows([this] { return FormCloseQuery(); })) {
        event->ignore();
        return;
    }
    m_closed = true;
    event->accept();
}

// ---------------------------------------------------------------- linked rights holders

bool TFFicheAnnuaire::DetachSelectedActor()
{
    // The query stays inactive when the window was opened without IsDidedi, so this also covers
    // the case where no links were read.
    if (!qLiensActeursAnnuaire->isActive() || qLiensActeursAnnuaire->recordCount() == 0)
        return false;
    // A negative row means that no line has the focus, so there is nothing to detach.
    const int row = gActeursLies->focusedSourceRow();
    if (row < 0)
        return false;
    if (Dialogs::confirm(faText("Ask_DetachActor", "Détacher l'acteur sélectionné de cette fiche annuaire ?"),
                         Dialogs::Buttons::YesCancel, QStringLiteral(" "), Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return false;
    // Grid rows count from 0 and record numbers from 1: the first line, row 0, is record 1. The
    // query must stand on that record before remove(), which acts on the current one.
    qLiensActeursAnnuaire->setRecNo(row + 1);
    qLiensActeursAnnuaire->remove();
    return true;
}

void TFFicheAnnuaire::RefreshActeursLies()
{
    // Refreshes links that openLinks has opened; it does not open the query itself, so without
    // IsDidedi nothing happens.
    if (qLiensActeursAnnuaire->isActive())
        qLiensActeursAnnuaire->refresh();
}

} // namespace kest::records
