#pragma once

// Where the export formats write their bytes. A format builds its file into a
// sink; the program saves through a FileSink, the tests read a StringSink and
// compare its bytes.

#include <QByteArray>
#include <QString>

#include <memory>

class QSaveFile;

namespace kest::exporting {

class Sink
{
public:
    virtual ~Sink();
    /// Appends the bytes. Throws ExportError when they cannot be written.
    virtual void write(const char *data, qsizetype size) = 0;
    void write(const QByteArray &bytes) { write(bytes.constData(), bytes.size()); }
};

/// Keeps every byte in memory.
class StringSink : public Sink
{
public:
    void write(const char *data, qsizetype size) override { m_bytes.append(data, size); }
    using Sink::write;
    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

/// Writes a file that replaces any file of that name only when commit()
/// succeeds; a sink destroyed without commit leaves the old file as it was.
class FileSink : public Sink
{
public:
    /// Opens the file for writing. Throws ExportError with the system's reason.
    explicit FileSink(const QString &path);
    ~FileSink() override;
    void write(const char *data, qsizetype size) override;
    using Sink::write;
    /// Puts the file in place. Throws ExportError when it cannot.
    void commit();

private:
    QString m_path;
    std::unique_ptr<QSaveFile> m_file;
};

} // namespace kest::exporting
