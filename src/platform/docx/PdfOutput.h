#pragma once

// PDF output of documents: conversion by LibreOffice headless, metadata and
// joining by qpdf.

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace kest::docx {

/// Where the converter is: a program path, or empty to find "soffice" on PATH.
struct PdfConverterSettings {
    QString program;
    int timeoutMs = 180000;
};

/// The office program that converts (the setting, else "soffice" on PATH); empty when none.
QString findOfficeProgram(const QString &configured);

/// Converts a document (DOCX) to the PDF file pdfPath. The office program runs
/// with a profile folder of its own, one per process, and runs are serialised.
/// Throws DocxError when the program is missing, fails, exceeds the time limit or
/// leaves no PDF (the message names the file).
void convertToPdf(const QString &documentPath, const QString &pdfPath, const PdfConverterSettings &settings = {});

/// Document information written into a PDF.
struct PdfInfo {
    QString author;
    QString creator;
    QString title;
    QDateTime date;  ///< creation date; none when invalid
};

/// Sets the information of the PDF file in place. Throws DocxError naming the file.
void setPdfInfo(const QString &pdfPath, const PdfInfo &info);

/// Joins the PDF files, pages in list order, into destination. Throws DocxError
/// naming the file that cannot be read or written.
void joinPdfs(const QStringList &files, const QString &destination);

} // namespace kest::docx
