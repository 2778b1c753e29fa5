/*
 * Shows a column of tiles and swaps in the action frame that belongs to the chosen one. A tile's
 * name runs through all the code: it selects the function that builds the frame, the frame to
 * enter on activation and the caption to translate. Frames are built on demand and kept in
 * members, so a null member means that its tile has not been opened yet. FrameEnter looks up the
 * enclosing group window and then enters the current action frame again.
 */
#include "groups/frameFicheGroupeAtelier.h"

#include "groups/Atelier2.h"
#include "groups/frameAtelierActionSurActeurs.h"
#include "groups/frameAtelierActionSurGroupes.h"
#include "groups/frameAtelierActionsSurOeuvres.h"
#include "groups/frameAtelierActionsSurTaux.h"
#include "groups/frameAtelierAssociationDeContrats.h"
#include "groups/GroupRowEditors_p.h"
#include "l10n/LanguageManager.h"
#include "platform/ui/TileBar.h"

#include <QVBoxLayout>

namespace kest::groups {

namespace {

// The name is compared literally in tileMaker and enterTile and is also the translation key, so a
// renamed tile has to change in all these places.
struct Tile {
    const char *name;
    const char *caption;
};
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
        dxTileBar1->addTile(QLatin1String(t.name), kest::ui::TileBar::TileSize::Large, tileMaker(QLatin1String(t.name)));
    // Connected before the activation at the end of the constructor, so that the first tile is not
    // missed.
    connect(dxTileBar1, &kest::ui::TileBar::tileActivated, this, [this](const QString &name) { enterTile(name); });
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
    // Cleared first because the loop stops as soon as the pointer is set: without this, a second
    // call would keep the old window. It stays null when no ancestor is a group window.
    FicheGroupe = nullptr;
    for (QWidget *w = parentWidget(); !FicheGroupe && w; w = w->parentWidget())
        FicheGroupe = qobject_cast<TFAtelierCatalogue *>(w);
    // Coming back to the workshop enters its action frame again.
    enterTile(dxTileBar1->activeTile());
}

// Each returned function stores the new frame in its member besides handing it back; enterTile and
// the language change rely on that member. An unknown name gives an empty function.
std::function<QWidget *()> TfrmFicheGroupeAtelier::tileMaker(const QString &name)
{
    if (name == u"tbiActionsSurActeurs")
        return [this]() -> QWidget * { return frmActionSurActeurs = new TfrmAtelierActionSurActeurs(this); };
    if (name == u"tbiActionsSurGroupes")
        return [this]() -> QWidget * { return frmActionSurGroupes = new TfrmAtelierActionSurGroupes(this); };
    if (name == u"tbiAssociationDeContrats")
        return [this]() -> QWidget * { return frmAssociationDeContrats = new TfrmAtelierAssociationDeContrats(this); };
    if (name == u"tbiActionsSurOeuvres")
        return [this]() -> QWidget * { return frmActionsSurOeuvres = new TfrmAtelierActionsSurOeuvres(this); };
    if (name == u"tbiActionsSurTaux")
        return [this]() -> QWidget * { return frmActionsSurTaux = new TfrmAtelierActionsSurTaux(this); };
    return {};
}

void TfrmFicheGroupeAtelier::enterTile(const QString &name)
{
    // An action frame is entered each time its tile is shown (the frames on actors,
    // groups and agreements enter themselves when they are shown).
    if (name == u"tbiActionsSurOeuvres" && frmActionsSurOeuvres)
        detail::guarded([this] { frmActionsSurOeuvres->FrameEnter(); });
    else if (name == u"tbiActionsSurTaux" && frmActionsSurTaux)
        frmActionsSurTaux->FrameEnter();
}

void TfrmFicheGroupeAtelier::plsController1LanguageChanged()
{
    // Frames whose tile was never opened are still null and are skipped.
    if (frmActionSurActeurs)
        frmActionSurActeurs->plsController1LanguageChanged();
    if (frmActionSurGroupes)
        frmActionSurGroupes->plsController1LanguageChanged();
    if (frmActionsSurOeuvres)
        frmActionsSurOeuvres->plsController1LanguageChanged();
    if (frmActionsSurTaux)
        frmActionsSurTaux->plsController1LanguageChanged();
}

void TfrmFicheGroupeAtelier::retranslate()
{
    for (const Tile &t : kTiles)
        dxTileBar1->setTileText(QLatin1String(t.name),
                                FormText(QStringLiteral("frmFicheGroupeAtelier"), QLatin1String(t.name),
                                         QStringLiteral("Caption"), QString::fromUtf8(t.caption)));
}

} // namespace kest::groups
