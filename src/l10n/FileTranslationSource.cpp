#include "l10n/FileTranslationSource.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

namespace kest::l10n {

namespace {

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


/// Decodes the escapes of a text; on an unknown one, returns nothing and
/// gives the faulty sequence in bad.
std::optional<QString> unescape(const QString &text, QString &bad)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\\') {
            out += c;
            continue;
        }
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
    if (line <= 0)
        return Fmt(errFile(), file, message);
    return Fmt(errLine(), file, QString::number(line), message);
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
        lineOfKey.insert(folded, lineNumber);
        result.texts.insert(key, *text);
    }
    return result;
}

QString EscapeLanguageFileText(const QString &text)
{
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
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
    if (!plain.match(languageCode).hasMatch())
        return {};
    return QDir(m_folder).filePath(languageCode + QStringLiteral(".txt"));
}

void FileTranslationSource::setProblemReporter(ProblemReporter reporter)
{
    m_reporter = std::move(reporter);
}

std::optional<LanguageTexts> FileTranslationSource::load(const QString &languageCode)
{
    m_problems.clear();
    const bool french = languageCode == QLatin1String("fr");
    const QString path = filePath(languageCode);
    std::optional<LanguageTexts> result;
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
            m_reporter(m_problems);
        } else {
            for (const LanguageFileProblem &p : std::as_const(m_problems))
                qWarning().noquote() << p.text();
        }
    }
    return result;
}

} // namespace kest::l10n
