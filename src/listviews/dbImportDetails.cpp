/*
 * Builds the catalogue of import-detail messages and its caption texts, and supplies the SQL of
 * the two columns that are not read under their own names. The expressions rely on aiw as the
 * alias of the list's main table.
 */
#include "listviews/dbImportDetails.h"

namespace kest::listviews {

namespace {

struct Field {
    const char *name;
    const char *shortCaption; ///< nullptr: no text of its own
    const char *longCaption;
    bool key = false;
};

const Field kFields[] = {
    {"idimportdetail", "idimportdetail", "idimportdetail", true},
    {"idoeu", nullptr, nullptr},
    {"ackcode", "ackcode", "ack code"},
    {"message", "Message", "Texte du message"},
    {"detaildate", "Date détail", "Date de traitement"},
    {"thirdpartyname", nullptr, nullptr},
    {"assignedcode", "Code", "Code attribué"},
    {"idimport", nullptr, nullptr},
};

} // namespace

std::unique_ptr<TSLTable> BuildImportDetailsTable()
{
    // The lambda runs on the first call only, so the texts are declared once.
    static const bool declared = [] {
        QHash<QString, QString> texts;
        for (const Field &f : kFields) {
            // idoeu, thirdpartyname and idimport declare no text, yet get their two keys below
            // like the other fields.
            if (!f.shortCaption)
                continue;
            const QString name = QString::fromLatin1(f.name);
            texts.insert(name + QStringLiteral("_short"), QString::fromUtf8(f.shortCaption));
            texts.insert(name + QStringLiteral("_long"), QString::fromUtf8(f.longCaption));
        }
        DeclareCaptionTexts(ImportDetailsResourcePrefix(), texts);
        return true;
    }();
    Q_UNUSED(declared);
    auto table = TSLTable::Create();
    for (const Field &f : kFields) {
        const QString name = QString::fromLatin1(f.name);
        table->Add(TSLField::create(name, name + QStringLiteral("_short"), name + QStringLiteral("_long"), f.key));
    }
    return table;
}

void TSmartListHelper_Messages::AddFieldCallback(TfrmSmartList *Sender, QString &fieldname)
{
    if (fieldname == QLatin1String("thirdpartyname")) {
        fieldname = QStringLiteral("tp1.nom AS thirdpartyname");
        // A LEFT JOIN, so a message without a third party stays in the list with a NULL name.
        Sender->AddJoin(QStringLiteral("LEFT JOIN thirdparty tp1 ON tp1.idthirdparty=aiw.idthirdparty "), false);
    } else if (fieldname == QLatin1String("assignedcode")) {
        // Only renames a column of the main table, hence no join.
        fieldname = QStringLiteral("aiw.code AS assignedcode");
    }
}

} // namespace kest::listviews
