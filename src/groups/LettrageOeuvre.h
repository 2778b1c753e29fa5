#pragma once

// Chain letters of the copyright lines of a work (copyrightad.lettrage): the
// routine that letters a work by itself where the case is clear, and the manual
// lettering dialog it opens otherwise.

#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kest::db {
class PgQuery;
class DatasetModel;
}

namespace kest::ui {
class DataGrid;
}

namespace kest::groups {

/// Result codes of the lettering.
enum LettrageResult {
    LettrageDone = 1,    ///< nothing needed, lettered automatically, or the dialog left with "Terminé"
    LettrageOther = 2,   ///< the dialog closed any other way
    LettrageStopped = 3, ///< the dialog left with "Arrêter"
};

/// Letters the copyright lines of work idoeu where the case is clear (the controlled
/// lines form the first chain, the others the second) and opens the lettering dialog
/// modally otherwise. Returns a LettrageResult. Its statements run at once on the main
/// connection, without a transaction; database errors reach the caller.
int LettrageSemiAutoOeuvre(int idoeu);

/// The two letters of the configuration's letter style: "A" and "B" when
/// config.lettragealpha is true, "1" and "2" otherwise.
QStringList LettrageLetters();

/// The manual lettering dialog ("Lettrage d'œuvre"): the work's lines with one button
/// per letter on every row. Every change is written at once.
class TFLettrageOeuvre : public QDialog
{
    Q_OBJECT
public:
    /// AFilterSQL selects the work in table oeu ("idoeu=12"); it is built by the
    /// program, never typed by a user.
    TFLettrageOeuvre(QWidget *AOwner, const QString &AFilterSQL);
    ~TFLettrageOeuvre() override;

    // ---- components
    QLineEdit *ETitre = nullptr;
    QLineEdit *ECode = nullptr;
    kest::ui::DataGrid *gCopyright = nullptr;
    QPushButton *bClearChain = nullptr;
    QPushButton *bStop = nullptr;
    QPushButton *bFinish = nullptr;
    kest::db::PgQuery *qOeuvre = nullptr;
    kest::db::PgQuery *qCopyrightAD = nullptr;
    kest::db::DatasetModel *dsCopyrightAD = nullptr;

    /// The letters of the text buttons of the "Actions" column, in their order (the
    /// first button, "Effacer", comes before them).
    QStringList ButtonLetters() const { return m_letters; }

    /// The button of the "Actions" column at index pressed on the focused line: 0
    /// clears its letter, the others put their letter; the line is written at once.
    void ActionButtonClick(int buttonIndex);
    /// Empties the letter of every line of the work, writing each line.
    void bClearChainClick();
    void bStopClick();
    void bFinishClick();

    /// The letters offered for a work whose lines use these letters: the used ones
    /// (first character of each, once), then the first three unused capitals, then the
    /// first three unused digits.
    static QStringList LettersFor(const QStringList &usedLetters);

protected:
    void done(int result) override;

private:
    void setLetter(int sourceRow, const QVariant &letter);
    void retranslate();

    QStringList m_letters;
};

} // namespace kest::groups
