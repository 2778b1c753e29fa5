#pragma once

// The copyright tab of the work window: the work's copyright lines (one per rights
// holder and role) with their ten share columns, the totals that must make 100,
// lettering, duplication and halving of a line, and creation of a rights holder
// from a typed name.

#include "records/zelFrames.h"

#include <QObject>
#include <QVariant>
#include <QWidget>

namespace kest::db {
class PgQuery;
class DatasetModel;
}

namespace kest::ui {
class DataGrid;
}

namespace kest::records {

/// A request to show the copyright preview of a work for a third party (-1: none).
struct TCopyrightPreview {
    int idoeu = 0;
    int idthirdparty = -1;
};

/// The application-wide channel of copyright-preview requests. The request names the
/// frame that sent it, so that only the window holding that frame answers.
class CopyrightPreviewChannel : public QObject
{
    Q_OBJECT
public:
    static CopyrightPreviewChannel &instance();
    void send(QObject *senderFrame, const TCopyrightPreview &request);

Q_SIGNALS:
    void message(QObject *senderFrame, const kest::records::TCopyrightPreview &request);
};

class CopyrightLinesModel;

class TfrmFicheOeuvreCopyright11 : public QWidget,
                                   public IFrameSetUniqueId,
                                   public IFrameInstanciate,
                                   public IFrameCloseQuery,
                                   public IFrameClose
{
    Q_OBJECT
public:
    explicit TfrmFicheOeuvreCopyright11(QWidget *AOwner = nullptr);
    ~TfrmFicheOeuvreCopyright11() override;

    // ---- components
    kest::db::PgQuery *qCopyright = nullptr;
    kest::db::DatasetModel *dsCopyright = nullptr;
    kest::db::PgQuery *qCG = nullptr;
    kest::db::DatasetModel *dsCG = nullptr;
    kest::db::PgQuery *qTerritoires = nullptr;
    kest::db::DatasetModel *dsTerritoires = nullptr;
    kest::ui::DataGrid *gCopyright = nullptr;

    // ---- frame protocol
    void SetUniqueId(int id) override;
    void Instanciate() override;
    void FrameCloseQuery(bool &CanClose) override;
    void FrameClose() override;

    /// The work id the frame was keyed with.
    int IdOeu() const { return idoeu; }
    /// True once Instanciate has run.
    bool IsInstanciated() const { return m_instanciated; }

    // ---- navigator buttons (numbers of the added buttons: 16 + their position)
    int NavBtn_Columns = -1;
    int NavBtn_Lettrage = -1;
    int NavBtn_Preview = -1;
    int NavBtn_Duplicate = -1;
    int NavBtn_Halve = -1;

    void ConfigureColumnsClick();
    /// Posts the focused line, letters the work and re-reads the lines when that ended
    /// with result 1.
    void LettrageAutoClick();
    /// Sends the copyright-preview request of the work (third party -1).
    void CopyrightPreviewClick();
    /// Posts the focused line and copies it on the server. Nothing without a focused line.
    void DuplicateClick();
    /// Asks, posts the focused line, then halves its ten shares and copies it, in one
    /// transaction. Nothing without a focused line.
    void HalveClick();
    /// Opens the record window of the focused line's rights holder.
    void OpenHolderClick();
    /// Enables "Copyright preview" while the host has a preview window to answer it.
    void SetPreviewAvailable(bool available);

    /// For a typed name that matches no rights holder: asks whether to create one and,
    /// on Yes, inserts it, refreshes the shared list and opens its record window.
    /// Returns the new idad, or a null QVariant when nothing was created.
    QVariant CreateHolderFromName(const QString &name);

    /// The registry key of the grid's layout.
    static QString LayoutKey();
    void retranslate();

private:
    void ShowPostError(const QString &message);
    void setupColumns();
    /// The actor column's button opens the rights holder's window: enabled once it exists.
    void updateHolderButton();
    int focusedId() const;
    void postFocused();
    void copyLine(int idcopyright);
    void reread();

    CopyrightLinesModel *m_model = nullptr;
    kest::db::DatasetModel *m_roles = nullptr;
    kest::db::DatasetModel *m_thirdParties = nullptr;
    kest::db::DatasetModel *m_holders = nullptr;
    int idoeu = 0;
    bool m_instanciated = false;
};

} // namespace kest::records

Q_DECLARE_METATYPE(kest::records::TCopyrightPreview)
