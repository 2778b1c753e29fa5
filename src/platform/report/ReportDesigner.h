#pragma once

// The report designer: a report's definition shown page by page, its bands
// stacked at scale and its cells placed on them. A cell is selected, moved and
// resized with the mouse or the arrow keys on a grid, its properties edited in
// a vertical grid; cells are added, copied and deleted, bands get their height
// and options. Every change can be undone. Saving writes the report's layout
// file; "Rétablir le modèle d'origine" deletes it.

#include "platform/report/ReportEngine.h"
#include "platform/report/ReportLayout.h"

#include <QWidget>

class QAction;
class QComboBox;
class QScrollArea;
class QToolBar;

namespace kest::ui {
class VerticalGrid;
}

namespace kest::report {

class DesignerCanvas;

class ReportDesigner : public QWidget
{
    Q_OBJECT
public:
    /// builtIn: the report's definition without its layout file (the saved
    /// layout, when it is accepted, is laid over it).
    explicit ReportDesigner(Report builtIn, QWidget *parent = nullptr);
    ~ReportDesigner() override;

    const Report &definition() const { return m_report; }
    int page() const { return m_page; }
    void setPage(int page);
    /// The bands of the page shown, in printing order.
    std::vector<BandRef> bands();

    /// Selects a band (by key) and one of its cells (-1: the band alone).
    bool select(const QString &bandKey, int cell = -1);
    QString selectedBand() const { return m_band; }
    int selectedCell() const { return m_cell; }
    Cell *cell();

    /// Grid step in mm; moves and sizes land on it.
    double grid() const { return m_grid; }
    void setGrid(double mm) { m_grid = mm > 0 ? mm : 1; }
    /// Moves or resizes the selected cell by a number of mm, snapped to the grid.
    void moveCell(double dx, double dy);
    void resizeCell(double dw, double dh);
    /// Places the selected cell at a place (mm in its band), snapped.
    void setCellRect(const QRectF &rect);

    /// A property of the selected cell or band by the name of its grid row.
    void setCellProperty(const QString &name, const QVariant &value);
    QVariant cellProperty(const QString &name);

    void addTextCell();
    /// A field of the rows of the selected band's section; false when the band
    /// reads no rows or has no such field.
    bool addFieldCell(const QString &field);
    /// The fields a field cell of the selected band can print.
    QStringList fields();
    void addPictureCell(const QImage &picture);
    void copyCell();
    void deleteCell();

    void undo();
    void redo();
    bool canUndo() const { return !m_undo.isEmpty(); }
    bool canRedo() const { return !m_redo.isEmpty(); }
    bool isModified() const { return m_modified; }

    double zoom() const { return m_zoom; }
    void zoomIn();
    void zoomOut();

    /// Writes the layout file; errors are shown. True when written.
    bool save();
    /// Deletes the layout file (after a confirmation) and shows the built-in definition.
    void restoreOriginal();

    void retranslate();

signals:
    /// The designer was closed (the preview refreshes).
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    friend class DesignerCanvas;
    BandRef bandRef(const QString &key);
    void change(const std::function<void()> &edit);
    void restore(const QByteArray &json);
    void refresh();
    void fillProperties();
    double snap(double mm) const;

    Report m_builtIn;
    Report m_report;
    int m_page = 0;
    QString m_band;
    int m_cell = -1;
    double m_grid = 1;
    double m_zoom = 2; // pixels per mm
    bool m_modified = false;
    bool m_filling = false;
    QList<QByteArray> m_undo, m_redo;

    QToolBar *m_bar = nullptr;
    QComboBox *m_pages = nullptr;
    QScrollArea *m_scroll = nullptr;
    DesignerCanvas *m_canvas = nullptr;
    ui::VerticalGrid *m_props = nullptr;
    QAction *m_save = nullptr, *m_undoAction = nullptr, *m_redoAction = nullptr, *m_zoomIn = nullptr,
            *m_zoomOut = nullptr, *m_addText = nullptr, *m_addField = nullptr, *m_addPicture = nullptr,
            *m_copy = nullptr, *m_delete = nullptr, *m_original = nullptr, *m_close = nullptr;
};

} // namespace kest::report
