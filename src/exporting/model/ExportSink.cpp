/*
 * Puts exported bytes into a file through QSaveFile, which writes to a temporary file and moves it
 * over the target on commit, so an abandoned export costs nothing; failures surface as ExportError
 * with the path and Qt's reason.
 */
#include "exporting/model/ExportSink.h"

#include "exporting/model/AbstractExporter.h"

#include <QSaveFile>

namespace kest::exporting {

namespace {
[[noreturn]] void throwWriteError(const QString &path, const QString &reason)
{
    throw ExportError(QStringLiteral("Impossible d'écrire le fichier %1 : %2").arg(path, reason));
}
} // namespace

Sink::~Sink() = default;

FileSink::FileSink(const QString &path) : m_path(path), m_file(std::make_unique<QSaveFile>(path))
{
    if (!m_file->open(QIODevice::WriteOnly)) {
        throwWriteError(m_path, m_file->errorString());
    }
}

FileSink::~FileSink()
{
    // After a successful commit the file is closed, so this cancels an unfinished one.
    if (m_file && m_file->isOpen())
        m_file->cancelWriting();
}

void FileSink::write(const char *data, qsizetype size)
{
    if (m_file->write(data, size) != size) {
        throwWriteError(m_path, m_file->errorString());
    }
}

void FileSink::commit()
{
    if (!m_file->commit()) {
        throwWriteError(m_path, m_file->errorString());
    }
}

} // namespace kest::exporting
