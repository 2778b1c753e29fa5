#pragma once

// The film tab of the group window: the film data of the group row (titles, series,
// people, production year, country, durations, type, SACEM file), and two tabs the
// window keeps hidden, the group's subtitles and its film notes.

#include <QWidget>

#include <memory>

class QTabWidget;

namespace kest::db {
class PgQuery;
class DatasetModel;
}

namespace kest::ui {
class DataGrid;
}

namespace kest::groups {

class TFAtelierCatalogue;
namespace detail {
class GroupRowEditors;
}

class TfrmFicheGroupeFilm : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmFicheGroupeFilm(QWidget *AOwner = nullptr);
    ~TfrmFicheGroupeFilm() override;

    QTabWidget *pcFilm = nullptr;
    QWidget *tsGeneralites = nullptr;
    QWidget *tsSousTitres = nullptr;
    QWidget *tsNotes = nullptr;
    kest::db::PgQuery *qSubtitles = nullptr;
    kest::db::DatasetModel *dsSubtitles = nullptr;
    kest::ui::DataGrid *gSubtitles = nullptr;

    /// Brings "Généralités" to front, binds the editors to the window's group row and
    /// opens the subtitles of the group.
    void FrameEnter();
    /// The editor of a column of the group row (nullptr when the tab has none).
    QWidget *Editor(const QString &field) const;
    void retranslate();

private:
    void build();
    TFAtelierCatalogue *FicheGroupe = nullptr;
    std::unique_ptr<detail::GroupRowEditors> m_editors;
    QWidget *m_form = nullptr;
};

} // namespace kest::groups
