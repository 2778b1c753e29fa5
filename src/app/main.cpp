// Program entry of Le Kest: unit start-up, then the long-lived modules in their
// order, then the message loop.
#include "exporting/model/AbstractExporter.h"
#include "app/Main.h"
#include "core/DM_QuickQueries.h"
#include "core/DataModule.h"
#include "documents/FicheBMdoc.h"
#include "groups/Atelier2.h"
#include "groups/frameFicheGroupeOeuvresDuGroupe.h"
#include "core/zelGlyphs.h"
#include "core/zelDisplayFormat.h"
#include "core/zelInfo.h"
#include "core/zelPgConnect.h"
#include "core/LangConsts.h"
#include "l10n/FileTranslationSource.h"
#include "l10n/LanguageManager.h"
#include "l10n/QtTexts.h"
#include "importengine/zelImporterScriptFunctions.h"
#include "listviews/frameSmartList.h"
#include "platform/ui/Dialogs.h"
#include "records/Agreement.h"
#include "records/FicheOeuvre.h"
#include "records/FicheAD.h"
#include "platform/ui/SkinController.h"
#include "statements/DM_Zumvelo.h"
#include "statements/Zumvelo.h"
#include "statements/Zumvelo_DiDedi.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>

#include <cstdio>

#include <exception>
#include <functional>

using namespace kest::core;

namespace {

// The start-up window as the program block shows it.
TFInfo *createStartupWindow()
{
    auto *info = new TFInfo;
    info->LCopyright->setText(QStringLiteral("Le Kest — gestion éditoriale musicale\n"
                                             "Copyright © Zel. Tous droits réservés.\n"
                                             "Ce programme est protégé par le droit d'auteur."));
    info->LProgName->hide();
    info->GBackground->setEndColor(ColorFromValue(5358074));
    info->LoadLogoResource(QStringLiteral("LOGO"));
    info->show();
    QApplication::processEvents();
    return info;
}

// An error escaping a module's creation is reported and the start goes on.
void createStep(const std::function<void()> &step)
{
    try {
        step();
    } catch (const std::exception &e) {
        kest::ui::Dialogs::error(kest::core::ErrorText(e));
    }
}

// For the start benchmark: with KEST_EXIT_AT_FIRST_PAINT set, the program writes
// "first paint" on its standard output once the main window has painted, and quits.
class FirstPaintExit : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !seen) {
            seen = true;
            // After this paint has been handled, not before.
            QTimer::singleShot(0, [] {
                std::fputs("first paint\n", stdout);
                std::fflush(stdout);
                QApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Zel"));
    QApplication::setApplicationName(QStringLiteral("DiDedi"));
    QApplication::setApplicationDisplayName(QStringLiteral("Le Kest"));

    try {
        // Unit start-up, in the order of the program's unit list.
        InitConnectionUnit();
        InitDataModuleUnit();
        // The report class that the program itself may raise during any export.
        kest::exporting::RegisterStartReportClasses();
        // The skin defaults ("WXI", "Clearness") before the first window.
        kest::ui::SkinController::instance().apply();
        // The languages come from the language files of the program folder;
        // a faulty line is shown to the user and skipped.
        auto languageFiles = std::make_shared<kest::l10n::FileTranslationSource>(ProgramFolder + QStringLiteral("lang"));
        languageFiles->setProblemReporter([](const QList<kest::l10n::LanguageFileProblem> &problems) {
            QStringList lines;
            for (const auto &p : problems)
                lines.append(p.text());
            kest::ui::Dialogs::warning(lines.join(u'\n'));
        });
        kest::l10n::LanguageManager::instance().setSource(languageFiles);
        // Qt's own texts (file dialogs, calendars) follow the language too.
        kest::l10n::FollowLanguageWithQtTexts(kest::l10n::QtTranslationsFolder());
        // The resource strings of the core units take their texts from the
        // language manager, like every other text: each one is a resource
        // string of the manager too (made at its first read, from the French
        // text), so that going back to French brings back the program's own
        // texts. The start sets the stored language code before its first
        // pass: the manager loads that language then (once per code, so a
        // missing file is not read again for every string).
        SetLanguageTextLookup([tried = QString()](const QString &key, const QString &defaultText) mutable {
            auto &languages = kest::l10n::LanguageManager::instance();
            const QString code = CurrentLanguageCode();
            if (code != languages.languageCode() && code != tried) {
                tried = code;
                languages.setLanguage(code);
            }
            return languages.resourceString(key, defaultText);
        });
        kest::groups::InitAtelierCatalogueUnit();
        kest::groups::InitFicheGroupeOeuvresDuGroupeUnit();
        kest::documents::InitFicheBMdocUnit();
        kest::records::InitFicheOeuvreUnit();
        kest::records::InitAgreementUnit();
        kest::records::InitFicheADUnit();
        // Import filters carry Pascal scripts; the engine compiles them through this.
        kest::importengine::InstallPascalScripts();
        kest::InstallDisplayFormatter();
        kest::listviews::InitFrameSmartListUnit();
        // The web-API client and its login hook, before any data module: the
        // realm list logs in while it is created.
        kest::statements::InitZumveloUnit();
        kest::statements::InitZumveloDiDediUnit();

        createStep([&] { FInfo = createStartupWindow(); });
        kest::app::TFMain *mainWindow = nullptr;
        createStep([&] { DMGlyphs = new TDMGlyphs(&app); });
        createStep([&] {
            DM = new TDM(&app);
            DM->DMCreate();
            // Every list frame works on the main connection once it is open.
            kest::listviews::DefaultConnection = DM->PgConnection1;
        });
        createStep([&] { CreateDMQ(DM ? DM->PgConnection1 : nullptr); });
        createStep([&] { kest::statements::DMQuenz = new kest::statements::TDMQuenz(&app); });
        createStep([&] {
            // Created last, it is the program's main window; its first show ends
            // the program when the start has failed.
            mainWindow = new kest::app::TFMain;
            if (!qEnvironmentVariableIsEmpty("KEST_EXIT_AT_FIRST_PAINT"))
                mainWindow->installEventFilter(new FirstPaintExit(mainWindow));
            mainWindow->show();
        });
        // The start-up window never outlives the start.
        delete FInfo;
        FInfo = nullptr;

        const int result = QApplication::exec();

        // The modules go in the reverse order of their creation.
        delete mainWindow;
        delete kest::statements::DMQuenz;
        delete DMQ;
        delete DM;
        delete DMGlyphs;
        kest::statements::FinalizeZumveloUnit();
        return result;
    } catch (const std::exception &e) {
        kest::ui::Dialogs::error(kest::core::ErrorText(e));
        return 1;
    }
}
