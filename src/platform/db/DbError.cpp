/*
 * Builds database errors, throws them as the type that fits, and words them for users. Server
 * failures enter through fromServer() with their SQLSTATE, the layer's own through layer() with a
 * DbErrorCode whose text dbMessage() supplies. throwDbError() then picks the exception type from
 * the kind and the SQLSTATE. Two texts come out: what() holds the full detail and the statement,
 * while userErrorText() leaves out the statement and passes the detail through userDetail(), which
 * removes row values from constraint errors.
 */
#include "platform/db/DbError.h"

#include "l10n/LanguageManager.h"

#include <QRegularExpression>
#include <QStringList>

namespace kest::db {

DbError::DbError(DbErrorKind kind, DbErrorCode code, const QString &message,
                 const QString &statement)
    : m_kind(kind), m_code(code), m_message(message), m_statement(statement)
{
    rebuildWhat();
}

DbError DbError::fromServer(const QString &sqlstate, const QString &message,
                            const QString &detail, const QString &hint,
                            const QString &statement, bool inTransaction)
{
    // The code stays None: a server error is told apart by its SQLSTATE, which throwDbError()
    // compares.
    DbError e(DbErrorKind::Server, DbErrorCode::None, message, statement);
    e.m_sqlstate = sqlstate;
    e.m_detail = detail;
    e.m_hint = hint;
    // Any server error inside a transaction block aborts it; only ROLLBACK helps then.
    e.m_poisonsTransaction = inTransaction;
    // The constructor composed the text before the detail was known, so it is composed again. The
    // hint is not part of what(); only userErrorText() shows it.
    e.rebuildWhat();
    return e;
}

DbError DbError::layer(DbErrorCode code, const QString &message, const QString &statement)
{
    // A lost connection gets its own kind, because throwDbError() tests the kind and not the code.
    return DbError(code == DbErrorCode::ConnectionLost ? DbErrorKind::ConnectionLost
                                                       : DbErrorKind::Layer,
                   code, message, statement);
}

// The pointer refers to m_what and stays valid only until setStatement() or setDetail() rebuilds
// it, or the error is destroyed.
const char *DbError::what() const noexcept
{
    return m_what.c_str();
}

void DbError::setStatement(const QString &statement)
{
    m_statement = statement;
    rebuildWhat();
}

void DbError::setDetail(const QString &detail)
{
    m_detail = detail;
    rebuildWhat();
}

// Must run after every change of the message, detail or statement. what() is noexcept and returns
// a pointer, so the text is composed ahead and kept as a std::string.
void DbError::rebuildWhat()
{
    QString text = m_message;
    if (!m_detail.isEmpty())
        text += QStringLiteral("\nDETAIL: ") + m_detail;
    if (!m_statement.isEmpty())
        text += QStringLiteral("\nSTATEMENT: ") + m_statement;
    m_what = text.toStdString();
}

// Gives the part of DETAIL that can be shown without the row's values. For example "Key
// (email)=(a@b) already exists." becomes "Key (email) already exists."
QString DbError::userDetail() const
{
    if (m_detail.isEmpty())
        return {};
    // SQLSTATE class 23 is integrity constraint violation, where DETAIL quotes the values of the
    // key or of the row.
    const bool integrity = m_sqlstate.startsWith(u"23");
    // Other errors show their detail as it is, except one that lists a whole row, which is dropped
    // just below.
    if (!integrity && !m_detail.startsWith(u"Failing row contains"))
        return m_detail;
    if (!integrity)
        return {};
    // The server's English forms of a key's DETAIL. The values may hold anything, a ")"
    // included, so the columns are matched lazily and the values greedily up to the
    // known ending. Under another message language nothing matches and nothing is shown.
    static const QRegularExpression keyForms[] = {
        QRegularExpression(QStringLiteral("^Key \\((.+?)\\)=\\(.*\\) (already exists\\.)$"),
                           QRegularExpression::DotMatchesEverythingOption),
        QRegularExpression(QStringLiteral("^Key \\((.+?)\\)=\\(.*\\) (is not present in table \"[^\"]*\"\\.)$"),
                           QRegularExpression::DotMatchesEverythingOption),
        QRegularExpression(QStringLiteral("^Key \\((.+?)\\)=\\(.*\\) (is still referenced from table \"[^\"]*\"\\.)$"),
                           QRegularExpression::DotMatchesEverythingOption),
    };
    // The first capture is the column list and the second the ending; the values between them are
    // matched but not captured. A "Failing row contains" detail of class 23 fits none of the forms
    // and gives an empty text.
    for (const QRegularExpression &form : keyForms) {
        const QRegularExpressionMatch m = form.match(m_detail);
        if (m.hasMatch())
            return QStringLiteral("Key (%1) %2").arg(m.captured(1), m.captured(2));
    }
    return {};
}

QString userErrorText(const std::exception &error)
{
    // An empty text tells the caller to show nothing, so this test comes before any message is
    // read.
    if (dynamic_cast<const OperationAborted *>(&error))
        return {};
    // The pointer form of dynamic_cast gives null for an exception of another type, which then
    // shows its plain what().
    const auto *db = dynamic_cast<const DbError *>(&error);
    if (!db)
        return QString::fromUtf8(error.what());
    QStringList lines{db->message()};
    if (!db->hint().isEmpty())
        lines << db->hint();
    const QString detail = db->userDetail();
    if (!detail.isEmpty())
        lines << detail;
    // One line each for message, hint and detail; empty parts add no blank line.
    return lines.join(u'\n');
}

// C++ throws by static type, so each specific exception has to be constructed here for handlers to
// catch it by its own type.
void throwDbError(const DbError &error)
{
    if (error.kind() == DbErrorKind::ConnectionLost)
        throw ConnectionLost(error);
    const QString &state = error.sqlstate();
    // The whole five-character state is compared: 23505 is a unique violation, 23503 a foreign key
    // violation and 57014 a canceled query. Others of class 23, such as 23502 (not null), leave as
    // a plain DbError.
    if (state == u"23505")
        throw UniqueViolation(error);
    if (state == u"23503")
        throw ForeignKeyViolation(error);
    if (state == u"57014")
        throw QueryCanceled(error);
    throw error;
}

} // namespace kest::db

namespace kest::db {

QString dbMessage(DbErrorCode code, const QString &argument)
{
    // The texts follow the interface language: users read them in error boxes.
    QString text;
    // Codes whose text is just "%1" have no wording of their own: the argument is the entire
    // message and is not translated.
    switch (code) {
    case DbErrorCode::None: text = QStringLiteral("%1"); break;
    case DbErrorCode::NotConnected:
        text = l10n::LangText(QStringLiteral("@DbError.Err_NotConnected"),
                              QStringLiteral("Pas de connexion à la base de données"));
        break;
    case DbErrorCode::ConnectFailed:
        text = l10n::LangText(QStringLiteral("@DbError.Err_ConnectFailed"),
                              QStringLiteral("Connexion impossible : %1"));
        break;
    case DbErrorCode::ConnectionLost:
        text = l10n::LangText(QStringLiteral("@DbError.Err_ConnectionLost"),
                              QStringLiteral("Connexion perdue : %1"));
        break;
    case DbErrorCode::UnknownParameter:
        text = l10n::LangText(QStringLiteral("@DbError.Err_UnknownParameter"),
                              QStringLiteral("Paramètre inconnu : %1"));
        break;
    case DbErrorCode::UnsupportedValue:
        text = l10n::LangText(QStringLiteral("@DbError.Err_UnsupportedValue"),
                              QStringLiteral("Type de valeur non géré : %1"));
        break;
    case DbErrorCode::UnknownField:
        text = l10n::LangText(QStringLiteral("@DbError.Err_UnknownField"),
                              QStringLiteral("Champ inconnu : %1"));
        break;
    case DbErrorCode::NoCurrentRow:
        text = l10n::LangText(QStringLiteral("@DbError.Err_NoCurrentRow"),
                              QStringLiteral("Aucun enregistrement courant"));
        break;
    case DbErrorCode::ConversionFailed:
        text = l10n::LangText(QStringLiteral("@DbError.Err_ConversionFailed"),
                              QStringLiteral("Conversion impossible : %1"));
        break;
    case DbErrorCode::NotActive:
        text = l10n::LangText(QStringLiteral("@DbError.Err_NotActive"),
                              QStringLiteral("La requête n'est pas ouverte"));
        break;
    case DbErrorCode::WrongState:
        text = l10n::LangText(QStringLiteral("@DbError.Err_WrongState"),
                              QStringLiteral("Opération impossible : %1"));
        break;
    case DbErrorCode::NotEditable:
        text = l10n::LangText(QStringLiteral("@DbError.Err_NotEditable"),
                              QStringLiteral("Aucune table à mettre à jour pour cette requête"));
        break;
    case DbErrorCode::NoKeyFields:
        text = l10n::LangText(QStringLiteral("@DbError.Err_NoKeyFields"),
                              QStringLiteral("Aucune clé pour identifier l'enregistrement dans %1"));
        break;
    case DbErrorCode::RowNotFound:
        text = l10n::LangText(QStringLiteral("@DbError.Err_RowNotFound"),
                              QStringLiteral("Enregistrement introuvable dans %1 (supprimé ou modifié par un autre utilisateur)"));
        break;
    case DbErrorCode::KeyNotUnique:
        text = l10n::LangText(QStringLiteral("@DbError.Err_KeyNotUnique"),
                              QStringLiteral("La clé ne désigne pas un seul enregistrement de %1 : rien n'a été modifié"));
        break;
    case DbErrorCode::TransactionState: text = QStringLiteral("%1"); break;
    case DbErrorCode::CopyFailed:
        text = l10n::LangText(QStringLiteral("@DbError.Err_CopyFailed"),
                              QStringLiteral("Chargement en masse impossible : %1"));
        break;
    case DbErrorCode::ScriptFile:
        text = l10n::LangText(QStringLiteral("@DbError.Err_ScriptFile"),
                              QStringLiteral("Lecture impossible du script %1"));
        break;
    case DbErrorCode::ProcessFailed: text = QStringLiteral("%1"); break;
    }
    // The argument is dropped when the text, translated or not, has no "%1", since arg() warns
    // when it finds no marker. With "iban", "Champ inconnu : %1" gives "Champ inconnu : iban".
    return text.contains(u"%1") ? text.arg(argument) : text;
}

QString conversionFailedText(const QString &field, const QString &text, const QString &what)
{
    // The three-argument arg() fills all markers in one pass, so a "%2" inside the user's text is
    // not replaced in turn. Field "total", text "12x" and what "integer" give "total = « 12x »
    // (integer)", which then becomes the argument of the ConversionFailed message.
    return dbMessage(DbErrorCode::ConversionFailed, QStringLiteral("%1 = « %2 » (%3)").arg(field, text, what));
}

} // namespace kest::db
