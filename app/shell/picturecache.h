#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickAsyncImageProvider>
#include <QSize>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkDiskCache;
class QQmlEngine;

namespace tolvana {

class Session;

// Pictures of categories and listings, loaded with the session's one client through a disk cache
// in the user's cache folder, so that a picture seen once shows again without being fetched (the
// service's pictures are immutable, with strong validators). Only pictures are kept there: every
// call of the service says it must not be stored (wire/backend.cpp).
namespace PictureCache {

inline constexpr qint64 kMaxCacheBytes = 200LL * 1024 * 1024;
// A picture larger than this is not loaded (the service resizes what it stores far below it).
inline constexpr qint64 kMaxPictureBytes = 32LL * 1024 * 1024;

// The folder of the cache: "pictures" in the user's cache folder.
QString directory();
// The disk cache of a client.
QNetworkDiskCache *make(QObject *parent);

// The address QML loads a network picture by (image://pictures/…), which brings it through the
// session's client; an asset, an empty address or one the App does not load from stays as it is.
QUrl source(const QUrl &picture);

// Loads `url` with `network` (from the cache when it holds the picture and its headers allow)
// and hands over the decoded picture, scaled down to fit `size` when that is valid; a null image
// when it could not be loaded. `done` runs on a thread of the pool that decodes pictures (or, for a
// picture that could not be fetched, on the thread of `network`).
void load(QNetworkAccessManager *network, const QUrl &url, QSize size, std::function<void(QImage)> done);

} // namespace PictureCache

// The engine's "pictures" provider: image://pictures/ADDRESS loads ADDRESS (in base64url) through
// the App's session.
class PictureProvider : public QQuickAsyncImageProvider {
public:
    explicit PictureProvider(QQmlEngine *engine) : m_engine(engine) { }
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

private:
    QPointer<QQmlEngine> m_engine;
};

} // namespace tolvana
