// tolvana-bench-catalogue: one run of "tap a category of N listings, see the grid".
//
//   tolvana-bench-catalogue [--listings N] [--scroll] [--window WxH] [--frames]
//
// The scripted server, as a process of its own, answers "categories/steel" with N listings
// (default 10,000). The program shows a window of 480 by 800 (or WxH: 1440x900 is a desktop
// window, where the grid shows many tiles to a row); it first fetches the same reply once
// with a bare network client (the reply's transfer time, the arrival reference), then taps: it
// pushes "/category" and creates the page as the root's StackView does. It records
//   transfer_ms        the bare client's time from request to the last byte of the reply,
//   tap_to_frame_ms    from the tap to the first frame swapped after the grid became visible,
//   reply_to_frame_ms  tap_to_frame_ms less transfer_ms: from the reply's arrival to the frame
//                      (decoding, the list model, the first tiles, the frame),
//   visible_ms         from the tap to the grid being visible (state and model ready),
//   cpu_ms             the process's CPU time (all threads) from the tap to that frame: the work
//                      itself, less sensitive than wall time to a busy machine,
//   max_rss_kb         the process's peak resident memory, after scrolling to the last listing and
//                      back when --scroll, or end to end when --frames (the server's memory is its own),
//   with --frames, the grid scrolled from its first listing to its last a screenful a frame (at
//   least 60 frames; a category too short to scroll draws the same frame again), and
//   frames             the frames drawn so,
//   frame_ms_median, frame_ms_p95, frame_ms_max
//                      the time from moving the grid to that frame being swapped: creating the
//                      tiles that come into view, laying them out and drawing them,
// and prints them on one line. Exits non-zero when the grid does not show within 30 s.

#include "../common/benchsupport.h"
#include "testsupport.h"

#include "navigation/routearguments.h"
#include "screens/single_category/CategoryScreenState.h"
#include "shell/appconfig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sys/resource.h>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

// The category's reply body, written to `file` one listing at a time: the program's own peak
// memory must not include a second copy of the reply (or a JSON tree of it) that the App never
// holds.
bool writeCategoryBody(QFile &file, int n)
{
    QByteArray chunk = R"({"data":{"name":"Steel","products":[)";
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            chunk += ',';
        chunk += R"({"active":true,"body":"Cold rolled, pickled and oiled; 2 mm; mill certificate available.",)"
                 R"("cover":null,"currency":"USD","id":)"
            + QByteArray::number(i) + R"(,"market":"Europe","name":"Hot rolled steel coil lot )" + QByteArray::number(i)
            + R"(","origin":"Spain","photo":null,"price":)" + QByteArray::number(120 + i % 900)
            + R"(,"required_tokens":5,"selling":)" + QByteArray::number(i % 2) + R"(,"slug":"listing-)"
            + QByteArray::number(i)
            + R"(","unit":"Tons","user":{"about":"Trader","country":"ES","email":"ann@example.com",)"
              R"("name":"Ann","phone":"+34 600 000 000"}})";
        if (chunk.size() > 64 * 1024) {
            if (file.write(chunk) != chunk.size())
                return false;
            chunk.clear();
        }
    }
    chunk += "]}}";
    return file.write(chunk) == chunk.size();
}

using bench::cpuMs;
using bench::waitFor;

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int listings = 10000;
    bool scroll = false;
    bool frameTimes = false;
    QSize windowSize(480, 800);
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--listings") && i + 1 < args.size())
            listings = args[++i].toInt();
        else if (args[i] == QLatin1String("--scroll"))
            scroll = true;
        else if (args[i] == QLatin1String("--frames"))
            frameTimes = true;
        else if (args[i] == QLatin1String("--window") && i + 1 < args.size()) {
            const QStringList wh = args[++i].split(QLatin1Char('x'));
            if (wh.size() == 2)
                windowSize = QSize(wh[0].toInt(), wh[1].toInt());
        }
    }

    AppFixture fx; // in-memory platform services, a clean router

    // The service: the scripted server as its own process, like a real backend.
    QTemporaryDir dir;
    {
        QFile body(dir.filePath(QStringLiteral("category.json")));
        if (!body.open(QIODevice::WriteOnly) || !writeCategoryBody(body, listings)) {
            std::fprintf(stderr, "tolvana-bench-catalogue: cannot write the reply body\n");
            return 1;
        }
        QFile script(dir.filePath(QStringLiteral("script.json")));
        script.open(QIODevice::WriteOnly);
        script.write(R"({"routes":[{"method":"GET","path":"/api/categories/steel","status":200,)"
                     R"("contentType":"application/json","bodyFile":"category.json"}]})");
    }
    QProcess server;
    server.start(QStringLiteral(TOLVANA_SCRIPTED_SERVER),
                 {QStringLiteral("--script"), dir.filePath(QStringLiteral("script.json"))});
    if (!server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "tolvana-bench-catalogue: the scripted server did not start\n");
        return 1;
    }
    const QByteArray first = server.readLine().trimmed();
    if (!first.startsWith("PORT ")) {
        std::fprintf(stderr, "tolvana-bench-catalogue: unexpected server output: %s\n", first.constData());
        return 1;
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1/api/").arg(QString::fromLatin1(first.mid(5)));
    AppConfig::setApiBaseUrl(QUrl(base));
    auto stopServer = qScopeGuard([&] {
        server.terminate();
        if (!server.waitForFinished(5000))
            server.kill();
    });

    QElapsedTimer clock;
    clock.start();

    // The reply's transfer alone: a bare client, a fresh connection, the body read to the end.
    qint64 transferNs = 0;
    {
        QNetworkAccessManager nam;
        const qint64 start = clock.nsecsElapsed();
        QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(base + QStringLiteral("categories/steel"))));
        bool done = false;
        qint64 received = 0;
        // Read as it arrives and let go of it: only its time matters here.
        QObject::connect(reply, &QNetworkReply::readyRead, &app, [&] { received += reply->readAll().size(); });
        QObject::connect(reply, &QNetworkReply::finished, &app, [&] { done = true; });
        waitFor([&] { return done; }, 30000);
        received += reply->readAll().size();
        transferNs = clock.nsecsElapsed() - start;
        if (received < 100) {
            std::fprintf(stderr, "tolvana-bench-catalogue: no reply from the scripted server\n");
            return 1;
        }
        delete reply;
    }

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(TOLVANA_QML_IMPORT_DIR));
    Session::attach(&engine, fx.session()); // the pages ask with the session, as in the App
    QQuickWindow window;
    window.resize(windowSize);
    window.show();
    // Frames are counted from the render thread; only a time is stored there.
    std::atomic<qint64> gridVisibleAt {-1};
    std::atomic<qint64> syncedAt {-1};
    std::atomic<qint64> frameAt {-1};
    std::atomic<int> frames {0};
    // The first frame that shows the grid is the first one synchronised after it became visible.
    QObject::connect(
        &window, &QQuickWindow::afterSynchronizing, &window,
        [&] {
            if (gridVisibleAt.load() >= 0 && syncedAt.load() < 0)
                syncedAt = clock.nsecsElapsed();
        },
        Qt::DirectConnection);
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&] {
            ++frames;
            if (syncedAt.load() >= 0 && frameAt.load() < 0)
                frameAt = clock.nsecsElapsed();
        },
        Qt::DirectConnection);
    if (!waitFor([&] { return frames.load() > 0; }, 10000)) {
        std::fprintf(stderr, "tolvana-bench-catalogue: the window never drew\n");
        return 1;
    }

    // The page, compiled ahead of the tap as the root's route table would have it.
    QQmlComponent component(&engine);
    component.setData("import Tolvana\nCategoryScreen {}\n", QUrl(QStringLiteral("qrc:/bench-catalogue.qml")));
    if (component.isError()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }

    // The tap.
    const double cpuAtTap = cpuMs();
    const qint64 tapAt = clock.nsecsElapsed();
    const int id = fx.router()->push(QStringLiteral("/category"), QVariant::fromValue(CategoryArguments {"steel"}));
    QQuickItem *page = qobject_cast<QQuickItem *>(component.createWithInitialProperties({{"routeId", id}}));
    page->setParentItem(window.contentItem());
    page->setSize(QSizeF(windowSize));
    auto *state = qobject_cast<CategoryScreenState *>(page->property("screenState").value<QObject *>());
    QObject::connect(state->model(), &RemoteListModel::statusChanged, &app, [&] {
        if (state->model()->status() == RemoteListModel::Ready && gridVisibleAt.load() < 0)
            gridVisibleAt = clock.nsecsElapsed();
    });
    if (!waitFor([&] { return frameAt.load() >= 0; }, 30000)) {
        std::fprintf(stderr, "tolvana-bench-catalogue: no grid within 30 s (status %d)\n",
                     int(state->model()->status()));
        return 1;
    }

    const double cpuToFrame = cpuMs() - cpuAtTap;

    if (scroll) {
        QQuickItem *grid = page->findChild<QQuickItem *>(QStringLiteral("productGrid"));
        QMetaObject::invokeMethod(grid, "positionViewAtEnd");
        const int seen = frames.load();
        waitFor([&] { return frames.load() > seen + 2; }, 5000);
        QMetaObject::invokeMethod(grid, "positionViewAtBeginning");
        const int again = frames.load();
        waitFor([&] { return frames.load() > again + 2; }, 5000);
    }

    QList<double> frameMs;
    if (frameTimes) {
        QQuickItem *grid = page->findChild<QQuickItem *>(QStringLiteral("productGrid"));
        const qreal step = grid->height();
        for (int i = 0; i < 100000; ++i) {
            const bool atEnd = grid->property("atYEnd").toBool();
            if (atEnd && i >= 60)
                break;
            const int seen = frames.load();
            const qint64 movedAt = clock.nsecsElapsed();
            if (!atEnd)
                grid->setProperty("contentY", grid->property("contentY").toReal() + step);
            window.update();
            // Tiles scrolled out of view are deleted as the App's event loop deletes them.
            if (!waitFor([&] { return frames.load() > seen; }, 5000, true)) {
                std::fprintf(stderr, "tolvana-bench-catalogue: no frame after scrolling\n");
                return 1;
            }
            frameMs.append(double(clock.nsecsElapsed() - movedAt) / 1e6);
        }
        std::sort(frameMs.begin(), frameMs.end());
    }
    auto quantile = [&](double q) { return frameMs.isEmpty() ? 0.0 : frameMs.at(int(q * (frameMs.size() - 1))); };

    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](qint64 ns) { return double(ns) / 1e6; };
    std::printf("listings=%d transfer_ms=%.1f tap_to_frame_ms=%.1f reply_to_frame_ms=%.1f visible_ms=%.1f "
                "cpu_ms=%.1f max_rss_kb=%ld window=%dx%d",
                listings, ms(transferNs), ms(frameAt - tapAt), ms(frameAt - tapAt - transferNs),
                ms(gridVisibleAt - tapAt), cpuToFrame, usage.ru_maxrss, windowSize.width(), windowSize.height());
    if (frameTimes)
        std::printf(" frames=%d frame_ms_median=%.2f frame_ms_p95=%.2f frame_ms_max=%.2f", int(frameMs.size()),
                    quantile(0.5), quantile(0.95), frameMs.isEmpty() ? 0.0 : frameMs.constLast());
    std::printf("\n");
    delete page;
    return 0;
}
