#pragma once

// The disc tab of the group window: the album data of the group row, and the copy of
// that data into the ISRC rows of the group's works.

#include <QWidget>

#include <memory>

class QGroupBox;
class QPushButton;

namespace kest::groups {

class TFAtelierCatalogue;
namespace detail {
class GroupRowEditors;
}

class TfrmFicheGroupeDisque : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmFicheGroupeDisque(QWidget *AOwner = nullptr);
    ~TfrmFicheGroupeDisque() override;

    QPushButton *BCopyToISRCs = nullptr;
    QGroupBox *grpISRC = nullptr;

    /// Binds the editors to the window's group row.
    void FrameEnter();
    /// Posts the group row when it has pending edits, then writes the album data
    /// into every ISRC row of the group's works in one statement. Throws DbError.
    void BCopyToISRCsClick();
    QWidget *Editor(const QString &field) const;
    void retranslate();

private:
    TFAtelierCatalogue *FicheGroupe = nullptr;
    std::unique_ptr<detail::GroupRowEditors> m_editors;
};

/// The sound-recording genres of rec_scpp_genre (value, text), in the order shown.
QList<QPair<int, QString>> ScppGenres();

} // namespace kest::groups
