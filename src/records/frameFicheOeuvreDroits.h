#pragma once

// The "Droits" tab of the work window: the royalty lines of one work in a list
// frame bound to the rights catalogue, with a filter on the import number, tags
// and their colours, the choice and editing of the list template, the line
// window for opening, creating and deleting lines, and lines of other works
// moved here by drag and drop.

#include "platform/ui/CellStyle.h"
#include "records/zelFrames.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace kest::db {
class PgQuery;
}

namespace kest::listviews {
class TfrmSmartList;
}

namespace kest::records {

class TFFicheDroit;

class TfrmFicheOeuvreDroits : public QWidget, public IFrameSetUniqueId, public IFrameInstanciate
{
    Q_OBJECT
public:
    explicit TfrmFicheOeuvreDroits(QWidget *AOwner = nullptr);
    ~TfrmFicheOeuvreDroits() override;

    // ---- components
    kest::listviews::TfrmSmartList *frmSmartList1 = nullptr;
    QLabel *lgDroits = nullptr;           ///< the caption of the group "Droits"
    QToolButton *lgDroitsButton0 = nullptr; ///< the button in that caption: the popup
    QLineEdit *EIdImport = nullptr;       ///< "N° import"
    QPushButton *bRefresh = nullptr;
    kest::db::PgQuery *q2 = nullptr;
    QMenu *pm1 = nullptr;
    QMenu *mTags = nullptr;               ///< "Associer le tag..."
    QMenu *mTemplates = nullptr;          ///< "List templates"
    QAction *aEditListTemplates = nullptr;

    // ---- state
    /// The work shown.
    int idoeu = 0;
    /// The active list template of table rights; the host sets the stored one.
    QString Template;
    /// Tag id to the index of its style in srTags.
    QHash<int, int> TagColors;
    /// The styles of the tags that have a colour.
    QList<kest::ui::CellStyle> srTags;

    // ---- frame protocol
    void SetUniqueId(int id) override;
    void Instanciate() override;

    // ---- handlers
    /// Rebuilds the list with the active template (the first template of rights when
    /// that one is gone). Returns true when the list was built. Errors are shown.
    bool RefreshList();
    void bRefreshClick();
    void aEditListTemplatesExecute();
    /// Fills the popup's two sub-menus and shows it at the cursor.
    void lgDroitsButton0Click();
    /// Fills the sub-menus of the popup without showing it.
    void FillPopup();
    /// A template chosen in "List templates".
    void TemplateClick(const QString &name);
    /// A tag chosen in "Associer le tag..." (-1: "Supprimer le tag") for the selected lines.
    void TagClick(int idtag);
    /// The navigator of the list (insert, delete, edit, refresh).
    void NavButtonClick(int button, bool &ADone);
    /// Creates a line of this work in the line window; returns the window.
    TFFicheDroit *InsertLine();
    /// Asks, then deletes the selected lines in one transaction; returns true when deleted.
    bool DeleteSelectedLines();
    /// Opens the focused line in the line window; returns the window (nullptr without one).
    TFFicheDroit *EditFocusedLine();
    /// True for the lines of a rights list (keys of idright).
    static bool AcceptsDrop(const QString &keyField);
    /// Asks, then moves the lines to this work in one statement; returns true when moved.
    bool DropLines(const QVariantList &idrights);
    /// The look of a cell of the list: its line's tag colour, or the frame's own.
    std::optional<kest::ui::CellStyle> ContentStyle(int sourceRow, const QString &field) const;
    void plsController1LanguageChanged();

private:
    void LoadTagColors();
    int TemplateId(const QString &name);
    void AddFilter(kest::listviews::TfrmSmartList *Sender);
    bool m_instanciated = false;
};

/// The selected keys "7,12" as validated integers, or nothing when any is not one.
std::optional<QList<qint64>> ParseIdList(const QString &keys);

// ---- what every list of rights lines does with its lines (the work window's tab,
// the rights list)

/// Reads the tags of rights lines and gives each one that has a colour a text style:
/// tagColors maps the tag's id to its style's position in styles.
void LoadRightsTagStyles(kest::db::PgQuery &query, QHash<int, int> &tagColors,
                         QList<kest::ui::CellStyle> &styles);
/// The style of a list row from its line's tag (column idrighttag); nothing when the
/// row has no tag or its tag no colour.
std::optional<kest::ui::CellStyle> RightsTagStyle(const kest::listviews::TfrmSmartList *list,
                                                  const QHash<int, int> &tagColors,
                                                  const QList<kest::ui::CellStyle> &styles, int sourceRow);
/// Asks (the warning when some lines come from an import, then the question) and deletes
/// the lines of the selection ("7,12") in one transaction. True when they were deleted;
/// a refusal of the server is shown as "Erreur : %s" and deletes none.
bool DeleteRightsLines(kest::db::PgQuery &query, const QString &selection, QWidget *parent);
/// Gives the lines of the selection the tag (-1: none), one statement per line and no
/// transaction: a refused update throws and the lines before it keep their new tag.
void SetRightsLinesTag(kest::db::PgQuery &query, const QString &selection, int idtag);
/// Fills the "Associer le tag..." menu: one item per tag of rights lines (its id as
/// data), then a separator and "Supprimer le tag" (data -1).
void FillRightsTagsMenu(QMenu *menu, kest::db::PgQuery &query);

} // namespace kest::records
