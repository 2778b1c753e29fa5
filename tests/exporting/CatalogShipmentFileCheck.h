/*
 * Turns the bytes of a shipment into a list of readable problems. csRecords splits the bytes and
 * csField cuts a field out of a record; checkCatalogShipment builds on both, first measuring the
 * lengths, then testing header and trailer, then walking the records between them. That walk
 * carries state from one record to the next: the open work, the rank its records have reached, a
 * counter per record code and the sequence of the latest share record. A failed check is noted and
 * the walk goes on, so one run can report several problems.
 */
#pragma once

// An independent reading of a catalogue shipment file, written from the record
// layouts and not from the exporter: 8-bit text without byte-order mark, CR LF
// after every line, 212 bytes a record (the territory record 211), a header
// first and a trailer last whose counts equal the works and lines of the file,
// the records of each work in their order, each sequence running from 1, and
// every fixed field holding what its layout allows.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace kest::test {

/// The file's records without their CR LF, as bytes.
inline QList<QByteArray> csRecords(const QByteArray &bytes, QStringList &problems)
{
    QList<QByteArray> lines;
    // The mark is reported but not removed, so the first record comes out three bytes too long and
    // its header fields shift as well.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        problems << QStringLiteral("byte-order mark");
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf("\r\n", start);
        if (end < 0) {
            problems << QStringLiteral("last line without CR LF");
            // The unfinished rest still becomes a record, so it takes part in the counts and is
            // read as the trailer.
            lines << bytes.mid(start);
            break;
        }
        const QByteArray line = bytes.mid(start, end - start);
        // The split is made at the pair, so whatever CR or LF remains is unpaired: "AB\r\r\n"
        // gives the line "AB\r", which is reported.
        if (line.contains('\r') || line.contains('\n'))
            problems << QStringLiteral("line %1 holds a lone CR or LF").arg(lines.size() + 1);
        lines << line;
        start = end + 2;
    }
    return lines;
}

/// The field at a position counted from 1, as windows-1252 text.
inline QString csField(const QByteArray &record, int pos, int len)
{
    return QString::fromLatin1(record.mid(pos - 1, len));
}

/// The records of the file whose code (positions 8 and 9) is code.
inline QList<QByteArray> csRecordsOf(const QByteArray &bytes, const char *code)
{
    QStringList ignored;
    QList<QByteArray> out;
    const QList<QByteArray> lines = csRecords(bytes, ignored);
    // Starting at 1 and stopping before the last line keeps header and trailer out, whatever
    // stands in their positions 8 and 9. A file of two lines or fewer gives an empty list.
    for (int i = 1; i + 1 < lines.size(); ++i)
        if (lines[i].mid(7, 2) == code)
            out << lines[i];
    return out;
}

/// Every problem of the file's structure and fields, empty for a sound file.
inline QStringList checkCatalogShipment(const QByteArray &bytes, int version)
{
    QStringList problems;
    const QList<QByteArray> lines = csRecords(bytes, problems);
    // Header and trailer must be two different lines, and first() and last() below need a list
    // that is not empty.
    if (lines.size() < 2)
        return problems << QStringLiteral("fewer than two lines");

    auto digits = [](const QString &s) {
        if (s.isEmpty())
            return false;
        for (QChar c : s)
            if (!c.isDigit())
                return false;
        return true;
    };
    auto blank = [](const QString &s) { return s.trimmed().isEmpty(); };
    // a share: digits, or zeros then a minus sign then digits
    auto share = [&digits](const QString &s) {
        QString t = s;
        const qsizetype minus = t.indexOf(u'-');
        if (minus >= 0)
            t.remove(minus, 1);
        return digits(t);
    };
    auto need = [&problems](bool ok, int line, const QString &what) {
        if (!ok)
            problems << QStringLiteral("line %1: %2").arg(line).arg(what);
    };

    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray &l = lines[i];
        // The shorter length is granted only between header and trailer, so a header that happens
        // to hold "12" there must still have 212 bytes.
        const bool territory = i > 0 && i + 1 < lines.size() && l.mid(7, 2) == "12";
        need(l.size() == (territory ? 211 : 212), i + 1, QStringLiteral("%1 bytes").arg(l.size()));
    }

    const QByteArray &h = lines.first();
    need(csField(h, 1, 14) == u"000000000000FR", 1, QStringLiteral("header mark"));
    need(digits(csField(h, 55, 8)), 1, QStringLiteral("header date"));
    need(csField(h, 63, 2) == u"P1", 1, QStringLiteral("header P1"));
    need(digits(csField(h, 65, 6)), 1, QStringLiteral("header export id"));
    need(blank(csField(h, 71, 142)), 1, QStringLiteral("header tail"));

    const QByteArray &t = lines.last();
    const int last = int(lines.size());
    need(csField(t, 1, 12) == u"999999999999", last, QStringLiteral("trailer mark"));
    // The count includes header and trailer: one work with a 10 and two 11 records makes five
    // lines. Text that is no number reads as 0, which cannot match because at least two lines
    // exist here.
    need(csField(t, 20, 9).toInt() == lines.size(), last,
         QStringLiteral("trailer counts %1 lines, the file holds %2").arg(csField(t, 20, 9)).arg(lines.size()));
    need(blank(csField(t, 29, 184)), last, QStringLiteral("trailer tail"));

    // the records of each work in their order
    const QStringList order{"10", "11", "50", "12", "18", "19", "23", "24", "16"};
    // The rank is the index in the order list of the last record accepted for the work; -1 means
    // that no work record has been met yet.
    int works = 0, rank = -1;
    QString work;
    QHash<QString, int> seq;
    QString lastShare;
    for (int i = 1; i + 1 < lines.size(); ++i) {
        const QByteArray &r = lines[i];
        const int n = i + 1;
        const QString id = csField(r, 1, 7), code = csField(r, 8, 2);
        need(digits(id), n, QStringLiteral("work id"));
        if (code == u"10") {
            ++works;
            work = id;
            rank = 0;
            // Sequences restart with each work, so the counters of the previous one must go.
            seq.clear();
            // Positions 82 to 104 are compared as one constant of 16 zeros, 5 zeros and "NN", 23
            // characters in all.
            need(csField(r, 10, 3) == u"000" && csField(r, 63, 3) == u"NFR" && digits(csField(r, 74, 8))
                     && csField(r, 82, 23) == u"0000000000000000" "00000" "NN" && csField(r, 194, 4) == u"0001"
                     && blank(csField(r, 140, 54)) && blank(csField(r, 198, 15)),
                 n, QStringLiteral("work record fields"));
            continue;
        }
        // Before the first work record the open work is empty, so a record that comes too early is
        // reported here.
        need(id == work, n, QStringLiteral("record of work %1 inside work %2").arg(id, work));
        // Detail records are handled apart from the order list and leave the rank alone, which
        // lets 11 and 51 alternate: 11, 51, 11, 51.
        if (code == u"51") {
            need(version > 1, n, QStringLiteral("detail record in version 1"));
            need(i > 0 && lines[i - 1].mid(7, 2) == "11" && csField(r, 10, 3) == lastShare, n,
                 QStringLiteral("detail record not after its share record"));
            need(csField(r, 13, 6) == u"000000" && (csField(r, 19, 1) == u"C" || csField(r, 19, 1) == u"P")
                     && digits(csField(r, 20, 9)) && csField(r, 29, 5) == u"0001Y" && digits(csField(r, 34, 3))
                     && csField(r, 37, 3) == u"000" && (csField(r, 44, 1) == u"Y" || csField(r, 44, 1) == u"N")
                     && csField(r, 45, 6) == u"000000" && share(csField(r, 51, 6)) && share(csField(r, 57, 6))
                     && share(csField(r, 63, 6)) && csField(r, 69, 6) == u"000000" && share(csField(r, 75, 6))
                     && share(csField(r, 81, 6)) && share(csField(r, 87, 6)) && csField(r, 93, 6) == u"000000"
                     && blank(csField(r, 99, 4)) && csField(r, 103, 12) == u"000000000000"
                     && digits(csField(r, 115, 21)) && blank(csField(r, 136, 77)),
                 n, QStringLiteral("detail record fields"));
            // This counter runs on through all details of a work, whereas positions 10 to 12
            // repeat the sequence of the share record just before.
            need(csField(r, 122, 7).toInt() == ++seq[QStringLiteral("51")], n, QStringLiteral("detail count"));
            continue;
        }
        const int at = order.indexOf(code);
        need(at >= 0, n, QStringLiteral("unknown record code %1").arg(code));
        // A code without a place in the order has no rank to store and no layout to test.
        if (at < 0)
            continue;
        // An equal rank is a repetition, allowed except for 12 and 16, which may stand once in a
        // work. After a 50 (rank 2), an 11 (rank 1) is out of order.
        need(at >= rank && (at > rank || code != u"12") && (at > rank || code != u"16"), n,
             QStringLiteral("record %1 out of order").arg(code));
        // Stored even after a failure, so the following records are judged from this one and a
        // single misplaced record is not reported again and again.
        rank = at;
        need(csField(r, 10, 3).toInt() == ++seq[code], n, QStringLiteral("%1 sequence %2").arg(code, csField(r, 10, 3)));
        if (code == u"11") {
            lastShare = csField(r, 10, 3);
            need(blank(csField(r, 13, 2)) && (csField(r, 15, 1) == u"C" || csField(r, 15, 1) == u"P")
                     && digits(csField(r, 16, 9)) && blank(csField(r, 29, 8)) && digits(csField(r, 37, 9))
                     && (csField(r, 46, 1) == u"Y" || csField(r, 46, 1) == u"N") && blank(csField(r, 47, 12))
                     && (blank(csField(r, 59, 4)) || digits(csField(r, 59, 4)) || csField(r, 59, 4) == u"++++")
                     && csField(r, 63, 4) == u"0001" && share(csField(r, 67, 7)) && share(csField(r, 74, 7))
                     && csField(r, 81, 12) == u"000000000000" && share(csField(r, 93, 7)) && share(csField(r, 100, 7))
                     && csField(r, 107, 12) == u"000000000000"
                     && (csField(r, 119, 1) == u"Y" || csField(r, 119, 1) == u"N") && digits(csField(r, 120, 3))
                     && blank(csField(r, 123, 90)),
                 n, QStringLiteral("share record fields"));
            // The next line exists because the loop stops before the trailer. Together with the
            // check in the 51 branch this pairs share and detail in both directions.
            if (version > 1)
                need(i + 1 < lines.size() && lines[i + 1].mid(7, 2) == "51", n,
                     QStringLiteral("share record without its detail"));
        } else if (code == u"50") {
            need(version > 1, n, QStringLiteral("affiliation record in version 1"));
            // A society takes 19 positions: all blank, or four digits followed by 15 blanks.
            auto society = [&](int pos) {
                const QString s = csField(r, pos, 19);
                return blank(s) || (digits(s.left(4)) && blank(s.mid(4)));
            };
            need(digits(csField(r, 13, 9)) && (csField(r, 22, 1) == u"C" || csField(r, 22, 1) == u"P")
                     && csField(r, 23, 4) == u"0001" && society(27) && society(46) && blank(csField(r, 65, 148)),
                 n, QStringLiteral("affiliation record fields"));
        } else if (code == u"12") {
            // Positions 10 to 16 join the sequence 001 with the constant 0001, so the territory
            // record must be the first of its code.
            need(csField(r, 10, 7) == u"0010001" && csField(r, 17, 65).trimmed() == u"DEFAULT TERRITORY"
                     && blank(csField(r, 82, 130)),
                 n, QStringLiteral("territory record fields"));
        } else if (code == u"18") {
            need(digits(csField(r, 13, 9)) && blank(csField(r, 72, 50)) && blank(csField(r, 137, 55))
                     && csField(r, 192, 16) == u"0000000000000000" && blank(csField(r, 208, 5)),
                 n, QStringLiteral("writer record fields"));
        } else if (code == u"19") {
            need(digits(csField(r, 13, 9)) && blank(csField(r, 72, 16)) && blank(csField(r, 103, 110)), n,
                 QStringLiteral("publisher record fields"));
        } else if (code == u"23") {
            need(!blank(csField(r, 13, 4)) && !blank(csField(r, 17, 30)) && blank(csField(r, 47, 166)), n,
                 QStringLiteral("capacity record fields"));
        } else if (code == u"24") {
            need(digits(csField(r, 13, 4)) && blank(csField(r, 67, 146)), n, QStringLiteral("society record fields"));
        } else if (code == u"16") {
            need(blank(csField(r, 173, 40)), n, QStringLiteral("comment record tail"));
        }
    }
    need(csField(t, 13, 7).toInt() == works, last,
         QStringLiteral("trailer counts %1 works, the file holds %2").arg(csField(t, 13, 7)).arg(works));
    return problems;
}

} // namespace kest::test
