#pragma once

// The personal preferences page of the configuration window: what the period
// selectors show and the user's issue-tracker token, kept as per-user registry
// values. They are read each time the page is opened and written when the
// window closes, but only once the page has been opened.

#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;

namespace kest::ui {
class MaskedLineEdit;
}

namespace kest::configuration {

class TfrmConfigPersonalPreferences : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmConfigPersonalPreferences(QWidget *parent = nullptr);

    QGroupBox *vgPersonalPrefs = nullptr; ///< the category "Period selectors"
    QCheckBox *EPeriodViewPeriods = nullptr;
    QCheckBox *EPeriodViewDates = nullptr;
    QCheckBox *EPeriodViewSACEMDistNumber = nullptr;
    kest::ui::MaskedLineEdit *EMantisToken = nullptr;

    /// Marks the values as not loaded: Post writes nothing until OpenFrame.
    void Instantiate();
    /// Reads the four values from the registry.
    void OpenFrame();
    /// Writes them back, once they have been loaded.
    void Post();
    void Cancel() {}
    /// Writes the values; never refuses.
    void OnCloseQuery(bool &CanClose);

    bool isLoaded() const { return PersonalPrefsLoaded; }
    void retranslate();

private:
    bool PersonalPrefsLoaded = false;
    QLabel *m_tokenLabel = nullptr;
};

} // namespace kest::configuration
