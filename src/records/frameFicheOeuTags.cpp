/*
 * Shows a work's linked and still available tags in two read-only lists and moves tags between
 * them by writing taglinks directly. Both queries share the idoeu parameter, so SetUniqueId gives
 * the work first and Instanciate then opens the lists or refreshes them. A click takes the key of
 * the focused row, runs one INSERT or DELETE through a query of its own and ends in rereadBoth,
 * because a tag that leaves one list may appear in the other.
 */
#include "records/frameFicheOeuTags.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "records/RecordGrids_p.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace kest::records {

using kest::db::PgQuery;
using kest::ui::ColumnDef;

namespace {

QString frText(const char *name, const char *french)
{
    // "bAdd" becomes the key "@frameFicheOeuTags.bAdd". The French text is decoded as UTF-8
    // because captions such as "Tags associés" carry accents; the names are plain ASCII.
    return LangText(QStringLiteral("@frameFicheOeuTags.") + QLatin1String(name), QString::fromUtf8(french));
}

kest::ui::DataGrid *listGrid(const char *name, kest::db::DatasetModel *model, const QString &key)
{
    // Created without a parent: the layout filled in the constructor gives the grid to the frame.
    auto *g = new kest::ui::DataGrid;
    g->setObjectName(QLatin1String(name));
    g->setModel(model);
    g->setKeyField(key);
    g->setEditable(false);
    g->setColumnAutoWidth(true);
    g->navigator()->hide();
    return g;
}

} // namespace

TfrmFicheOeuTags::TfrmFicheOeuTags(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("frmFicheOeuTags"));
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;

    qTagLinks = new PgQuery(cnx);
    qTagLinks->setSql(QStringLiteral("SELECT tl.idtaglink, t.name AS tagname FROM taglinks tl "
                                     "JOIN tags t ON t.idtag=tl.idtag WHERE tl.idoeu=:idoeu "
                                     "ORDER BY t.name, tl.idtaglink"));
    // The select joins two tables, so the one that holds the rows, and its key, are named here.
    qTagLinks->setUpdatingTable(QStringLiteral("taglinks"));
    qTagLinks->setKeyFields({QStringLiteral("idtaglink")});
    dsTagLinks = new kest::db::DatasetModel(qTagLinks, this);
    dsTagLinks->setEditable(false);

    qAvailableTags = new PgQuery(cnx);
    // Restricted to tags of objecttype 'W'. The linked list has no such filter, so a linked tag of
    // another type shows there but does not come back to this list once removed.
    qAvailableTags->setSql(QStringLiteral("SELECT t.idtag, t.name FROM tags t WHERE t.objecttype='W' "
                                          "AND NOT EXISTS (SELECT 1 FROM taglinks tl "
                                          "WHERE tl.idtag=t.idtag AND tl.idoeu=:idoeu) "
                                          "ORDER BY t.name"));
    dsAvailableTags = new kest::db::DatasetModel(qAvailableTags, this);
    dsAvailableTags->setEditable(false);

    gTagLinks = listGrid("gTagLinks", dsTagLinks, QStringLiteral("idtaglink"));
    gAvailableTags = listGrid("gAvailableTags", dsAvailableTags, QStringLiteral("idtag"));
    bAdd = new QPushButton;
    bAdd->setObjectName(QStringLiteral("bAdd"));
    bRemove = new QPushButton;
    bRemove->setObjectName(QStringLiteral("bRemove"));
    connect(bAdd, &QPushButton::clicked, this, [this] { detail::guarded([this] { bAddClick(); }); });
    connect(bRemove, &QPushButton::clicked, this, [this] { detail::guarded([this] { bRemoveClick(); }); });

    auto *buttons = new QVBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bAdd);
    buttons->addWidget(bRemove);
    buttons->addStretch(1);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(gTagLinks, 1);
    layout->addLayout(buttons);
    layout->addWidget(gAvailableTags, 1);

    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

TfrmFicheOeuTags::~TfrmFicheOeuTags()
{
    // Grids go before the models they display, and models before the queries they read. Left to
    // QWidget, the children would be destroyed after this body, when the queries are already gone.
    delete gTagLinks;
    gTagLinks = nullptr;
    delete gAvailableTags;
    gAvailableTags = nullptr;
    delete dsTagLinks;
    delete dsAvailableTags;
    delete qTagLinks;
    delete qAvailableTags;
}

void TfrmFicheOeuTags::retranslate()
{
    bAdd->setText(frText("bAdd", "Ajouter"));
    bRemove->setText(frText("bRemove", "Enlever"));
    // The columns exist once Instanciate has opened the query; the call from the constructor
    // therefore sets the button texts alone.
    if (qTagLinks->isActive())
        gTagLinks->setColumnCaption(QStringLiteral("tagname"), frText("Col_TagLinks", "Tags associés"));
    if (qAvailableTags->isActive())
        gAvailableTags->setColumnCaption(QStringLiteral("name"), frText("Col_AvailableTags", "Tags disponibles"));
}

void TfrmFicheOeuTags::SetUniqueId(int id)
{
    // Nothing is read here: the lists follow the new work at the next Instanciate.
    idoeu = id;
    qTagLinks->bind(QStringLiteral("idoeu"), id);
    qAvailableTags->bind(QStringLiteral("idoeu"), id);
}

void TfrmFicheOeuTags::Instanciate()
{
    qTagLinks->bind(QStringLiteral("idoeu"), idoeu);
    qAvailableTags->bind(QStringLiteral("idoeu"), idoeu);
    for (auto [q, g, field] : {std::tuple{qTagLinks, gTagLinks, "tagname"}, std::tuple{qAvailableTags, gAvailableTags, "name"}}) {
        if (q->isActive()) {
            q->refresh();
            continue;
        }
        // First opening: the one visible column is defined after the query is open. Later calls
        // take the refresh branch above and keep the columns.
        q->open();
        ColumnDef d;
        d.field = QLatin1String(field);
        d.edit.readOnly = true;
        g->setColumns({d}, true);
    }
    retranslate();
}

void TfrmFicheOeuTags::FrameCloseQuery(bool &CanClose)
{
    // The two buttons write through their own queries, so they leave no edit pending on qTagLinks.
    detail::askPendingEdits(qTagLinks, frText("Ask_SaveChanges", "Enregistrer les modifications apportées aux tags ?"),
                            CanClose);
}

void TfrmFicheOeuTags::rereadBoth()
{
    qTagLinks->refresh();
    qAvailableTags->refresh();
}

void TfrmFicheOeuTags::bAddClick()
{
    if (!qAvailableTags->isActive() || gAvailableTags->focusedSourceRow() < 0)
        return;
    const QVariant idtag = gAvailableTags->focusedValue(QStringLiteral("idtag"));
    if (!idtag.isValid() || idtag.isNull())
        return;
    // The other tags frame of the window may have linked the tag since this list was
    // read: a work carries a tag once.
    PgQuery insert(qAvailableTags->connection());
    // With tag 7 already linked to work 12, the SELECT yields no row and the INSERT adds nothing,
    // without an error; the reread then shows the link.
    insert.setSql(QStringLiteral("INSERT INTO taglinks (idtag,idoeu) SELECT :idtag,:idoeu "
                                 "WHERE NOT EXISTS (SELECT 1 FROM taglinks WHERE idtag=:idtag AND idoeu=:idoeu)"));
    insert.bind(QStringLiteral("idtag"), idtag.toInt());
    insert.bind(QStringLiteral("idoeu"), idoeu);
    insert.execSql();
    rereadBoth();
}

void TfrmFicheOeuTags::bRemoveClick()
{
    if (!qTagLinks->isActive() || gTagLinks->focusedSourceRow() < 0)
        return;
    const QVariant idtaglink = gTagLinks->focusedValue(QStringLiteral("idtaglink"));
    if (!idtaglink.isValid() || idtaglink.isNull())
        return;
    PgQuery del(qTagLinks->connection());
    // Deletes by the link's own key, not by tag. If the link is already gone, no row matches and
    // the reread simply drops it from the list.
    del.setSql(QStringLiteral("DELETE FROM taglinks WHERE idtaglink=:idtaglink"));
    del.bind(QStringLiteral("idtaglink"), idtaglink.toInt());
    del.execSql();
    rereadBoth();
}

} // namespace kest::records
