/*
 * Reads the name, type and length limit of a column from a model's horizontal headers, so that
 * callers can address columns by field name. Where the dedicated header roles give no answer, the
 * name falls back to the header texts and the type to the column's data. A null model or a
 * negative column gives a neutral result.
 */
#include "ModelFields.h"

namespace kest::ui {

QString fieldName(const QAbstractItemModel *model, int column)
{
    if (!model || column < 0 || column >= model->columnCount())
        return {};
    // QAbstractItemModel's own headerData() answers only DisplayRole, with the section number plus
    // one, so the first column of a model without header texts is named "1".
    QVariant v = model->headerData(column, Qt::Horizontal, FieldNameRole);
    if (isNull(v) || v.toString().isEmpty())
        v = model->headerData(column, Qt::Horizontal, Qt::EditRole);
    if (isNull(v) || v.toString().isEmpty())
        v = model->headerData(column, Qt::Horizontal, Qt::DisplayRole);
    return v.toString();
}

int fieldColumn(const QAbstractItemModel *model, const QString &field)
{
    if (!model || field.isEmpty())
        return -1;
    const int n = model->columnCount();
    for (int c = 0; c < n; ++c)
        if (fieldName(model, c).compare(field, Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

int fieldType(const QAbstractItemModel *model, int column)
{
    if (!model || column < 0 || column >= model->columnCount())
        return QMetaType::UnknownType;
    const QVariant declared = model->headerData(column, Qt::Horizontal, FieldTypeRole);
    if (declared.isValid() && declared.toInt() != QMetaType::UnknownType)
        return declared.toInt();
    const int rows = model->rowCount();
    // The first rows suffice: a column holds one type.
    for (int r = 0; r < rows && r < 200; ++r) {
        const QVariant v = model->data(model->index(r, column), Qt::EditRole);
        if (!isNull(v))
            return v.metaType().id();
    }
    return QMetaType::UnknownType;
}

int fieldMaxLength(const QAbstractItemModel *model, int column)
{
    if (!model || column < 0)
        return 0;
    return qMax(0, model->headerData(column, Qt::Horizontal, FieldMaxLengthRole).toInt());
}

bool isNumericType(int id)
{
    // Bool is not in the list, so toNumber() reads a bool through its text, "true", and returns
    // nothing.
    switch (id) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

std::optional<double> toNumber(const QVariant &value)
{
    if (isNull(value))
        return std::nullopt;
    if (isNumericType(value.metaType().id()))
        return value.toDouble();
    bool ok = false;
    QString text = value.toString().trimmed();
    // A decimal comma is accepted: " 12,5" gives 12.5, while "1.234,5" becomes "1.234.5" and gives
    // nothing.
    text.replace(u',', u'.');
    const double d = text.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return d;
}

} // namespace kest::ui
