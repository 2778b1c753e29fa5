/*
 * Converts passwords between clear text and the Base64 text in which they are stored. Encrypting
 * turns the text into UTF-16 little-endian bytes, fills them up to whole blocks, enciphers them
 * with AES-128 under the MD5 digest of the pass phrase, and encodes the result; decrypting undoes
 * these steps in reverse. Both directions must be given the same pass phrase, which
 * StoredPasswordPassPhrase reads from the installation's settings. Failures are reported by
 * throwing EStoredPasswordError. Changing the byte order, digest, cipher mode or block filling
 * would make existing stored texts unreadable.
 */
#include "core/StoredPasswordCipher.h"

#include "core/DataModule.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <memory>

namespace kest {

namespace {

constexpr int BlockSize = 16;

// Writes the low byte first on every platform. Both the password and the pass phrase go through
// here, so the byte order affects the key as well as the content.
QByteArray utf16LittleEndian(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

QByteArray keyOf(const QString &passPhrase)
{
    const QByteArray data = utf16LittleEndian(passPhrase);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The digest is used directly as the key, so it must be exactly 16 bytes, the key length of
    // AES-128.
    if (EVP_Digest(data.constData(), size_t(data.size()), digest, &length, EVP_md5(), nullptr) != 1
        || length != BlockSize)
        throw EStoredPasswordError(QStringLiteral("MD5 digest failed"));
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

/// AES-128 in ECB mode over whole blocks, no padding of its own.
QByteArray aes128Ecb(const QByteArray &key, const QByteArray &input, bool encrypt)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                          &EVP_CIPHER_CTX_free);
    // EVP_CipherUpdate may need up to one block more than its input, hence the spare room; the
    // surplus is cut off once the real length is known.
    QByteArray output(input.size() + BlockSize, Qt::Uninitialized);
    int written = 0;
    int last = 0;
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    auto *out = reinterpret_cast<unsigned char *>(output.data());
    const auto *in = reinterpret_cast<const unsigned char *>(input.constData());
    // The steps run in this order and stop at the first failure. With padding off,
    // EVP_CipherFinal_ex fails on a partial block, so callers must pass a multiple of 16 bytes.
    // The context is freed on the throwing path too.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, k, nullptr, encrypt ? 1 : 0) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1
        || EVP_CipherUpdate(ctx.get(), out, &written, in, int(input.size())) != 1
        || EVP_CipherFinal_ex(ctx.get(), out + written, &last) != 1)
        throw EStoredPasswordError(QStringLiteral("AES cipher failed"));
    output.truncate(written + last);
    return output;
}

bool isBase64Character(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
           || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+')
           || c == QLatin1Char('/');
}

[[noreturn]] void invalidFormat()
{
    throw EStoredPasswordError(QStringLiteral("Invalid file format"));
}

} // namespace

QString StoredPasswordPassPhrase()
{
    // The phrase is a value of the installation, not of the program: every
    // installation so far ships the same one, and stored passwords were
    // enciphered under it.
    const QString phrase = core::InstallationSetting(QStringLiteral("StoredPasswordPassPhrase"));
    // A missing entry and an empty one are treated alike, and the message names the settings file
    // to correct.
    if (phrase.isEmpty())
        throw EStoredPasswordError(
            QStringLiteral("StoredPasswordPassPhrase is missing from %1").arg(core::InstallationSettingsFile()));
    return phrase;
}

QString EncryptStoredPassword(const QString &clearText, const QString &passPhrase)
{
    QByteArray plain = utf16LittleEndian(clearText);
    const int whole = plain.size() / BlockSize * BlockSize;
    const int remaining = plain.size() - whole;
    // The final block is always written: remaining bytes, zeros, their count.
    plain.append(QByteArray(BlockSize - 1 - remaining, '\0'));
    plain.append(char(remaining));
    return QString::fromLatin1(aes128Ecb(keyOf(passPhrase), plain, true).toBase64());
}

QString DecryptStoredPassword(const QString &storedText, const QString &passPhrase)
{
    int end = storedText.size();
    while (end > 0 && storedText[end - 1] == QLatin1Char('='))
        --end;
    // Characters are checked here because fromBase64 skips invalid ones by default, which would
    // shift the decoded bytes. An equals sign is accepted only at the end.
    for (int i = 0; i < end; ++i) {
        if (!isBase64Character(storedText[i]))
            throw EStoredPasswordError(QStringLiteral("Invalid Base64 Character"));
    }
    QByteArray cipher = QByteArray::fromBase64(storedText.left(end).toLatin1());
    if (cipher.size() < BlockSize)
        invalidFormat();
    // Bytes after the last whole block are dropped, since aes128Ecb takes whole blocks only.
    cipher.truncate(cipher.size() / BlockSize * BlockSize);
    QByteArray plain = aes128Ecb(keyOf(passPhrase), cipher, false);
    // The last byte tells how many bytes of the final block belong to the text, so 16 or more
    // cannot be right. With one block and a count of 6, 16 - 16 + 6 keeps 6 bytes, or three
    // characters.
    const int count = uchar(plain.back());
    if (count >= BlockSize)
        invalidFormat();
    plain.truncate(plain.size() - BlockSize + count);
    // An odd count would leave half a character at the end; that byte is dropped so the loop below
    // reads full pairs.
    if (plain.size() % 2 != 0)
        plain.chop(1);
    QString text(plain.size() / 2, Qt::Uninitialized);
    for (int i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(uchar(plain[2 * i]) | (uchar(plain[2 * i + 1]) << 8)));
    return text;
}

} // namespace kest
