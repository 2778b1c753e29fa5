#pragma once

// The dialog that merges two works into one: every row that refers to the work
// that goes is moved to the work that stays, the empty fields of the work that
// stays are filled from the other, and the work that goes is deleted, all in one
// transaction on the main connection.

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kest::records {

class TFFusionOeuvres : public QDialog
{
    Q_OBJECT
public:
    struct TOeuvre {
        int idoeu = 0;
        QString cocv;      ///< cut to 40 characters
        QString titrelong; ///< cut to 50 characters
    };

    /// Reads both works and prepares the dialog; the smaller id is kept by default.
    /// Two equal ids are refused with a message: nullptr, no dialog.
    static TFFusionOeuvres *Create(QWidget *AOwner, int AIdoeu1, int AIdOeu2);
    /// Create, shown modally, then freed. False when refused.
    static bool Execute(QWidget *AOwner, int AIdoeu1, int AIdOeu2);
    /// Stands in for exec() when set (tests drive the dialog through it).
    static std::function<void(TFFusionOeuvres &)> RunModal;

    /// Merges idDelete into idKeep; true when it committed. On an error the message
    /// "Erreur: %s" is shown and nothing is changed.
    static bool DoMerge(int idKeep, int idDelete, bool IgnoreCopyright, bool IgnoreRoyalties);

    /// Index (1 or 2) in DesOeuvres of the work to keep.
    int AGarder = 1;
    TOeuvre DesOeuvres[3]; ///< entries 1 and 2, in the order the caller gave the ids

    int IdToKeep() const { return DesOeuvres[AGarder].idoeu; }
    int IdToDelete() const { return DesOeuvres[3 - AGarder].idoeu; }

    QCheckBox *ckIgnoreCopyright = nullptr;
    QCheckBox *ckIgnoreRoyalties = nullptr;
    QPushButton *BSwap = nullptr;
    QPushButton *BMerge = nullptr;
    /// The rows of the work to delete and of the work to keep: code, title, id.
    QLabel *lDelete[3] = {};
    QLabel *lKeep[3] = {};

    /// The share columns whose total on the kept work would pass 100 % after the merge
    /// (the kept work's lines, plus the deleted work's that are copied), each as its
    /// caption and total ("DEP possédés 150,00 %"); empty when none would.
    static QStringList ExceedingShares(int idKeep, int idDelete, bool IgnoreCopyright);

    void BSwapClick();
    /// Merges (the dialog's choice), shows "Fusion effectuée." when it committed, and
    /// closes the dialog with OK. When some share total of the kept work would pass
    /// 100 %, asks first; on No nothing is written and the dialog stays open (false).
    /// Returns what DoMerge returned.
    bool BMergeClick();
    void retranslate();

private:
    TFFusionOeuvres(QWidget *AOwner, int AIdoeu1, int AIdOeu2);
    void ShowWorks();

    QLabel *m_text = nullptr;
    QLabel *m_deleteCaption = nullptr;
    QLabel *m_keepCaption = nullptr;
};

} // namespace kest::records
