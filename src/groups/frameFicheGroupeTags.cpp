/*
 * Lets the user link tags to one group and unlink them, with each click written to the database
 * straight away. Two queries feed two read-only grids through their models: one reads the links of
 * the group, the other the group tags it does not carry yet. The owner sets idgroupe and then
 * calls Refresh, which binds it, reads both lists and defines the columns the first time. The add
 * and remove clicks take the key of the focused row, run one statement on a local query and end in
 * Refresh, so both lists stay in step.
 */
#include "groups/frameFicheGroupeTags.h"

#include "core/DataModule.h"
#include "groups/GroupRowEditors_p.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/EditProperties.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kest::groups {

using kest::db::PgQuery;

namespace {

// The French text goes through fromUtf8 because it can hold accents, as in "Tags associés"; the
// component and property names are plain ASCII, for which Latin-1 is enough.
QString ft(const char *component, const char *property, const char *french)
{
    return FormText(QStringLiteral("frmFicheGroupeTags"), QLatin1String(component), QLatin1String(property),
                    QString::fromUtf8(french));
}

// The grid is created without a parent; adding it to the layout installed on the frame makes the
// frame its parent. The key must be a field of the model's query, since the click handlers read it
// from the focused row by that name.
kest::ui::DataGrid *listGrid(const char *name, kest::db::DatasetModel *model, const QString &key)
{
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

TfrmFicheGroupeTags::TfrmFicheGroupeTags(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("frmFicheGroupeTags"));
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;
    qTagLinks = new PgQuery(cnx);
    qTagLinks->setSql(QStringLiteral("SELECT idtaglink, t.name AS tagname\nFROM taglinks tl\n"
                                     "JOIN tags t USING(idtag)\nWHERE idgroupe=:idgroupe"));
    qTagLinks->setUpdatingTable(QStringLiteral("taglinks"));
    qTagLinks->setKeyFields({QStringLiteral("idtaglink")});
    dsTagLinks = new kest::db::DatasetModel(qTagLinks, this);
    dsTagLinks->setEditable(false);
    qAvailableTags = new PgQuery(cnx);
    // With group tags 1, 2 and 3 and a group that carries 2, EXCEPT leaves 1 and 3. The join back
    // to tags then fetches the names, which the difference leaves out.
    qAvailableTags->setSql(QStringLiteral("WITH avtags AS (\nSELECT t.idtag\nFROM tags t\nWHERE t.objecttype='G'\n"
                                          "EXCEPT\nSELECT idtag\nFROM taglinks\nWHERE idgroupe=:idgroupe\n)\n"
                                          "SELECT idtag, name\nFROM avtags\nJOIN tags USING(idtag)\nORDER BY name"));
    dsAvailableTags = new kest::db::DatasetModel(qAvailableTags, this);
    dsAvailableTags->setEditable(false);

    gTagLinks = listGrid("gTagLinks", dsTagLinks, QStringLiteral("idtaglink"));
    gAvailableTags = listGrid("gAvailableTags", dsAvailableTags, QStringLiteral("idtag"));
    BAddTag = new QPushButton;
    BAddTag->setObjectName(QStringLiteral("BAddTag"));
    BAddTag->setIcon(kest::ui::sharedImage(58));
    BRemoveTag = new QPushButton;
    BRemoveTag->setObjectName(QStringLiteral("BRemoveTag"));
    BRemoveTag->setIcon(kest::ui::sharedImage(55));
    BRemoveTag->setLayoutDirection(Qt::RightToLeft); // glyph on the right
    connect(BAddTag, &QPushButton::clicked, this, [this] { detail::guarded([this] { BAddTagClick(); }); });
    connect(BRemoveTag, &QPushButton::clicked, this, [this] { detail::guarded([this] { BRemoveTagClick(); }); });

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(BAddTag);
    buttons->addWidget(BRemoveTag);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(gTagLinks, 1);
    layout->addLayout(buttons);
    layout->addWidget(gAvailableTags, 1);
    // No column is defined yet, so this first call sets the button texts alone; the grid captions
    // follow from defineColumns.
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

// The grids show the models and the models read the queries, so each layer goes before the one it
// depends on. Left to the QWidget destructor, the child grids and models would outlive the queries
// deleted here.
TfrmFicheGroupeTags::~TfrmFicheGroupeTags()
{
    delete gTagLinks;
    gTagLinks = nullptr;
    delete gAvailableTags;
    gAvailableTags = nullptr;
    delete dsTagLinks;
    delete dsAvailableTags;
    delete qTagLinks;
    delete qAvailableTags;
}

void TfrmFicheGroupeTags::retranslate()
{
    BAddTag->setText(ft("BAddTag", "Caption", "Ajouter"));
    BRemoveTag->setText(ft("BRemoveTag", "Caption", "Enlever"));
    if (m_columnsSet) {
        gTagLinks->setColumnCaption(QStringLiteral("tagname"), ft("gTagLinks", "Caption", "Tags associés"));
        gAvailableTags->setColumnCaption(QStringLiteral("name"), ft("gAvailableTags", "Caption", "Tags disponibles"));
    }
}

// The available tags get no master: their idgroupe comes from the bind in Refresh alone.
void TfrmFicheGroupeTags::SetMaster(PgQuery *groupRow)
{
    qTagLinks->setMaster(groupRow);
}

void TfrmFicheGroupeTags::defineColumns()
{
    if (m_columnsSet)
        return;
    // Must be set before the retranslate below, which skips the column captions while the flag is
    // false.
    m_columnsSet = true;
    for (auto [g, field] : {std::pair{gTagLinks, "tagname"}, std::pair{gAvailableTags, "name"}}) {
        kest::ui::ColumnDef d;
        d.field = QLatin1String(field);
        d.edit.readOnly = true;
        g->setColumns({d}, true);
    }
    retranslate();
}

// Both parameters are bound before either query is read, so the two lists describe the same group.
// The first call opens the queries and later ones read them again.
void TfrmFicheGroupeTags::Refresh()
{
    qTagLinks->bind(QStringLiteral("idgroupe"), idgroupe);
    qAvailableTags->bind(QStringLiteral("idgroupe"), idgroupe);
    for (PgQuery *q : {qTagLinks, qAvailableTags}) {
        if (q->isActive())
            q->refresh();
        else
            q->open();
    }
    defineColumns();
}

void TfrmFicheGroupeTags::BAddTagClick()
{
    if (!detail::hasRow(qAvailableTags) || gAvailableTags->focusedSourceRow() < 0)
        return;
    const QVariant idtag = gAvailableTags->focusedValue(QStringLiteral("idtag"));
    if (kest::ui::isNull(idtag))
        return;
    // Another window may have linked the tag since this list was read: a group
    // carries a tag once.
    PgQuery insert(kest::core::DM->PgConnection1);
    insert.setSql(QStringLiteral("INSERT INTO taglinks (idtag,idgroupe) SELECT :idtag,:idgroupe "
                                 "WHERE NOT EXISTS (SELECT 1 FROM taglinks WHERE idtag=:idtag AND idgroupe=:idgroupe)"));
    insert.bind(QStringLiteral("idtag"), idtag.toInt());
    insert.bind(QStringLiteral("idgroupe"), idgroupe);
    insert.execSql();
    // Both lists are read again even when the insert added nothing, so a tag linked meanwhile by
    // another window still moves to the upper list.
    Refresh();
}

void TfrmFicheGroupeTags::BRemoveTagClick()
{
    if (!detail::hasRow(qTagLinks) || gTagLinks->focusedSourceRow() < 0)
        return;
    const QVariant idtaglink = gTagLinks->focusedValue(QStringLiteral("idtaglink"));
    if (kest::ui::isNull(idtaglink))
        return;
    PgQuery del(kest::core::DM->PgConnection1);
    // The link's own key limits the deletion to this link, and the tag itself stays in tags. If
    // the link is already gone, no row matches and Refresh drops it from the list.
    del.setSql(QStringLiteral("DELETE FROM taglinks WHERE idtaglink=:idtaglink"));
    del.bind(QStringLiteral("idtaglink"), idtaglink.toInt());
    del.execSql();
    Refresh();
}

} // namespace kest::groups
