#pragma once

// The society's agreement-registration service, reached through the
// publisher-services web API: a registration request per society agreement
// (PUT "/sacem/contract") and the state of pending requests (POST
// "/sacem/agreements/status"). Both calls sign in first through ZuBearerHook,
// and carry the society login and password in their body; neither is ever
// written to the debug output, a message or the clipboard.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace kest::records {

/// One territory of a request: "I" to include or "E" to exclude, its rank, and
/// the TIS-N code on four digits.
struct TSacemTerritory {
    QString includeExclude;
    int order = 0;
    QString territory;
};

/// A party of a request (the assignor or the assignee).
struct TSacemParty {
    QString name;
    QString ipiName;
    QString proAffiliation;
    double perfShare = 0;
    double mechShare = 0;
};

/// One registration request: an agreement of the society to number.
struct TSacemAgreementRequest {
    QString typeOfAgreement;          ///< "G" or "S"
    QString publisherAgreementNumber; ///< the agreement's idagreement
    QString startDate;                ///< "yyyymmdd"
    QList<TSacemTerritory> termTerritories;
    TSacemParty assignor;
    TSacemParty assignee;
};

/// The request as the service reads it: a JSON object, members in the service's order.
QByteArray SacemRequestJson(const TSacemAgreementRequest &request);
/// A JSON array of the requests.
QByteArray SacemRequestsJson(const QList<TSacemAgreementRequest> &requests);

/// The society's request number for one of our agreements.
struct TSacemRequestPair {
    QString publisherAgreementNumber;
    QString sacemRequestNumber;
};

/// The state of one request.
struct TSacemRequestStatus {
    QString publisherAgreementNumber;
    QString status;
    QString description;
    std::optional<QString> agreementNumber; ///< the society's number, once granted
};

/// An answer of the service that lacks a member it must hold; nothing of it is used.
class ESacemAnswerError : public std::runtime_error
{
public:
    explicit ESacemAnswerError(const QString &message);
};

/// Sends the requests; the pairs of the answer in its order. Empty when the sign-in
/// failed (it told why), when the answer is no JSON object ("SubmitContract: invalid
/// response: %s (%s)") or is a refusal (its message and code are shown). Throws
/// EAssertionFailed "Bearer not defined" without a token, the transport's errors, and
/// ESacemAnswerError.
QList<TSacemRequestPair> SubmitContract(const QString &login, const QString &password,
                                        const QList<TSacemAgreementRequest> &requests);

/// Asks the state of the requests; the entries of the answer in its order (faults
/// are shown one by one and give no entry). Empty and throws as SubmitContract.
QList<TSacemRequestStatus> GetContractStatus(const QString &login, const QString &password,
                                             const QStringList &requestNumbers);

} // namespace kest::records
