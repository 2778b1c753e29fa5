/*
 * Feeds the document merger: one function turns a value into text, another builds the options that
 * install it, and an adapter walks an open query as merge rows. The adapter holds a reference, so
 * the query must outlive it; each step reports a row as long as the query is not at its end.
 */
#include "documents/GenDocsValues.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "platform/db/PgQuery.h"

namespace kest::documents {

QString DocVariableText(const QVariant &value)
{
    // Tested before the type, since a typed NULL would otherwise be converted by it: a null
    // Boolean would give "False".
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::Bool:
        // As the word processor has always written them, so templates that compare
        // a field's text keep working.
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float:
        return FloatToStr(value.toDouble());
    case QMetaType::QDate:
        return DateToStr(value.toDate());
    case QMetaType::QDateTime:
        return DateTimeToStr(value.toDateTime());
    default:
        return value.toString();
    }
}

docx::PdfConverterSettings GenDocsPdfConverter()
{
    docx::PdfConverterSettings settings;
    settings.program = core::InstallationSetting(QStringLiteral("OfficeProgram"));
    return settings;
}

docx::MergeOptions DocVariableMergeOptions(docx::MergeRows *rows)
{
    docx::MergeOptions o;
    o.rows = rows;
    o.valueText = DocVariableText;
    return o;
}

bool TDatasetRows::first()
{
    if (!m_query.isActive())
        return false;
    m_query.first();
    return !m_query.eof();
}

bool TDatasetRows::next()
{
    m_query.next();
    return !m_query.eof();
}

} // namespace kest::documents
