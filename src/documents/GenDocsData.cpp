/*
 * Turns one table of the settings XML into an opened query at the end of adsl. ActivateTable adds
 * an empty dataset, lets LoadTable gather the query text, macros and filter values in a LoadArgs,
 * then sets the text, the macros and the parameters, in that order, before opening the query.
 * LoadTable calls itself for a cloned table first, so that the clone's own settings can replace
 * what its source set. Parameter names travel apart from the rest, in m_params, which
 * ActivateTable blanks before loading. loadSettings must have filled XML before a table can be
 * found.
 */
#include "documents/GenDocsData.h"

#include "core/DelphiFormat.h"
#include "documents/GenDocsFilter.h"
#include "platform/db/PgQuery.h"

#include <QFile>
#include <QRegularExpression>

namespace kest::documents {

namespace {

QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

// A settings element must carry the attribute; the message names both.
QString required(pugi::xml_node node, const char *attribute)
{
    const pugi::xml_attribute a = node.attribute(attribute);
    // Only a missing attribute throws; one that is present but empty passes and gives an empty
    // string.
    if (!a)
        throw UtilityError(QStringLiteral("Attribute '%1' not found in element '%2'")
                               .arg(utf8(attribute), utf8(node.name())));
    return utf8(a.value());
}

pugi::xml_node fieldByAlias(pugi::xml_node fieldsNode, const QString &alias)
{
    // The alias must match exactly, case included, and the first match wins. The null node
    // returned otherwise tests as false in the callers' conditions.
    for (pugi::xml_node f = fieldsNode.child("fields").child("field"); f; f = f.next_sibling("field"))
        if (utf8(f.attribute("alias").value()) == alias)
            return f;
    return {};
}

} // namespace

// ------------------------------------------------------------------ datasets

TActiveDataset::TActiveDataset(const db::PgQuery &qTemplate, const QString &templateName)
    : name(templateName), q(std::make_unique<db::PgQuery>(qTemplate.connection())),
      ds(std::make_unique<TDatasetRows>(*q))
{
    // The class declares q before ds, so the query exists when the rows are built on it and is
    // destroyed after them; keep that order. Only the text and the connection come from the
    // template query.
    q->setSql(qTemplate.sql());
}

// Defined here because the header only forward-declares PgQuery, and unique_ptr needs the complete
// type to delete it.
TActiveDataset::~TActiveDataset() = default;

int TActiveDatasetList::Add(std::unique_ptr<TActiveDataset> item)
{
    m_items.push_back(std::move(item));
    return int(m_items.size()) - 1;
}

TActiveDataset *TActiveDatasetList::GetItem(int index) const
{
    // The list keeps ownership. Each dataset has its own allocation, so the pointer survives later
    // Add calls and dies with Delete, SetItem or Clear on its entry.
    if (index < 0 || index >= Count())
        throw ERangeError(Format(QStringLiteral("List index out of bounds (%d)"), {index}));
    return m_items[size_t(index)].get();
}

void TActiveDatasetList::SetItem(int index, std::unique_ptr<TActiveDataset> item)
{
    // Called for its range check alone: a bad index throws before the move, and so before anything
    // is replaced.
    GetItem(index);
    m_items[size_t(index)] = std::move(item);
}

void TActiveDatasetList::Delete(int index)
{
    GetItem(index);
    m_items.erase(m_items.begin() + index);
}

// ------------------------------------------------------------------ loading

// What LoadTable builds for the new dataset; kept as text until the end, so
// that a clone's own query text keeps the macros its source set.
struct TGenDocsData::LoadArgs {
    // The first six members are the caller's request and stay unchanged through the clone chain;
    // the others build up from the source table to the table asked for.
    QString Fonction, Filter, Distinct, Unique;
    int Limit = 0;
    QStringList Conditions;
    QString sql;
    QStringList filterValues; // the values of the "where" macro's parameters
    QHash<QString, QString> macros; // lower-case name → text
    QStringList chain;               // tables being loaded, to stop clone cycles
};

TGenDocsData::TGenDocsData(db::PgConnection *connection, TGenDocsLog &log_)
    : q(std::make_unique<db::PgQuery>(connection)), log(log_)
{
}

TGenDocsData::~TGenDocsData() = default;

QString TGenDocsData::loadSettings(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 : %2").arg(path, file.errorString());
    const QByteArray bytes = file.readAll();
    // load_buffer parses a copy of the bytes, so the document stays valid after this local array
    // is gone.
    const pugi::xml_parse_result r = XML.load_buffer(bytes.constData(), size_t(bytes.size()));
    if (r)
        return {};
    return QStringLiteral("%1 : %2 (offset %3)").arg(path, utf8(r.description())).arg(r.offset);
}

bool TGenDocsData::ActivateTable(int &Index, const QString &Fonction, const QString &Contexte,
                                 const QString &Filter, const QString &Distinct,
                                 const QString &Unique, int Limit, const QStringList &Conditions,
                                 const QList<int> &Params)
{
    log.LogInfo(QStringLiteral("ActivateTable"),
                Format(QStringLiteral("fonction=%s, contexte=%s, filter=%s, distinct=%s, unique=%s"),
                       {Fonction, Contexte, Filter, Distinct, Unique}));
    // Tested before anything is touched, so an unknown table leaves adsl, Index and m_params as
    // they were.
    if (!FindSettingsTable(XML, Contexte))
        return false;

    // The names belong to the table activated before; one left here would be bound to a query that
    // may not declare it.
    for (tparam &p : m_params)
        p = tparam{};
    auto dataset = std::make_unique<TActiveDataset>(*q, QStringLiteral("q"));
    dataset->name = Contexte;
    db::PgQuery &query = *dataset->q;
    // The entry is on the list and Index is set before the settings are read, so a throw from
    // LoadTable leaves both in place. The reference to the query stays good because the move
    // transfers the pointer, not the dataset.
    Index = adsl.Add(std::move(dataset));

    LoadArgs args;
    args.Fonction = Fonction;
    args.Filter = Filter;
    args.Distinct = Distinct;
    args.Unique = Unique;
    args.Limit = Limit;
    args.Conditions = Conditions;
    LoadTable(Contexte, args);

    query.setSql(args.sql);
    for (auto it = args.macros.cbegin(); it != args.macros.cend(); ++it)
        query.setMacro(it.key(), it.value());
    // A marker the settings do not set reads as empty, as the query text expects.
    for (const QString &name : query.macroNames())
        if (!args.macros.contains(name))
            query.setMacro(name, QString());

    // The filter's values, bound where the query text has the "where" marker.
    const QStringList used = query.paramNames();
    // Positions count from 0 and parameter names from 1. A query text without the "where" marker,
    // or one whose marker a settings macro has replaced, lacks these names, so they are skipped
    // instead of bound.
    for (int k = 0; k < args.filterValues.size(); ++k)
        if (used.contains(FilterParameterName(k + 1)))
            query.bind(FilterParameterName(k + 1), args.filterValues[k]);
    // Slot k takes Params[k - 1], and only when the table declared that index and the caller
    // passed enough values: with two values, a declared third parameter stays unbound.
    for (int k = 1; k <= 3; ++k)
        if (!m_params[size_t(k)].name.isEmpty() && Params.size() > k - 1) {
            m_params[size_t(k)].value = Params[k - 1];
            query.bind(m_params[size_t(k)].name, Params[k - 1]);
        }

    // Only a failure here is turned into a log entry; errors raised while loading or binding go to
    // the caller. The result is still true, with a closed query at Index.
    try {
        log.LogDebug(QStringLiteral("ActivateTable"), query.preparedSql());
        query.open();
        log.LogInfo(QStringLiteral("ActivateTable"),
                    Format(QStringLiteral("  Records : %d"), {query.recordCount()}));
    } catch (const std::exception &e) {
        log.LogError(QStringLiteral("ActivateTable"),
                     Format(QStringLiteral("Erreur: %s"), {QString::fromUtf8(e.what())}));
    }
    return true;
}

// Adds the settings of Name to args and returns the table that ends its clone chain. If A clones B
// and B clones C, the settings apply in the order C, B, A, and the result is "C".
QString TGenDocsData::LoadTable(const QString &Name, LoadArgs &args)
{
    log.LogInfo(QStringLiteral("LoadTable"), Name);
    QString order;
    QString uniqueOrder;

    const pugi::xml_node table = FindSettingsTable(XML, Name);
    // A clone chain that comes back to a table already in it is as broken as one
    // that names a missing table, and would otherwise never end.
    if (!table || args.chain.contains(Name))
        throw EAssertionFailed(QStringLiteral("XML node not found : ") + Name);
    args.chain << Name;

    QString resolved = Name;
    const pugi::xml_attribute clone = table.attribute("clone");
    if (clone)
        resolved = LoadTable(utf8(clone.value()), args);
    // The field list is taken from the end of the chain, whereas the query, macros, conditions and
    // parameters below are read from this table itself.
    const pugi::xml_node fieldsNode = FindSettingsTable(XML, resolved);

    // A clone without a query element keeps the text inherited from its source.
    if (const pugi::xml_node query = table.child("query"))
        args.sql = utf8(query.text().get());
    // Added only by the table that clones nothing, so a chain does not repeat the clause. Zero or
    // less means no limit.
    if (args.Limit > 0 && !clone)
        args.sql += QStringLiteral(" LIMIT ") + QString::number(args.Limit);

    if (!args.Filter.isEmpty()) {
        try {
            QStringList values;
            // The condition and its values are stored together because the placeholders are
            // numbered by position in that list. With access c.city, the filter (city='Pau') gives
            // " AND ((c.city=:gendocsfilter1))" and the one value Pau. The leading AND means the
            // query text needs a condition before the marker.
            const QString condition = EvaluateFilter(args.Filter, table, log, values);
            if (!condition.isEmpty()) {
                args.macros.insert(QStringLiteral("where"), QStringLiteral(" AND (") + condition + u')');
                args.filterValues = values;
            }
        } catch (...) {
            // Reported by the filter itself; the region then goes without the filter.
        }
    }

    QString select;
    QString uniqueExpression;
    if (args.Fonction == QStringLiteral("count")) {
        if (args.Distinct.isEmpty()) {
            select = QStringLiteral("COUNT(*) AS count__count ");
        } else {
            // Only the first alias of the list is counted: "a,b" counts the distinct values of a.
            const QString alias = args.Distinct.section(u',', 0, 0);
            if (const pugi::xml_node f = fieldByAlias(fieldsNode, alias))
                select = QStringLiteral("COUNT(DISTINCT ") + required(f, "access")
                         + QStringLiteral(") AS count__count ");
            else
                log.LogError(QStringLiteral("DOCVARIABLE count/distinct"),
                             QStringLiteral("le champ ") + alias + QStringLiteral(" n'existe pas"));
        }
    } else if (args.Fonction == QStringLiteral("distinct")) {
        QStringList filterTerms, fieldList, orderList;
        const QStringList aliases = args.Distinct.split(u',');
        // At most 30 aliases are taken, and an empty one ends the list: "a,,b" uses a alone.
        for (int i = 0; i < 30 && i < aliases.size(); ++i) {
            const QString &alias = aliases[i];
            if (alias.isEmpty())
                break;
            if (const pugi::xml_node f = fieldByAlias(fieldsNode, alias)) {
                const QString access = required(f, "access");
                // Quotes inside the value are doubled in SQL, so that the filter text built from
                // it can be read back as one literal.
                const QString value = QStringLiteral("replace((") + access
                                      + QStringLiteral(")::text, '''', '''''')");
                // Each row thus carries the filter that selects its own group, in the syntax
                // EvaluateFilter reads. For alias city, the value L'Isle gives (city='L''Isle'). A
                // NULL makes the whole concatenation NULL, so COALESCE falls back to (!city), the
                // test for null.
                filterTerms << QStringLiteral("'('||COALESCE('") + alias + QStringLiteral("='''||") + value
                                   + QStringLiteral("||'''','!") + alias + QStringLiteral("')||')'");
                fieldList << access + QStringLiteral(" AS ") + alias;
                orderList << alias;
            } else {
                log.LogError(QStringLiteral("DOCVARIABLE distinct"),
                             QStringLiteral("le champ ") + alias + QStringLiteral(" n'existe pas"));
            }
        }
        if (filterTerms.isEmpty() || fieldList.isEmpty())
            log.LogError(QStringLiteral("DOCVARIABLE distinct"),
                         QString::fromUtf8("Aucun champ valide spécifié"));
        select = QStringLiteral("DISTINCT ") + fieldList.join(u',') + QStringLiteral(", ")
                 + filterTerms.join(QStringLiteral("||'&'||")) + QStringLiteral(" AS distinctfilter");
        // Set before the macros are read, so the table's default "orderby" does not replace it; a
        // named condition still can.
        order = QStringLiteral("ORDER BY ") + orderList.join(u',');
    } else {
        QStringList list;
        for (pugi::xml_node f = fieldsNode.child("fields").child("field"); f; f = f.next_sibling("field")) {
            const QString access = required(f, "access");
            const QString alias = required(f, "alias");
            list << access + QStringLiteral(" AS ") + alias;
            // An empty or unknown Unique leaves the expression empty, and the query then keeps its
            // duplicates.
            if (alias == args.Unique)
                uniqueExpression = access;
        }
        select = list.join(u',');
        if (!uniqueExpression.isEmpty())
            select = QStringLiteral("DISTINCT ON (") + uniqueExpression + QStringLiteral(") ") + select;
    }
    if (!select.isEmpty())
        args.macros.insert(QStringLiteral("select"), select);

    for (pugi::xml_node m = table.child("macros").child("macro"); m; m = m.next_sibling("macro")) {
        const QString name = required(m, "name");
        const QString text = utf8(m.text().get());
        // The order is held back instead of stored as a macro, since conditions may replace it and
        // a unique query needs it outside its subquery.
        if (name == QStringLiteral("orderby")) {
            if (order.isEmpty())
                order = text;
        } else {
            args.macros.insert(name.toLower(), text);
        }
    }

    // Conditions come after the macros so that they override them, and later names override
    // earlier ones. The first element of a given name is used; a name this table lacks is passed
    // over without a log entry.
    for (const QString &wanted : args.Conditions) {
        for (pugi::xml_node c = table.child("conditions").child("condition"); c;
             c = c.next_sibling("condition")) {
            if (utf8(c.attribute("name").value()) != wanted)
                continue;
            const QString macro = required(c, "macro");
            const QString text = utf8(c.text().get());
            if (macro == QStringLiteral("orderby")) {
                if (args.Fonction != QStringLiteral("count"))
                    order = text;
            } else {
                args.macros.insert(macro.toLower(), text);
            }
            break;
        }
    }

    // Only a text that begins with ORDER BY counts as an order; the keywords are cut off because
    // they are written again below. "ORDER BY w.nom DESC" leaves "w.nom DESC".
    static const QRegularExpression orderBy(QStringLiteral("^\\s*ORDER\\s+BY\\s+(.*)\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = orderBy.match(order);
    // A count yields one aggregate row, and PostgreSQL refuses to sort it by an ungrouped column.
    if (match.hasMatch() && args.Fonction != QStringLiteral("count")) {
        order = match.captured(1);
        if (!uniqueExpression.isEmpty())
            uniqueOrder = order;
        bool hasOrderMacro = false;
        for (pugi::xml_node m = table.child("macros").child("macro"); m; m = m.next_sibling("macro"))
            if (utf8(m.attribute("name").value()) == QStringLiteral("orderby"))
                hasOrderMacro = true;
        if (hasOrderMacro)
            args.macros.insert(QStringLiteral("orderby"), QStringLiteral(" ORDER BY ") + order);
    }

    if (!uniqueOrder.isEmpty()) {
        // PostgreSQL wants DISTINCT ON expressions to lead the ORDER BY of the same query, so the
        // inner query sorts by the unique expression and an outer one applies the wanted order.
        // Table qualifiers do not exist outside the subquery and are dropped: "w.nom, w.id DESC"
        // becomes "nom, id DESC", so these names must be columns the subquery returns.
        args.macros.insert(QStringLiteral("orderby"), QStringLiteral(" ORDER BY ") + uniqueExpression);
        args.sql = QStringLiteral("SELECT * FROM (\r\n") + args.sql + QStringLiteral("\r\n) uniquesubquery ");
        static const QRegularExpression qualified(QStringLiteral("\\w+\\.(\\w+)"));
        if (!order.isEmpty())
            args.sql += QStringLiteral(" ORDER BY ") + QString(order).replace(qualified, QStringLiteral("\\1"));
    }

    for (pugi::xml_node p = table.child("param"); p; p = p.next_sibling("param")) {
        bool ok = false;
        const int index = required(p, "index").trimmed().toInt(&ok);
        const QString name = required(p, "name");
        // An index that is not a number, or is below 1, is ignored. A clone runs after its source,
        // so its name for the same index replaces the source's.
        if (!ok || index < 1)
            continue;
        if (index > 3)
            throw ERangeError(Format(QStringLiteral("List index out of bounds (%d)"), {index}));
        m_params[size_t(index)].name = name;
    }

    // Leaves on the chain only the tables still being loaded, which is what the cycle test relies
    // on.
    args.chain.removeLast();
    return resolved;
}

} // namespace kest::documents
