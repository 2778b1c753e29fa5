/*
 * Translates the filter text of a region into an SQL condition whose values are bound parameters,
 * and finds tables in the settings. The parser reads one character at a time, keeping a field, an
 * operator and a value for each open parenthesis, and writes a condition when its group or the
 * text ends. Aliases become the access expressions of the settings, while values go to the
 * caller's list and leave numbered placeholders behind. Some errors end the parse with an
 * exception; others are reported and the parse goes on.
 */
#include "documents/GenDocsFilter.h"

#include "core/DataModule.h"
#include "core/zelShowMessageUnit.h"
#include "documents/GenDocsLog.h"

#include <array>
#include <optional>

namespace kest::documents {

namespace {

QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

// The three texts grow a character at a time as the state moves on; a level is cleared each time
// its parenthesis opens.
struct TLevel {
    int state = 0; // 0 field, 1 operator, 2 value, 3 after a closed group
    QString field;
    QString op;
    QString value;
};

void ClearLevel(TLevel &level)
{
    level = TLevel{};
}

// Serves one run: position, depth and levels are not reset afterwards. The const methods still
// write to the caller's log and value list, through references.
class FilterParser
{
public:
    FilterParser(const QString &filter, pugi::xml_node table, TGenDocsLog &log, QStringList &values)
        : m_filter(filter), m_table(table), m_log(log), m_values(values)
    {
    }

    QString run();

private:
    QString GetFieldName(const QString &alias) const;
    QString CompareOperator(const QString &op) const;
    QString FilterValue(const QString &value) const;
    QString EmitCondition() const;
    void FilterError(const QString &text) const;
    // For errors that leave the nesting meaningless. FilterError alone reports and returns, and
    // the loop then carries on with the same character.
    [[noreturn]] void abort(const QString &text) const
    {
        FilterError(text);
        throw EFilterAborted(text);
    }
    TLevel &level() { return m_levels[size_t(m_level)]; }
    const TLevel &level() const { return m_levels[size_t(m_level)]; }

    QString m_filter;
    pugi::xml_node m_table;
    TGenDocsLog &m_log;
    QStringList &m_values;
    std::array<TLevel, FilterMaxLevel + 1> m_levels{}; // index 0 unused: level 1 is the outermost
    int m_level = 1;
    // A member rather than a loop variable so that FilterError can mark the character being read.
    qsizetype m_pos = 0;
};

QString FilterParser::run()
{
    bool inQuotes = false;
    QString out;
    ClearLevel(level());
    for (m_pos = 0; m_pos < m_filter.size(); ++m_pos) {
        const QChar c = m_filter.at(m_pos);
        TLevel &l = level();
        // Inside quotes, parentheses and operators are plain text. A doubled quote closes and
        // reopens the quotes, and both characters stay in the value for literalText to reduce.
        if (inQuotes && c != u'\'') {
            l.value += c;
            continue;
        }
        switch (c.unicode()) {
        case u'(':
            if (m_level + 1 > FilterMaxLevel)
                abort(Format(QStringLiteral("MaxLevel (%d) reached"), {FilterMaxLevel}));
            ++m_level;
            ClearLevel(level());
            out += u'(';
            break;
        case u')':
            if (m_level == 1)
                abort(QStringLiteral("Too many closing parenthesis"));
            // Writes nothing for a level that only held groups, so ((a=1)) does not gain an extra
            // condition. State 3 on the enclosing level then lets a logical operator follow.
            out += EmitCondition();
            out += u')';
            --m_level;
            level().state = 3;
            break;
        case u'<':
        case u'=':
        case u'>':
        case u'~':
            // State 1 is accepted too, so that two-character operators such as <= can build up.
            if (l.state > 1)
                FilterError(QStringLiteral("Operator ") + c + QStringLiteral(" forbidden here"));
            l.state = 1;
            l.op += c;
            break;
        case u'!':
            // Before any field text, the sign starts a null test, as in !city; after it, the sign
            // begins a negated operator, as in city!=5.
            if (l.field.isEmpty())
                l.field += c;
            else
                l.op += c;
            break;
        case u'&':
        case u'|':
            // Logical operators are accepted only after a closed group, as in (a=1)&(b=2); a=1&b=2
            // is reported.
            if (l.state != 3)
                FilterError(QStringLiteral("Logical operator ") + c + QStringLiteral(" forbidden here"));
            out += c == u'&' ? QStringLiteral(" AND ") : QStringLiteral(" OR ");
            l.state = 0;
            break;
        case u'\'':
            if (l.state == 0 || l.state == 3) {
                FilterError(QStringLiteral("Single quote invalid here"));
            } else {
                l.state = 2;
                l.value += c;
                inQuotes = !inQuotes;
            }
            break;
        default:
            switch (l.state) {
            case 0:
                l.field += c;
                break;
            case 1:
                // The first character after the operator starts the value, even a blank, which
                // FilterValue trims.
                l.state = 2;
                l.value += c;
                break;
            case 2:
                l.value += c;
                break;
            default:
                FilterError(QStringLiteral("Character ") + c + QStringLiteral(" invalid here"));
                break;
            }
        }
    }
    if (m_level != 1)
        abort(QStringLiteral("Not enough closing parenthesis"));
    // Covers a filter written without parentheses, such as city='Pau'; after groups, the outermost
    // level is empty and adds nothing.
    out += EmitCondition();
    return out;
}

QString FilterParser::EmitCondition() const
{
    const TLevel &l = level();
    if (l.field.trimmed().isEmpty())
        return {};
    if (!l.op.isEmpty()) {
        // In this order, so that the messages come as the text reads.
        const QString field = GetFieldName(l.field);
        const QString op = CompareOperator(l.op);
        return field + op + FilterValue(l.value);
    }
    // Without an operator the condition tests for null: !city gives IS NULL, and city gives IS NOT
    // NULL.
    if (l.field.startsWith(u'!')) {
        if (l.field.size() == 1) {
            core::ShowMessage(QStringLiteral("filter: invalid fieldname ") + l.field);
            return QStringLiteral("ERR");
        }
        return GetFieldName(l.field.mid(1)) + QStringLiteral(" IS NULL ");
    }
    return GetFieldName(l.field) + QStringLiteral(" IS NOT NULL ");
}

// The text of one SQL string literal ('L''amour' gives L'amour), or nothing when
// the value is not exactly one.
std::optional<QString> literalText(const QString &value)
{
    if (value.size() < 2 || !value.startsWith(u'\'') || !value.endsWith(u'\''))
        return std::nullopt;
    QString text;
    for (qsizetype i = 1; i < value.size() - 1; ++i) {
        if (value.at(i) == u'\'') {
            // A quote inside must be followed by another before the closing one. In 'a'b' the
            // middle quote stands alone, so the text is not one literal and FilterValue passes it
            // on with its quotes.
            if (i + 1 >= value.size() - 1 || value.at(i + 1) != u'\'')
                return std::nullopt;
            ++i;
        }
        text += value.at(i);
    }
    return text;
}

QString FilterParser::FilterValue(const QString &value) const
{
    const QString written = value.trimmed();
    if (written.isEmpty())
        return {}; // no value: the condition stays incomplete and the query fails, as written
    // The literal test comes first, so a quoted 'NULL' is the word while a bare NULL becomes a
    // null string. Both 5 and '5' are passed as the text 5.
    if (const std::optional<QString> text = literalText(written))
        m_values << *text;
    else if (written.compare(QStringLiteral("NULL"), Qt::CaseInsensitive) == 0)
        m_values << QString();
    else
        m_values << written;
    // The value has just been appended, so the list's size is its number, counting from 1.
    return u':' + FilterParameterName(int(m_values.size()));
}

QString FilterParser::GetFieldName(const QString &alias) const
{
    // A cloning table has its fields looked up in the table it names. Aliases are compared
    // exactly, blanks and case included.
    pugi::xml_node table = m_table;
    if (pugi::xml_attribute clone = table.attribute("clone"))
        table = FindSettingsTable(m_table, utf8(clone.value()));
    for (pugi::xml_node f = table.child("fields").child("field"); f; f = f.next_sibling("field"))
        if (utf8(f.attribute("alias").value()) == alias)
            return utf8(f.attribute("access").value());
    const QString quoted = u'"' + alias + u'"';
    core::ShowMessage(QStringLiteral("filter/GetFieldName: champ inconnu : ") + quoted);
    // The alias stays one quoted identifier in the failing placeholder, whatever it holds.
    return QStringLiteral("ERR \"") + QString(alias).replace(u'"', QStringLiteral("\"\"")) + QStringLiteral("\" notfound");
}

QString FilterParser::CompareOperator(const QString &op) const
{
    QString o = op;
    // The negation is set aside so that one list checks both forms, then put back: !~~ becomes
    // !~*, PostgreSQL's case-insensitive "does not match". An operator outside the list, such as
    // ==, gives ERROP, which makes the query fail instead of selecting other rows.
    const bool negated = o.startsWith(u'!');
    if (negated)
        o.remove(0, 1);
    if (o == QStringLiteral("~~"))
        o = QStringLiteral("~*");
    static const QStringList valid = {QStringLiteral("="),  QStringLiteral("<>"), QStringLiteral("<"),
                                      QStringLiteral(">"),  QStringLiteral("<="), QStringLiteral(">="),
                                      QStringLiteral("~"),  QStringLiteral("~*")};
    if (!valid.contains(o)) {
        core::ShowMessage(QStringLiteral("filter: invalid compare operator : ") + o);
        return QStringLiteral("ERROP");
    }
    return negated ? u'!' + o : o;
}

void FilterParser::FilterError(const QString &text) const
{
    QString marked = m_filter;
    // At the end of the text, where a missing parenthesis is noticed, there is no character to
    // mark. The markup goes only to the message shown; the log gets the plain text.
    if (m_pos < m_filter.size())
        marked = m_filter.left(m_pos) + QStringLiteral("[B][COLOR=red]") + m_filter.at(m_pos)
                 + QStringLiteral("[/COLOR][/B]") + m_filter.mid(m_pos + 1);
    ZelShowMessage(text + QStringLiteral("\r\n") + marked);
    m_log.LogError(QStringLiteral("EvaluateFilter"), text);
}

} // namespace

pugi::xml_node FindSettingsTable(const pugi::xml_node &anyNode, const QString &name)
{
    // The name is bound as an XPath variable, so a quote in it cannot change the path.
    pugi::xpath_variable_set vars;
    const QByteArray n = name.toUtf8();
    // The variable must be set before the query is compiled, and the set must outlive the query,
    // which reads it when evaluated.
    vars.set("name", n.constData());
    const pugi::xpath_query query("/gendocs/table[@name = $name]", &vars);
    // The search starts at the document root, so any node of the settings will do; an unknown name
    // gives a null node, which tests as false.
    return anyNode.root().select_node(query).node();
}

QString FilterParameterName(int n)
{
    // Used both to write the placeholders and to bind them, so the two sides agree; the colon is
    // added only in the SQL text.
    return QStringLiteral("gendocsfilter%1").arg(n);
}

QString EvaluateFilter(const QString &Filter, pugi::xml_node Table, TGenDocsLog &log, QStringList &values)
{
    // Placeholder numbers come from the size of this list, so it has to start empty for the first
    // to be 1.
    values.clear();
    return FilterParser(Filter, Table, log, values).run();
}

} // namespace kest::documents
