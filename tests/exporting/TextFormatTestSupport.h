#pragma once

// What the tests of the delimited and fixed-width catalogue formats share: the
// protocol run over works built by the test, and the reading of a written file
// as the receiver would read it.

#include "ExportTestSupport.h"
#include "SpreadsheetConvert.h"

#include <QFile>

#include <gtest/gtest.h>

namespace kest::test {

/// Names the file from the folder and title, runs the protocol over the works
/// (share holders in the order the test gives them) and, when save is set, saves.
inline void exportWorks(AbstractExporter &exporter, const QString &fileName, const std::vector<WorkBuilder> &works,
                        bool save = true)
{
    ASSERT_TRUE(exporter.DefineFilename(fileName));
    RunExportProtocol(exporter, int(works.size()),
                      [&works](int, int index, TWork &work) {
                          works.at(std::size_t(index))(work);
                          return true;
                      },
                      save);
}

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/// The rows of a delimited file written in UTF-8 with a byte-order mark and CR
/// LF after every line; a failure is added when the file breaks either rule.
inline CsvRows readDelimitedFile(const QString &path, QChar separator)
{
    const QByteArray bytes = fileBytes(path);
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF")) << path.toStdString() << ": no byte-order mark";
    bool crLf = false;
    CsvRows rows = parseDelimited(QString::fromUtf8(bytes.mid(3)), separator, &crLf);
    EXPECT_TRUE(crLf) << path.toStdString() << ": a line does not end with CR LF";
    return rows;
}

/// A share holder with the given role, role type and shares.
inline TShareHolder *party(int idad, const QString &role, QChar roletype, const QString &chain, bool controlled,
                           const QString &fullname, double perf, double mech, double sync = 0)
{
    auto *h = new TShareHolder;
    h->idad = idad;
    h->role = role;
    h->roletype = roletype;
    h->chain = chain;
    h->iscontrolled = controlled;
    h->fullname = fullname;
    h->perfowned = h->perfcoll = perf;
    h->mechowned = h->mechcoll = mech;
    h->syncowned = h->synccoll = sync;
    return h;
}

} // namespace kest::test
