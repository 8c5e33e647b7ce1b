// Pictures through the session's client and its disk cache, against the scripted loopback server:
// a picture seen once shows on the next start with the server gone, a picture without caching
// headers is fetched again, the service's own replies are never stored, and what QML loads.

#include "testsupport.h"

#include "api/api.h"
#include "shell/picturecache.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

QByteArray png(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Loads a picture with the session's client as the picture provider does; waits for it.
QImage loadWith(Session &session, const QUrl &url, QSize size = QSize())
{
    QImage out;
    bool done = false;
    PictureCache::load(session.network(), url, size, [&out, &done](QImage image) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&out, &done, image] {
                out = image;
                done = true;
            },
            Qt::QueuedConnection);
    });
    if (!QTest::qWaitFor([&done] { return done; }, 5000))
        qFatal("the picture never finished loading");
    return out;
}

ScriptedReply pictureReply(const QByteArray &body, bool immutable)
{
    ScriptedReply reply = ScriptedReply::text(body, "image/png");
    if (immutable)
        reply.withHeader("ETag", "\"p-1\"").withHeader("Cache-Control", "public, max-age=31536000, immutable");
    return reply;
}

} // namespace

class TestPictureCache : public QObject {
    Q_OBJECT
private slots:
    void init() { QDir(PictureCache::directory()).removeRecursively(); }
    void aSecondStartShowsPicturesWithTheServerGone();
    void picturesWithoutCachingHeadersAreFetchedAgain();
    void serviceRepliesAreNeverStored();
    void whatQmlLoads_data();
    void whatQmlLoads();
};

void TestPictureCache::aSecondStartShowsPicturesWithTheServerGone()
{
    QUrl url;
    {
        AppFixture fx;
        fx.server.on("GET", "/media/coil.png", pictureReply(png(QSize(40, 20)), true));
        url = fx.server.baseUrl().resolved(QUrl(QStringLiteral("media/coil.png")));
        AppSession first;
        const QImage shown = loadWith(first, url, QSize(20, 20));
        QCOMPARE(shown.size(), QSize(20, 10)); // scaled to fit, its proportions kept
        QCOMPARE(fx.server.count("GET", "/media/coil.png"), 1);
        // Shown again in the same run: from the cache.
        QCOMPARE(loadWith(first, url).size(), QSize(40, 20));
        QCOMPARE(fx.server.count("GET", "/media/coil.png"), 1);
    }
    // The next start, with the server stopped: the picture still shows.
    AppSession second;
    QCOMPARE(loadWith(second, url).size(), QSize(40, 20));
    QVERIFY(qobject_cast<QNetworkDiskCache *>(second.network()->cache())->cacheSize() > 0);
}

void TestPictureCache::picturesWithoutCachingHeadersAreFetchedAgain()
{
    AppFixture fx;
    fx.server.on("GET", "/media/live.png", pictureReply(png(QSize(4, 4)), false));
    const QUrl url = fx.server.baseUrl().resolved(QUrl(QStringLiteral("media/live.png")));
    AppSession session;
    QCOMPARE(loadWith(session, url).size(), QSize(4, 4));
    QCOMPARE(loadWith(session, url).size(), QSize(4, 4));
    QCOMPARE(fx.server.count("GET", "/media/live.png"), 2);
    // Not a picture, or refused: nothing to show.
    fx.server.on("GET", "/media/gone.png", ScriptedReply::json(json(R"({"message":"Not found."})"), 404));
    QVERIFY(loadWith(session, fx.server.baseUrl().resolved(QUrl(QStringLiteral("media/gone.png")))).isNull());
    QVERIFY(loadWith(session, QUrl(QStringLiteral("file:///etc/hostname"))).isNull());
}

void TestPictureCache::serviceRepliesAreNeverStored()
{
    AppFixture fx;
    // Even a reply that says it may be kept: what the service says about the user is not stored.
    ScriptedReply categories = ScriptedReply::json(json(R"({"data":[{"id":1,"name":"Metals","slug":"metals"}]})"));
    categories.withHeader("Cache-Control", "public, max-age=600").withHeader("ETag", "\"c-1\"");
    fx.server.on("GET", "/api/categories", categories);
    AppSession session;
    bool answered = false;
    [](Session &session, bool &answered) -> QCoro::Task<> {
        co_await api::categories(session, nullptr);
        answered = true;
    }(session, answered);
    QTRY_VERIFY(answered);
    auto *cache = qobject_cast<QNetworkDiskCache *>(session.network()->cache());
    QVERIFY(cache);
    QVERIFY(!cache->metaData(fx.server.apiBaseUrl().resolved(QUrl(QStringLiteral("categories")))).isValid());
    QCOMPARE(cache->cacheSize(), 0);
}

void TestPictureCache::whatQmlLoads_data()
{
    QTest::addColumn<QUrl>("picture");
    QTest::addColumn<QUrl>("loaded");
    QTest::newRow("network picture") << QUrl(QStringLiteral("https://media.example/p/a%20b.png?s=2"))
                                     << QUrl(QStringLiteral(
                                            "image://pictures/aHR0cHM6Ly9tZWRpYS5leGFtcGxlL3AvYSUyMGIucG5nP3M9Mg"));
    QTest::newRow("asset") << QUrl(QStringLiteral("qrc:/Tolvana/assets/icons/logo.png"))
                           << QUrl(QStringLiteral("qrc:/Tolvana/assets/icons/logo.png"));
    QTest::newRow("none") << QUrl() << QUrl();
    QTest::newRow("plain http elsewhere") << QUrl(QStringLiteral("http://media.example/a.png")) << QUrl();
    QTest::newRow("a file") << QUrl(QStringLiteral("file:///etc/passwd")) << QUrl();
}

void TestPictureCache::whatQmlLoads()
{
    QFETCH(QUrl, picture);
    QFETCH(QUrl, loaded);
    QCOMPARE(PictureCache::source(picture), loaded);
}

QTEST_MAIN(TestPictureCache)
#include "tst_picture_cache.moc"
