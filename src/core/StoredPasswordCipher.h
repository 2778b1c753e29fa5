#pragma once

// The cipher of the passwords the program keeps for the user in the database
// settings (the web-API password). Stored values must keep reading, so the
// algorithm is fixed to the byte: key = MD5 of the pass phrase as UTF-16LE,
// AES-128 in ECB mode over the UTF-16LE text, a final block holding the
// remaining bytes, zeros and their count in its 16th byte, then Base64.

#include "core/DelphiFormat.h"

#include <QString>

namespace kest {

/// A stored text that cannot be deciphered.
class EStoredPasswordError : public UtilityError
{
public:
    using UtilityError::UtilityError;
};

/// The pass phrase of the installation under which stored passwords are
/// enciphered. A setting of the installation: for now the shipped default,
/// later read through the registry layer with that same default, so that every
/// value stored before keeps reading.
QString StoredPasswordPassPhrase();

/// The storable text (Base64, at least 24 characters) of a clear text. The
/// same clear text always gives the same stored text.
QString EncryptStoredPassword(const QString &clearText,
                              const QString &passPhrase = StoredPasswordPassPhrase());

/// The clear text of a stored text. Throws EStoredPasswordError
/// "Invalid Base64 Character" or "Invalid file format".
QString DecryptStoredPassword(const QString &storedText,
                              const QString &passPhrase = StoredPasswordPassPhrase());

} // namespace kest
