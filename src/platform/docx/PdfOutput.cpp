/*
 * Produces PDF files from documents by running LibreOffice as a child process, and edits or joins
 * existing PDFs through qpdf. The three operations are independent, so a caller can convert, then
 * set the information, then join. Each writes its result to a temporary place first and replaces
 * the target as its last step. Failures of the tools and of that last step reach the caller as
 * DocxError.
 */
#include "platform/docx/PdfOutput.h"

#include "platform/docx/DocxPackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <memory>
#include <mutex>

namespace kest::docx {

namespace {

// Held for the whole run of the office program, since all runs in this process share the one
// profile folder.
std::mutex &conversionMutex()
{
    static std::mutex m;
    return m;
}

// LibreOffice refuses to run twice on one profile; this process keeps its own.
const QString &profileFolder()
{
    // Created on the first conversion and reused by later ones; as a static it is removed with its
    // contents when the process exits normally.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kest-office-XXXXXX"));
    static const QString path = dir.path();
    return path;
}

// qpdf takes file names as bytes, so the path goes through the encoding Qt uses for local files.
std::string local(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// PDF dates are text with a zone mark. Converting to UTC first lets the mark be a plain Z: 1 March
// 2024 14:05:09 at +01:00 becomes D:20240301130509Z.
QString pdfDate(const QDateTime &d)
{
    const QDateTime utc = d.toUTC();
    return QStringLiteral("D:") + utc.toString(QStringLiteral("yyyyMMddHHmmss")) + QStringLiteral("Z");
}

} // namespace

// A configured path that is not an executable file gives an empty result rather than falling back
// to PATH, so a wrong setting is reported instead of another program being used.
QString findOfficeProgram(const QString &configured)
{
    if (!configured.trimmed().isEmpty()) {
        const QFileInfo fi(configured.trimmed());
        return fi.isFile() && fi.isExecutable() ? fi.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(QStringLiteral("soffice"));
}

void convertToPdf(const QString &documentPath, const QString &pdfPath, const PdfConverterSettings &settings)
{
    const QString program = findOfficeProgram(settings.program);
    if (program.isEmpty())
        throw DocxError(settings.program.trimmed().isEmpty()
                            ? QStringLiteral("LibreOffice (soffice) was not found to convert %1").arg(documentPath)
                            : QStringLiteral("The office program %1 was not found to convert %2")
                                  .arg(settings.program, documentPath));
    if (!QFileInfo::exists(documentPath))
        throw DocxError(QStringLiteral("The document %1 does not exist").arg(documentPath));

    std::lock_guard<std::mutex> lock(conversionMutex());
    // A fresh folder for each run means that a PDF found in it later can come only from this run.
    // It is deleted on every way out, exceptions included.
    QTemporaryDir out(QDir::tempPath() + QStringLiteral("/kest-pdf-XXXXXX"));
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profileFolder()).toString(),
                            QStringLiteral("--headless"), QStringLiteral("--norestore"),
                            QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"),
                            out.path(), QFileInfo(documentPath).absoluteFilePath()});
    if (!process.waitForStarted(30000))
        throw DocxError(QStringLiteral("The office program %1 could not be started to convert %2")
                            .arg(program, documentPath));
    // The limit covers the conversion alone, not the start or the wait for the mutex. After the
    // kill, the second wait lets the process end before the lock is released and the next run uses
    // the profile.
    if (!process.waitForFinished(settings.timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        throw DocxError(QStringLiteral("The conversion of %1 to PDF took longer than %2 s")
                            .arg(documentPath)
                            .arg(settings.timeoutMs / 1000));
    }
    // The converter names its output after the document with the last suffix replaced:
    // report.v2.docx gives report.v2.pdf, hence completeBaseName and not baseName.
    const QString produced = QDir(out.path()).filePath(QFileInfo(documentPath).completeBaseName() + QStringLiteral(".pdf"));
    // Success is judged by the file itself; when it is absent, the program's merged output is
    // added to the message as the likeliest explanation.
    if (!QFileInfo::exists(produced)) {
        const QString output = QString::fromLocal8Bit(process.readAll()).trimmed();
        throw DocxError(QStringLiteral("The conversion of %1 to PDF produced no file%2")
                            .arg(documentPath, output.isEmpty() ? QString() : QStringLiteral(" (") + output + u')'));
    }
    // QFile::copy refuses to overwrite, so an earlier PDF has to go first.
    QFile::remove(pdfPath);
    if (!QFile::copy(produced, pdfPath))
        throw DocxError(QStringLiteral("Cannot write the PDF file %1").arg(pdfPath));
}

void setPdfInfo(const QString &pdfPath, const PdfInfo &info)
{
    // qpdf still reads from the input while it writes, so the output needs a name of its own. The
    // same folder keeps the final step a plain rename.
    const QString temporary = pdfPath + QStringLiteral(".kesttmp");
    try {
        QPDF pdf;
        const std::string input = local(pdfPath);
        pdf.processFile(input.c_str());
        QPDFObjectHandle trailer = pdf.getTrailer();
        QPDFObjectHandle dict = trailer.getKey("/Info");
        // A PDF without an information dictionary yields a null object here. The new one is made
        // indirect because the PDF format requires the trailer to refer to it that way.
        if (!dict.isDictionary()) {
            dict = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            trailer.replaceKey("/Info", dict);
        }
        // An empty value leaves the entry already in the PDF unchanged; it does not erase it.
        const auto set = [&](const char *key, const QString &value) {
            if (!value.isEmpty())
                dict.replaceKey(key, QPDFObjectHandle::newUnicodeString(value.toStdString()));
        };
        set("/Author", info.author);
        set("/Creator", info.creator);
        set("/Title", info.title);
        if (info.date.isValid())
            dict.replaceKey("/CreationDate", QPDFObjectHandle::newString(pdfDate(info.date).toStdString()));
        // The document's XMP copy would contradict the new values in readers that prefer it.
        QPDFObjectHandle root = pdf.getRoot();
        if (root.hasKey("/Metadata"))
            root.removeKey("/Metadata");
        // The writer keeps the file name it is given for its whole life.
        const std::string output = local(temporary);
        QPDFWriter writer(pdf, output.c_str());
        writer.write();
    } catch (const std::exception &e) {
        // The writer and the input were closed when the try block unwound, so the partial file can
        // be removed; the original has not been touched yet.
        QFile::remove(temporary);
        throw DocxError(QStringLiteral("Cannot set the information of %1: %2").arg(pdfPath, QString::fromUtf8(e.what())));
    }
    // QFile::rename does not replace an existing file, so the old PDF is removed once the new one
    // is complete.
    QFile::remove(pdfPath);
    if (!QFile::rename(temporary, pdfPath))
        throw DocxError(QStringLiteral("Cannot write the PDF file %1").arg(pdfPath));
}

void joinPdfs(const QStringList &files, const QString &destination)
{
    const QString temporary = destination + QStringLiteral(".kesttmp");
    // Declared before the output document so that the sources are destroyed after it.
    std::vector<std::unique_ptr<QPDF>> inputs; // their objects are copied when the output is written
    QPDF out;
    out.emptyPDF();
    QPDFPageDocumentHelper outPages(out);
    // Each file has its own try block so that the message can name it. A file listed twice is
    // opened twice and adds its pages twice; an empty list leaves a document without pages.
    for (const QString &file : files) {
        try {
            auto in = std::make_unique<QPDF>();
            const std::string input = local(file);
            in->processFile(input.c_str());
            // The false argument appends the page at the end, which keeps list order and page
            // order.
            for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(*in).getAllPages())
                outPages.addPage(page, false);
            inputs.push_back(std::move(in));
        } catch (const std::exception &e) {
            throw DocxError(QStringLiteral("Cannot read the PDF file %1: %2").arg(file, QString::fromUtf8(e.what())));
        }
    }
    try {
        const std::string output = local(temporary); // kept by the writer for its whole life
        QPDFWriter writer(out, output.c_str());
        writer.write();
    } catch (const std::exception &e) {
        QFile::remove(temporary);
        throw DocxError(QStringLiteral("Cannot write the PDF file %1: %2").arg(destination, QString::fromUtf8(e.what())));
    }
    QFile::remove(destination);
    if (!QFile::rename(temporary, destination))
        throw DocxError(QStringLiteral("Cannot write the PDF file %1").arg(destination));
}

} // namespace kest::docx
