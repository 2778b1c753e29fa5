#pragma once

// A report's layout file: the pages, bands and cells of a definition as a
// versioned JSON document, written by the designer into the user's layout folder
// and laid over the built-in definition the next time the report is prepared.
// The file is outside input: it only places and styles cells, and the values it
// may name are fields of the report's rows, the report's variables and page
// numbers; pictures are embedded or read from the file's own folder.

#include "platform/report/ReportEngine.h"

#include <QByteArray>
#include <QString>

namespace kest::report {

/// Format name and version written in every layout file.
inline constexpr const char *LayoutFormatName = "lekest-report-layout";
inline constexpr int LayoutFormatVersion = 1;

/// Folder of the layout files: "layouts" in the user's data folder, unless set.
QString layoutFolder();
/// Sets the layout folder (tests, a portable installation); empty: the default.
void setLayoutFolder(const QString &folder);
/// The layout file of a report key: <folder>/<key>.json (the key reduced to
/// letters, digits, "-" and "_").
QString layoutFileName(const QString &layoutKey);

/// Stable key of every band of a page ("title", "s:Lines/data",
/// "s:Lines/g:work/header", "pageFooter/c:#0" …) and of every cell in a band
/// (its name, or "#n" by position when it has none or shares it).
QString cellKey(const Band &band, int index);

/// A band of a page with its key, the section whose rows it reads (null outside
/// sections) and the group of a group band.
struct BandRef {
    QString key;
    Band *band = nullptr;
    DataSection *section = nullptr;
    Group *group = nullptr;
};
/// Every band of a page, children included, in printing order.
std::vector<BandRef> bandsOf(ReportPage &page);

/// Gives each of the definition's cells its key (Cell::layoutKey), so that it
/// keeps it when cells before it are moved or deleted; done once before editing.
void stampLayoutKeys(Report &report);

/// The definition as a layout document.
QByteArray layoutJson(const Report &report);

/// Lays a layout document over the report's definition. A cell the file calls
/// built-in keeps the definition's values and hooks; text, field and picture
/// cells are the file's own. Throws ReportError naming the fault (damaged
/// document, unknown version, unknown field, picture outside the file's
/// folder); the report is left as it was.
void applyLayout(Report &report, const QByteArray &json, const QString &pictureFolder);

/// Writes the report's layout file (through QSaveFile). Throws ReportError.
void saveLayout(const Report &report);
/// Deletes the report's layout file; true when there was one and it is gone.
bool removeLayout(const Report &report);
bool hasLayout(const Report &report);

/// Lays the report's layout file, when it has one, over its definition. A file
/// that is refused leaves the built-in definition and its fault is shown once
/// per version of the file (a run of statements does not repeat it). Returns
/// the fault, empty when the file was applied or there is none.
QString loadSavedLayout(Report &report);

} // namespace kest::report
