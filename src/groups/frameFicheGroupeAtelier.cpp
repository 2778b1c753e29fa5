#include "groups/frameFicheGroupeAtelier.h"

#include "groups/Atelier2.h"
#include "l10n/LanguageManager.h"
#include "platform/ui/TileBar.h"

#include <QVBoxLayout>

namespace kest::groups {

namespace {

struct Tile {
    const char *name;
    const char *caption;
};
// The action frames come with their own units: the tiles show nothing until then.
const Tile kTiles[] = {{"tbiActionsSurActeurs", "Actions sur acteurs"},
                       {"tbiActionsSurOeuvres", "Actions sur œuvres"},
                       {"tbiActionsSurGroupes", "Actions sur groupes"},
                       {"tbiActionsSurTaux", "Actions sur taux"},
                       {"tbiAssociationDeContrats", "Association de contrats"}};

} // namespace

TfrmFicheGroupeAtelier::TfrmFicheGroupeAtelier(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("frmFicheGroupeAtelier"));
    dxTileBar1 = new kest::ui::TileBar(Qt::Vertical);
    dxTileBar1->setObjectName(QStringLiteral("dxTileBar1"));
    for (const Tile &t : kTiles)
        dxTileBar1->addTile(QLatin1String(t.name), kest::ui::TileBar::TileSize::Large);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(dxTileBar1);
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
    dxTileBar1->focusTile(QStringLiteral("tbiActionsSurActeurs"));
    dxTileBar1->activateTile(QStringLiteral("tbiActionsSurActeurs"));
}

void TfrmFicheGroupeAtelier::FrameEnter()
{
    FicheGroupe = nullptr;
    for (QWidget *w = parentWidget(); !FicheGroupe && w; w = w->parentWidget())
        FicheGroupe = qobject_cast<TFAtelierCatalogue *>(w);
}

void TfrmFicheGroupeAtelier::plsController1LanguageChanged()
{
    // The action frames forward the change to their own handlers once they exist.
}

void TfrmFicheGroupeAtelier::retranslate()
{
    for (const Tile &t : kTiles)
        dxTileBar1->setTileText(QLatin1String(t.name),
                                FormText(QStringLiteral("frmFicheGroupeAtelier"), QLatin1String(t.name),
                                         QStringLiteral("Caption"), QString::fromUtf8(t.caption)));
}

} // namespace kest::groups
