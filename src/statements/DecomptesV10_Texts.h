#pragma once

// The statements window's captions and messages through the translations, for
// the files that build its parts.

#include "l10n/LanguageManager.h"

#include <QString>

namespace kest::statements::decomptes_texts {

/// A caption or hint of the window's own components.
inline QString ftext(const QString &component, const QString &property, const QString &french)
{
    return kest::FormText(QStringLiteral("TFDecomptesV10"), component, property, french);
}

/// A message of the window, under its key.
inline QString lt(const char *key, const char *french)
{
    return kest::LangText(QStringLiteral("@DecomptesV10.") + QString::fromLatin1(key), QString::fromUtf8(french));
}

} // namespace kest::statements::decomptes_texts
