/*
 * Builds the field catalogue of quotes and invoices, supplies the SQL of its joined and computed
 * columns, and sets the look of some grid columns. BuildBmDocsTable registers the caption texts
 * once and gives each field its two caption keys. AddFieldCallback rewrites a name in place and
 * adds what the expression reads, relying on bm as the alias of the documents table.
 * SetupColumnCallback recognises columns by name, so an alias chosen in the first callback must
 * match the name tested in the second.
 */
#include "listviews/dbBmDocs.h"

#include "platform/ui/DataGrid.h"

namespace kest::listviews {

namespace {

// The two captions are either both set or both null; only shortCaption is tested before both are
// read.
struct Field {
    const char *name;
    const char *shortCaption; ///< nullptr: no text of its own
    const char *longCaption;
    bool key = false;
};

const Field kFields[] = {
    {"created", nullptr, nullptr},
    {"creator", nullptr, nullptr},
    {"idbmdoc", nullptr, nullptr, true},
    {"bmdocnumber", nullptr, nullptr},
    {"ordernumber", "Bon de cmd", "Numéro de bon de commande"},
    {"doctype", "TypeDoc", "Type de document"},
    {"title", "Titre", "Titre"},
    {"datedoc", "Date", "Date du document"},
    {"datedue", "DateÉchéance", "Date d'échéance"},
    {"datepaid", "Règlement", "Date de règlement"},
    {"amountgross", "MontantHT", "Montant HT"},
    {"amountvat", "MontantTVA", "Montant TVA"},
    {"amountit", "MontantTTC", "Montant TTC"},
    {"amountpaid", "Montant payé", "Montant réglé"},
    {"amountdue", "Montant dû", "Montant restant dû"},
    {"idad", nullptr, nullptr},
    {"clientname", "Nom client", "Nom du client"},
    {"nomsociete", nullptr, nullptr},
    {"activityname", "Activité", "Activité"},
};

} // namespace

std::unique_ptr<TSLTable> BuildBmDocsTable()
{
    // Runs on the first call only; later catalogues reuse the declared texts.
    static const bool declared = [] {
        QHash<QString, QString> texts;
        for (const Field &f : kFields) {
            // Such a field still gets its _short and _long keys in the catalogue below; only the
            // texts are left out here.
            if (!f.shortCaption)
                continue;
            const QString name = QString::fromLatin1(f.name);
            texts.insert(name + QStringLiteral("_short"), QString::fromUtf8(f.shortCaption));
            texts.insert(name + QStringLiteral("_long"), QString::fromUtf8(f.longCaption));
        }
        DeclareCaptionTexts(BmDocsResourcePrefix(), texts);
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

void TSmartListHelper_BMDocs::AddFieldCallback(TfrmSmartList *Sender, QString &fieldname)
{
    const QString f = fieldname;
    if (f == QLatin1String("bmdocnumber")) {
        // number has no table alias, so a table joined to this list must not bring another column
        // of that name.
        fieldname = QStringLiteral("number AS bmdocnumber");
    } else if (f == QLatin1String("amountdue")) {
        // The amount recorded on the document (a deposit) and the payments received
        // are two different amounts: both come off the amount including tax.
        fieldname = QStringLiteral(
            "COALESCE(amountit,0)-COALESCE(amountpaid,0)-COALESCE(map.amount,0) AS amountdue");
        // Payments are summed per document before the join, so several payments do not repeat the
        // document's row. With amountit 120, amountpaid 20 and payments of 30 and 40, map.amount
        // is 70 and 30 remains due; without payments COALESCE counts 0.
        Sender->AddWith(QStringLiteral("myalreadypaid AS (   SELECT idbmdoc, SUM(amount) AS amount   "
                                       "FROM bmdocspayments   GROUP BY idbmdoc ) "));
        Sender->AddJoin(QStringLiteral("LEFT JOIN myalreadypaid map ON map.idbmdoc=bm.idbmdoc"), false);
    } else if (f == QLatin1String("clientname")) {
        fieldname = QStringLiteral("a.nom AS clientname");
        Sender->AddJoin(QStringLiteral("LEFT JOIN ad a ON a.idad=bm.idad"), false);
    } else if (f == QLatin1String("nomsociete")) {
        fieldname = QStringLiteral("s.nom AS nomsociete");
        Sender->AddJoin(QStringLiteral("LEFT JOIN societes s ON s.idsociete=bm.idsociete"), false);
    } else if (f == QLatin1String("activityname")) {
        fieldname = QStringLiteral("act.description AS activityname");
        Sender->AddJoin(QStringLiteral("LEFT JOIN bmactivities act ON act.idbmactivity=bm.idbmactivity"), false);
    }
}

void TSmartListHelper_BMDocs::SetupColumnCallback(TfrmSmartList *Sender, const QString &AItem)
{
    kest::ui::DataGrid *view = Sender->vList;
    // Only the comparisons use lower case; the grid is addressed with AItem as received.
    const QString field = AItem.toLower();
    // Widens a column that is too narrow and leaves a wider one as it is.
    auto atLeast = [view, &AItem](int width) {
        if (view->columnWidth(AItem) < width)
            view->setColumnWidth(AItem, width);
    };
    if (field == u"amountdue" || field == u"amountvat" || field == u"amountit" || field == u"amountpaid"
        || field == u"amountgross") {
        // Starts from the column's present settings, so those not set here are kept. The format
        // shows two places, in step with decimals.
        kest::ui::EditProperties edit = view->columnDef(AItem).edit;
        edit.kind = kest::ui::EditorKind::Number;
        edit.displayFormat = QStringLiteral("0.00");
        edit.decimals = 2;
        view->setColumnEdit(AItem, edit);
    } else if (field == u"number" || field == u"bmdocnumber") {
        // The document's number comes back as bmdocnumber.
        atLeast(90);
    } else if (field == u"datedoc" || field == u"datedue" || field == u"datepaid") {
        atLeast(70);
    }
}

} // namespace kest::listviews
