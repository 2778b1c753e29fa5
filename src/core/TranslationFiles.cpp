#include "core/TranslationFiles.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/Utils.h"
#include "platform/db/DbError.h"
#include "platform/db/PgQuery.h"
#include "platform/text/TextCodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <array>

namespace kest::core {

using kest::db::PgQuery;

namespace {

namespace txt {
QString translationLineBreak()
{
    return QStringLiteral("La traduction %1:%2:%3 contient un saut de ligne, que le fichier translations.csv "
                          "ne peut pas garder : le fichier n'a pas été écrit.");
}
QString languageLineBreak()
{
    return QStringLiteral("La langue %1 contient un saut de ligne, que le fichier languages.csv ne peut pas "
                          "garder : le fichier n'a pas été écrit.");
}
QString cannotWrite() { return QStringLiteral("Impossible d'écrire %1 : %2"); }
} // namespace txt

TDM &dataModule()
{
    if (!DM)
        throw std::logic_error("TranslationFiles: the central data module does not exist");
    return *DM;
}

// The loaders cut the text at CR and at LF: such a value cannot be carried by a line.
bool holdsLineBreak(const QString &value)
{
    return value.contains(u'\n') || value.contains(u'\r');
}

// A value as the loaders' quoted-field reading gives it back. Unquoted, a tab would
// split the field, a leading quote would open a quoted field and two quotes would
// read as one; such a value goes between quotes, its quotes doubled.
QString fileField(const QString &value)
{
    if (!value.contains(u'\t') && !value.startsWith(u'"') && !value.contains(QStringLiteral("\"\"")))
        return value;
    return u'"' + QString(value).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// Replaces the file with the lines, each ended by CR LF. Windows-1252 would turn a
// character it lacks into "?", which a later load would store: such a file is written
// in UTF-8 behind its byte-order mark, which the loaders recognise. QSaveFile leaves
// the old file whole when the writing fails.
void writeLines(const QString &path, const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("\r\n");
    bool lossy = false;
    QByteArray bytes = kest::text::TextCodec::forName(QStringLiteral("ANSI")).encode(text, &lossy);
    if (lossy)
        bytes = kest::text::bomBytes(kest::text::Bom::Utf8) + text.toUtf8();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw UtilityError(txt::cannotWrite().arg(path, file.errorString()));
}

// The rows of the dataset in the order "ORDER BY language, context, token" gives: rows
// added since the open sit at its end, and only the server knows its collation, so it
// sorts the dataset's own keys.
QList<int> serverOrder(const PgQuery &t, const std::array<int, 3> &keyColumns)
{
    QJsonArray keys;
    for (int row = 0; row < t.recordCount(); ++row) {
        QJsonArray key;
        for (int column : keyColumns)
            key.append(t.isNullAt(row, column) ? QJsonValue() : QJsonValue(t.textAt(row, column)));
        keys.append(key);
    }
    PgQuery q(dataModule().PgConnection1);
    q.setSql(QStringLiteral("SELECT k.n - 1 FROM jsonb_array_elements(CAST(:keys AS jsonb)) WITH ORDINALITY "
                            "AS k(v, n) ORDER BY k.v->>0, k.v->>1, k.v->>2, k.n"));
    q.bind(QStringLiteral("keys"), QString::fromUtf8(QJsonDocument(keys).toJson(QJsonDocument::Compact)),
           kest::db::pgtype::Text);
    q.open();
    QList<int> order;
    for (; !q.eof(); q.next())
        order << q.field(0).asInteger();
    return order;
}

} // namespace

void SaveTranslationsFile()
{
    PgQuery &t = *dataModule().qTranslations;
    if (!t.isActive())
        t.open();
    const std::array<int, 4> columns = {
        t.fieldIndex(QStringLiteral("language")), t.fieldIndex(QStringLiteral("context")),
        t.fieldIndex(QStringLiteral("token")), t.fieldIndex(QStringLiteral("translation"))};
    QStringList lines{QStringLiteral("language\tcontext\ttoken\ttranslation")};
    for (int row : serverOrder(t, {columns[0], columns[1], columns[2]})) {
        QStringList fields;
        for (int column : columns) {
            const QString value = t.textAt(row, column);
            if (holdsLineBreak(value))
                throw UtilityError(txt::translationLineBreak().arg(
                    t.textAt(row, columns[0]), t.textAt(row, columns[1]), t.textAt(row, columns[2])));
            fields << fileField(value);
        }
        lines << fields.join(u'\t');
    }
    writeLines(ProgramFolder + QStringLiteral("translations.csv"), lines);
    t.last();
}

void SaveLanguagesFile()
{
    TDM &dm = dataModule();
    dm.OpenRequeteP(QStringLiteral("SELECT idlanguage,code639_1,code639_2t,code639_2b,name_en,codeboem "
                                   "FROM languages"),
                    {}, {});
    PgQuery &q = *dm.qAlter;
    // The reading failed and was shown: a file of the header alone would lose every language.
    if (!q.isActive())
        throw kest::db::OperationAborted();
    QStringList lines{QStringLiteral("idlanguage\tcode639_1\tcode639_2t\tcode639_2b\tname_en\tcodeboem")};
    for (; !q.eof(); q.next()) {
        const QString id = QString::number(q.field(0).asInteger());
        QStringList fields{id};
        for (int column = 1; column < 6; ++column) {
            const QString value = q.field(column).asString();
            if (holdsLineBreak(value))
                throw UtilityError(txt::languageLineBreak().arg(id));
            fields << fileField(value);
        }
        lines << fields.join(u'\t');
    }
    writeLines(ProgramFolder + QStringLiteral("languages.csv"), lines);
}

void GenerateMissingTranslations()
{
    TDM &dm = dataModule();
    // Opened here so that a failing open is the caller's to show; inside the loop
    // every error of TranslateToken is a refused row, which it has shown.
    if (!dm.qTranslations->isActive())
        dm.qTranslations->open();
    PgQuery &q = *dm.qAlter;
    q.setSql(QStringLiteral("SELECT code FROM typesofrights"));
    q.open();
    QStringList codes;
    for (; !q.eof(); q.next())
        codes << q.field(0).asString();
    const QString shortContext = QStringLiteral("TypeOfRights_Royalties_Short");
    const QString longContext = QStringLiteral("TypeOfRights_Royalties_Long");
    const std::array<std::pair<QString, QString>, 6> requests = {{{QStringLiteral("en"), shortContext},
                                                                  {QStringLiteral("fr"), shortContext},
                                                                  {QStringLiteral("en"), longContext},
                                                                  {QStringLiteral("fr"), longContext},
                                                                  {QStringLiteral("lo"), shortContext},
                                                                  {QStringLiteral("lo"), longContext}}};
    for (const QString &code : codes) {
        for (const auto &[language, context] : requests) {
            try {
                TranslateToken(language, context, code);
            } catch (const std::exception &) {
                throw kest::db::OperationAborted();
            }
        }
    }
}

} // namespace kest::core
