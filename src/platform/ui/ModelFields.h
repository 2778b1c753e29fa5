#pragma once

#include <QAbstractItemModel>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>

namespace kest::ui {

/// Header role (horizontal) a model answers with the field name of a column.
/// Models that do not answer it are read through their header's edit and
/// display texts.
constexpr int FieldNameRole = Qt::UserRole + 0x4B00;
/// Header role (horizontal) a model answers with the QMetaType id of a column.
/// Models that do not answer it are typed by the first non-null value.
constexpr int FieldTypeRole = Qt::UserRole + 0x4B01;
/// Header role (horizontal) a model answers with the characters a text column
/// holds (0 or nothing: no limit).
constexpr int FieldMaxLengthRole = Qt::UserRole + 0x4B02;

/// The field name of a model column.
QString fieldName(const QAbstractItemModel *model, int column);
/// The column of a field, compared without regard to case; -1 when absent.
int fieldColumn(const QAbstractItemModel *model, const QString &field);
/// The QMetaType id of a column (UnknownType when the column holds only nulls).
int fieldType(const QAbstractItemModel *model, int column);
/// The characters a text column holds; 0 when the model sets no limit.
int fieldMaxLength(const QAbstractItemModel *model, int column);

/// True for an absent or SQL NULL value.
inline bool isNull(const QVariant &value)
{
    return !value.isValid() || value.isNull();
}
/// True for the integer and floating types (the types a sum applies to).
bool isNumericType(int metaTypeId);
/// The value as a double; nothing for a null or a value that is not a number.
std::optional<double> toNumber(const QVariant &value);

inline bool isBoolType(int metaTypeId)
{
    return metaTypeId == QMetaType::Bool;
}

} // namespace kest::ui
