// The export run of the catalogue export window: "Démarrer".

#include "exporting/window/ExportCatalogueV3.h"
#include "exporting/window/ExportRunLock.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/Wtool32.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/text/TextCodec.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QTabWidget>
#include <QToolButton>

namespace kest::exporting {

using kest::core::DM;
using kest::ui::Dialogs;

namespace {

QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ExportCatalogueV3.") + QLatin1String(name), QString::fromUtf8(french));
}

bool isNull(const QVariant &v)
{
    return !v.isValid() || v.isNull();
}

/// The first check of the choices that fails, in the order the user is told.
std::optional<QString> failedRunCheck(const TFExportCatalogueV3 &w)
{
    if (w.BSelGrp->isChecked() && isNull(w.cbGroupes->value()))
        return txt("Err_MustChooseGroupToExport", "Vous devez choisir un groupe à exporter");
    if (w.BSelTag->isChecked() && isNull(w.cbTags->value()))
        return txt("Err_MustChooseGroupTagtoExport", "Vous devez choisir un tag de groupes à exporter");
    if (w.BSelOeu->isChecked() && isNull(w.lcbOeu->value()))
        return txt("Msg_NoWork", "Vous devez choisir une œuvre à exporter");
    if (!w.SendingCompany().found)
        return txt("Err_MustChooseSendingCompany", "Vous devez choisir une société émettrice");
    const QString destination = w.EDestination->text();
    if (destination.isEmpty())
        return txt("Err_MustChooseDestinationFolder", "Vous devez choisir un dossier de destination");
    if (!QFileInfo(destination).isDir())
        return Fmt(txt("Err_FolderDoesNotExist", "Le dossier %s n'existe pas"), destination);
    if (w.TickedThirdParties().isEmpty())
        return txt("Err_MustSelectAtLeastOneThirdparty", "Vous devez choisir au moins un tiers auquel exporter ce(s) catalogue(s)");
    return std::nullopt;
}

/// Writes the options of a run: windows-1252, CR LF after every line.
void writeOptionsFile(const QString &path, const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("\r\n");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(kest::text::TextCodec::forName(QStringLiteral("ANSI")).encode(text)) < 0 || !file.commit())
        throw UtilityError(QStringLiteral("Impossible d'écrire %1 : %2").arg(path, file.errorString()));
}

} // namespace

QString TFExportCatalogueV3::ThirdPartyFolderName(const QString &name)
{
    // A name that cleaning leaves empty, "." or ".." would put the files in the run
    // folder or above it.
    const QString cleaned = kest::CleanFileName(name.trimmed());
    if (cleaned.isEmpty() || cleaned == u"." || cleaned == u"..")
        return QStringLiteral("_");
    return cleaned;
}

QList<QWidget *> TFExportCatalogueV3::runChoices() const
{
    QList<QWidget *> widgets;
    for (QAbstractButton *b : SelButtons->buttons())
        widgets << b;
    widgets << lcbOeu << cbTypeGroupe << cbGroupes << cbTags << EDate1 << EDate2 << ckHonorDoNotExport << cbFormat
            << cbCopyrightType << ckHideAdmSeEs << cbSociete << EDestination << vThirdParties << BDemarrer
            << vReports;
    return widgets;
}

void TFExportCatalogueV3::setRunChoicesEnabled(bool on)
{
    for (QWidget *w : runChoices())
        w->setEnabled(on);
    // "Masquer ADM / SE / ES" is for the raw copyright only.
    if (on)
        UpdateSelectionLayout();
}

void TFExportCatalogueV3::BDemarrerClick()
{
    if (m_running)
        return;
    if (CatalogueExportRunning()) {
        Dialogs::warning(txt("Msg_RunInProgress", "Un export de catalogue est déjà en cours : attendez qu'il soit "
                                                  "terminé pour en démarrer un autre"),
                         this);
        return;
    }
    // 1. the choices
    if (const std::optional<QString> failed = failedRunCheck(*this)) {
        Dialogs::warning(*failed, this);
        return;
    }

    // The run lets pending events through once per work: nothing it reads may change
    // meanwhile, and no other run may rebuild the temporary work list.
    CatalogueExportRunLock lock;
    struct RunScope {
        TFExportCatalogueV3 &w;
        explicit RunScope(TFExportCatalogueV3 &window) : w(window)
        {
            w.m_running = true;
            w.setRunChoicesEnabled(false);
        }
        ~RunScope()
        {
            w.m_running = false;
            w.setRunChoicesEnabled(true);
        }
    } scope(*this);

    // 2. to 4. the version, the run folder, the selection
    QStringList options{QStringLiteral("DiDedi version and build : ") + kest::core::ProgramVersion};
    const QString runFolder = kest::IncludeTrailingBackslashEx(EDestination->text())
                              + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm"));
    // A run of the same minute has made it already.
    QDir().mkdir(runFolder);
    options += BuildSelection();

    // 5. bars shown, the report table emptied and its grid detached; whatever ends the
    // run, the bars go and the grid shows the table again.
    struct ProgressScope {
        TFExportCatalogueV3 &w;
        QList<QWidget *> bars;
        bool ended = false;
        ProgressScope(TFExportCatalogueV3 &window, QList<QWidget *> shown) : w(window), bars(std::move(shown))
        {
            for (QWidget *b : bars)
                b->show();
            w.tReports->clear();
            w.vReports->detachModel();
        }
        void end()
        {
            if (ended)
                return;
            ended = true;
            for (QWidget *b : bars)
                b->hide();
            w.vReports->attachModel();
        }
        ~ProgressScope() { end(); }
    } progress(*this, {pbTiers, pbOeuvres, m_lProgressTiers, m_lProgressOeuvres});

    // 6. every ticked third party in every format that applies to it
    const QList<int> ticked = TickedThirdParties();
    const QString choice = ExportFormatChoice();
    const int idCol = qThirdParty->fieldIndex(QStringLiteral("idthirdparty"));
    const int nameCol = qThirdParty->fieldIndex(QStringLiteral("nom"));
    pbTiers->setMaximum(std::max(0, int(ticked.size()) - 1));
    for (int i = 0; i < ticked.size(); ++i) {
        pbTiers->setValue(i);
        int row = -1;
        for (int r = 0; r < qThirdParty->recordCount() && row < 0; ++r)
            if (qThirdParty->valueAt(r, idCol).toInt() == ticked[i])
                row = r;
        if (row < 0)
            continue;
        const QString name = qThirdParty->valueAt(row, nameCol).toString();
        const QString folder =
            kest::IncludeTrailingBackslashEx(kest::IncludeTrailingBackslashEx(runFolder) + ThirdPartyFolderName(name));
        QDir().mkdir(folder);
        mLog->appendPlainText(QStringLiteral("* ") + folder);
        for (const ExportFormatDef &format : ExportFormatsInRunOrder()) {
            bool applies = choice == QLatin1String(format.choice);
            if (!applies && choice == u"TIERS") {
                const QVariant on =
                    qThirdParty->valueAt(row, qThirdParty->fieldIndex(QLatin1String(format.thirdPartySwitch)));
                applies = !isNull(on) && on.toBool();
            }
            if (applies)
                ProcessExport(name, folder, QLatin1String(format.code), ticked[i]);
        }
    }

    // 7. to 10.
    UpdateReports();
    progress.end();
    mLog->appendPlainText(txt("Msg_ExportsCompleted", "Exports terminés"));
    writeOptionsFile(kest::IncludeTrailingBackslashEx(runFolder) + QStringLiteral("Options.txt"), options);
    PageControl->setCurrentWidget(tsReports);
}

} // namespace kest::exporting
