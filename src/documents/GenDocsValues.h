#pragma once

// What the document merger needs from the generator's data: the rows of an
// active dataset as merge rows, and the text of a value in the French settings.

#include "platform/docx/DocxMerge.h"
#include "platform/docx/PdfOutput.h"

#include <QVariant>

namespace kest::db {
class PgQuery;
}

namespace kest::documents {

/// A number as FloatToStr writes it, a date as DateToStr (a date-time as
/// DateTimeToStr), a Boolean as "True" or "False", anything else as its text.
QString DocVariableText(const QVariant &value);

/// The PDF converter of this installation: the installation setting "OfficeProgram"
/// (a path), else "soffice" on PATH.
docx::PdfConverterSettings GenDocsPdfConverter();

/// Merge options that write values with DocVariableText.
docx::MergeOptions DocVariableMergeOptions(docx::MergeRows *rows = nullptr);

/// The rows of an open query; a closed query has none.
class TDatasetRows : public docx::MergeRows
{
public:
    explicit TDatasetRows(db::PgQuery &query) : m_query(query) {}
    bool first() override;
    bool next() override;

private:
    db::PgQuery &m_query;
};

} // namespace kest::documents
