/*
 * Holds a document as a list of named parts, each in one of two states: raw bytes, or a DOM that
 * has replaced them. Loading fills only raw bytes; the first call of xml() on a part turns it into
 * a DOM, and saving, cloning and reading bytes take the DOM wherever there is one. Relationships
 * and content types are XML parts themselves, so their methods edit those DOMs and nothing reaches
 * the disk before save(). A DOM reference stays valid while other parts are added, but setBytes()
 * on the same part ends it.
 */
#include "platform/docx/DocxPackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sstream>

#include <zip.h>

namespace kest::docx {

namespace {

// Raw format adds no indentation or line breaks, which could otherwise turn up as text between
// runs. Parsing drops the XML declaration, so pugixml writes a plain one here, without encoding or
// standalone; UTF-8 is the XML default.
QByteArray serialise(const pugi::xml_document &doc)
{
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    const std::string s = out.str();
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Part names carry no leading slash, so empty pieces go too: "/word/a.xml" gives "word/a.xml", and
// "word/../media/b.png" gives "media/b.png".
QString normalise(const QString &path)
{
    // Resolves "." and ".." of a target relative to a part's folder.
    QStringList out;
    for (const QString &piece : path.split(u'/')) {
        if (piece.isEmpty() || piece == QStringLiteral("."))
            continue;
        if (piece == QStringLiteral("..")) {
            // A ".." with nothing left to remove is ignored, so the result cannot climb above the
            // package root.
            if (!out.isEmpty())
                out.removeLast();
            continue;
        }
        out << piece;
    }
    return out.join(u'/');
}

const char *const BlankContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(</Types>)";
// The relationship by which mainDocumentPart() finds the body of a blank package.
const char *const BlankRootRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";
// Sizes are in twentieths of a point: 11906 by 16838 is A4, and margins of 1417 leave 11906 - 2 *
// 1417 = 9072 of width, or 5760720 EMU at 635 each. The drawing prefixes are declared on the root
// so that nodes added later can use them. The document has no relationships part yet;
// addRelationship() creates it when needed.
const char *const BlankDocument =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture">)"
    R"(<w:body><w:p/><w:sectPr><w:pgSz w:w="11906" w:h="16838"/>)"
    R"(<w:pgMar w:top="1417" w:right="1417" w:bottom="1417" w:left="1417" w:header="708" w:footer="708" w:gutter="0"/>)"
    R"(</w:sectPr></w:body></w:document>)";

} // namespace

DocxPackage::DocxPackage() = default;
DocxPackage::~DocxPackage() = default;
// The parts sit behind pointers, so a DOM reference taken before a move stays valid in the package
// moved to.
DocxPackage::DocxPackage(DocxPackage &&) noexcept = default;
DocxPackage &DocxPackage::operator=(DocxPackage &&) noexcept = default;

DocxPackage DocxPackage::load(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw DocxError(QStringLiteral("Cannot open the document %1: %2").arg(path, f.errorString()));
    // The messages of fromBytes() know only parts, so the path is put in front here.
    try {
        return fromBytes(f.readAll());
    } catch (const DocxError &e) {
        throw DocxError(QStringLiteral("%1: %2").arg(path, e.message()));
    }
}

DocxPackage DocxPackage::fromBytes(const QByteArray &data)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller and nothing is copied: data must outlive the
    // archive, which is why every way out of this method discards it first.
    zip_source_t *source = zip_source_buffer_create(data.constData(), zip_uint64_t(data.size()), 0, &error);
    zip_t *z = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!z) {
        // A successful open hands the source to the archive; after a failed one it still belongs
        // to this method.
        if (source)
            zip_source_free(source);
        // The text belongs to the error object, so it is copied before that is released.
        const QString message = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw DocxError(QStringLiteral("not a document package (%1)").arg(message));
    }
    zip_error_fini(&error);
    DocxPackage pkg;
    const zip_int64_t count = zip_get_num_entries(z, 0);
    // Checked before any part is read, so a long directory costs no inflating.
    if (count > MaxParts) {
        zip_discard(z);
        throw DocxError(QStringLiteral("the package holds %1 parts, more than the %2 a document may have: it is refused")
                            .arg(count)
                            .arg(MaxParts));
    }
    // Discards the archive and returns the error for the caller to throw. A part being read must
    // be closed before the call, and the archive must not be touched after it.
    const auto tooLarge = [&](const QString &name) {
        zip_discard(z);
        return DocxError(QStringLiteral("the package inflates to more than %1 MiB (at the part %2): it is refused")
                             .arg(MaxInflatedBytes / (1024 * 1024))
                             .arg(name));
    };
    // Runs over all parts together, since the limit is for the package and not for one part.
    qint64 inflated = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString name = QString::fromUtf8(zip_get_name(z, zip_uint64_t(i), 0));
        // Folder entries hold no content and do not become parts.
        if (name.endsWith(u'/'))
            continue;
        // The size the directory announces refuses an honest bomb at once; the
        // count while inflating stops one that lies about it.
        zip_stat_t stat;
        // The running total never exceeds the limit here, so the subtraction cannot go negative
        // before the cast. With 200 of 256 MiB used, a part announcing 57 MiB is refused, as only
        // 56 remain. An entry without a known size passes on to the count below.
        if (zip_stat_index(z, zip_uint64_t(i), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)
            && stat.size > zip_uint64_t(MaxInflatedBytes - inflated))
            throw tooLarge(name);
        zip_file_t *file = zip_fopen_index(z, zip_uint64_t(i), 0);
        if (!file) {
            zip_discard(z);
            throw DocxError(QStringLiteral("the part %1 cannot be read").arg(name));
        }
        QByteArray bytes;
        char buffer[64 * 1024];
        for (;;) {
            const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
            if (n < 0) {
                zip_fclose(file);
                zip_discard(z);
                throw DocxError(QStringLiteral("the part %1 is damaged").arg(name));
            }
            if (n == 0)
                break;
            // Counted before the block is appended, so the bytes kept never go over the limit.
            inflated += n;
            if (inflated > MaxInflatedBytes) {
                zip_fclose(file);
                throw tooLarge(name);
            }
            bytes.append(buffer, qsizetype(n));
        }
        zip_fclose(file);
        auto part = std::make_unique<Part>();
        part->name = name;
        part->bytes = bytes;
        pkg.m_parts.push_back(std::move(part));
    }
    zip_discard(z);
    // Only its presence is checked. Whether this or another part is proper XML shows when it is
    // first parsed.
    if (!pkg.contains(QStringLiteral("[Content_Types].xml")))
        throw DocxError(QStringLiteral("not a document package ([Content_Types].xml is missing)"));
    return pkg;
}

DocxPackage DocxPackage::blank()
{
    DocxPackage pkg;
    pkg.setBytes(QStringLiteral("[Content_Types].xml"), BlankContentTypes);
    pkg.setBytes(QStringLiteral("_rels/.rels"), BlankRootRels);
    pkg.setBytes(QStringLiteral("word/document.xml"), BlankDocument);
    return pkg;
}

// A parsed part is copied as its serialised text and starts unparsed in the copy, so the two
// packages share no DOM. Unparsed parts keep their exact bytes.
DocxPackage DocxPackage::clone() const
{
    DocxPackage pkg;
    for (const auto &p : m_parts) {
        auto part = std::make_unique<Part>();
        part->name = p->name;
        part->bytes = p->dom ? serialise(*p->dom) : p->bytes;
        pkg.m_parts.push_back(std::move(part));
    }
    return pkg;
}

// Parts are written in list order, so a loaded package keeps its order and new parts come last.
// Parts never parsed are written with the content they were read with.
void DocxPackage::save(const QString &path) const
{
    // Written beside the target first, so a failed write leaves no half file.
    const QString temporary = path + QStringLiteral(".kesttmp");
    QFile::remove(temporary);
    int errorCode = 0;
    zip_t *z = zip_open(QFile::encodeName(temporary).constData(), ZIP_CREATE | ZIP_TRUNCATE, &errorCode);
    if (!z)
        throw DocxError(QStringLiteral("Cannot write the document %1").arg(path));
    std::vector<QByteArray> keep; // libzip reads the buffers when the archive is closed
    keep.reserve(m_parts.size());
    for (const auto &p : m_parts) {
        keep.push_back(p->dom ? serialise(*p->dom) : p->bytes);
        const QByteArray &b = keep.back();
        zip_source_t *src = zip_source_buffer(z, b.constData(), zip_uint64_t(b.size()), 0);
        if (!src || zip_file_add(z, p->name.toUtf8().constData(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            // The archive takes over a source only when adding it succeeds.
            if (src)
                zip_source_free(src);
            zip_discard(z);
            QFile::remove(temporary);
            throw DocxError(QStringLiteral("Cannot write the document %1").arg(path));
        }
    }
    if (zip_close(z) != 0) {
        // A failed close leaves the archive open, so it still has to be discarded.
        zip_discard(z);
        QFile::remove(temporary);
        throw DocxError(QStringLiteral("Cannot write the document %1").arg(path));
    }
    // QFile::rename() does not replace an existing file, so the target has to go first.
    QFile::remove(path);
    if (!QFile::rename(temporary, path)) {
        QFile::remove(temporary);
        throw DocxError(QStringLiteral("Cannot write the document %1").arg(path));
    }
}

// Goes through save() and a temporary folder. The file object is declared after the folder and so
// is closed before the folder is deleted.
QByteArray DocxPackage::toBytes() const
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("package.docx"));
    save(path);
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QStringList DocxPackage::partNames() const
{
    QStringList names;
    for (const auto &p : m_parts)
        names << p->name;
    return names;
}

// Names are compared without case, as part names in a package are equal whatever their case; the
// first match wins. The pointer stays valid when parts are added, because the list holds pointers.
DocxPackage::Part *DocxPackage::find(const QString &part)
{
    for (auto &p : m_parts)
        if (p->name.compare(part, Qt::CaseInsensitive) == 0)
            return p.get();
    return nullptr;
}

const DocxPackage::Part *DocxPackage::find(const QString &part) const
{
    return const_cast<DocxPackage *>(this)->find(part);
}

bool DocxPackage::contains(const QString &part) const
{
    return find(part) != nullptr;
}

// A missing part and an empty one both give an empty array; contains() tells them apart.
QByteArray DocxPackage::bytes(const QString &part) const
{
    const Part *p = find(part);
    if (!p)
        return {};
    return p->dom ? serialise(*p->dom) : p->bytes;
}

// References into the part's former DOM are dangling after this call. The new bytes are not
// checked; broken XML is reported by the next xml().
void DocxPackage::setBytes(const QString &part, const QByteArray &bytes)
{
    Part *p = find(part);
    if (!p) {
        m_parts.push_back(std::make_unique<Part>());
        p = m_parts.back().get();
        p->name = part;
    }
    p->bytes = bytes;
    p->dom.reset();
}

// Changes the part even in a const package, through its mutable members, so threads sharing one
// package need a lock even for reading.
pugi::xml_document &DocxPackage::parse(const Part &p) const
{
    if (!p.dom) {
        // A text node of blanks only (a run holding one space) is text, not layout.
        auto dom = std::make_unique<pugi::xml_document>();
        // The flag keeps blanks only where they are the sole content of an element: the space in
        // <w:t> </w:t> survives, the line breaks between paragraphs do not.
        const pugi::xml_parse_result r =
            dom->load_buffer(p.bytes.constData(), size_t(p.bytes.size()),
                            pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
        if (!r)
            throw DocxError(QStringLiteral("the part %1 is no XML: %2").arg(p.name, qs(r.description())));
        // Set only after a successful parse, so a part that fails keeps its bytes. From here on
        // the DOM is the only copy and the bytes are freed.
        p.dom = std::move(dom);
        p.bytes.clear();
    }
    return *p.dom;
}

pugi::xml_document &DocxPackage::xml(const QString &part)
{
    Part *p = find(part);
    if (!p)
        throw DocxError(QStringLiteral("the part %1 is missing").arg(part));
    return parse(*p);
}

const pugi::xml_document &DocxPackage::xml(const QString &part) const
{
    const Part *p = find(part);
    if (!p)
        throw DocxError(QStringLiteral("the part %1 is missing").arg(part));
    return parse(*p);
}

// The slash is kept so that a target can be appended directly; a part at the root gives an empty
// folder.
QString DocxPackage::folderOf(const QString &part)
{
    const qsizetype slash = part.lastIndexOf(u'/');
    return slash < 0 ? QString() : part.left(slash + 1);
}

// "word/document.xml" gives "word/_rels/document.xml.rels". Without a slash the index is -1, so
// the folder is empty and the whole name follows "_rels/".
QString DocxPackage::relsPartOf(const QString &part)
{
    const qsizetype slash = part.lastIndexOf(u'/');
    return part.left(slash + 1) + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels");
}

// An empty part name means the package itself. A part without a relationships file simply has
// none, which is no error.
std::vector<Relationship> DocxPackage::relationships(const QString &part) const
{
    std::vector<Relationship> out;
    const QString rels = part.isEmpty() ? QStringLiteral("_rels/.rels") : relsPartOf(part);
    if (!contains(rels))
        return out;
    for (pugi::xml_node r : xml(rels).document_element().children("Relationship"))
        out.push_back({qs(r.attribute("Id").value()), qs(r.attribute("Type").value()),
                       qs(r.attribute("Target").value()),
                       qs(r.attribute("TargetMode").value()) == QStringLiteral("External")});
    return out;
}

// Appends a new entry at each call, even when the same target is already listed. The target is
// stored as given, so for an internal part it must be relative to the folder of the part or start
// with a slash.
QString DocxPackage::addRelationship(const QString &part, const QString &type, const QString &target,
                                     bool external)
{
    const QString rels = relsPartOf(part);
    if (!contains(rels))
        setBytes(rels, R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>)");
    pugi::xml_node root = xml(rels).document_element();
    QStringList used;
    for (pugi::xml_node r : root.children("Relationship"))
        used << qs(r.attribute("Id").value());
    // Starting after the count usually finds a free number at once: with three entries the first
    // try is rIdK4, and rIdK5 follows if that is taken.
    int n = int(used.size()) + 1;
    QString id;
    do
        id = QStringLiteral("rIdK%1").arg(n++);
    while (used.contains(id));
    pugi::xml_node r = root.append_child("Relationship");
    r.append_attribute("Id") = id.toUtf8().constData();
    r.append_attribute("Type") = type.toUtf8().constData();
    r.append_attribute("Target") = target.toUtf8().constData();
    if (external)
        r.append_attribute("TargetMode") = "External";
    return id;
}

// Gives the path the target names without checking that such a part exists.
QString DocxPackage::relationshipPart(const QString &part, const QString &id) const
{
    for (const Relationship &r : relationships(part))
        if (r.id == id) {
            if (r.external)
                return {};
            // A leading slash counts from the package root, other targets from the folder of the
            // part: "media/image1.png" in "word/document.xml" is "word/media/image1.png".
            if (r.target.startsWith(u'/'))
                return normalise(r.target);
            return normalise(folderOf(part) + r.target);
        }
    return {};
}

QString DocxPackage::relatedPart(const QString &part, const QString &type) const
{
    for (const Relationship &r : relationships(part))
        if (r.type == type && !r.external)
            return relationshipPart(part, r.id);
    return {};
}

// The type is matched by its ending, so the namespace in front of it does not matter. Targets here
// are relative to the package root, so no folder is added.
QString DocxPackage::mainDocumentPart() const
{
    for (const Relationship &r : relationships(QString()))
        if (r.type.endsWith(QStringLiteral("/officeDocument")))
            return normalise(r.target);
    return QStringLiteral("word/document.xml");
}

QStringList DocxPackage::headerFooterParts() const
{
    QStringList out;
    const QString main = mainDocumentPart();
    for (const Relationship &r : relationships(main))
        if (!r.external && (r.type.endsWith(QStringLiteral("/header")) || r.type.endsWith(QStringLiteral("/footer")))) {
            const QString p = relationshipPart(main, r.id);
            // A part referred to twice is listed once, so a caller going through the list does not
            // process it again. Parts missing from the package are left out, as xml() would throw
            // on them.
            if (contains(p) && !out.contains(p))
                out << p;
        }
    return out;
}

// An existing declaration stays as it is, even when it names another type.
void DocxPackage::ensureDefaultContentType(const QString &extension, const QString &contentType)
{
    pugi::xml_node root = xml(QStringLiteral("[Content_Types].xml")).document_element();
    for (pugi::xml_node d : root.children("Default"))
        if (qs(d.attribute("Extension").value()).compare(extension, Qt::CaseInsensitive) == 0)
            return;
    pugi::xml_node d = root.prepend_child("Default");
    d.append_attribute("Extension") = extension.toUtf8().constData();
    d.append_attribute("ContentType") = contentType.toUtf8().constData();
}

// An override counts before the default of the extension. An existing entry is changed in place,
// so a part does not get two.
void DocxPackage::setOverrideContentType(const QString &part, const QString &contentType)
{
    pugi::xml_node root = xml(QStringLiteral("[Content_Types].xml")).document_element();
    // Content types write part names with a leading slash, the package without one.
    const QByteArray name = (u'/' + part).toUtf8();
    for (pugi::xml_node o : root.children("Override"))
        if (qstrcmp(o.attribute("PartName").value(), name.constData()) == 0) {
            o.attribute("ContentType") = contentType.toUtf8().constData();
            return;
        }
    pugi::xml_node o = root.append_child("Override");
    o.append_attribute("PartName") = name.constData();
    o.append_attribute("ContentType") = contentType.toUtf8().constData();
}

// Tries 1, 2, 3 and so on: "word/media/image" and "png" give "word/media/image1.png" first. The
// name is not reserved, so add the part before asking for another, or the same name comes back.
QString DocxPackage::unusedPartName(const QString &prefix, const QString &extension) const
{
    for (int n = 1;; ++n) {
        const QString name = QStringLiteral("%1%2.%3").arg(prefix).arg(n).arg(extension);
        if (!contains(name))
            return name;
    }
}

} // namespace kest::docx
