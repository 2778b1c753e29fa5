#pragma once

// The workshop of the group window: a column of five tiles, each showing one kind of
// bulk action on the group's works, the actions on actors first. Each action frame
// comes with its own unit and is made when its tile is first activated.

#include <QWidget>

#include <functional>

namespace kest::ui {
class TileBar;
}

namespace kest::groups {

class TFAtelierCatalogue;
class TfrmAtelierActionSurActeurs;
class TfrmAtelierActionSurGroupes;
class TfrmAtelierActionsSurOeuvres;
class TfrmAtelierActionsSurTaux;
class TfrmAtelierAssociationDeContrats;

class TfrmFicheGroupeAtelier : public QWidget
{
    Q_OBJECT
public:
    /// Builds the host and activates the tile "Actions sur acteurs".
    explicit TfrmFicheGroupeAtelier(QWidget *AOwner = nullptr);

    kest::ui::TileBar *dxTileBar1 = nullptr;

    /// Takes the parent form as FicheGroupe.
    void FrameEnter();
    /// Forwards a language change to the action frames that exist.
    void plsController1LanguageChanged();
    void retranslate();

    TFAtelierCatalogue *Group() const { return FicheGroupe; }

    // ---- action frames, made on their tile's first activation
    TfrmAtelierActionSurActeurs *frmActionSurActeurs = nullptr;
    TfrmAtelierActionSurGroupes *frmActionSurGroupes = nullptr;
    TfrmAtelierAssociationDeContrats *frmAssociationDeContrats = nullptr;
    TfrmAtelierActionsSurOeuvres *frmActionsSurOeuvres = nullptr;
    TfrmAtelierActionsSurTaux *frmActionsSurTaux = nullptr;

private:
    /// The maker of a tile's frame (empty for a tile whose frame is not built here).
    std::function<QWidget *()> tileMaker(const QString &name);
    void enterTile(const QString &name);
    TFAtelierCatalogue *FicheGroupe = nullptr;
};

} // namespace kest::groups
