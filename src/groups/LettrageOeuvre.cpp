#include "groups/LettrageOeuvre.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <functional>

namespace kest::groups {

using kest::db::PgQuery;

namespace {

// The key is the name behind a fixed prefix: "Hint_Clear" becomes "@LettrageOeuvre.Hint_Clear".
// The French text is decoded as UTF-8 to keep its accents.
QString loText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@LettrageOeuvre.") + QLatin1String(name), QString::fromUtf8(french));
}

const QString kFormName = QStringLiteral("FLettrageOeuvre");
// Registry subkey of the window's position; the constructor and done() must use the same one.
const QString kPlaceKey = QStringLiteral("LettrageOeuvre");

// A click's database error is shown; the dialog stays as it was.
void guarded(const std::function<void()> &handler)
{
    // Qt does not support exceptions leaving a slot, so they have to end here.
    try {
        handler();
    } catch (const std::exception &e) {
        kest::ui::Dialogs::error(kest::core::ErrorText(e));
    }
}

// Unlettered: a letter missing or blank once trimmed.
const char *const kUnlettered = "COALESCE(TRIM(lettrage),'')=''";

// Binds idoeu and each name and letter pair, then runs the statement. Letters are bound as text in
// the digit style too. Errors are not caught, so they leave through LettrageSemiAutoOeuvre.
void runUpdate(const QString &sql, int idoeu, const QList<QPair<QString, QString>> &letters)
{
    PgQuery q(kest::core::DM->PgConnection1);
    q.setSql(sql);
    q.bind(QStringLiteral("idoeu"), idoeu);
    for (const auto &l : letters)
        q.bind(l.first, l.second, kest::db::pgtype::Text);
    q.execSql();
}

} // namespace

// Opens the configuration query if needed and leaves it open. Without a data module, a
// configuration query or the field, the style falls back to digits.
QStringList LettrageLetters()
{
    bool alpha = false;
    if (kest::core::DM && kest::core::DM->fCfg) {
        PgQuery *cfg = kest::core::DM->fCfg;
        if (!cfg->isActive())
            cfg->open();
        alpha = cfg->fieldIndex(QStringLiteral("lettragealpha")) >= 0
                && cfg->field(QStringLiteral("lettragealpha")).asBool();
    }
    return alpha ? QStringList{QStringLiteral("A"), QStringLiteral("B")}
                 : QStringList{QStringLiteral("1"), QStringLiteral("2")};
}

int LettrageSemiAutoOeuvre(int idoeu)
{
    PgQuery lines(kest::core::DM->PgConnection1);
    // NULL and blank letters both come back as an empty string, which matches the test in
    // kUnlettered, so the counts and the updates agree on which lines are unlettered.
    lines.setSql(QStringLiteral("SELECT idad, role, COALESCE(iscontrolled,FALSE) AS iscontrolled, "
                                "TRIM(COALESCE(lettrage,'')) AS lettrage FROM copyrightad WHERE idoeu=:idoeu"));
    lines.bind(QStringLiteral("idoeu"), idoeu);
    lines.open();

    const int n = lines.recordCount();
    if (n == 0)
        return LettrageDone;
    // c counts controlled lines, l lettered ones, p publishers (role E or CE) and pc controlled
    // publishers. For a controlled E lettered "A", a controlled line of another role and an
    // uncontrolled E, both without a letter: n=3, c=2, l=1, p=2, pc=1.
    int c = 0, l = 0, p = 0, pc = 0;
    QSet<QString> letters;
    for (lines.first(); !lines.eof(); lines.next()) {
        const bool controlled = lines.field(QStringLiteral("iscontrolled")).asBool();
        const QString letter = lines.field(QStringLiteral("lettrage")).asString();
        const QString role = lines.field(QStringLiteral("role")).asString();
        const bool publisher = role == u"E" || role == u"CE";
        c += controlled ? 1 : 0;
        if (!letter.isEmpty()) {
            ++l;
            letters.insert(letter);
        }
        p += publisher ? 1 : 0;
        pc += publisher && controlled ? 1 : 0;
    }
    lines.close();

    // With a letter on each line there is nothing to fill, whatever the letters are.
    if (l == n)
        return LettrageDone;

    const QStringList style = LettrageLetters();
    const QString first = style.at(0);
    const QString second = style.at(1);
    bool dialog = false;
    // All lines are on the same side, so one chain is enough. Several publishers can stop this
    // only when all lines are controlled, since pc is 0 when none is. Otherwise blank lines take
    // the single letter already used, or the first of the style: with three lines of which one has
    // "B", the other two get "B". Two different letters leave the choice to the user.
    if (c == n || c == 0) {
        if (pc > 1) {
            dialog = true;
        } else if (l == 0 || letters.size() == 1) {
            const QString letter = l == 0 ? first : *letters.cbegin();
            runUpdate(QStringLiteral("UPDATE copyrightad SET lettrage=:l WHERE idoeu=:idoeu AND ")
                          + QLatin1String(kUnlettered),
                      idoeu, {{QStringLiteral("l"), letter}});
        } else {
            dialog = true;
        }
    } else if (p == 1 || pc == 1) {
        // Both sides are present and one publisher, or one controlled publisher, makes the split
        // clear. There is no unlettered condition here, so existing letters are replaced: an
        // uncontrolled line holding "A" becomes "B" in the letter style.
        runUpdate(QStringLiteral("UPDATE copyrightad SET lettrage=CASE WHEN COALESCE(iscontrolled,FALSE) "
                                 "THEN :a ELSE :b END WHERE idoeu=:idoeu"),
                  idoeu, {{QStringLiteral("a"), first}, {QStringLiteral("b"), second}});
    } else if (l == 0) {
        // Reached when neither p nor pc is 1 and no line has a letter. The two updates cover
        // separate halves, controlled lines then the others, so the second does not touch what the
        // first wrote.
        runUpdate(QStringLiteral("UPDATE copyrightad SET lettrage=:l WHERE idoeu=:idoeu "
                                 "AND COALESCE(iscontrolled,FALSE) AND ")
                      + QLatin1String(kUnlettered),
                  idoeu, {{QStringLiteral("l"), first}});
        runUpdate(QStringLiteral("UPDATE copyrightad SET lettrage=:l WHERE idoeu=:idoeu "
                                 "AND NOT COALESCE(iscontrolled,FALSE) AND ")
                      + QLatin1String(kUnlettered),
                  idoeu, {{QStringLiteral("l"), second}});
    } else {
        // Both sides are present, some letters exist already and no single publisher settles the
        // split.
        dialog = true;
    }
    if (!dialog)
        return LettrageDone;

    // The filter is built from an int, so it holds nothing but a number after the equals sign.
    // exec() returns what done() passed on: 1, 2 or 3.
    TFLettrageOeuvre dlg(QApplication::activeWindow(), QStringLiteral("idoeu=") + QString::number(idoeu));
    return dlg.exec();
}

// ---------------------------------------------------------------- the dialog

QStringList TFLettrageOeuvre::LettersFor(const QStringList &usedLetters)
{
    // Example: "B ", "A1" and "B" give B and A, then C, D, E from the capitals and 1, 2, 3 from
    // the digits, eight letters in all. The comparison is case-sensitive, so a used "a" does not
    // exclude "A".
    QStringList out;
    for (const QString &used : usedLetters) {
        const QString letter = used.trimmed().left(1);
        if (!letter.isEmpty() && !out.contains(letter))
            out.append(letter);
    }
    const QStringList usedSet = out;
    for (const QString &pool : {QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), QStringLiteral("1234567890")}) {
        int added = 0;
        for (const QChar ch : pool) {
            if (added == 3)
                break;
            if (!usedSet.contains(QString(ch))) {
                out.append(QString(ch));
                ++added;
            }
        }
    }
    return out;
}

// The order matters: the work must be open before its letters are read, the letters before the
// button column is made, and the columns must exist before retranslate() names them.
TFLettrageOeuvre::TFLettrageOeuvre(QWidget *AOwner, const QString &AFilterSQL) : QDialog(AOwner)
{
    setObjectName(kFormName);
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;
    qOeuvre = new PgQuery(cnx);
    qOeuvre->setSql(QStringLiteral("SELECT idoeu, titrelong, cocv FROM oeu WHERE &filter"));
    // A macro is replaced in the statement's text, since a whole condition cannot be a bound
    // value.
    qOeuvre->setMacro(QStringLiteral("filter"), AFilterSQL);
    qCopyrightAD = new PgQuery(cnx);
    // The left join keeps lines whose idad has no match in ad; they appear without a name. Sorting
    // by idcopyright keeps the order independent of the letters being changed.
    qCopyrightAD->setSql(QStringLiteral(
        "SELECT c.idcopyright, c.idad, a.nom, c.role, c.iscontrolled, c.lettrage "
        "FROM copyrightad c LEFT JOIN ad a ON a.idad=c.idad WHERE c.idoeu=:idoeu ORDER BY c.idcopyright"));
    qCopyrightAD->setUpdatingTable(QStringLiteral("copyrightad"));
    qCopyrightAD->setKeyFields({QStringLiteral("idcopyright")});
    qCopyrightAD->setMaster(qOeuvre);
    dsCopyrightAD = new kest::db::DatasetModel(qCopyrightAD, this);
    connect(dsCopyrightAD, &kest::db::DatasetModel::postFailed, this,
            [](const QString &m) { kest::ui::Dialogs::error(m); });

    ETitre = new QLineEdit;
    ETitre->setObjectName(QStringLiteral("ETitre"));
    ETitre->setReadOnly(true);
    ECode = new QLineEdit;
    ECode->setObjectName(QStringLiteral("ECode"));
    ECode->setReadOnly(true);
    gCopyright = new kest::ui::DataGrid;
    gCopyright->setObjectName(QStringLiteral("gCopyright"));
    gCopyright->setModel(dsCopyrightAD);
    gCopyright->setKeyField(QStringLiteral("idcopyright"));
    bClearChain = new QPushButton;
    bClearChain->setObjectName(QStringLiteral("bClearChain"));
    bStop = new QPushButton;
    bStop->setObjectName(QStringLiteral("bStop"));
    bFinish = new QPushButton;
    bFinish->setObjectName(QStringLiteral("bFinish"));
    bFinish->setDefault(true);

    auto *form = new QFormLayout;
    // Named labels, captioned by the language handler.
    auto row = [form](const char *name, QWidget *field) {
        auto *label = new QLabel;
        label->setObjectName(QLatin1String(name));
        form->addRow(label, field);
    };
    row("lTitre", ETitre);
    row("lCode", ECode);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(bClearChain);
    buttons->addStretch(1);
    buttons->addWidget(bStop);
    buttons->addWidget(bFinish);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(gCopyright, 1);
    layout->addLayout(buttons);

    // Clearing writes to the database, hence guarded(); the other two buttons only close the
    // dialog.
    connect(bClearChain, &QPushButton::clicked, this, [this] { guarded([this] { bClearChainClick(); }); });
    connect(bStop, &QPushButton::clicked, this, [this] { bStopClick(); });
    connect(bFinish, &QPushButton::clicked, this, [this] { bFinishClick(); });

    qOeuvre->open();
    ETitre->setText(qOeuvre->field(QStringLiteral("titrelong")).asString());
    ECode->setText(qOeuvre->field(QStringLiteral("cocv")).asString());

    // The letter buttons are made once, from the letters the work uses now.
    PgQuery used(cnx);
    // Only the first character is taken because a button carries a single letter. The sort decides
    // the order of the used letters among the buttons.
    used.setSql(QStringLiteral("SELECT DISTINCT LEFT(TRIM(lettrage),1) AS l FROM copyrightad "
                               "WHERE idoeu=:idoeu AND COALESCE(TRIM(lettrage),'')<>'' ORDER BY 1"));
    used.bind(QStringLiteral("idoeu"), qOeuvre->field(QStringLiteral("idoeu")).value());
    used.open();
    QStringList usedLetters;
    for (used.first(); !used.eof(); used.next())
        usedLetters.append(used.field(0).asString());
    m_letters = LettersFor(usedLetters);

    kest::ui::ColumnDef actions;
    actions.field = QStringLiteral("Actions");
    actions.edit.kind = kest::ui::EditorKind::Button;
    // The clearing button must stay at index 0: ActionButtonClick() maps index 1 and up to
    // m_letters.
    kest::ui::EditButton clear;
    clear.kind = kest::ui::EditButton::Kind::Glyph;
    clear.imageIndex = 8;
    actions.edit.buttons.append(clear);
    for (const QString &letter : m_letters) {
        kest::ui::EditButton b;
        b.kind = kest::ui::EditButton::Kind::Text;
        b.caption = letter;
        actions.edit.buttons.append(b);
    }
    // 24 pixels per button: eight letters and the clearing button give 216.
    actions.width = 24 * int(actions.edit.buttons.size());
    auto readOnly = [](const QString &field) {
        kest::ui::ColumnDef def;
        def.field = field;
        def.edit.readOnly = true;
        return def;
    };
    gCopyright->setColumns({readOnly(QStringLiteral("idad")), readOnly(QStringLiteral("nom")),
                            readOnly(QStringLiteral("role")), readOnly(QStringLiteral("iscontrolled")),
                            readOnly(QStringLiteral("lettrage")), actions},
                           true);
    // Only the button index is passed on; the line is taken from the grid's focus.
    connect(gCopyright, &kest::ui::DataGrid::rowButtonClicked, this,
            [this](int, const QString &, int index) { guarded([this, index] { ActionButtonClick(index); }); });

    auto *nav = gCopyright->navigator();
    // Hides the standard buttons first, then shows the five wanted ones.
    for (int b = 0; b < kest::ui::GridNavigator::FirstCustom; ++b)
        nav->setButtonVisible(b, false);
    for (int b : {int(kest::ui::GridNavigator::Insert), int(kest::ui::GridNavigator::Delete),
                  int(kest::ui::GridNavigator::Post), int(kest::ui::GridNavigator::Cancel),
                  int(kest::ui::GridNavigator::Refresh)})
        nav->setButtonVisible(b, true);
    // The open cell is committed first, so that its value is in the row when the row is submitted.
    nav->setStandardAction(kest::ui::GridNavigator::Post, [this] {
        gCopyright->commitEdit();
        dsCopyrightAD->submitRow();
    });
    nav->setStandardAction(kest::ui::GridNavigator::Cancel, [this] {
        gCopyright->cancelEdit();
        dsCopyrightAD->cancelRow();
    });
    nav->setStandardAction(kest::ui::GridNavigator::Refresh, [this] { qCopyrightAD->refresh(); });
    nav->show();

    // Width stands for all four values, because done() writes them together.
    const kest::registry::RegistryKey place(kest::core::RegistryPrefix + QLatin1Char('\\') + kPlaceKey, false);
    if (place.isOpen() && place.valueExists(QStringLiteral("Width")))
        setGeometry(place.readInteger(QStringLiteral("Left")), place.readInteger(QStringLiteral("Top")),
                    place.readInteger(QStringLiteral("Width")), place.readInteger(QStringLiteral("Height")));
    else
        resize(640, 360);

    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

TFLettrageOeuvre::~TFLettrageOeuvre()
{
    // Each object goes before the one it reads from: the grid, its model, the detail query, then
    // its master. The queries have no QObject parent here, so they are freed by hand.
    delete gCopyright;
    gCopyright = nullptr;
    delete dsCopyrightAD;
    delete qCopyrightAD;
    delete qOeuvre;
}

void TFLettrageOeuvre::retranslate()
{
    setWindowTitle(FormText(kFormName, kFormName, QStringLiteral("Caption"), QStringLiteral("Lettrage d'œuvre")));
    bClearChain->setText(FormText(kFormName, QStringLiteral("bClearChain"), QStringLiteral("Caption"),
                                  QStringLiteral("Effacer les lettrages")));
    bStop->setText(FormText(kFormName, QStringLiteral("bStop"), QStringLiteral("Caption"), QStringLiteral("Arrêter")));
    bFinish->setText(FormText(kFormName, QStringLiteral("bFinish"), QStringLiteral("Caption"), QStringLiteral("Terminé")));
    // The constructor keeps no pointer to the labels, so they are found by object name.
    if (auto *l = findChild<QLabel *>(QStringLiteral("lTitre")))
        l->setText(loText("Caption_Titre", "Titre"));
    if (auto *l = findChild<QLabel *>(QStringLiteral("lCode")))
        l->setText(loText("Caption_Code", "Code"));
    const struct {
        const char *field;
        const char *caption;
    } captions[] = {{"idad", "idAd"}, {"nom", "Nom"}, {"role", "Role"}, {"iscontrolled", "Ctrl ?"},
                    {"lettrage", "Lettrage"}, {"Actions", "Actions"}};
    for (const auto &c : captions)
        gCopyright->setColumnCaption(QString::fromLatin1(c.field),
                                     FormText(kFormName, QStringLiteral("gCopyright_") + QLatin1String(c.field),
                                              QStringLiteral("Caption"), QString::fromUtf8(c.caption)));
    // columnDef() gives a copy here, so the changed column has to be set again for the hint to
    // take effect.
    kest::ui::ColumnDef actions = gCopyright->columnDef(QStringLiteral("Actions"));
    if (!actions.edit.buttons.isEmpty()) {
        actions.edit.buttons[0].hint = loText("Hint_Clear", "Effacer");
        gCopyright->setColumn(actions);
    }
}

// A row outside the dataset, such as a negative one, is ignored. Rows count from 0 and records
// from 1, so row 0 is record 1. An invalid QVariant empties the letter.
void TFLettrageOeuvre::setLetter(int sourceRow, const QVariant &letter)
{
    if (sourceRow < 0 || sourceRow >= qCopyrightAD->recordCount())
        return;
    qCopyrightAD->setRecNo(sourceRow + 1);
    qCopyrightAD->edit();
    qCopyrightAD->setValue(QStringLiteral("lettrage"), letter);
    qCopyrightAD->post();
}

void TFLettrageOeuvre::ActionButtonClick(int buttonIndex)
{
    const int row = gCopyright->focusedSourceRow();
    if (buttonIndex == 0)
        setLetter(row, QVariant());
    else if (buttonIndex - 1 < m_letters.size())
        setLetter(row, m_letters.at(buttonIndex - 1));
}

void TFLettrageOeuvre::bClearChainClick()
{
    // Posts line by line; an exception ends the loop at the line that failed.
    for (int row = 0; row < qCopyrightAD->recordCount(); ++row)
        setLetter(row, QVariant());
}

void TFLettrageOeuvre::bStopClick()
{
    done(LettrageStopped);
}

void TFLettrageOeuvre::bFinishClick()
{
    done(LettrageDone);
}

// Qt ends Escape and the close box with the result 0, which becomes 2 here. The placement is
// stored before QDialog::done() hides the window.
void TFLettrageOeuvre::done(int result)
{
    // Closing the window any other way (its close box, Escape) gives 2.
    if (result != LettrageDone && result != LettrageStopped)
        result = LettrageOther;
    kest::registry::RegistryKey place(kest::core::RegistryPrefix + QLatin1Char('\\') + kPlaceKey, true);
    place.writeInteger(QStringLiteral("Left"), x());
    place.writeInteger(QStringLiteral("Top"), y());
    place.writeInteger(QStringLiteral("Width"), width());
    place.writeInteger(QStringLiteral("Height"), height());
    place.flush();
    QDialog::done(result);
}

} // namespace kest::groups
