#pragma once

// A small report for the layout and designer tests: a page header with a
// static title, and a section over two rows whose data band has a computed
// cell (the definition's own function) and a label.

#include "platform/report/ReportEngine.h"

#include <memory>

namespace kest::report::test {

inline Report sampleReport(const QString &layoutKey)
{
    Report r;
    r.name = QStringLiteral("Essai");
    r.layoutKey = layoutKey;
    ReportPage &p = r.addPage();
    p.name = QStringLiteral("Main");
    p.pageHeader.kind = BandKind::PageHeader;
    p.pageHeader.height = 10;
    Cell title;
    title.name = QStringLiteral("mTitle");
    title.rect = QRectF(0, 0, 100, 8);
    title.text = QStringLiteral("Relevé de droits");
    p.pageHeader.addCell(title);
    DataSection s;
    s.name = QStringLiteral("Lines");
    auto rows = std::make_shared<ValueRows>(QStringList{QStringLiteral("titre"), QStringLiteral("montant")});
    rows->appendValues({QStringLiteral("Chanson A"), 12.5});
    rows->appendValues({QStringLiteral("Chanson B"), 7.25});
    s.rows = rows;
    s.data.height = 6;
    Cell computed;
    computed.name = QStringLiteral("mTitre");
    computed.rect = QRectF(0, 0, 60, 5);
    computed.value = [](const RenderContext &ctx) { return ctx.value(QStringLiteral("titre")).toString().toUpper(); };
    s.data.addCell(computed);
    Cell label;
    label.name = QStringLiteral("lLabel");
    label.rect = QRectF(150, 0, 30, 5);
    label.text = QStringLiteral("ligne");
    s.data.addCell(label);
    p.sections.push_back(std::move(s));
    r.formatField = [](const QString &, const QVariant &v) { return QString::number(v.toDouble(), 'f', 2); };
    r.fieldFormats = QStringList{QStringLiteral("FFLOAT")};
    return r;
}

} // namespace kest::report::test
