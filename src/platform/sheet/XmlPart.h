#pragma once

#include <QByteArray>
#include <QString>

#include <pugixml.hpp>

#include <string_view>

namespace kest::sheet::detail {

class ZipArchive;

/// One XML part of a workbook archive, parsed in place (the document points
/// into the bytes it keeps).
class XmlPart
{
public:
    /// Reads and parses the part; returns an error text, empty on success.
    QString load(const ZipArchive &archive, const QString &name);
    const pugi::xml_document &document() const { return m_document; }
    pugi::xml_node root() const { return m_document.document_element(); }

private:
    QByteArray m_bytes;
    pugi::xml_document m_document;
};

/// The name of an element or attribute without its namespace prefix, so
/// that "x:row" and "row" read alike.
inline std::string_view localName(const char *name)
{
    std::string_view n(name);
    const auto colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

/// The first child element of that local name.
inline pugi::xml_node child(pugi::xml_node node, std::string_view name)
{
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && localName(c.name()) == name)
            return c;
    return {};
}

/// The attribute of that local name (any prefix).
inline pugi::xml_attribute attribute(pugi::xml_node node, std::string_view name)
{
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        if (localName(a.name()) == name)
            return a;
    return {};
}

inline QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace kest::sheet::detail
