/*
 * Exports the works held in the database to .xls workbooks, either as one complete list or as one
 * workbook per holder name. Each button handler runs its statement through the shared query q1,
 * walks the rows once and writes them below a title row in a workbook held in memory until it is
 * saved. Both exports go to the same folder, created on demand. A database error or an empty
 * result ends the run before a workbook is made.
 */
#include "tools/ExtractionsCsdem.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DbError.h"
#include "platform/db/PgQuery.h"
#include "platform/sheet/WorkbookWriter.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ProgressWindow.h"
#include "platform/ui/WaitCursor.h"

#include <QDir>
#include <QPushButton>
#include <QVBoxLayout>

namespace kest::tools {

namespace {

const QString Form = QStringLiteral("TFExtractionsCsdem");

QString ft(const QString &component, const QString &property, const QString &french)
{
    return l10n::FormText(QStringLiteral("TFExtractionsCsdem"), component, property, french);
}

using Writer = sheet::WorkbookWriter;

// The first sheet with its titles; the works follow from the second row.
std::unique_ptr<Writer> newWorkbook()
{
    auto xls = std::make_unique<Writer>();
    const int sheet = xls->addSheet();
    // Arguments run sheet, row, column, all counted from zero. The column order here must match
    // writeWork.
    xls->writeText(sheet, 0, 0, QStringLiteral("Titre"));
    xls->writeText(sheet, 0, 1, QStringLiteral("Cotage"));
    xls->writeText(sheet, 0, 2, QStringLiteral("Auteurs"));
    return xls;
}

// One work as text cells; an empty value leaves its cell empty.
void writeWork(Writer &xls, int row, const db::PgQuery &q)
{
    // Sheet 0 is the one newWorkbook adds. Both statements must therefore return titrelong, cotage
    // and auteurs under exactly these names.
    xls.writeText(0, row, 0, q.value(QStringLiteral("titrelong")).toString());
    xls.writeText(0, row, 1, q.value(QStringLiteral("cotage")).toString());
    xls.writeText(0, row, 2, q.value(QStringLiteral("auteurs")).toString());
}

} // namespace

QString ExtractionsCsdemFullListSql()
{
    // coalesce replaces NULL only, so an empty string stays empty. The sort uses the output
    // column, which places untitled works where the text "<VIDE>" falls.
    return QStringLiteral("SELECT cocv, coalesce(titrelong,'<VIDE>') as titrelong, coalesce(cotage,'<VIDE>') as cotage, "
                          "coalesce(nomauteurs,'<VIDE>') as auteurs FROM oeu ORDER BY titrelong");
}

// The inner joins drop holders without works, and a work with several holders comes back once for
// each of them.
QString ExtractionsCsdemPerHolderSql()
{
    // Ordered by name first: the holders of one name share one workbook, and
    // one whose rows came apart from another's would replace its file.
    return QStringLiteral("select a.codecle,nom, titrelong, nomauteurs as auteurs, cotage from ad a "
                          "join oad oa on oa.codecle=a.codecle join oeu o on o.cocv=oa.cocv "
                          "order by nom, codecle, titrelong");
}

// Replaces the characters Windows refuses in file names: "A/B: C" becomes "A_B_ C".
QString ExtractionsCsdemFilePart(const QString &name)
{
    QString part = name;
    for (QChar c : QStringLiteral("/:\\*?\"<>|"))
        part.replace(c, u'_');
    return part;
}

TFExtractionsCsdem::TFExtractionsCsdem(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(Form);
    // Closing the window deletes it, so it has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);

    Button1 = new QPushButton(this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(this);
    Button2->setObjectName(QStringLiteral("Button2"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Button1);
    layout->addWidget(Button2);
    layout->addStretch();

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });

    q1 = std::make_unique<db::PgQuery>(core::DM ? core::DM->PgConnection1 : nullptr);

    // Sets the first texts, and must come after the buttons exist because it dereferences them.
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

TFExtractionsCsdem::~TFExtractionsCsdem() = default;

void TFExtractionsCsdem::retranslate()
{
    setWindowTitle(ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Exports spécifiques CSDEM")));
    Button1->setText(ft(QStringLiteral("Button1"), QStringLiteral("Caption"), QStringLiteral("Exporter la liste complète")));
    Button2->setText(ft(QStringLiteral("Button2"), QStringLiteral("Caption"),
                        QStringLiteral("Exporter une liste par éditeur")));
}

void TFExtractionsCsdem::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget can be shown several times; centring only the first time keeps the place the user
    // later gives it.
    if (!m_centred) {
        m_centred = true;
        core::CentreWindow(this);
    }
}

QString TFExtractionsCsdem::ExportFolder()
{
    // No separator is added, so ProgramFolder has to end with one.
    const QString folder = core::ProgramFolder + QStringLiteral("ExportsCSDEM/");
    QDir().mkpath(folder);
    return folder;
}

// Leaves q1 open on its result and returns true, or shows the error and returns false, so callers
// simply stop.
bool TFExtractionsCsdem::OpenQuery(const QString &sql)
{
    try {
        ui::WaitCursor wait;
        q1->close();
        q1->setSql(sql);
        q1->open();
        return true;
    } catch (const db::DbError &e) {
        ui::Dialogs::error(core::ErrorText(e), this);
        return false;
    }
}

void TFExtractionsCsdem::Button1Click()
{
    const QString folder = ExportFolder();
    if (!OpenQuery(ExtractionsCsdemFullListSql()) || q1->recordCount() == 0)
        return;
    std::unique_ptr<Writer> xls = newWorkbook();
    // Row 0 holds the titles.
    int row = 1;
    for (q1->first(); !q1->eof(); q1->next())
        writeWork(*xls, row++, *q1);
    q1->close();
    const QString path = folder + QStringLiteral("ListeComplete.xls");
    ui::Dialogs::information(path, this);
    if (const Writer::SaveResult saved = xls->save(path, Writer::FileFormat::Xls); !saved)
        ui::Dialogs::error(saved.error, this);
}

void TFExtractionsCsdem::Button2Click()
{
    ExportFolder();
    if (!OpenQuery(ExtractionsCsdemPerHolderSql()) || q1->recordCount() == 0)
        return;
    ui::ProgressWindow *progress = ui::ShowProgressWindow(QStringLiteral("Extractions en cours..."), q1->recordCount());
    {
        ui::WaitCursor wait;
        // A fresh workbook per holder name: what an earlier holder wrote never
        // stays in the next one's file.
        std::unique_ptr<Writer> xls = newWorkbook();
        // Starts empty, so the first named row counts as a change of name. For the names A, A, B,
        // the first row saves nothing, the third saves A with two works, and the call after the
        // loop saves B.
        QString current;
        int row = 1;
        for (q1->first(); !q1->eof(); q1->next()) {
            const QString nom = q1->value(QStringLiteral("nom")).toString();
            if (nom != current) {
                SaveHolderWorkbook(*xls, current);
                ui::SetProgressWindowPosition(progress, q1->recNo());
                xls = newWorkbook();
                row = 1;
                current = nom;
            }
            writeWork(*xls, row++, *q1);
        }
        // No change of name follows the last holder, so its workbook is saved here.
        SaveHolderWorkbook(*xls, current);
        q1->close();
    }
    // The inner block has ended by now, so the wait cursor is gone before the closing message
    // appears.
    ui::CloseProgressWindow(progress);
    ui::Dialogs::information(QStringLiteral("Extractions terminées."), this);
}

void TFExtractionsCsdem::SaveHolderWorkbook(sheet::WorkbookWriter &xls, const QString &name)
{
    // Skips the blank workbook present before the first name, and rows without a name.
    if (name.isEmpty())
        return;
    const QString part = ExtractionsCsdemFilePart(name);
    const Writer::SaveResult saved = xls.save(ExportFolder() + part + QStringLiteral(".xls"), Writer::FileFormat::Xls);
    // The reason follows on its own line, so that the user knows what to mend.
    if (!saved)
        ui::Dialogs::error(QStringLiteral("Erreur sur ") + name + QStringLiteral(" (") + part + QStringLiteral(")\n")
                               + saved.error,
                           this);
}

} // namespace kest::tools
