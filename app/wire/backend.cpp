#include "backend.h"

#include "shell/appconfig.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QBuffer>

#include <memory>

Q_LOGGING_CATEGORY(lcApi, "tolvana.api", QtInfoMsg)

namespace tolvana::Backend {

namespace {

constexpr int kMaxRedirects = 5;
// What the service says about a failure is a few lines; more than this is not read.
constexpr qint64 kMaxErrorBodyBytes = 64 * 1024;
// How long a connection of the session's client stays open with nothing to carry: the calls of
// one screen (a listing and its purchase, the pages of a search, a list and its pictures) follow
// one another on it, and a screen left alone holds no connection to the service.
constexpr int kIdleConnectionSeconds = 1;
// The property of the session's client that counts the calls it carries.
constexpr const char *kCallsInFlight = "tolvanaCallsInFlight";

// The client and its reply go away on the event loop, never at once: an abort (the screen that
// asked has gone) finishes the reply from inside the reply's own code, and this coroutine
// resumes there.
struct DeleteLater {
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80)
        == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

QByteArray charsetOf(const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    for (int i = 1; i < parts.size(); ++i) {
        const QByteArray p = parts[i].trimmed();
        const int eq = p.indexOf('=');
        if (eq < 0 || p.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray v = p.mid(eq + 1).trimmed();
        if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
            v = v.mid(1, v.size() - 2);
        return v.toLower();
    }
    return {};
}

// A request's body, sent once. Left to itself, the client sends a request again when its
// connection closes before any answer (a kept-alive connection that the server closed meanwhile,
// or a server that read the request and went away): a purchase or a new listing would reach the
// service twice. It can do so only by rewinding the body, which this one refuses until the answer's
// status has come; the transfer then fails instead, and the request has reached the service at
// most once. (On a 307 or 308 answer the client rewinds the body without sending it: the redirect
// is followed here, as a request of its own.) Requests without a body get an empty one, and go out
// with "Content-Length: 0". The session's client closes an idle connection long before a server
// would, so a request rarely meets a connection that closes under it.
class OnceBody : public QIODevice {
public:
    // The bytes come from `source` (a form's bytes in a buffer, a picture's file), read as they go
    // out, from its start.
    explicit OnceBody(std::shared_ptr<QIODevice> source) : m_source(std::move(source))
    {
        m_source->seek(0);
        open(QIODevice::ReadOnly);
    }
    void answerTo(QNetworkReply *reply) { m_reply = reply; }
    bool isSequential() const override { return true; }
    qint64 size() const override { return m_source->size(); }
    qint64 bytesAvailable() const override { return m_source->bytesAvailable() + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return m_source->atEnd() && QIODevice::bytesAvailable() == 0; }
    bool reset() override
    {
        if (!m_reply || !m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            return false;
        return m_source->seek(0);
    }
    bool seek(qint64) override { return false; }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        const qint64 n = m_source->read(data, max);
        return n < 0 ? -1 : n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    std::shared_ptr<QIODevice> m_source;
    QPointer<QNetworkReply> m_reply;
};

// A form's bytes as a body source (the bytes are shared, not copied).
std::shared_ptr<QIODevice> bufferOf(const QByteArray &bytes)
{
    auto buffer = std::make_shared<QBuffer>();
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

// The transfer's own failure text: the client's, except where it only says that it could not send
// the request again, which it was not allowed to; the connection had closed before any answer.
QString transferErrorText(const QNetworkReply &reply)
{
    if (reply.error() == QNetworkReply::ContentReSendError)
        return QStringLiteral("Connection closed");
    return reply.errorString();
}

// A reply other than 200, with what the service said about it.
ApiReply failed(int status, QNetworkReply &reply)
{
    ApiReply out {status, {}};
    out.error = ApiError::fromReply(status, reply.rawHeader("Content-Type"), reply.read(kMaxErrorBodyBytes));
    return out;
}

} // namespace

QNetworkAccessManager *makeNetwork(QObject *parent)
{
    auto *nam = new QNetworkAccessManager(parent);
    // Redirects are judged here, hop by hop (the token stays with the service's origin).
    nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    nam->setAutoDeleteReplies(false);
    return nam;
}

QUrl requestUrl(const QString &path) { return QUrl(AppConfig::apiBaseUrl().toString() + path); }

QString pathSegment(const QString &slug) { return QString::fromLatin1(QUrl::toPercentEncoding(slug)); }

QByteArray encodeFormComponent(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            out.append(char(c));
        } else if (c == ' ') {
            out.append('+');
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0x0F]);
        }
    }
    return out;
}

QByteArray encodeForm(const FormFields &fields)
{
    QByteArray body;
    for (const auto &[name, value] : fields) {
        if (!body.isEmpty())
            body.append('&');
        body.append(encodeFormComponent(name));
        body.append('=');
        body.append(encodeFormComponent(value));
    }
    return body;
}

namespace {
bool isAsciiCharset(const QByteArray &charset) { return charset == "us-ascii" || charset == "ascii"; }
bool isLatin1Charset(const QByteArray &charset)
{
    return charset == "iso-8859-1" || charset == "latin1" || charset == "iso_8859-1" || charset == "latin-1";
}
} // namespace

bool readsAsUtf8(const QByteArray &contentType)
{
    const QByteArray charset = charsetOf(contentType);
    return !isAsciiCharset(charset) && !isLatin1Charset(charset);
}

QString decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    const QByteArray charset = charsetOf(contentType);
    if (isAsciiCharset(charset)) {
        for (const char c : body) {
            if (static_cast<unsigned char>(c) > 0x7F)
                throw ApiError(ApiError::Kind::Decoding, QStringLiteral("Invalid US-ASCII in the reply"));
        }
        return QString::fromLatin1(body);
    }
    if (isLatin1Charset(charset))
        return QString::fromLatin1(body);
    // JSON is UTF-8 by definition: no charset, UTF-8, or one we do not know.
    if (!charset.isEmpty() && charset != "utf-8" && charset != "utf8")
        qCDebug(lcApi) << "unsupported charset" << charset << "- reading the reply as UTF-8";
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(body);
    if (decoder.hasError())
        throw ApiError(ApiError::Kind::Decoding, QStringLiteral("Invalid UTF-8 in the reply"));
    return text;
}

QCoro::Task<ApiReply> send(ApiRequest request, QObject *context, QNetworkAccessManager *network)
{
    const QUrl base = AppConfig::apiBaseUrl();
    if (!AppConfig::isAllowedServiceUrl(base))
        throw ApiError(ApiError::Kind::Refused,
                       QStringLiteral("The service must be reached over https (plain http only on this machine)"));

    QUrl url = requestUrl(request.path);
    bool post = request.method == ApiRequest::Method::Post;
    QByteArray body = request.fields ? encodeForm(*request.fields) : QByteArray();
    bool hasForm = post && request.fields.has_value();
    // A picture or a document: one device for every hop, read again from its start.
    std::shared_ptr<QIODevice> upload = post ? request.upload : nullptr;
    QPointer<QObject> guard(context);

    // The session's client keeps its connection for the calls that follow one another. A call made
    // while it carries another one (a slow reply, a list and a screen asking at once) and a call
    // without a session take a client of their own for each hop, whose connection closes when it
    // goes: at most one idle connection to the service is held.
    QPointer<QNetworkAccessManager> kept(network && network->property(kCallsInFlight).toInt() == 0 ? network : nullptr);
    const auto release = [kept](QNetworkAccessManager *) {
        if (kept)
            kept->setProperty(kCallsInFlight, kept->property(kCallsInFlight).toInt() - 1);
    };
    std::unique_ptr<QNetworkAccessManager, decltype(release)> inFlight(kept.data(), release);
    if (kept)
        kept->setProperty(kCallsInFlight, 1);

    for (int hop = 0;; ++hop) {
        std::unique_ptr<QNetworkAccessManager, DeleteLater> ownNetwork(kept ? nullptr : makeNetwork(nullptr));
        QNetworkAccessManager *nam = kept ? kept.data() : ownNetwork.get();
        if (!nam)
            throw ApiError(ApiError::Kind::Network, QStringLiteral("Request cancelled"));

        QNetworkRequest netRequest(url);
        netRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        netRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        netRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        netRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        netRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        // The token is for the service alone: never sent to another origin, whatever redirects say.
        if (request.token && sameOrigin(url, base)) {
            // An empty token still goes out as an empty header (a null value would drop it).
            QByteArray value = request.token->toUtf8();
            if (value.isNull())
                value = QByteArray("");
            netRequest.setRawHeader("authorization", value);
        }
        netRequest.setRawHeader("accept", "application/json");
        if (upload)
            netRequest.setRawHeader("content-type", request.uploadType);
        else if (hasForm)
            netRequest.setRawHeader("content-type", "application/x-www-form-urlencoded; charset=utf-8");
        netRequest.setHeader(QNetworkRequest::ContentLengthHeader, upload ? upload->size() : body.size());
        netRequest.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        netRequest.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, kIdleConnectionSeconds);

        auto *once = new OnceBody(upload ? upload : bufferOf(body));
        std::unique_ptr<QNetworkReply, DeleteLater> reply(
            nam->sendCustomRequest(netRequest, post ? QByteArrayLiteral("POST") : QByteArrayLiteral("GET"), once));
        once->setParent(reply.get());
        once->answerTo(reply.get());
        if (upload && request.progress)
            QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(), request.progress);
        QMetaObject::Connection abortOnClose;
        // Queued: an abort finishes the reply at once, and this coroutine (and whoever awaits it)
        // must not go on inside the closing screen's destructor, where the screen's own members
        // are already gone; it goes on from the event loop and finds the screen closed.
        if (guard)
            abortOnClose = QObject::connect(guard.data(), &QObject::destroyed, reply.get(), &QNetworkReply::abort,
                                            Qt::QueuedConnection);
        qCDebug(lcApi).noquote() << (post ? "POST" : "GET") << url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);

        co_await reply.get();
        QObject::disconnect(abortOnClose);
        if (reply->error() != QNetworkReply::NoError)
            qCDebug(lcApi).noquote() << "transfer ended:" << reply->error() << reply->errorString();

        if (reply->error() != QNetworkReply::NoError
            && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            throw ApiError(ApiError::Kind::Network, transferErrorText(*reply));
        if (context && !guard)
            throw ApiError(ApiError::Kind::Network, QStringLiteral("Request cancelled"));
        // A body that stopped before its end (the connection closed, a malformed transfer) is a
        // failed transfer even though the status line arrived: what came is never decoded.
        // Errors from 201 on stand for the status itself, which the caller judges.
        const QNetworkReply::NetworkError transfer = reply->error();
        if ((transfer > QNetworkReply::NoError && transfer < QNetworkReply::ContentAccessDenied)
            || transfer == QNetworkReply::ProtocolFailure || transfer == QNetworkReply::ContentReSendError)
            throw ApiError(ApiError::Kind::Network, transferErrorText(*reply));

        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            const QByteArray location = reply->rawHeader("Location");
            if (location.isEmpty())
                co_return failed(status, *reply);
            if (hop >= kMaxRedirects)
                throw ApiError(ApiError::Kind::Network, QStringLiteral("Too many redirects"));
            const QUrl next = url.resolved(QUrl::fromEncoded(location));
            if (!AppConfig::isAllowedServiceUrl(next))
                throw ApiError(ApiError::Kind::Refused, QStringLiteral("Refused redirect to an insecure location"));
            if (status == 303 || ((status == 301 || status == 302) && post)) {
                post = false;
                hasForm = false;
                body.clear();
                upload.reset();
            }
            url = next;
            continue;
        }
        if (status != 200)
            co_return failed(status, *reply);
        if (request.undecoded)
            co_return ApiReply {status, {}, reply->readAll(), reply->rawHeader("Content-Type")};
        co_return decodeReply(status, reply->rawHeader("Content-Type"), reply->readAll());
    }
}

namespace {
// Whether `json` is exactly one JSON value: put inside brackets it reads as a list of one element
// (a text that is not one value reads as something else or not at all).
bool isOneJsonValue(const QByteArray &json)
{
    QJsonParseError error {};
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + json + ']', &error);
    return error.error == QJsonParseError::NoError && wrapped.isArray() && wrapped.array().size() == 1;
}
} // namespace

ApiReply decodeReply(int status, const QByteArray &contentType, const QByteArray &body)
{
    if (status != 200)
        return ApiReply {status, {}};
    // A reply in UTF-8 (nearly all of them, and the large lists) is read straight from its bytes:
    // the JSON reader accepts only valid UTF-8 and skips a leading byte order mark as the text
    // decoder does, so an object it reads is the one the text would give. Anything it does not
    // read as an object takes the way through the text below, which says why.
    if (readsAsUtf8(contentType)) {
        QJsonParseError error {};
        const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
        if (error.error == QJsonParseError::NoError && doc.isObject())
            return ApiReply {status, doc.object()};
    }
    const QString text = decodeBody(body, contentType);
    QJsonParseError error {};
    const QByteArray utf8 = text.toUtf8();
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError) {
        // Qt's reader takes only an object or an array at the top level. A lone value ("42",
        // "null", a text) is still JSON: such a reply was read, it is only not an object.
        if (isOneJsonValue(utf8))
            throw ApiError(ApiError::Kind::Decoding, kNotAnObjectText);
        throw ApiError(ApiError::Kind::Decoding, error.errorString());
    }
    if (!doc.isObject())
        throw ApiError(ApiError::Kind::Decoding, kNotAnObjectText);
    return ApiReply {status, doc.object()};
}

QCoro::Task<ApiReply> call(ApiRequest request, QObject *context, QNetworkAccessManager *network)
{
    ApiReply reply = co_await send(std::move(request), context, network);
    if (reply.status != 200)
        throw reply.failure();
    co_return reply;
}

} // namespace tolvana::Backend

namespace tolvana::Backend {

QCoro::Task<> download(QUrl url, std::optional<QString> token, QIODevice *sink,
                       std::function<void(qint64, qint64)> progress, QObject *context, QNetworkAccessManager *network)
{
    const QUrl base = AppConfig::apiBaseUrl();
    QPointer<QObject> guard(context);
    QPointer<QNetworkAccessManager> shared(network);
    std::unique_ptr<QNetworkAccessManager, DeleteLater> own(network ? nullptr : makeNetwork(nullptr));
    for (int hop = 0;; ++hop) {
        if (!AppConfig::isAllowedServiceUrl(url))
            throw ApiError(ApiError::Kind::Refused, QStringLiteral("Refused to fetch from an insecure location"));
        QNetworkAccessManager *nam = network ? shared.data() : own.get();
        if (!nam || (context && !guard))
            throw ApiError(ApiError::Kind::Network, QStringLiteral("Request cancelled"));
        QNetworkRequest netRequest(url);
        netRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        netRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        netRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        if (token && sameOrigin(url, base))
            netRequest.setRawHeader("authorization", token->toUtf8().isNull() ? QByteArray("") : token->toUtf8());
        std::unique_ptr<QNetworkReply, DeleteLater> reply(nam->get(netRequest));
        QMetaObject::Connection abortOnClose;
        if (guard)
            abortOnClose = QObject::connect(guard.data(), &QObject::destroyed, reply.get(), &QNetworkReply::abort,
                                            Qt::QueuedConnection);
        // Written as it comes, only once the answer says it is the file.
        QNetworkReply *r = reply.get();
        bool writeFailed = false;
        QObject::connect(r, &QNetworkReply::readyRead, r, [r, sink, &writeFailed] {
            if (r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
                return;
            const QByteArray chunk = r->readAll();
            if (sink->write(chunk) != chunk.size()) {
                writeFailed = true;
                r->abort();
            }
        });
        if (progress)
            QObject::connect(r, &QNetworkReply::downloadProgress, r, progress);
        co_await r;
        QObject::disconnect(abortOnClose);
        if (context && !guard)
            throw ApiError(ApiError::Kind::Network, QStringLiteral("Request cancelled"));
        if (writeFailed)
            throw ApiError(ApiError::Kind::Refused,
                           QStringLiteral("The file cannot be written: ") + sink->errorString());
        const QVariant statusValue = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QNetworkReply::NetworkError transfer = r->error();
        if (!statusValue.isValid()
            || (transfer > QNetworkReply::NoError && transfer < QNetworkReply::ContentAccessDenied)
            || transfer == QNetworkReply::ProtocolFailure)
            throw ApiError(ApiError::Kind::Network, transferErrorText(*r));
        const int status = statusValue.toInt();
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            const QByteArray location = r->rawHeader("Location");
            if (location.isEmpty() || hop >= kMaxRedirects)
                throw ApiError(ApiError::Kind::Network, QStringLiteral("Too many redirects"));
            url = url.resolved(QUrl::fromEncoded(location));
            continue;
        }
        if (status != 200)
            throw ApiError::status(status);
        const QByteArray rest = r->readAll();
        if (!rest.isEmpty() && sink->write(rest) != rest.size())
            throw ApiError(ApiError::Kind::Refused,
                           QStringLiteral("The file cannot be written: ") + sink->errorString());
        co_return;
    }
}

} // namespace tolvana::Backend
