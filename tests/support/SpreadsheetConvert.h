#pragma once

// Reading delimited files back through LibreOffice headless: one soffice run
// converts a group of files to semicolon-separated UTF-8, every column read as
// text (so that codes with leading zeros, dates and shares come back exactly as
// written), and the result is parsed into rows of cells.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

namespace kest::test {

using CsvRows = std::vector<QStringList>;

/// The cells of a delimited text: the separator between cells, double quotes
/// around a cell that needs them (inner quotes doubled), LF or CR LF between
/// rows. crLfOnly, when given, tells whether every row ended with CR LF (the
/// last one included).
inline CsvRows parseDelimited(const QString &text, QChar separator, bool *crLfOnly = nullptr)
{
    if (crLfOnly)
        *crLfOnly = text.endsWith(QLatin1String("\r\n"));
    CsvRows rows;
    QStringList row;
    QString cell;
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                cell += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                cell += c;
            }
            continue;
        }
        if (c == u'"') {
            quoted = true;
            any = true;
        } else if (c == separator) {
            row << cell;
            cell.clear();
            any = true;
        } else if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            else if (crLfOnly)
                *crLfOnly = false;
            row << cell;
            rows.push_back(row);
            row.clear();
            cell.clear();
            any = false;
        } else {
            cell += c;
            any = true;
        }
    }
    if (any || !cell.isEmpty())
        rows.push_back(row << cell);
    return rows;
}

/// Converts the files in one soffice run, each read with the field separator
/// (its character code: 59 for ";", 9 for the tab), double quotes and UTF-8
/// (the csv filter's options "<sep>,34,76,1," followed by every column as text). Gives
/// each file's rows, by input path; a file LibreOffice did not convert is absent.
/// Sets error to what went wrong, empty when all went well.
inline QHash<QString, CsvRows> convertWithLibreOffice(const QStringList &files, int separator, int columns,
                                                      QString &error)
{
    QHash<QString, CsvRows> out;
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty()) {
        error = QStringLiteral("LibreOffice (soffice) is not on PATH: scripts/install-deps.sh installs it");
        return out;
    }
    QTemporaryDir dir;
    QStringList formats;
    for (int c = 1; c <= columns; ++c)
        formats << QStringLiteral("%1/2").arg(c);
    // The filter's full name: with its short name "CSV" a file whose extension is
    // not a spreadsheet's (".rex") is opened as a text document.
    const QString infilter =
        QStringLiteral("Text - txt - csv (StarCalc):%1,34,76,1,").arg(separator) + formats.join(u'/');
    QProcess convert;
    convert.setWorkingDirectory(dir.path());
    convert.start(soffice, QStringList{QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
                                       QStringLiteral("--headless"), QStringLiteral("--infilter=") + infilter,
                                       QStringLiteral("--convert-to"),
                                       QStringLiteral("csv:Text - txt - csv (StarCalc):59,34,76,1,,0,false,false"),
                                       QStringLiteral("--outdir"), dir.filePath(QStringLiteral("csv"))}
                               + files);
    if (!convert.waitForFinished(180000)) {
        error = QStringLiteral("soffice did not finish");
        return out;
    }
    for (const QString &file : files) {
        QFile csv(dir.filePath(QStringLiteral("csv/") + QFileInfo(file).completeBaseName() + QStringLiteral(".csv")));
        if (!csv.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("no csv for %1: %2").arg(file, QString::fromUtf8(convert.readAllStandardError()));
            continue;
        }
        out.insert(file, parseDelimited(QString::fromUtf8(csv.readAll()), QLatin1Char(';')));
    }
    return out;
}

} // namespace kest::test
