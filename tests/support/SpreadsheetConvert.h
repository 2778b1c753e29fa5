#pragma once

// Reading files back through LibreOffice headless: one soffice run converts a
// group of files (workbooks, or delimited texts with every column read as text
// so that codes with leading zeros, dates and shares come back exactly as
// written) to semicolon-separated UTF-8, parsed into rows of cells if wanted.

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

/// The csv filter's options that read a delimited text: the field separator
/// (its character code: 59 for ";", 9 for the tab), double quotes, UTF-8, the
/// first line, and every one of the columns as text. The filter's full name:
/// with its short name "CSV" a file whose extension is not a spreadsheet's
/// (".rex") is opened as a text document.
inline QString delimitedTextFilter(int separator, int columns)
{
    QStringList formats;
    for (int c = 1; c <= columns; ++c)
        formats << QStringLiteral("%1/2").arg(c);
    return QStringLiteral("Text - txt - csv (StarCalc):%1,34,76,1,").arg(separator) + formats.join(u'/');
}

/// Converts the files in one soffice run to the target ("csv:…", "fods"),
/// each read with the input filter (empty: LibreOffice's own choice, as for a
/// workbook). Gives each file's converted bytes by input path; a file
/// LibreOffice did not convert is absent. Sets error to what went wrong, empty
/// when all went well.
inline QHash<QString, QByteArray> convertFiles(const QStringList &files, const QString &infilter,
                                               const QString &target, QString &error)
{
    QHash<QString, QByteArray> out;
    error.clear();
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty()) {
        error = QStringLiteral("LibreOffice (soffice) is not on PATH: scripts/install-deps.sh installs it");
        return out;
    }
    QTemporaryDir dir;
    QStringList arguments{QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
                          QStringLiteral("--headless")};
    if (!infilter.isEmpty())
        arguments << QStringLiteral("--infilter=") + infilter;
    arguments << QStringLiteral("--convert-to") << target << QStringLiteral("--outdir") << dir.filePath(QStringLiteral("out"));
    QProcess convert;
    convert.setWorkingDirectory(dir.path());
    convert.start(soffice, arguments + files);
    if (!convert.waitForFinished(180000)) {
        error = QStringLiteral("soffice did not finish");
        return out;
    }
    const QString extension = u'.' + target.section(u':', 0, 0);
    for (const QString &file : files) {
        QFile converted(dir.filePath(QStringLiteral("out/") + QFileInfo(file).completeBaseName() + extension));
        if (!converted.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("nothing converted for %1: %2").arg(file, QString::fromUtf8(convert.readAllStandardError()));
            continue;
        }
        out.insert(file, converted.readAll());
    }
    return out;
}

/// Converts the files in one soffice run to ";"-separated UTF-8 text (see convertFiles).
inline QHash<QString, QString> convertToCsvText(const QStringList &files, const QString &infilter, QString &error)
{
    QHash<QString, QString> out;
    const QHash<QString, QByteArray> converted =
        convertFiles(files, infilter, QStringLiteral("csv:Text - txt - csv (StarCalc):59,34,76,1,,0,false,false"), error);
    for (auto it = converted.begin(); it != converted.end(); ++it)
        out.insert(it.key(), QString::fromUtf8(it.value()));
    return out;
}

/// The cells of delimited files as LibreOffice reads them (delimitedTextFilter).
inline QHash<QString, CsvRows> convertWithLibreOffice(const QStringList &files, int separator, int columns,
                                                      QString &error)
{
    QHash<QString, CsvRows> out;
    const QHash<QString, QString> texts = convertToCsvText(files, delimitedTextFilter(separator, columns), error);
    for (auto it = texts.begin(); it != texts.end(); ++it)
        out.insert(it.key(), parseDelimited(it.value(), QLatin1Char(';')));
    return out;
}

} // namespace kest::test
