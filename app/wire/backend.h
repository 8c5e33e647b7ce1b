#pragma once

#include "apierror.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QLoggingCategory>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QNetworkAccessManager;
class QObject;

Q_DECLARE_LOGGING_CATEGORY(lcApi)

namespace tolvana {

using FormFields = QList<QPair<QString, QString>>;

struct ApiRequest {
    enum class Method { Get, Post };
    Method method = Method::Get;
    QString path;                     // relative to the API base URL, e.g. "auth/login"
    std::optional<QString> token;     // sent as "authorization" when present (even when empty)
    std::optional<FormFields> fields; // a POST form body; none: empty body, no content type
    bool undecoded = false;           // a 200 reply comes back as its bytes, for the caller to read
    // A body other than a form (a picture, a document): read from its device, from the start,
    // as it goes out (never copied whole), and sent with `uploadType` as its content type. The
    // device is open for reading and can seek.
    std::shared_ptr<QIODevice> upload;
    QByteArray uploadType;
    // Told how much of the body has gone out (bytes sent, bytes in all) while it goes.
    std::function<void(qint64, qint64)> progress;

    static ApiRequest get(QString path, std::optional<QString> token = std::nullopt)
    {
        return {Method::Get, std::move(path), std::move(token), std::nullopt};
    }
    static ApiRequest post(QString path, std::optional<QString> token, std::optional<FormFields> fields)
    {
        return {Method::Post, std::move(path), std::move(token), std::move(fields)};
    }
    static ApiRequest postBody(QString path, std::optional<QString> token, std::shared_ptr<QIODevice> body,
                               QByteArray contentType)
    {
        ApiRequest r {Method::Post, std::move(path), std::move(token), std::nullopt};
        r.upload = std::move(body);
        r.uploadType = std::move(contentType);
        return r;
    }
};

struct ApiReply {
    int status = 0;
    QJsonObject object; // the decoded reply; only for status 200
    // For an undecoded request's 200 reply: the body and its content type, as received.
    QByteArray body;
    QByteArray contentType;
    // For any other status: what the service said about it, read once where the reply arrived.
    std::optional<ApiError> error;
    QJsonValue data() const { return object.value(QLatin1String("data")); }
    // The failure this reply stands for (a status other than 200).
    ApiError failure() const { return error ? *error : ApiError::status(status); }
};

// The one way the App talks to the service: URLs, headers, form bodies, redirects, decoding.
namespace Backend {

// The request URL: the API base URL followed by the path, as text.
QUrl requestUrl(const QString &path);

// A slug as one path segment: percent-encoded so that "/", "?", "#" or ".." cannot change
// which resource is asked for. Ordinary slugs come out unchanged.
QString pathSegment(const QString &slug);

// The form body: name=value pairs in order, joined by "&", each encoded as a URI query component
// (letters, digits and "-._~" unchanged, space as "+", every other UTF-8 byte as %XX).
QByteArray encodeForm(const FormFields &fields);
QByteArray encodeFormComponent(const QString &text);

// Whether a reply of this content type is read as UTF-8: it names no charset, UTF-8, or one we do
// not know (ASCII and Latin-1 are the others we read).
bool readsAsUtf8(const QByteArray &contentType);

// The body of a 200 reply as text: the charset the reply names, UTF-8 when it names none.
// Throws ApiError(Decoding) on bytes invalid in that charset.
QString decodeBody(const QByteArray &body, const QByteArray &contentType);

// Judges a finished transfer: a 200 reply's body is turned into text with the charset its content
// type names (decodeBody) and read as JSON, which must be an object; any other status comes back
// undecoded for the caller to judge. Throws ApiError(Decoding) with the decoder's or the JSON
// reader's text. Touches nothing but its arguments, so any bytes a server sends can be tried on it.
ApiReply decodeReply(int status, const QByteArray &contentType, const QByteArray &body);

// A client as the service's calls need it (redirects judged here, replies freed by their caller),
// owned by `parent`. The session keeps one for every call of the App.
QNetworkAccessManager *makeNetwork(QObject *parent);

// Sends the request and returns the reply with its status. A 200 reply is decoded (and throws
// on a body that is not a JSON object); other statuses come back for the caller to judge, with
// what the service said about them (`error`).
// Transport failures throw ApiError(Network) with the client's own error text. When
// `context` is destroyed, the request is aborted and the call throws. It goes out with `network`
// (the session's client, whose connections stay open for the next call), or with a client of its
// own that closes its connection once done. Either way each request goes out once: when the
// connection closes before an answer, the call fails instead of sending it again.
QCoro::Task<ApiReply> send(ApiRequest request, QObject *context, QNetworkAccessManager *network = nullptr);

// Fetches a file the service serves (a listing's document) into `sink`, written as it arrives,
// telling `progress` how much has come (bytes received, bytes in all or -1). The token goes along
// only to the service's own origin; redirects are followed as for every call (https, five hops).
// Any status but 200 fails (ApiError), as do transfer failures and `context` going away.
QCoro::Task<> download(QUrl url, std::optional<QString> token, QIODevice *sink,
                       std::function<void(qint64, qint64)> progress, QObject *context,
                       QNetworkAccessManager *network = nullptr);

// send(), where every status other than 200 throws its failure (ApiError: Status or Validation).
QCoro::Task<ApiReply> call(ApiRequest request, QObject *context, QNetworkAccessManager *network = nullptr);

} // namespace Backend
} // namespace tolvana
