#pragma once

// The one way a window loads an import filter: the engine only raises, the
// window that asked for the load tells the user once.

#include <QString>

class QWidget;

namespace kest::importengine {
class TImporter;
}

namespace kest::importing {

/// Loads the filter file into the importer. A file that can't be read or is not
/// well-formed XML is shown as "Erreur à la lecture de %s : %s" (file name, the
/// reader's reason with its line and column) and the EFilterFileError is raised
/// again unchanged; every other fault of the filter (EImporterException) passes
/// through without a message, for the caller to report as it reports the run.
void LoadFilterShowingErrors(kest::importengine::TImporter &importer, const QString &fileName,
                             QWidget *parent = nullptr);

} // namespace kest::importing
