#pragma once

// The workshop of the group window: a column of five tiles, each showing one kind of
// bulk action on the group's works, the actions on actors first. The action frames
// come with their own units; until then their tiles show nothing.

#include <QWidget>

#include <functional>

namespace kest::ui {
class TileBar;
}

namespace kest::groups {

class TFAtelierCatalogue;
class TfrmAtelierActionSurActeurs;
class TfrmAtelierActionSurGroupes;
class TfrmAtelierAssociationDeContrats;

class TfrmFicheGroupeAtelier : public QWidget
{
    Q_OBJECT
public:
    /// Builds the host and activates the tile "Actions sur acteurs".
    explicit TfrmFicheGroupeAtelier(QWidget *AOwner = nullptr);

    kest::ui::TileBar *dxTileBar1 = nullptr;
    TfrmAtelierActionSurActeurs *frmActionSurActeurs = nullptr;
    TfrmAtelierActionSurGroupes *frmActionSurGroupes = nullptr;
    TfrmAtelierAssociationDeContrats *frmAssociationDeContrats = nullptr;

    /// Takes the parent form as FicheGroupe.
    void FrameEnter();
    /// Forwards a language change to the action frames that exist.
    void plsController1LanguageChanged();
    void retranslate();

    TFAtelierCatalogue *Group() const { return FicheGroupe; }

private:
    std::function<QWidget *()> makerOf(const char *tile);

    TFAtelierCatalogue *FicheGroupe = nullptr;
};

} // namespace kest::groups
