#pragma once

// The merge of a document template: every DOCVARIABLE field of the body, the
// headers and the footers goes through a handler that gives its value (a text,
// a number, a date, a Boolean, or a document fragment whose paragraphs, tables
// and pictures replace the field); the body is repeated once per row of a row
// source. Other fields (PAGE, NUMPAGES …) stay fields. Also the fragments the
// generator inserts (rich text, a page break, a picture) and the removal of
// marker texts after the merge.

#include "platform/docx/DocxPackage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

namespace kest::docx {

/// What replaces a field.
struct FieldValue {
    /// A text, number, date, date-time or Boolean; null for an empty field.
    QVariant value;
    /// When set, a document whose body replaces the field: its first paragraph
    /// continues the text before the field, its last is continued by the text after it.
    std::shared_ptr<const DocxPackage> fragment;
    /// The fragment's runs that carry no formatting of their own take the field's.
    bool matchDestination = false;
    /// The fragment's last paragraph keeps its end: the text after the field starts a new paragraph.
    bool keepLastParagraph = false;

    static FieldValue of(const QVariant &v)
    {
        FieldValue f;
        f.value = v;
        return f;
    }
    static FieldValue document(DocxPackage package, bool keepLastParagraph = false,
                               bool matchDestination = false)
    {
        FieldValue f;
        f.fragment = std::make_shared<const DocxPackage>(std::move(package));
        f.keepLastParagraph = keepLastParagraph;
        f.matchDestination = matchDestination;
        return f;
    }
};

/// One DOCVARIABLE field being evaluated.
struct DocVariableEvent {
    QString variableName;   ///< the first item of the code after DOCVARIABLE
    QStringList arguments;  ///< the items after it
    FieldValue value;
    bool handled = false;   ///< a field left not handled becomes empty
};

using DocVariableHandler = std::function<void(DocVariableEvent &)>;
/// Text of a value that is no fragment.
using ValueFormatter = std::function<QString(const QVariant &)>;

/// The rows a template is merged with; the handler reads the current row itself.
class MergeRows
{
public:
    virtual ~MergeRows() = default;
    /// Goes to the first row; false when there is none.
    virtual bool first() = 0;
    /// Goes to the next row; false after the last.
    virtual bool next() = 0;
};

struct MergeOptions {
    /// The body is merged once per row; without rows, once.
    MergeRows *rows = nullptr;
    /// How numbers, dates and Booleans become text; by default Qt's own texts.
    ValueFormatter valueText;
};

/// Merges the template into out, which is replaced by a copy of the template with
/// its fields evaluated: headers and footers once (on the first row), the body once
/// per row. An exception of the handler stops the merge and propagates; out then
/// holds what was merged so far, the fields not reached staying as they were.
void mailMerge(const DocxPackage &templ, DocxPackage &out, const DocVariableHandler &handler,
               const MergeOptions &options = {});

/// Evaluates the fields of the document in place, once.
void evaluateFields(DocxPackage &doc, const DocVariableHandler &handler, const MergeOptions &options = {});

/// The rich text as a fragment. The runs keep the RTF's formatting, or carry none
/// when matchDestination (they then take the field's formatting).
FieldValue rtfFragment(const QByteArray &rtf, bool matchDestination);
/// A fragment holding a page break.
FieldValue pageBreakFragment();
/// A fragment holding the JPEG or PNG picture at that width (EMU, height in
/// proportion). Throws DocxError when the bytes are neither.
FieldValue pictureFragment(const QByteArray &image, qint64 widthEmu, bool keepLastParagraph = true);
/// The usable width (page width less the left and right margins) of the document's
/// last section, in EMU (914400 an inch).
qint64 usableWidthEmu(const DocxPackage &doc);

/// Finds every occurrence of text in the body, headers and footers, even over
/// several runs, and deletes it with the character after it (the end of its
/// paragraph when it ends one: that paragraph is then joined to the next).
/// Returns the number of occurrences removed.
int removeText(DocxPackage &doc, const QString &text);

/// The text of the body, one line per paragraph (for checks).
QString bodyText(const DocxPackage &doc);

} // namespace kest::docx
