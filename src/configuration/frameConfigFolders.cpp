/*
 * Builds five folder boxes with browse buttons and moves their text along two different paths.
 * Three boxes hold plain text, filled from the per-user settings by Loaded at the end of the
 * constructor and written back by Post, which OnCloseQuery also calls. The other two are bound to
 * fields of DM->fCfg through FieldLink, so Loaded and Post leave them alone.
 */
#include "configuration/frameConfigFolders.h"

#include "configuration/ConfigBindings.h"
#include "core/DataModule.h"
#include "core/Utils.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"

#include <QAction>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

namespace kest::configuration {

using kest::core::UserSettingsPrefix;

namespace {
const QString kFrame = QStringLiteral("frmConfigFolders");

QString ftext(const char *component, const char *property, const char *french)
{
    return FormText(kFrame, QLatin1String(component), QLatin1String(property), QString::fromUtf8(french));
}

QLabel *separator(QWidget *parent)
{
    auto *l = new QLabel(parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}
} // namespace

TfrmConfigFolders::TfrmConfigFolders(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kFrame);
    auto make = [this](const char *name) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        QAction *browse = e->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
        browse->setObjectName(QLatin1String(name) + QStringLiteral("Browse"));
        // The lambda keeps its own copy of the pointer e, so one shared handler knows which box
        // the clicked icon belongs to.
        connect(browse, &QAction::triggered, this, [this, e] {
            Guarded([&] { EFolderCatalogExportsPropertiesButtonClick(e); });
        });
        return e;
    };
    EFolderCatalogExports = make("EFolderCatalogExports");
    cxDBButtonEdit2 = make("cxDBButtonEdit2");
    cxDBButtonEdit1 = make("cxDBButtonEdit1");
    EBackupDir = make("EBackupDir");
    EUserDir = make("EUserDir");
    for (QLineEdit *e : {cxDBButtonEdit1, cxDBButtonEdit2})
        e->setMaxLength(300);
    // Without a data module there is no row to bind to: the two boxes are still created, but stay
    // unlinked.
    if (kest::core::DM) {
        FieldLink::text(cxDBButtonEdit2, kest::core::DM->fCfg, QStringLiteral("path_documenttemplates"));
        FieldLink::text(cxDBButtonEdit1, kest::core::DM->fCfg, QStringLiteral("path_documents"));
    }

    auto *form = new QFormLayout;
    // The loop variable is a reference to the pointer, so the new label is stored in m_labels and
    // not in a local copy.
    for (QLabel *&l : m_labels)
        l = new QLabel(this);
    m_sepGenDocs = separator(this);
    m_sepUser = separator(this);
    form->addRow(m_labels[0], EFolderCatalogExports);
    form->addRow(m_sepGenDocs);
    form->addRow(m_labels[1], cxDBButtonEdit2);
    form->addRow(m_labels[2], cxDBButtonEdit1);
    form->addRow(m_sepUser);
    form->addRow(m_labels[3], EBackupDir);
    form->addRow(m_labels[4], EUserDir);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addStretch(1);
    // Needs the five labels and both separators, which are created without text above.
    retranslate();
    Loaded();
}

void TfrmConfigFolders::retranslate()
{
    m_labels[0]->setText(ftext("liEFolderCatalogExports", "Caption", "Exports de catalogue"));
    m_labels[1]->setText(ftext("licxDBButtonEdit2", "Caption", "Modèles de documents"));
    m_labels[2]->setText(ftext("licxDBButtonEdit1", "Caption", "Documents générés"));
    m_labels[3]->setText(ftext("liEBackupDir", "Caption", "Backup directory"));
    m_labels[4]->setText(ftext("liEUserDir", "Caption", "User directory"));
    m_sepGenDocs->setText(ftext("sepGenDocs", "Caption", "GenDocs"));
    m_sepUser->setText(ftext("sepUser", "Caption", "Spécifiques de l'utilisateur"));
}

void TfrmConfigFolders::Loaded()
{
    const QString exports = UserSettingsPrefix + QStringLiteral(".folder_catalogexports");
    // A missing setting leaves the box untouched, while the two boxes below take whatever
    // GetSetting returns.
    if (kest::core::SettingExists(exports))
        EFolderCatalogExports->setText(kest::core::GetSetting(exports));
    EBackupDir->setText(kest::core::GetSetting(UserSettingsPrefix + QStringLiteral(".BackupFolder")));
    EUserDir->setText(kest::core::GetSetting(UserSettingsPrefix + QStringLiteral(".userdir")));
}

void TfrmConfigFolders::Post()
{
    // Clearing this box does not clear the setting: the folder stored earlier stays and is shown
    // again when the page is next created. The two settings below are written even when their
    // boxes are empty.
    if (!EFolderCatalogExports->text().isEmpty())
        kest::core::SetSetting(UserSettingsPrefix + QStringLiteral(".folder_catalogexports"),
                               EFolderCatalogExports->text());
    kest::core::SetSetting(UserSettingsPrefix + QStringLiteral(".userdir"), EUserDir->text());
    kest::core::SetSetting(UserSettingsPrefix + QStringLiteral(".BackupFolder"), EBackupDir->text());
}

void TfrmConfigFolders::OnCloseQuery(bool &)
{
    Post();
}

void TfrmConfigFolders::EFolderCatalogExportsPropertiesButtonClick(QLineEdit *Sender)
{
    if (!Sender)
        return;
    const QString folder = kest::ui::Dialogs::chooseFolder(QString(), Sender->text(), this);
    // An empty result leaves the box as it was.
    if (folder.isEmpty())
        return;
    Sender->setText(folder);
    // In Qt, setText emits textChanged but not textEdited, so the signal is sent by hand for
    // listeners that react to typing only.
    Q_EMIT Sender->textEdited(folder);
}

} // namespace kest::configuration
