#pragma once

// A word-processing document (Office Open XML) as a package of parts: read
// from and written to a zip file, each XML part parsed on first use and kept
// as a DOM until the package is written again.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <pugixml.hpp>

#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kest::docx {

/// Namespaces of the parts the merger edits.
inline constexpr const char *NsW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr const char *NsR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char *RelImage =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
inline constexpr const char *RelHyperlink =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
inline constexpr const char *RelStyles =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr const char *RelNumbering =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering";

/// A package that cannot be read or written, a part that is no XML; the message names the file or part.
class DocxError : public std::runtime_error
{
public:
    explicit DocxError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

/// One relationship of a part.
struct Relationship {
    QString id;
    QString type;
    QString target;       ///< as written (relative to the part's folder unless external)
    bool external = false;
};

class DocxPackage
{
public:
    DocxPackage();
    ~DocxPackage();
    DocxPackage(DocxPackage &&) noexcept;
    DocxPackage &operator=(DocxPackage &&) noexcept;
    DocxPackage(const DocxPackage &) = delete;
    DocxPackage &operator=(const DocxPackage &) = delete;

    /// What a package read from a file may hold once inflated, and in how many parts:
    /// beyond, it is refused (a small file can inflate to gigabytes).
    static constexpr qint64 MaxInflatedBytes = 256ll * 1024 * 1024;
    static constexpr qint64 MaxParts = 10000;

    /// Reads a .docx file. Throws DocxError naming the file.
    static DocxPackage load(const QString &path);
    /// Reads a package held in memory. Throws DocxError, also when the package goes
    /// beyond MaxInflatedBytes or MaxParts.
    static DocxPackage fromBytes(const QByteArray &bytes);
    /// A package with an empty document (one empty paragraph, A4 portrait).
    static DocxPackage blank();

    /// An independent copy.
    DocxPackage clone() const;

    /// Writes the package (parsed parts serialised again). Throws DocxError naming the file.
    void save(const QString &path) const;
    QByteArray toBytes() const;

    QStringList partNames() const;
    bool contains(const QString &part) const;
    /// The bytes of a part (serialised when it is parsed); empty when missing.
    QByteArray bytes(const QString &part) const;
    /// Sets a part's bytes (a parsed DOM of that part is dropped); adds the part when new.
    void setBytes(const QString &part, const QByteArray &bytes);
    /// The DOM of an XML part, parsed on first use. Throws DocxError when the part is
    /// missing or no XML.
    pugi::xml_document &xml(const QString &part);
    const pugi::xml_document &xml(const QString &part) const;

    /// The main document part ("word/document.xml" in practice).
    QString mainDocumentPart() const;
    /// The header and footer parts the main document refers to, in the order of its relationships.
    QStringList headerFooterParts() const;

    /// The relationships of a part (from its "_rels/<name>.rels").
    std::vector<Relationship> relationships(const QString &part) const;
    /// Adds a relationship to a part and returns its new id.
    QString addRelationship(const QString &part, const QString &type, const QString &target,
                            bool external = false);
    /// The part a relationship of part points to (resolved path), empty when unknown or external.
    QString relationshipPart(const QString &part, const QString &id) const;
    /// The first part that part refers to with that relationship type; empty when none.
    QString relatedPart(const QString &part, const QString &type) const;

    /// Declares the content type of an extension ("png" → "image/png") when not yet declared.
    void ensureDefaultContentType(const QString &extension, const QString &contentType);
    /// Declares the content type of one part.
    void setOverrideContentType(const QString &part, const QString &contentType);
    /// A part name not used yet, made from a prefix and an extension ("word/media/image", "png").
    QString unusedPartName(const QString &prefix, const QString &extension) const;

    /// The folder of a part ("word/" for "word/document.xml").
    static QString folderOf(const QString &part);
    /// The "_rels" part of a part.
    static QString relsPartOf(const QString &part);

private:
    struct Part {
        QString name;
        mutable QByteArray bytes;
        mutable std::unique_ptr<pugi::xml_document> dom; // when parsed; bytes then stale
    };
    Part *find(const QString &part);
    const Part *find(const QString &part) const;
    pugi::xml_document &parse(const Part &p) const;

    std::vector<std::unique_ptr<Part>> m_parts; // in archive order
};

/// The text of a pugixml node or attribute value.
inline QString qs(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace kest::docx
