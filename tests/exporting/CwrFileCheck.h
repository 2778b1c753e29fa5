#pragma once

// An independent reading of a CWR file, written from the record layouts and
// not from the exporter: every line ends with CR LF, has exactly the length of
// its record type in its version, the sequence numbers run as they must, and
// the counters of GRT and TRL equal what the file holds.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

namespace kest::test {

/// Record lengths of CWR 2.1; version 2.2 lengthens HDR, REC, ORN and PWR.
inline int cwrRecordLength(const QString &type, bool v22)
{
    static const QHash<QString, int> v21{
        {"HDR", 101}, {"GRH", 28},  {"GRT", 24},  {"TRL", 24},  {"NWR", 260}, {"REV", 260},
        {"SPU", 183}, {"OPU", 183}, {"SPT", 58},  {"SWR", 180}, {"OWR", 180}, {"SWT", 52},
        {"PWR", 110}, {"ALT", 83},  {"PER", 118}, {"REC", 266}, {"ORN", 301}, {"ARI", 201}};
    static const QHash<QString, int> v22Only{
        {"HDR", 167}, {"REC", 540}, {"ORN", 348}, {"PWR", 112}};
    if (v22 && v22Only.contains(type))
        return v22Only.value(type);
    return v21.value(type, -1);
}

/// The lines of the file; a problem is added when a line does not end with CR LF
/// or a lone CR or LF appears.
inline QStringList cwrLines(const QByteArray &bytes, QStringList &problems)
{
    QStringList lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype cr = bytes.indexOf("\r\n", start);
        if (cr < 0) {
            problems << QStringLiteral("last line without CR LF");
            lines << QString::fromUtf8(bytes.mid(start));
            break;
        }
        const QByteArray line = bytes.mid(start, cr - start);
        if (line.contains('\r') || line.contains('\n'))
            problems << QStringLiteral("line %1 holds a lone CR or LF").arg(lines.size() + 1);
        lines << QString::fromUtf8(line);
        start = cr + 2;
    }
    return lines;
}

/// Every problem found; empty for a sound file. The version is read from the
/// header's length.
inline QStringList checkCwrFile(const QByteArray &bytes)
{
    QStringList problems;
    const QStringList lines = cwrLines(bytes, problems);
    if (lines.isEmpty() || !lines.first().startsWith(QLatin1String("HDR")))
        return problems << QStringLiteral("no HDR first");
    const bool v22 = lines.first().size() == 167;
    int groups = 0, transactions = 0;
    int groupStart = -1, groupTransactions = 0;
    int expectedTs = 0, expectedRs = 0;
    bool inTransaction = false;
    for (int i = 0; i < lines.size(); ++i) {
        const QString &l = lines.at(i);
        const QString type = l.left(3);
        const int expected = cwrRecordLength(type, v22);
        if (expected < 0) {
            problems << QStringLiteral("line %1: unknown record type %2").arg(i + 1).arg(type);
            continue;
        }
        if (l.size() != expected)
            problems << QStringLiteral("line %1: %2 of %3 characters, %4 expected")
                            .arg(i + 1).arg(type).arg(l.size()).arg(expected);
        if (type == QLatin1String("HDR")) {
            if (i != 0)
                problems << QStringLiteral("line %1: HDR not first").arg(i + 1);
        } else if (type == QLatin1String("GRH")) {
            ++groups;
            if (groupStart >= 0)
                problems << QStringLiteral("line %1: group opened inside a group").arg(i + 1);
            groupStart = i;
            groupTransactions = 0;
            expectedTs = 0;
            inTransaction = false;
            if (l.mid(6, 5).toInt() != groups)
                problems << QStringLiteral("line %1: group id %2").arg(i + 1).arg(l.mid(6, 5));
        } else if (type == QLatin1String("GRT")) {
            if (groupStart < 0) {
                problems << QStringLiteral("line %1: GRT outside a group").arg(i + 1);
                continue;
            }
            if (l.mid(3, 5).toInt() != groups)
                problems << QStringLiteral("line %1: GRT group id").arg(i + 1);
            if (l.mid(8, 8).toInt() != groupTransactions)
                problems << QStringLiteral("line %1: GRT counts %2 transactions, %3 in the group")
                                .arg(i + 1).arg(l.mid(8, 8)).arg(groupTransactions);
            if (l.mid(16, 8).toInt() != i - groupStart + 1)
                problems << QStringLiteral("line %1: GRT counts %2 records, the group holds %3")
                                .arg(i + 1).arg(l.mid(16, 8)).arg(i - groupStart + 1);
            groupStart = -1;
            inTransaction = false;
        } else if (type == QLatin1String("TRL")) {
            if (i != lines.size() - 1)
                problems << QStringLiteral("line %1: TRL not last").arg(i + 1);
            if (groupStart >= 0)
                problems << QStringLiteral("TRL inside an open group");
            if (l.mid(3, 5).toInt() != groups)
                problems << QStringLiteral("TRL counts %1 groups, the file holds %2")
                                .arg(l.mid(3, 5)).arg(groups);
            if (l.mid(8, 8).toInt() != transactions)
                problems << QStringLiteral("TRL counts %1 transactions, the file holds %2")
                                .arg(l.mid(8, 8)).arg(transactions);
            if (l.mid(16, 8).toInt() != lines.size())
                problems << QStringLiteral("TRL counts %1 records, the file holds %2")
                                .arg(l.mid(16, 8)).arg(lines.size());
        } else {
            if (groupStart < 0) {
                problems << QStringLiteral("line %1: %2 outside a group").arg(i + 1).arg(type);
                continue;
            }
            const bool header = type == QLatin1String("NWR") || type == QLatin1String("REV");
            if (header) {
                if (type != lines.at(groupStart).mid(3, 3))
                    problems << QStringLiteral("line %1: %2 in a group of %3")
                                    .arg(i + 1).arg(type, lines.at(groupStart).mid(3, 3));
                ++groupTransactions;
                ++transactions;
                inTransaction = true;
                expectedRs = 0;
                if (l.mid(3, 8).toInt() != expectedTs)
                    problems << QStringLiteral("line %1: transaction sequence %2, %3 expected")
                                    .arg(i + 1).arg(l.mid(3, 8)).arg(expectedTs);
                ++expectedTs;
            } else if (!inTransaction) {
                problems << QStringLiteral("line %1: %2 before any transaction")
                                .arg(i + 1)
                                .arg(type);
                continue;
            } else if (l.mid(3, 8).toInt() != expectedTs - 1) {
                problems << QStringLiteral("line %1: transaction sequence %2")
                                .arg(i + 1)
                                .arg(l.mid(3, 8));
            }
            if (l.mid(11, 8).toInt() != expectedRs)
                problems << QStringLiteral("line %1: record sequence %2, %3 expected")
                                .arg(i + 1).arg(l.mid(11, 8)).arg(expectedRs);
            ++expectedRs;
        }
    }
    if (!lines.last().startsWith(QLatin1String("TRL")))
        problems << QStringLiteral("no TRL last");
    return problems;
}

} // namespace kest::test
