#pragma once

#include <QString>

#include <exception>

namespace tolvana {

// The one text with which every rejected service call fails. No screen shows it.
inline const QString kFailureText = QStringLiteral("Failed to store data to API");

// The decoder's text for a 200 reply that is JSON but not an object.
inline const QString kNotAnObjectText = QStringLiteral("The reply is not a JSON object");

// Failure of a service call: a status other than 200 (with the failure text), a transport error
// (with the HTTP client's own text) or a reply that cannot be decoded (with the decoder's text).
class ApiException : public std::exception {
public:
    enum class Kind { Status, Transport, Decode, Refused };
    ApiException(Kind kind, QString message, int status = 0)
        : m_kind(kind), m_message(std::move(message)), m_utf8(m_message.toUtf8()), m_status(status)
    { }
    static ApiException status(int code) { return ApiException(Kind::Status, kFailureText, code); }

    const char *what() const noexcept override { return m_utf8.constData(); }
    QString message() const { return m_message; }
    Kind kind() const { return m_kind; }
    int statusCode() const { return m_status; }
    // A 200 reply that the JSON reader read, but whose top level is not an object.
    bool isNotAnObject() const { return m_kind == Kind::Decode && m_message == kNotAnObjectText; }

private:
    Kind m_kind;
    QString m_message;
    QByteArray m_utf8;
    int m_status;
};

} // namespace tolvana
