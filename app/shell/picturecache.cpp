/*
 * Loads remote pictures for QML image elements, with a cache on disk. source() packs an allowed
 * address into an image provider address, and requestImageResponse() unpacks it and passes it to
 * load(). The work crosses threads: the engine asks on one of its own, the download runs on the
 * window's thread, decoding runs in the thread pool, and the result is queued back to the thread
 * of the response. A null QImage stands for failure all along this path.
 */
#include "picturecache.h"

#include "api/session.h"
#include "shell/appconfig.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QQuickTextureFactory>
#include <QRunnable>
#include <QStandardPaths>
#include <QThreadPool>

#include <atomic>

namespace tolvana {

namespace {
Q_LOGGING_CATEGORY(lcPictures, "tolvana.pictures", QtInfoMsg)

constexpr const char *kProviderScheme = "image";
constexpr const char *kProviderName = "pictures";

QImage decode(const QByteArray &bytes, QSize size)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Comes from the picture's header where the format allows it; if it stays invalid, the picture
    // is read at full size.
    const QSize full = reader.size();
    // A side of 0 sets no limit: a picture of 4000x3000 asked for at 400x0 is fitted into 400x3000
    // and becomes 400x300. Scaling while reading can spare the memory of the full picture, and
    // smaller pictures are not enlarged.
    if (size.isValid() && full.isValid() && (full.width() > size.width() || full.height() > size.height()))
        reader.setScaledSize(full.scaled(size.width() > 0 ? size.width() : full.width(),
                                         size.height() > 0 ? size.height() : full.height(), Qt::KeepAspectRatio));
    return reader.read();
}

// One picture for one image element. Cancelled when the element no longer wants it.
class PictureResponse : public QQuickImageResponse {
public:
    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override { return m_error; }
    void cancel() override { m_cancelled = true; }

    bool cancelled() const { return m_cancelled; }
    void finish(QImage image)
    {
        m_image = std::move(image);
        // Image and error must both be in place before finished(), since the engine reads them in
        // answer to it.
        if (m_image.isNull())
            m_error = QStringLiteral("The picture could not be loaded");
        emit finished();
    }

private:
    QImage m_image;
    QString m_error;
    // Atomic because the engine sets it from its thread while the window's thread reads it.
    std::atomic<bool> m_cancelled = false;
};

} // namespace

namespace PictureCache {

QString directory()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/pictures");
}

QNetworkDiskCache *make(QObject *parent)
{
    auto *cache = new QNetworkDiskCache(parent);
    cache->setCacheDirectory(directory());
    cache->setMaximumCacheSize(kMaxCacheBytes);
    return cache;
}

QUrl source(const QUrl &picture)
{
    // Bundled and empty addresses pass unchanged; other refused ones become empty, so the element
    // has nothing to load.
    if (!AppConfig::isAllowedServiceUrl(picture))
        return picture.scheme() == QLatin1String("qrc") || picture.isEmpty() ? picture : QUrl();
    QUrl out;
    out.setScheme(QLatin1String(kProviderScheme));
    out.setHost(QLatin1String(kProviderName));
    // The address in base64url: nothing in it for the engine to decode on the way.
    out.setPath(QLatin1Char('/')
                + QString::fromLatin1(
                    picture.toEncoded().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
    return out;
}

// The thread on which `done` runs depends on the outcome: a refused or failed load calls it on the
// calling side's thread, a fetched one on a pool thread. Callers must therefore pass something
// that can run on either.
void load(QNetworkAccessManager *network, const QUrl &url, QSize size, std::function<void(QImage)> done)
{
    if (!network || !AppConfig::isAllowedServiceUrl(url)) {
        done(QImage());
        return;
    }
    QNetworkRequest request(url);
    // Pictures carry no sign-in; a redirect may lead only to an address as safe, and is checked
    // again at the end.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(3);
    // A cached copy still serves while it is fresh; a stale one is checked with the server first.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, true);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Keeps the shared network manager's cookies out of it: none go with the request, and none
    // from the reply are stored.
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    QNetworkReply *reply = network->get(request);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        // Counts what has arrived rather than the length the server declares. abort() still ends
        // in finished, so the handler below reports the failure.
        if (received > kMaxPictureBytes)
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, network, [reply, size, done = std::move(done)] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The reply's address is the one reached after redirects, which may differ from the one
        // checked at the start.
        if (reply->error() != QNetworkReply::NoError || status != 200
            || !AppConfig::isAllowedServiceUrl(reply->url())) {
            qCDebug(lcPictures) << "picture not loaded:" << reply->errorString();
            done(QImage());
            return;
        }
        const bool fromCache = reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
        qCDebug(lcPictures) << "picture" << (fromCache ? "from the cache" : "fetched");
        // The bytes are taken here because the reply belongs to this thread and is about to be
        // deleted; the pool gets its own copy.
        const QByteArray bytes = reply->readAll();
        // Decoding a large picture takes a while: away from the window's thread.
        QThreadPool::globalInstance()->start([bytes, size, done] { done(decode(bytes, size)); });
    });
}

} // namespace PictureCache

QQuickImageResponse *PictureProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    auto *response = new PictureResponse;
    // Reverses source(): the id is the part of the address after the provider's name. Strict
    // parsing turns a malformed address into an invalid QUrl.
    const QUrl url =
        QUrl::fromEncoded(QByteArray::fromBase64(id.toLatin1(), QByteArray::Base64UrlEncoding), QUrl::StrictMode);
    QPointer<QQmlEngine> engine = m_engine;
    QPointer<PictureResponse> target(response);
    // The engine keeps a response until it has finished, cancelled or not: it is answered exactly
    // once, on its own thread.
    auto answer = [target](QImage image) {
        // Runs from the window's thread or a pool thread, so the image is queued to the thread the
        // response lives on. The pointer is tested again there, as the response may be gone by the
        // time the call is delivered.
        QMetaObject::invokeMethod(
            target.data(),
            [target, image] {
                if (target)
                    target->finish(image);
            },
            Qt::QueuedConnection);
    };
    // The session's client lives on the window's thread: the picture is asked for there.
    QObject *home = engine ? static_cast<QObject *>(engine.data()) : QCoreApplication::instance();
    QMetaObject::invokeMethod(home, [engine, target, url, requestedSize, answer] {
        Session *session = engine ? Session::of(engine.data()) : nullptr;
        // Cancelling is looked at only here, which spares the download; one already begun runs to
        // its end. The cancelled response still gets its answer, as the engine waits for it.
        if (!session || !target || target->cancelled()) {
            answer(QImage());
            return;
        }
        PictureCache::load(session->network(), url, requestedSize, answer);
    });
    return response;
}

} // namespace tolvana
