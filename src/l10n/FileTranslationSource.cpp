/*
 * Turns a language code into a set of texts read from disk, and writes single edited texts back.
 * load() finds the path with filePath(), hands the whole file to ParseLanguageFile() and passes
 * the problems it returns to the reporter. storeText() works on the raw lines instead, so that it
 * can change one entry and leave the rest alone. Both trim keys and compare them case-folded,
 * which keeps them in agreement on which line defines a key. storeText() changes only the file: a
 * new load() is needed to get the edited text.
 */
#include "l10n/FileTranslationSource.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QRegularExpression>
#include <QStringDecoder>

namespace kest::l10n {

namespace {

// These messages are functions rather than constants so that each use looks the wording up again;
// the second argument holds the French wording.
QString errLine() { return LangText(QStringLiteral("@LanguageFile.Err_Line"), QStringLiteral("%s, ligne %d : %s")); }
QString errFile() { return LangText(QStringLiteral("@LanguageFile.Err_File"), QStringLiteral("%s : %s")); }
QString errNoTab()
{
    return LangText(QStringLiteral("@LanguageFile.Err_NoTab"),
                    QStringLiteral("pas de tabulation entre la clé et le texte"));
}
QString errEmptyKey() { return LangText(QStringLiteral("@LanguageFile.Err_EmptyKey"), QStringLiteral("la clé est vide")); }
QString errBadEscape()
{
    return LangText(QStringLiteral("@LanguageFile.Err_BadEscape"),
                    QStringLiteral("séquence d'échappement inconnue : %s"));
}
QString errDuplicate()
{
    return LangText(QStringLiteral("@LanguageFile.Err_DuplicateKey"),
                    QStringLiteral("la clé %s est déjà définie ligne %d ; cette ligne est ignorée"));
}
QString errNotUtf8()
{
    return LangText(QStringLiteral("@LanguageFile.Err_NotUtf8"), QStringLiteral("la ligne n'est pas du texte UTF-8"));
}
QString errCannotRead()
{
    return LangText(QStringLiteral("@LanguageFile.Err_CannotRead"), QStringLiteral("lecture impossible (%s)"));
}
QString errCannotWrite()
{
    return LangText(QStringLiteral("@LanguageFile.Err_CannotWrite"), QStringLiteral("écriture impossible (%s)"));
}
QString errNoFileForCode()
{
    return LangText(QStringLiteral("@LanguageFile.Err_NoFileForCode"),
                    QStringLiteral("le code de langue \"%s\" ne peut pas nommer un fichier"));
}
QString errBadKey()
{
    return LangText(QStringLiteral("@LanguageFile.Err_BadKey"),
                    QStringLiteral("la clé \"%s\" ne peut pas être écrite dans un fichier de langue"));
}


/// Decodes the escapes of a text; on an unknown one, returns nothing and
/// gives the faulty sequence in bad.
std::optional<QString> unescape(const QString &text, QString &bad)
{
    // Each backslash is consumed together with the character after it, so a doubled backslash
    // followed by "n" gives a backslash and the letter n, not a line break. "a\qb" fails with "\q"
    // in bad.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\\') {
            out += c;
            continue;
        }
        // A backslash ending the text has no partner; without this test the at(++i) below would
        // read past the end.
        if (i + 1 >= text.size()) {
            bad = QStringLiteral("\\");
            return std::nullopt;
        }
        const QChar n = text.at(++i);
        if (n == u'n')
            out += u'\n';
        else if (n == u't')
            out += u'\t';
        else if (n == u'\\')
            out += u'\\';
        else {
            bad = QString(u'\\') + n;
            return std::nullopt;
        }
    }
    return out;
}

} // namespace

QString LanguageFileProblem::text() const
{
    // The message was worded when the problem was found; only the frame around it is looked up
    // here.
    if (line <= 0)
        return Fmt(errFile(), file, message);
    return Fmt(errLine(), file, QString::number(line), message);
}

QByteArray FileTranslationSource::editedTextsHeading()
{
    // storeText() both writes this line and searches for it byte for byte, so with a changed
    // wording, files holding the old one would get a second heading.
    return QByteArrayLiteral("# ---- Texts edited in the program");
}

bool FileTranslationSource::storeText(const QString &languageCode, const QString &key, const QString &text,
                                      QString &error)
{
    const QString path = filePath(languageCode);
    if (path.isEmpty()) {
        error = Fmt(errNoFileForCode(), languageCode);
        return false;
    }
    // The parser trims keys, splits lines at the first tab and skips those starting with "#". A
    // key that breaks these rules could not be read back, so it is refused before the file is
    // touched.
    const QString trimmedKey = key.trimmed();
    if (trimmedKey.isEmpty() || trimmedKey.contains(u'\t') || trimmedKey.contains(u'\n')
        || trimmedKey.contains(u'\r') || trimmedKey.startsWith(u'#')) {
        error = Fmt(errBadKey(), key);
        return false;
    }
    QByteArray data;
    if (QFileInfo(path).exists()) {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) {
            error = Fmt(errFile(), path, Fmt(errCannotRead(), in.errorString()));
            return false;
        }
        data = in.readAll();
    }
    const QByteArray entry = trimmedKey.toUtf8() + '\t' + EscapeLanguageFileText(text).toUtf8();
    const QString folded = trimmedKey.toCaseFolded();
    // Splitting and joining on the same byte gives unchanged lines back exactly, even those that
    // are not valid UTF-8.
    QList<QByteArray> lines = data.split('\n');
    bool replaced = false;
    for (QByteArray &raw : lines) {
        const bool cr = raw.endsWith('\r');
        const QString line = QString::fromUtf8(cr ? raw.chopped(1) : raw);
        const qsizetype tab = line.indexOf(u'\t');
        // The first matching line is the one to replace, since the parser keeps the first valid
        // definition of a key and reports later ones as duplicates.
        if (tab < 0 || line.trimmed().startsWith(u'#') || line.left(tab).trimmed().toCaseFolded() != folded)
            continue;
        // The line keeps its own ending: "K<TAB>old" with a carriage return becomes "K<TAB>new"
        // with one.
        raw = cr ? entry + '\r' : entry;
        replaced = true;
        break;
    }
    QByteArray out = lines.join('\n');
    if (!replaced) {
        // A last line without a line break must be closed first, or the new text would run on from
        // it.
        if (!out.isEmpty() && !out.endsWith('\n'))
            out += '\n';
        // The heading is set off by a blank line, except in a new or empty file, where it comes
        // first.
        if (!lines.contains(editedTextsHeading()) && !lines.contains(editedTextsHeading() + '\r'))
            out += (out.isEmpty() ? QByteArray() : QByteArray("\n")) + editedTextsHeading() + '\n';
        out += entry + '\n';
    }
    // QSaveFile does not create folders. It writes to a temporary file that replaces the real one
    // at commit(), so a failed write leaves the old file in place.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        error = Fmt(errFile(), path, Fmt(errCannotWrite(), file.errorString()));
        return false;
    }
    return true;
}

LanguageFileContents ParseLanguageFile(const QByteArray &data, const QString &fileName)
{
    LanguageFileContents result;
    QHash<QString, int> lineOfKey; // folded key -> line that defined it
    QByteArray body = data;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    const QList<QByteArray> lines = body.split('\n');
    auto problem = [&](int line, const QString &message) {
        result.problems.append({fileName, line, message});
    };
    for (int index = 0; index < lines.size(); ++index) {
        const int lineNumber = index + 1;
        QByteArray raw = lines.at(index);
        if (raw.endsWith('\r'))
            raw.chop(1);
        // Stateless makes a sequence cut off at the end of the line an error of that line. Storing
        // the result as a QString runs the decoding, which must happen before hasError() is asked.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString line = decoder(raw);
        if (decoder.hasError()) {
            problem(lineNumber, errNotUtf8());
            continue;
        }
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        const qsizetype tab = line.indexOf(u'\t');
        if (tab < 0) {
            problem(lineNumber, errNoTab());
            continue;
        }
        const QString key = line.left(tab).trimmed();
        if (key.isEmpty()) {
            problem(lineNumber, errEmptyKey());
            continue;
        }
        QString bad;
        // Everything after the first tab belongs to the text, including spaces at either end and
        // further tabs.
        const std::optional<QString> text = unescape(line.mid(tab + 1), bad);
        if (!text) {
            problem(lineNumber, Fmt(errBadEscape(), bad));
            continue;
        }
        const QString folded = key.toCaseFolded();
        if (const auto it = lineOfKey.constFind(folded); it != lineOfKey.constEnd()) {
            problem(lineNumber, Fmt(errDuplicate(), key, QString::number(*it)));
            continue;
        }
        // A key is recorded only once its text has decoded, so a line with a bad escape does not
        // block a later correct line for the same key.
        lineOfKey.insert(folded, lineNumber);
        result.texts.insert(key, *text);
    }
    return result;
}

QString EscapeLanguageFileText(const QString &text)
{
    // An entry has to fit on one line. "\r\n" becomes a single "\n" escape and so does a lone
    // carriage return, so carriage returns do not survive a round trip.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\\')
            out += QLatin1String("\\\\");
        else if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            out += QLatin1String("\\n");
            ++i;
        } else if (c == u'\n' || c == u'\r')
            out += QLatin1String("\\n");
        else if (c == u'\t')
            out += QLatin1String("\\t");
        else
            out += c;
    }
    return out;
}

FileTranslationSource::FileTranslationSource(QString folder)
    : m_folder(std::move(folder))
{
}

QString FileTranslationSource::filePath(const QString &languageCode) const
{
    // An empty code fails the pattern too; callers take the empty path as a refusal.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
    if (!plain.match(languageCode).hasMatch())
        return {};
    return QDir(m_folder).filePath(languageCode + QStringLiteral(".txt"));
}

void FileTranslationSource::setProblemReporter(ProblemReporter reporter)
{
    // An empty reporter brings back the default output of load().
    m_reporter = std::move(reporter);
}

std::optional<LanguageTexts> FileTranslationSource::load(const QString &languageCode)
{
    // Cleared before the early return, so that problems() does not show those of a previous
    // language.
    m_problems.clear();
    const bool french = languageCode == QLatin1String("fr");
    const QString path = filePath(languageCode);
    std::optional<LanguageTexts> result;
    // French starts with an empty set, which stands if its file is missing or cannot be opened;
    // another language then yields nothing.
    if (french)
        result = LanguageTexts{{}, true};
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return result;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_problems.append({path, 0, Fmt(errCannotRead(), file.errorString())});
    } else {
        LanguageFileContents contents = ParseLanguageFile(file.readAll(), path);
        m_problems = std::move(contents.problems);
        result = LanguageTexts{std::move(contents.texts), french};
    }
    if (!m_problems.isEmpty()) {
        if (m_reporter) {
            // The reporter receives the member list itself, which the next load() clears; one that
            // needs the problems for longer must copy them.
            m_reporter(m_problems);
        } else {
            for (const LanguageFileProblem &p : std::as_const(m_problems))
                qWarning().noquote() << p.text();
        }
    }
    return result;
}

} // namespace kest::l10n
