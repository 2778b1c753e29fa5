/*
 * Builds a small modal dialog around one editable path line. The constructor creates the widgets,
 * connects them and applies the texts; the browse action copies a picked file into the line, and
 * the OK button ends the dialog as accepted. The path isn't checked on the way, so the caller
 * receives an empty or mistyped name just as it stands in the line.
 */
#include "importing/ChooseFile.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/ui/Dialogs.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace kest::importing {

namespace {

QString ft(const QString &component, const QString &property, const QString &french)
{
    return FormText(QStringLiteral("TFChooseFile"), component, property, french);
}

} // namespace

TFChooseFile::TFChooseFile(QWidget *owner)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("FChooseFile"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    EFileName = new QLineEdit(this);
    EFileName->setObjectName(QStringLiteral("EFileName"));
    Label1->setBuddy(EFileName);
    QAction *browse = EFileName->addAction(style()->standardIcon(QStyle::SP_DialogOpenButton),
                                           QLineEdit::TrailingPosition);
    browse->setObjectName(QStringLiteral("EFileNameButton"));
    connect(browse, &QAction::triggered, this, &TFChooseFile::EFileNamePropertiesButtonClick);
    BOk = new QPushButton(this);
    BOk->setObjectName(QStringLiteral("BOk"));
    // As the default button, it also answers Enter typed in the path line.
    BOk->setDefault(true);
    layout->addWidget(Label1);
    layout->addWidget(EFileName);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BOk);
    layout->addLayout(buttons);
    if (kest::core::DM)
        kest::core::DM->dxLayoutSkinLookAndFeel1.apply(this);
    connect(BOk, &QPushButton::clicked, this, &TFChooseFile::BOkClick);
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
    resize(480, 140);
}

TFChooseFile::~TFChooseFile() = default;

void TFChooseFile::retranslate()
{
    // The button caption is the one text set here: the window title and Label1 keep the caller's
    // wording when the language changes.
    BOk->setText(ft(QStringLiteral("BOk"), QStringLiteral("Caption"), QStringLiteral("Ok")));
}

void TFChooseFile::EFileNamePropertiesButtonClick()
{
    // The caller's window title also heads the file dialog; an empty result leaves the typed path
    // untouched.
    const QString chosen = kest::ui::Dialogs::openFile(windowTitle(), QString(), QString(), this);
    if (!chosen.isEmpty())
        EFileName->setText(chosen);
}

void TFChooseFile::BOkClick()
{
    accept();
}

} // namespace kest::importing
