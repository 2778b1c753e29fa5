#include "groups/frameFicheGroupeAtelier.h"

#include "groups/Atelier2.h"
#include "groups/frameAtelierActionSurActeurs.h"
#include "groups/frameAtelierActionSurGroupes.h"
#include "groups/frameAtelierAssociationDeContrats.h"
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

std::function<QWidget *()> TfrmFicheGroupeAtelier::makerOf(const char *tile)
{
    const QLatin1String name(tile);
    if (name == QLatin1String("tbiActionsSurActeurs"))
        return [this]() -> QWidget * { return frmActionSurActeurs = new TfrmAtelierActionSurActeurs(this); };
    if (name == QLatin1String("tbiActionsSurGroupes"))
        return [this]() -> QWidget * { return frmActionSurGroupes = new TfrmAtelierActionSurGroupes(this); };
    if (name == QLatin1String("tbiAssociationDeContrats"))
        return [this]() -> QWidget * { return frmAssociationDeContrats = new TfrmAtelierAssociationDeContrats(this); };
    return {};
}

TfrmFicheGroupeAtelier::TfrmFicheGroupeAtelier(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("frmFicheGroupeAtelier"));
    dxTileBar1 = new kest::ui::TileBar(Qt::Vertical);
    dxTileBar1->setObjectName(QStringLiteral("dxTileBar1"));
    for (const Tile &t : kTiles)
        dxTileBar1->addTile(QLatin1String(t.name), kest::ui::TileBar::TileSize::Large, makerOf(t.name));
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
    if (frmActionSurActeurs)
        frmActionSurActeurs->plsController1LanguageChanged();
    if (frmActionSurGroupes)
        frmActionSurGroupes->plsController1LanguageChanged();
}

void TfrmFicheGroupeAtelier::retranslate()
{
    for (const Tile &t : kTiles)
        dxTileBar1->setTileText(QLatin1String(t.name),
                                FormText(QStringLiteral("frmFicheGroupeAtelier"), QLatin1String(t.name),
                                         QStringLiteral("Caption"), QString::fromUtf8(t.caption)));
}

} // namespace kest::groups
