#pragma once

// The workshop's actions on the shares of the copyright lines of a group's works:
// owned shares derived from the society's shares, owned copied to collectable, the
// owned shares halved, the sub-publishers' shares moved to the publisher of their
// chain, one share kind re-split between creators and publishers, shares normalised
// to 100 per work, and the group's royalty rates deleted. Each action is set-based on
// the server; the progress goes into the group window's log.

#include <QString>
#include <QWidget>

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace kest::db {
class PgQuery;
}

namespace kest::groups {

class TFAtelierCatalogue;

class TfrmAtelierActionsSurTaux : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmAtelierActionsSurTaux(QWidget *AOwner = nullptr);
    ~TfrmAtelierActionsSurTaux() override;

    // ---- components
    kest::db::PgQuery *q1 = nullptr;
    kest::db::PgQuery *qNormalizeNew = nullptr;

    QGroupBox *grpCopyright = nullptr;
    QPushButton *BActionOeuOwnedColl = nullptr;
    QPushButton *BActionOeuCopyOwnedToCollectableIfEmpty = nullptr;
    QPushButton *BActionOeuCopyOwnedToCollectable = nullptr;
    QPushButton *bCopyOwnedToCollectableForNotControlled = nullptr;
    QToolButton *bDivideSharesBy2 = nullptr;
    QMenu *pmDivideBy2 = nullptr;
    /// The four items of the halving menu; their data is their tag (1 to 4).
    QAction *Diviserpar2lesperfowned1 = nullptr;
    QAction *Diviserpar2lesmechowned1 = nullptr;
    QAction *Diviserpar2lessyncowned1 = nullptr;
    QAction *Divisertouteslespartsowned1 = nullptr;
    QPushButton *BReporterPartsSE = nullptr;

    QGroupBox *grpRepart = nullptr;
    QCheckBox *togActionOeuModifRepartControlled = nullptr;
    QLabel *lRepartSrc = nullptr;
    QComboBox *cbActionOeuModifRepartSrc = nullptr;  ///< item data: the share column
    QLabel *lRepartDest = nullptr;
    QComboBox *cbActionOeuModifRepartDest = nullptr; ///< item data: the share column
    QLabel *lRepartShare = nullptr;
    QDoubleSpinBox *EActionOeuModifRepartShareCreators = nullptr;
    QPushButton *BActionOeuModifierRepartCreateursEditeurs = nullptr;

    QGroupBox *grpNormalize = nullptr;
    QRadioButton *rbNormOwnedColl = nullptr;
    QRadioButton *rbNormDepDrmPhono = nullptr;
    QRadioButton *rbNormAll = nullptr;
    QPushButton *BNormalize = nullptr;

    QGroupBox *grpRoyalties = nullptr;
    QPushButton *bDeleteAllRoyalties = nullptr;

    // ---- behaviour (the handlers the buttons call; an error of the re-split and of
    // the normalisation propagates to the caller)
    void FrameEnter();
    void BActionOeuOwnedCollClick();
    void BActionOeuCopyOwnedToCollectableIfEmptyClick();
    void BActionOeuCopyOwnedToCollectableClick();
    void bCopyOwnedToCollectableForNotControlledClick();
    /// tag: 1 perfowned, 2 mechowned, 3 syncowned, 4 the three.
    void Divisertouteslespartsowned1Click(int tag);
    void BReporterPartsSEClick();
    void BActionOeuModifierRepartCreateursEditeursClick();
    void cbActionOeuModifRepartSrcPropertiesCloseUp();
    void BNormalizeClick();
    void bDeleteAllRoyaltiesClick();
    void plsController1LanguageChanged();
    void retranslate();

private:
    void log(const QString &line);
    /// Runs q1 as set, guarded: the count line, or the error line. Returns false
    /// after an error.
    bool runGuarded();
    int idGroupe() const;
    void updateSwitchText();

    TFAtelierCatalogue *FicheGroupe = nullptr;
};

/// The share column of a copyright line named by text, as the fixed list of the ten
/// share kinds spells it (compared without regard to case). Throws
/// std::runtime_error for any other text, so that no other text reaches a statement.
QString CheckedShareColumn(const QString &column);

} // namespace kest::groups
