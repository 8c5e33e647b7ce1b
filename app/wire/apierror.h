#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <exception>

namespace tolvana {

// The one text with which every rejected service call fails. No screen shows it.
inline const QString kFailureText = QStringLiteral("Failed to store data to API");

// The decoder's text for a 200 reply that is JSON but not an object.
inline const QString kNotAnObjectText = QStringLiteral("The reply is not a JSON object");

// Failure of a service call, read once where the reply arrives:
// - Network: the transfer failed (the HTTP client's own text);
// - Status: an answer other than 200 (the failure text), with the status and what the service said
//   about it ("message" of its body);
// - Validation: a 422 that names the fields it refused ("errors": {field: [messages]}), with those
//   messages by field;
// - Decoding: a 200 reply that cannot be read (the decoder's text);
// - Refused: the App did not send it (an insecure address, nothing to ask with).
class ApiError : public std::exception {
public:
    enum class Kind { Network, Status, Decoding, Validation, Refused };
    using FieldErrors = QMap<QString, QStringList>;

    ApiError(Kind kind, QString message, int status = 0)
        : m_kind(kind), m_message(std::move(message)), m_utf8(m_message.toUtf8()), m_status(status)
    { }
    static ApiError status(int code) { return ApiError(Kind::Status, kFailureText, code); }

    // A status other than 200 with its body: what the service said, as far as it can be shown. The
    // body is read leniently (it may be anything, or nothing): a body that is not a JSON object is
    // a status failure without a message. Messages are kept only as plain text of a sensible
    // length; a field that is named with none of those keeps an empty list.
    static ApiError fromReply(int status, const QByteArray &contentType, const QByteArray &body);

    const char *what() const noexcept override { return m_utf8.constData(); }
    QString message() const { return m_message; }
    Kind kind() const { return m_kind; }
    int statusCode() const { return m_status; }
    // The service's own words about the failure ("message"); empty when it gave none.
    QString serverMessage() const { return m_serverMessage; }
    // The refused fields by name, each with its messages (possibly none).
    const FieldErrors &fieldErrors() const { return m_fieldErrors; }
    // The first message about `field`; empty when there is none.
    QString fieldError(const QString &field) const { return m_fieldErrors.value(field).value(0); }
    // A 200 reply that the JSON reader read, but whose top level is not an object.
    bool isNotAnObject() const { return m_kind == Kind::Decoding && m_message == kNotAnObjectText; }

private:
    Kind m_kind;
    QString m_message;
    QByteArray m_utf8;
    int m_status;
    QString m_serverMessage;
    FieldErrors m_fieldErrors;
};

} // namespace tolvana
