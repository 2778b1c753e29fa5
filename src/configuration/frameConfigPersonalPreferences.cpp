/*
 * Edits a handful of per-user settings: three check boxes for the period selectors and one token.
 * There is no dataset here: OpenFrame reads the values into the controls and Post writes them back
 * through the user configuration functions. The flag PersonalPrefsLoaded ties the two together, as
 * Post does nothing until OpenFrame has run.
 */
#include "configuration/frameConfigPersonalPreferences.h"

#include "core/Utils_Registry.h"
#include "l10n/LanguageManager.h"
#include "platform/ui/MaskedLineEdit.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace kest::configuration {

namespace {
const QString kFrame = QStringLiteral("frmConfigPersonalPreferences");
// These names identify the stored settings and are used for both reading and writing. Renaming one
// would leave the users' saved value behind under the old name.
const QString kViewPeriods = QStringLiteral("Period_ViewPeriods");
const QString kViewDates = QStringLiteral("Period_ViewDates");
const QString kViewDistNumber = QStringLiteral("Period_ViewSACEMDistNumber");
const QString kMantisToken = QStringLiteral("MantisToken");

QString ptext(const char *component, const char *property, const char *french)
{
    return FormText(kFrame, QLatin1String(component), QLatin1String(property), QString::fromUtf8(french));
}
} // namespace

TfrmConfigPersonalPreferences::TfrmConfigPersonalPreferences(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kFrame);
    vgPersonalPrefs = new QGroupBox(this);
    vgPersonalPrefs->setObjectName(QStringLiteral("vgPersonalPrefs"));
    // Creates a check box inside the group, named after the member that will hold it; that name is
    // also its translation key.
    auto box = [this](const char *name) {
        auto *b = new QCheckBox(vgPersonalPrefs);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    EPeriodViewPeriods = box("EPeriodViewPeriods");
    EPeriodViewDates = box("EPeriodViewDates");
    EPeriodViewSACEMDistNumber = box("EPeriodViewSACEMDistNumber");
    auto *periods = new QVBoxLayout(vgPersonalPrefs);
    periods->addWidget(EPeriodViewPeriods);
    periods->addWidget(EPeriodViewDates);
    periods->addWidget(EPeriodViewSACEMDistNumber);
    EMantisToken = new kest::ui::MaskedLineEdit(this);
    EMantisToken->setObjectName(QStringLiteral("EMantisToken"));
    m_tokenLabel = new QLabel(this);
    m_tokenLabel->setMinimumWidth(197);
    auto *form = new QFormLayout;
    form->addRow(m_tokenLabel, EMantisToken);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(vgPersonalPrefs);
    layout->addLayout(form);
    layout->addStretch(1);
    retranslate();
}

void TfrmConfigPersonalPreferences::retranslate()
{
    // The title's key is catPeriodSelectors, not the object name of the group box, so it has to be
    // looked up under that name.
    vgPersonalPrefs->setTitle(ptext("catPeriodSelectors", "Caption", "Period selectors"));
    EPeriodViewPeriods->setText(ptext("EPeriodViewPeriods", "Caption", "View periods"));
    EPeriodViewDates->setText(ptext("EPeriodViewDates", "Caption", "View dates"));
    EPeriodViewSACEMDistNumber->setText(
        ptext("EPeriodViewSACEMDistNumber", "Caption", "View SACEM distribution number"));
    m_tokenLabel->setText(ptext("EMantisToken", "Caption", "Jeton d'API Mantis"));
}

// Marks the controls as not filled yet, which keeps Post from writing until OpenFrame is called.
void TfrmConfigPersonalPreferences::Instantiate()
{
    PersonalPrefsLoaded = false;
}

// Reads the settings again at each call, so changes in the controls that were not posted are
// replaced by the stored values.
void TfrmConfigPersonalPreferences::OpenFrame()
{
    PersonalPrefsLoaded = true;
    EPeriodViewPeriods->setChecked(kest::core::ReadUserConfigBool(kViewPeriods));
    EPeriodViewDates->setChecked(kest::core::ReadUserConfigBool(kViewDates));
    EPeriodViewSACEMDistNumber->setChecked(kest::core::ReadUserConfigBool(kViewDistNumber));
    EMantisToken->setText(kest::core::ReadUserConfigString(kMantisToken));
}

void TfrmConfigPersonalPreferences::Post()
{
    // Before OpenFrame the boxes are unticked and the token is empty. Writing them would wipe the
    // user's saved settings when a page that was never opened is posted or closed.
    if (!PersonalPrefsLoaded)
        return;
    // All four values are written, changed or not; no comparison is made with what was read.
    kest::core::WriteUserConfigBool(kViewPeriods, EPeriodViewPeriods->isChecked());
    kest::core::WriteUserConfigBool(kViewDates, EPeriodViewDates->isChecked());
    kest::core::WriteUserConfigBool(kViewDistNumber, EPeriodViewSACEMDistNumber->isChecked());
    kest::core::WriteUserConfigString(kMantisToken, EMantisToken->text());
}

// Closing stores the settings without a question. The parameter has no name because it is not
// used: this page does not hold up the closing.
void TfrmConfigPersonalPreferences::OnCloseQuery(bool &)
{
    Post();
}

} // namespace kest::configuration
