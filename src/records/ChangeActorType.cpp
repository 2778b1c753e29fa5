/*
 * Lets the user pick one of five actor types by radio button, each with an explanation below it.
 * The type number ties everything together: it indexes kOptions and both widget arrays and is the
 * button's id in the group, so all four must keep the same order. The constructor builds the
 * widgets without text and retranslate fills them in. Closing the dialog stores nothing; the
 * choice is read through CheckedType.
 */
#include "records/ChangeActorType.h"

#include "l10n/LanguageManager.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kest::records {

namespace {

struct Option {
    const char *caption;
    const char *explanation;
};
// The position is the type number: 0 is "Normal", 3 is "Héritier". Moving an entry would put its
// caption on another type, and the loops and range tests below count on five entries.
const Option kOptions[5] = {
    {"Normal", "Cet acteur peut être utilisé dans le copyright ou les royalties."},
    {"Partage entre acteurs...",
     "Cet acteur spécial permettra de répartir les droits au prorata des acteurs contrôlés de chaque œuvre."},
    {"Regroupement d'acteurs",
     "Cet acteur pourra regrouper plusieurs acteurs, soit pour établir un décompte aggrégé, soit pour associer un "
     "contrat à plusieurs acteurs."},
    {"Héritier", "Cet acteur est l'héritier d'un autre acteur. Changer son type n'est pas recommandé (notamment "
                 "parce-que cela le priverait de sa part de droits provenant de son testataire)."},
    {"Modèle", "Inutilisé pour le moment"},
};

// The French text is decoded as UTF-8 because the captions hold accented letters.
QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("FChangeActorType"), component, property, QString::fromUtf8(french));
}

} // namespace

TFChangeActorType::TFChangeActorType(QWidget *AOwner, int ACurrentType)
    : QDialog(AOwner)
{
    setObjectName(QStringLiteral("FChangeActorType"));
    setModal(true);
    m_group = new QButtonGroup(this);
    auto *layout = new QVBoxLayout(this);
    for (int t = 0; t < 5; ++t) {
        m_options[t] = new QRadioButton;
        // The object name is also the translation key in retranslate, so renaming it detaches the
        // caption from its translation.
        m_options[t]->setObjectName(QStringLiteral("rbType%1").arg(t));
        m_explanations[t] = new QLabel;
        m_explanations[t]->setObjectName(QStringLiteral("lType%1").arg(t));
        m_explanations[t]->setWordWrap(true);
        m_explanations[t]->setIndent(20);
        // The id given here is what checkedId returns, so no mapping from button to type is
        // needed.
        m_group->addButton(m_options[t], t);
        layout->addWidget(m_options[t]);
        layout->addWidget(m_explanations[t]);
    }
    // The template type is not in use yet.
    m_options[4]->setEnabled(false);
    m_explanations[4]->setEnabled(false);
    // A current type of 4 is still shown as checked although its button is disabled, and
    // CheckedType then returns 4.
    if (ACurrentType >= 0 && ACurrentType < 5)
        m_options[ACurrentType]->setChecked(true);

    BCancel = new QPushButton;
    BCancel->setObjectName(QStringLiteral("BCancel"));
    BOk = new QPushButton;
    BOk->setObjectName(QStringLiteral("BOk"));
    BOk->setDefault(true);
    connect(BOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BCancel);
    buttons->addWidget(BOk);
    layout->addLayout(buttons);
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

int TFChangeActorType::CheckedType() const
{
    return m_group->checkedId();
}

bool TFChangeActorType::SetCheckedType(int type)
{
    // The range test must come first, as it guards the array access. Type 4 passes it but is
    // refused because its button is disabled.
    if (type < 0 || type > 4 || !m_options[type]->isEnabled())
        return false;
    m_options[type]->setChecked(true);
    return true;
}

QRadioButton *TFChangeActorType::Option(int type) const
{
    return type >= 0 && type < 5 ? m_options[type] : nullptr;
}

QLabel *TFChangeActorType::Explanation(int type) const
{
    return type >= 0 && type < 5 ? m_explanations[type] : nullptr;
}

void TFChangeActorType::retranslate()
{
    setWindowTitle(ft(QStringLiteral("FChangeActorType"), QStringLiteral("Caption"), "Changer le type d'acteur"));
    for (int t = 0; t < 5; ++t) {
        m_options[t]->setText(ft(m_options[t]->objectName(), QStringLiteral("Caption"), kOptions[t].caption));
        m_explanations[t]->setText(
            ft(m_explanations[t]->objectName(), QStringLiteral("Caption"), kOptions[t].explanation));
    }
    BCancel->setText(ft(QStringLiteral("BCancel"), QStringLiteral("Caption"), "Annuler"));
    BOk->setText(ft(QStringLiteral("BOk"), QStringLiteral("Caption"), "Ok"));
}

} // namespace kest::records
