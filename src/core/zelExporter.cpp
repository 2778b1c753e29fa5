/*
 * Turns rows of typed fields into CSV text or workbook cells, as FWantExcel says; the flag is read
 * at each write, so it must be settled before the first one. Callers declare fields, may write a
 * header, then set values by name and end each row with NewLine. ValuesAdded marks a pending row,
 * and WriteLine does nothing without it. CSV lines gather in sl and cells in XLS; SaveFile flushes
 * the pending row and only then produces the file.
 */
#include "zelExporter.h"

#include "platform/sheet/WorkbookWriter.h"
#include "platform/text/TextCodec.h"

#include <QDateTime>
#include <QSaveFile>

#include <cmath>
#include <limits>

namespace kest {

namespace {

// Shifts only A to Z ('A' 65 becomes 'a' 97), independent of locale. Accented letters keep their
// case, so field names differing in the case of such a letter stay distinct.
QString lowerAscii(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return out;
}

// A date and time from what callers put in a date column: a QDateTime, a
// QDate, a day number counted from 30 December 1899, or an ISO text.
QDateTime variantDateTime(const QVariant &value, bool *ok)
{
    QDateTime result;
    switch (value.metaType().id()) {
    case QMetaType::QDateTime:
        result = value.toDateTime();
        break;
    case QMetaType::QDate:
        result = QDateTime(value.toDate(), QTime(0, 0));
        break;
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const double serial = value.toDouble();
        // Refuses infinities, NaN and huge day numbers before the cast to qint64; result then
        // stays invalid and ok comes back false.
        if (std::isfinite(serial) && std::fabs(serial) < 3e6) {
            // The whole part counts days and the fraction becomes milliseconds: 2.75 gives 1
            // January 1900 plus 64800000 ms, that is 18:00. A fraction that rounds up to a full
            // day is carried into the next date by addMSecs.
            const double days = std::floor(serial);
            const qint64 ms = std::llround((serial - days) * 86400000.0);
            result = QDateTime(QDate(1899, 12, 30).addDays(qint64(days)), QTime(0, 0)).addMSecs(ms);
        }
        break;
    }
    default: {
        const QString text = value.toString().trimmed();
        result = QDateTime::fromString(text, Qt::ISODate);
        if (!result.isValid()) {
            const QDate day = QDate::fromString(text, Qt::ISODate);
            if (day.isValid())
                result = QDateTime(day, QTime(0, 0));
        }
        break;
    }
    }
    *ok = result.isValid();
    return result;
}

[[noreturn]] void badValue(const TExportField &field, const char *kind)
{
    throw EZelExportError(QStringLiteral("zelCSV: the value \"%1\" of field %2 is not %3")
                              .arg(field.FValue.toString(), field.FName, QLatin1String(kind))
                              .toStdString());
}

qint64 integerValue(const TExportField &field)
{
    const QVariant &v = field.FValue;
    bool ok = false;
    if (v.metaType().id() == QMetaType::Double || v.metaType().id() == QMetaType::Float) {
        // A float goes to the nearest integer, halves to the even one.
        const double d = v.toDouble();
        // The bound lies just under 2^63 (about 9.223e18), so the cast below cannot overflow. With
        // the default rounding mode 2.5 gives 2 and 3.5 gives 4.
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18)
            badValue(field, "an integer");
        return qint64(std::nearbyint(d));
    }
    const qint64 n = v.toLongLong(&ok);
    if (!ok)
        badValue(field, "an integer");
    return n;
}

double floatValue(const TExportField &field)
{
    bool ok = false;
    const double d = field.FValue.toDouble(&ok);
    if (!ok)
        badValue(field, "a number");
    return d;
}

} // namespace

QString QuoteCsvField(QChar delimiter, const QString &text)
{
    // Text is quoted only when it holds a quote, the delimiter or a line break, which would
    // otherwise split the field or the line. With a semicolon as delimiter, a;b becomes "a;b";
    // inner quotes are doubled.
    if (!text.contains(u'"') && !text.contains(delimiter) && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString TExportField::Write() const
{
    if (FValue.isNull())
        return {};
    switch (FType.unicode()) {
    case u'S':
        return FValue.toString();
    case u'I':
        return QString::number(integerValue(*this));
    case u'F': {
        // Fixed notation with eight decimals, then trailing zeros go: 1.50000000 gives 1.5. For
        // 100.00000000 the loop stops at the point, which is cut separately, so the zeros of 100
        // survive.
        QString text = QString::number(floatValue(*this), 'f', 8);
        if (text.contains(u'.')) {
            while (text.endsWith(u'0'))
                text.chop(1);
            if (text.endsWith(u'.'))
                text.chop(1);
        }
        // A value that rounds to nothing is 0, not "-0".
        if (text.isEmpty() || text == u"-0")
            text = QStringLiteral("0");
        return text;
    }
    case u'D': {
        bool ok = false;
        const QDateTime when = variantDateTime(FValue, &ok);
        if (!ok)
            badValue(*this, "a date");
        // The time of day is dropped here, while writeWorkbookLine passes the full date and time
        // on.
        return when.date().toString(QStringLiteral("yyyy-MM-dd"));
    }
    case u'B':
        return FValue.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        throw EZelExportError(QStringLiteral("csvField.Write: unknown type %1").arg(FType).toStdString());
    }
}

TZelExporter::TZelExporter()
    : XLS(std::make_unique<sheet::WorkbookWriter>())
{
    XLS->addSheet();
}

TZelExporter::~TZelExporter()
{
    // Columns go last to first.
    while (!FFields.empty())
        FFields.pop_back();
}

// The exporter owns the field; the returned pointer is valid until ClearFields, NewSheet or
// destruction. Duplicate names are accepted, but find returns the first, so a later one cannot be
// reached by name.
TExportField *TZelExporter::AddField(QChar AType, const QString &Atoken, const QString &Aheader)
{
    auto field = std::make_unique<TExportField>();
    field->FType = AType;
    field->FName = lowerAscii(Atoken);
    field->FHeader = Aheader;
    FFields.push_back(std::move(field));
    return FFields.back().get();
}

TExportField *TZelExporter::AddString(const QString &Atoken, const QString &Aheader)
{
    return AddField(u'S', Atoken, Aheader);
}

TExportField *TZelExporter::AddFloat(const QString &Atoken, const QString &Aheader)
{
    return AddField(u'F', Atoken, Aheader);
}

TExportField *TZelExporter::AddInteger(const QString &Atoken, const QString &Aheader)
{
    return AddField(u'I', Atoken, Aheader);
}

TExportField *TZelExporter::AddDate(const QString &Atoken, const QString &Aheader)
{
    return AddField(u'D', Atoken, Aheader);
}

TExportField *TZelExporter::AddBoolean(const QString &Atoken, const QString &Aheader)
{
    return AddField(u'B', Atoken, Aheader);
}

void TZelExporter::WriteHeader()
{
    if (FFields.empty())
        throw EZelAssertionFailed("zelCSV.WriteHeader: No fields defined");
    if (FWantExcel) {
        for (size_t i = 0; i < FFields.size(); ++i)
            XLS->writeText(CurrentSheet, ExcelLineNumber, int(i), FFields[i]->FHeader);
        ++ExcelLineNumber;
    } else {
        QStringList headers;
        for (const auto &field : FFields)
            headers << QuoteCsvField(FDelimiter, field->FHeader);
        sl << headers.join(FDelimiter);
    }
    // Values set before the header stay in their fields but no longer count as a pending row until
    // the next SetValue.
    ValuesAdded = false;
}

TExportField *TZelExporter::find(const QString &token, const char *operation) const
{
    if (FFields.empty())
        throw EZelAssertionFailed("zelCSV: No fields defined");
    const QString name = lowerAscii(token);
    for (const auto &field : FFields)
        if (field->FName == name)
            return field.get();
    throw EZelExportError(QStringLiteral("zelCSV.%1: unknown field %2")
                              .arg(QLatin1String(operation), name).toStdString());
}

void TZelExporter::SetValue(const QString &Atoken, const QVariant &AValue)
{
    find(Atoken, "SetValue")->FValue = AValue;
    // Setting a null value counts too, so a row of nulls is still written.
    ValuesAdded = true;
}

QVariant TZelExporter::GetValue(const QString &Atoken) const
{
    return find(Atoken, "GetValue")->FValue;
}

// Unlike WriteLine alone, this also blanks the values, so nothing carries over into the next row.
// With no value set no row is written, yet ClearValues still throws if there are no fields.
void TZelExporter::NewLine()
{
    WriteLine();
    ClearValues();
}

// Each field's index is its column. A null number or date leaves its cell unwritten, a null
// boolean becomes false and a null text an empty string; in CSV all of these nulls are empty.
void TZelExporter::writeWorkbookLine()
{
    for (size_t i = 0; i < FFields.size(); ++i) {
        const TExportField &field = *FFields[i];
        const int column = int(i);
        const bool null = field.FValue.isNull();
        switch (field.FType.unicode()) {
        case u'B':
            XLS->writeBoolean(CurrentSheet, ExcelLineNumber, column, !null && field.FValue.toBool());
            break;
        case u'D':
            if (!null) {
                bool ok = false;
                const QDateTime when = variantDateTime(field.FValue, &ok);
                if (!ok)
                    badValue(field, "a date");
                XLS->writeDateTime(CurrentSheet, ExcelLineNumber, column, when);
            }
            break;
        case u'F':
            if (!null)
                XLS->writeNumber(CurrentSheet, ExcelLineNumber, column, floatValue(field));
            break;
        case u'I':
            if (!null) {
                const qint64 n = integerValue(field);
                // The limit applies to the workbook only: 3000000000 throws here, but Write puts
                // it into CSV unchanged.
                if (n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
                    throw EZelExportError(QStringLiteral("zelCSV.WriteLine: the value %1 of field %2 is outside "
                                                         "the 32-bit integer range")
                                              .arg(n).arg(field.FName).toStdString());
                XLS->writeNumber(CurrentSheet, ExcelLineNumber, column, double(n));
            }
            break;
        case u'S':
            XLS->writeText(CurrentSheet, ExcelLineNumber, column, null ? QString() : field.FValue.toString());
            break;
        default:
            break;
        }
    }
    // Advanced only after the whole row. If a cell throws, this counter and ValuesAdded are
    // unchanged, so the next WriteLine targets the same row.
    ++ExcelLineNumber;
}

void TZelExporter::WriteLine()
{
    if (!ValuesAdded)
        return;
    if (FFields.empty())
        throw EZelAssertionFailed("zelCSV.WriteLine: No fields defined");
    if (FWantExcel) {
        writeWorkbookLine();
    } else {
        QStringList values;
        for (const auto &field : FFields)
            values << QuoteCsvField(FDelimiter, field->Write());
        sl << values.join(FDelimiter);
    }
    ValuesAdded = false;
}

void TZelExporter::ClearValues()
{
    if (FFields.empty())
        throw EZelAssertionFailed("zelCSV.NewLine: No fields defined");
    for (const auto &field : FFields)
        field->FValue = QVariant();
}

void TZelExporter::ClearFields()
{
    // The pending row needs the fields for its layout, so it is written before they are removed.
    NewLine();
    while (!FFields.empty())
        FFields.pop_back();
}

// Bypasses the fields and does not flush a pending row, which would then come out after this text.
// The text is one CSV field, so a delimiter inside it causes quoting.
void TZelExporter::WriteRaw(const QString &s)
{
    if (FWantExcel) {
        XLS->writeText(CurrentSheet, ExcelLineNumber, 0, s);
        ++ExcelLineNumber;
    } else {
        sl << QuoteCsvField(FDelimiter, s);
    }
}

void TZelExporter::NewSheet(const QString &title)
{
    // Flushed while CurrentSheet still names the old sheet; afterwards the row would land on the
    // new one. The new sheet starts at row 0 without fields, so they must be declared again.
    WriteLine();
    CurrentSheet = XLS->addSheet(title);
    while (!FFields.empty())
        FFields.pop_back();
    ExcelLineNumber = 0;
}

void TZelExporter::SetSheetTitle(const QString &title)
{
    // Excel allows at most 31 characters in a sheet name.
    XLS->setSheetTitle(CurrentSheet, title.left(31));
}

void TZelExporter::SaveFile()
{
    WriteLine();
    if (FFileName.isEmpty())
        throw EZelAssertionFailed("zelCSV.SaveFile: No file name set");
    if (FWantExcel) {
        const auto saved = XLS->save(FFileName);
        if (!saved)
            throw EZelExportError(saved.error.toStdString());
        return;
    }
    QByteArray bytes;
    if (FCsvUTF8) {
        // The byte order mark lets readers recognise UTF-8. In both encodings every line, the last
        // included, ends with CR LF.
        bytes = QByteArray("\xEF\xBB\xBF");
        for (const QString &line : sl)
            bytes += line.toUtf8() + "\r\n";
    } else {
        // The system's 8-bit code page of the files' readers is windows-1252.
        const text::TextCodec ansi = text::TextCodec::forName(QStringLiteral("ANSI"));
        for (const QString &line : sl)
            bytes += ansi.encode(line) + "\r\n";
    }
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed write
    // leaves an existing file as it was.
    QSaveFile file(FFileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw EZelExportError(QStringLiteral("%1: %2").arg(FFileName, file.errorString()).toStdString());
}

} // namespace kest
