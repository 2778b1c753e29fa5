/*
 * Pairs a query-bot frame with a result grid: the frame is set up from checkri.xml and hands
 * statements to QueryBotCte, which runs them in qList and shows the rows in vList through dsList.
 * A double click passes the fields of the focused row to OpenRecordForm. The rules are read at the
 * first show event, not in the constructor. The grid reads the model and the model reads the
 * query, so the three are taken down in that order.
 */
#include "tools/CheckRI.h"

#include "core/DataModule.h"
#include "core/zelQueryBot.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WaitCursor.h"

#include <QHBoxLayout>
#include <QSplitter>

namespace kest::tools {

using kest::ui::Dialogs;

namespace {

QString crText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@CheckRI.") + QLatin1String(name), QString::fromUtf8(french));
}

QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("FCheckRI"), component, property, QString::fromUtf8(french));
}

} // namespace

TFCheckRI::TFCheckRI(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("FCheckRI"));
    setAttribute(Qt::WA_DeleteOnClose);

    // The query gets no Qt parent, so the window owns it through this pointer alone and the
    // destructor has to delete it.
    qList = new kest::db::PgQuery(kest::core::DM->PgConnection1);
    dsList = new kest::db::DatasetModel(qList, this);
    dsList->setEditable(false);

    // Frame and grid are made without a parent; the splitter becomes their parent when they are
    // added, so deleting it deletes both.
    frmQueryBot1 = new kest::core::TfrmQueryBot;
    frmQueryBot1->setObjectName(QStringLiteral("frmQueryBot1"));
    vList = new kest::ui::DataGrid;
    vList->setObjectName(QStringLiteral("vList"));
    vList->setModel(dsList);
    vList->setEditable(false);
    vList->setColumnAutoWidth(true);
    vList->setGroupByBoxVisible(false);
    // The grid's way of filtering a column: the filter row.
    vList->setFilterRowVisible(true);
    vList->navigator()->hide();
    connect(vList, &kest::ui::DataGrid::cellDoubleClicked, this, [this](int, const QString &) { vListDblClick(); });

    dxLayoutSplitterItem1 = new QSplitter(Qt::Horizontal);
    dxLayoutSplitterItem1->setObjectName(QStringLiteral("dxLayoutSplitterItem1"));
    dxLayoutSplitterItem1->addWidget(frmQueryBot1);
    dxLayoutSplitterItem1->addWidget(vList);
    dxLayoutSplitterItem1->setStretchFactor(0, 1);
    dxLayoutSplitterItem1->setStretchFactor(1, 0);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(dxLayoutSplitterItem1);
    resize(900, 500);
    // With the width of 900 just set, this gives the frame 591 pixels and the grid 309. The
    // stretch factors then send extra width to the frame.
    dxLayoutSplitterItem1->setSizes({width() - 309, 309});

    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

// Left to Qt, the child widgets would go in the base class destructor, after this body had already
// deleted the query.
TFCheckRI::~TFCheckRI()
{
    // The grid and the model go before the query they show.
    delete dxLayoutSplitterItem1;
    dxLayoutSplitterItem1 = nullptr;
    delete dsList;
    delete qList;
}

void TFCheckRI::retranslate()
{
    setWindowTitle(ft(QStringLiteral("FCheckRI"), QStringLiteral("Caption"), "Test de l'intégrité référentielle"));
}

void TFCheckRI::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window gets a show event each time it is shown again, so the flag keeps the rule file from
    // being set up twice.
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
    }
}

void TFCheckRI::FormShow()
{
    kest::core::DM->dxLayoutSkinLookAndFeel1.apply(frmQueryBot1);
    // The rule file comes with the program, whatever folder it was started from.
    frmQueryBot1->Setup(kest::core::DM->PgConnection1, kest::core::ProgramFolder + QStringLiteral("checkri.xml"), {},
                        -1, [this](kest::core::TfrmQueryBot *sender, const QString &param, const QString &sql) {
                            QueryBotCte(sender, param, sql);
                        });
}

void TFCheckRI::QueryBotCte(kest::core::TfrmQueryBot *, const QString &param, const QString &sql)
{
    // A call that carries a parameter is not a plain list and leaves the grid as it is.
    if (!param.isEmpty())
        return;
    try {
        kest::ui::WaitCursor wait;
        qList->close();
        qList->setSql(sql);
        qList->open();
        // One column per field of this result, none of the last one's.
        vList->setModel(dsList);
    } catch (const std::exception &e) {
        Dialogs::message(Fmt(crText("Err_Error", "Erreur : %s"), kest::core::ErrorText(e)), Dialogs::Icon::Error, {},
                         this);
    }
}

void TFCheckRI::vListDblClick()
{
    if (vList->focusedSourceRow() < 0)
        return;
    try {
        // Each column name is tried as the kind of record to open, with its value as the key. An
        // exception ends the loop, so the columns after it are not tried.
        for (int c = 0; c < vList->columnCount(); ++c) {
            const QString field = vList->columnDef(c).field;
            kest::core::OpenRecordForm(field, vList->focusedValue(field));
        }
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

} // namespace kest::tools
