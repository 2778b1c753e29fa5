#pragma once

// The works tile of the group window: the works of the group in the list frame under
// a chosen template, with a secondary list under them (copyright lines, royalty rates
// or registration acknowledgements), the rights tree of the focused work and the
// group's checks before an export. Special filters narrow the list; works are added
// by drag and drop, detached, marked with a registration milestone, or copied or
// moved into a new group.

#include "groups/Atelier2.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <optional>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;
class QTimer;

namespace kest::core {
class TfrmQueryBot;
}
namespace kest::db {
class PgQuery;
}
namespace kest::listviews {
class TfrmSmartList;
}
namespace kest::records {
class TfrmArboOeuvre;
}
namespace kest::ui {
class LookupComboBox;
}

namespace kest::groups {

class TfrmFicheGroupeOeuvresDuGroupe : public QWidget, public IGroupWorksFrame
{
    Q_OBJECT
public:
    explicit TfrmFicheGroupeOeuvresDuGroupe(QWidget *AOwner = nullptr);
    ~TfrmFicheGroupeOeuvresDuGroupe() override;

    // ---- IGroupWorksFrame
    void FrameEnter() override;
    void RefreshList() override { aRefreshWorksListExecute(); }
    void FocusWorksGrid() override;
    QString TemplateOeu() const override { return m_templateOeu; }
    QString TemplateAct() const override { return m_templateAct; }
    std::optional<int> TreeThirdParty() const override;
    void CloseSecondaryList() override;
    void LanguageChanged() override { plsController1LanguageChanged(); }

    // ---- components
    QLabel *lSpecialFilter = nullptr;
    QPushButton *BClearSpecialFilterOnWorks = nullptr;
    QWidget *lgSpecialFilter = nullptr; ///< the warning row
    QLabel *lChooseWorkListTemplate = nullptr;
    QLabel *lChooseSecondaryListTemplate = nullptr;
    kest::ui::LookupComboBox *cbChooseWorkListTemplate = nullptr;
    kest::ui::LookupComboBox *cbChooseSecondaryListTemplate = nullptr;
    kest::listviews::TfrmSmartList *frmSmartList1 = nullptr;
    QTabWidget *tabsRight = nullptr;
    kest::records::TfrmArboOeuvre *frmArboOeuvre1 = nullptr;
    kest::core::TfrmQueryBot *frmQueryBot1 = nullptr;
    QTimer *Timer1 = nullptr;
    kest::db::PgQuery *qAck = nullptr;
    QMenu *pmWorks = nullptr;
    QAction *aInsertRegistrationMilestone = nullptr;
    QAction *aWorksCreateTempGroup = nullptr;
    QAction *aWorkExtractWorksToAnotherGroup = nullptr;
    QMenu *pmFilterWorksList = nullptr;
    QMenu *bsiCoeds = nullptr;
    QMenu *bsiIPI = nullptr;
    QMenu *bsiAck = nullptr;
    QMenu *bsiAckStatus = nullptr;
    QMenu *bsiAckMessage = nullptr;

    int NavBtn_ExpandAll = -1;
    int NavBtn_CollapseAll = -1;
    int NavBtn_FilterWorksList = -1;
    int NavBtn_CreateContractFromWork = -1;

    /// One entry of the secondary template combo ("---" has the tag -1).
    struct SecondaryTemplate {
        int idlisttemplate = -1;
        QString maintable;
        QString name;
    };
    const QList<SecondaryTemplate> &SecondaryTemplates() const { return m_secondary; }
    /// The entry chosen in the secondary combo; nothing when none is chosen.
    std::optional<SecondaryTemplate> ChosenSecondaryTemplate() const;

    // ---- behaviour
    void aRefreshWorksListExecute();
    void SetupSecondaryList();
    /// The list frame's filter callback: the group restriction and the special filter.
    void BuildWorksSpecialFilter(kest::listviews::TfrmSmartList *Sender);
    void SecondaryGroupFilter(kest::listviews::TfrmSmartList *Sender);
    /// Turns the secondary field "actorname" of the royalty rates into the holder's name.
    static void SecondaryActorNameField(kest::listviews::TfrmSmartList *Sender, QString &fieldname);
    void Timer1Timer();
    /// Adds the works of these keys to the group (templates and works already there
    /// left out); keys that are no integers are ignored. Returns the rows added.
    int AddWorksToGroup(const QVariantList &keys);
    void WorksNavButtonsCallback(kest::listviews::TfrmSmartList *Sender, int AButtonIndex, bool &ADone);
    void WorksQueryBotCallback(kest::core::TfrmQueryBot *Sender, const QString &param, const QString &sql);
    /// Refills the two acknowledgement submenus.
    void pmFilterWorksListPopup();
    /// A filter item of the menu: sets the filter key and reads the list again.
    void SetSpecialFilter(const QString &key);
    /// An item of the acknowledgement submenus (status when byStatus, else message).
    void FilterByAckClick(QAction *item, bool byStatus);
    void BClearSpecialFilterOnWorksClick();
    /// Returns the number of milestones written.
    int aInsertRegistrationMilestoneExecute();
    /// Returns the new group's id (0 when nothing was made).
    int aWorksCreateTempGroupExecute();
    int aWorkExtractWorksToAnotherGroupExecute();
    void aManualExpandAllExecute();
    void aManualCollapseAllExecute();
    /// The combos' choices, by the entry's position.
    void cbChooseWorkListTemplatePropertiesCloseUp();
    void cbChooseSecondaryListTemplatePropertiesCloseUp();
    /// Both return the editor opened (nullptr when none).
    QWidget *EditWorksListTemplateClick();
    QWidget *EditSecondaryListTemplateClick();
    void plsController1LanguageChanged();
    void retranslate();

    TFAtelierCatalogue *FicheGroupe = nullptr;

private:
    /// Makes a group of the selected works (ids as an array literal), opens it and
    /// returns its id; with moveOut the works leave this group. 0 when it failed.
    int groupFromSelection(const QString &name, bool temporary, const QString &ids, bool moveOut);
    void fillWorksTemplates();
    void fillSecondaryTemplates();
    void FillAckSubmenu(QMenu *menu, const QString &fieldname, const QString &firstCaption, bool byStatus);
    void addFilterItem(QMenu *menu, const char *name, const char *key);
    void buildFilterMenu();
    int worksTemplateId();
    /// The ids of the selected works as "{1,2}" (empty when none is selected).
    QString selectedWorksArray() const;
    bool hasWorkColumn() const;
    void updateWarningRow();

    QString m_templateOeu = QStringLiteral("default");
    QString m_templateAct = QStringLiteral("copyright");
    QList<SecondaryTemplate> m_secondary;
    QList<QPair<int, QString>> m_works; ///< (idlisttemplate, name) of the works combo
    QList<QAction *> m_filterItems;
};

/// Installs the frame's maker in the group window.
void InitFicheGroupeOeuvresDuGroupeUnit();

} // namespace kest::groups
