#include "XmlPart.h"

#include "ZipArchive.h"

namespace kest::sheet::detail {

QString XmlPart::load(const ZipArchive &archive, const QString &name)
{
    QString error;
    auto bytes = archive.read(name, &error);
    if (!bytes)
        return error;
    m_bytes = std::move(*bytes);
    // A lone blank between tags is kept: it is the whole text of a cell.
    const auto result = m_document.load_buffer_inplace(m_bytes.data(), size_t(m_bytes.size()),
                                                       pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!result)
        return QStringLiteral("the part %1 is not well-formed XML (%2 at byte %3)")
            .arg(name, QString::fromUtf8(result.description()))
            .arg(result.offset);
    if (!m_document.document_element())
        return QStringLiteral("the part %1 is empty").arg(name);
    return {};
}

} // namespace kest::sheet::detail
