// tolvana-bench-search-scroll: one run of "scroll through every search result" or, for the figure
// beside it, "scroll through a category".
//
//   tolvana-bench-search-scroll search [--results N] [--page P]
//   tolvana-bench-search-scroll category [--listings N]
//
// The scripted server, as a process of its own, answers "search" with N results (default
// 100,000) in pages of P (default 100, the service's largest), each page naming the next by its
// cursor, or "categories/steel" with N listings (default 10,000) at once. The program shows a 480
// by 800 window with the results (or the category) screen and moves the grid to its end until
// the last listing shows; the search screen asks for the next page as the end comes into view.
// It then goes back to the beginning, waits until the first listings show again (a search lets go
// of the pages far from the view and asks for them again), and prints, on one line,
//   rows         the listings the grid holds at the end,
//   pages        the pages they came in (1 for a category),
//   scroll_ms    from the first listing shown to the last one shown,
//   cpu_ms       the process's CPU time (all threads) over the same span,
//   max_rss_kb   the process's peak resident memory (the server's memory is its own).
// Exits non-zero when a page does not come within 30 s.

#include "../common/benchsupport.h"
#include "testsupport.h"

#include "models/remotelistmodel.h"
#include "navigation/routearguments.h"
#include "shell/appconfig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <sys/resource.h>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

// The same record as the catalogue benchmark's, so that the two figures compare like with like.
QJsonObject listing(int i)
{
    return QJsonObject {
        {"id", i},
        {"slug", QStringLiteral("listing-%1").arg(i)},
        {"name", QStringLiteral("Hot rolled steel coil lot %1").arg(i)},
        {"photo", QJsonValue::Null},
        {"cover", QJsonValue::Null},
        {"currency", "USD"},
        {"price", 120 + i % 900},
        {"unit", "Tons"},
        {"selling", i % 2},
        {"market", "Europe"},
        {"origin", "Spain"},
        {"body", "Cold rolled, pickled and oiled; 2 mm; mill certificate available."},
        {"required_tokens", 5},
        {"active", true},
        {"user",
         QJsonObject {{"name", "Ann"},
                      {"email", "ann@example.com"},
                      {"phone", "+34 600 000 000"},
                      {"country", "ES"},
                      {"about", "Trader"}}},
    };
}

using bench::cpuMs;

// Without the application's own event loop running, what was handed to deleteLater (each request's
// network client, for one) would stay until the end and count as the App's.
bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    return bench::waitFor(condition, timeoutMs, true);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The script and its body files: every page of the search once, in order, or the category.
void writeScript(const QDir &dir, bool search, int rows, int pageSize, int *pages)
{
    QJsonArray routes;
    if (search) {
        *pages = 0;
        for (int first = 0; first < rows; first += pageSize) {
            QJsonArray data;
            for (int i = first; i < qMin(rows, first + pageSize); ++i)
                data.append(listing(i));
            const bool last = first + pageSize >= rows;
            const QString file = QStringLiteral("page-%1.json").arg(*pages);
            writeFile(dir.filePath(file),
                      QJsonDocument(QJsonObject {{"data", data},
                                                 {"next",
                                                  last ? QJsonValue(QJsonValue::Null)
                                                       : QJsonValue(QStringLiteral("c%1").arg(*pages + 1))}})
                          .toJson(QJsonDocument::Compact));
            routes.append(QJsonObject {{"method", "GET"},
                                       {"path", "/api/search"},
                                       {"status", 200},
                                       {"contentType", "application/json"},
                                       {"bodyFile", file},
                                       {"once", true}});
            ++*pages;
        }
        // Scrolling back up asks again for the first page, which was let go on the way down: the
        // standing answer, after the pages above are used up, is that page once more.
        routes.append(QJsonObject {{"method", "GET"},
                                   {"path", "/api/search"},
                                   {"status", 200},
                                   {"contentType", "application/json"},
                                   {"bodyFile", "page-0.json"}});
    } else {
        QJsonArray products;
        for (int i = 0; i < rows; ++i)
            products.append(listing(i));
        writeFile(dir.filePath(QStringLiteral("category.json")),
                  QJsonDocument(QJsonObject {{"data", QJsonObject {{"name", "Steel"}, {"products", products}}}})
                      .toJson(QJsonDocument::Compact));
        routes.append(QJsonObject {{"method", "GET"},
                                   {"path", "/api/categories/steel"},
                                   {"status", 200},
                                   {"contentType", "application/json"},
                                   {"bodyFile", "category.json"}});
    }
    writeFile(dir.filePath(QStringLiteral("script.json")),
              QJsonDocument(QJsonObject {{"routes", routes}}).toJson(QJsonDocument::Compact));
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool search = args.size() > 1 && args[1] == QLatin1String("search");
    if (args.size() < 2 || (!search && args[1] != QLatin1String("category"))) {
        std::fprintf(stderr,
                     "usage: tolvana-bench-search-scroll search [--results N] [--page P] | category "
                     "[--listings N]\n");
        return 2;
    }
    int rows = search ? 100000 : 10000;
    int pageSize = 100;
    for (int i = 2; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--results") || args[i] == QLatin1String("--listings"))
            rows = args[++i].toInt();
        else if (args[i] == QLatin1String("--page"))
            pageSize = args[++i].toInt();
    }
    if (rows < 1 || pageSize < 1 || pageSize > 100) {
        std::fprintf(stderr, "tolvana-bench-search-scroll: rows from 1, pages of 1 to 100\n");
        return 2;
    }

    AppFixture fx; // in-memory platform services, a clean router

    QTemporaryDir dir;
    int pages = 1;
    writeScript(QDir(dir.path()), search, rows, pageSize, &pages);
    QProcess server;
    server.start(QStringLiteral(TOLVANA_SCRIPTED_SERVER),
                 {QStringLiteral("--script"), dir.filePath(QStringLiteral("script.json"))});
    if (!server.waitForReadyRead(60000)) {
        std::fprintf(stderr, "tolvana-bench-search-scroll: the scripted server did not start\n");
        return 1;
    }
    const QByteArray first = server.readLine().trimmed();
    if (!first.startsWith("PORT ")) {
        std::fprintf(stderr, "tolvana-bench-search-scroll: unexpected server output: %s\n", first.constData());
        return 1;
    }
    AppConfig::setApiBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/api/").arg(QString::fromLatin1(first.mid(5)))));
    auto stopServer = qScopeGuard([&] {
        server.terminate();
        if (!server.waitForFinished(5000))
            server.kill();
    });

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(TOLVANA_QML_IMPORT_DIR));
    Session::attach(&engine, fx.session()); // the pages ask with the session, as in the App
    QQuickWindow window;
    window.resize(480, 800);
    window.show();
    int frames = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &app, [&] { ++frames; });
    if (!waitFor([&] { return frames > 0; }, 10000)) {
        std::fprintf(stderr, "tolvana-bench-search-scroll: the window never drew\n");
        return 1;
    }

    QQmlComponent component(&engine);
    component.setData(search ? "import Tolvana\nSearchScreen {}\n" : "import Tolvana\nCategoryScreen {}\n",
                      QUrl(QStringLiteral("qrc:/bench-search-scroll.qml")));
    if (component.isError()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    const int id = search ? fx.router()->openSearch(QStringLiteral("steel coil"))
                          : fx.router()->openCategory(QStringLiteral("steel"));
    QQuickItem *page = qobject_cast<QQuickItem *>(component.createWithInitialProperties({{"routeId", id}}));
    page->setParentItem(window.contentItem());
    page->setSize(QSizeF(480, 800));
    QObject *state = page->property("screenState").value<QObject *>();
    auto *model = state->property("model").value<RemoteListModel *>();
    QQuickItem *grid =
        page->findChild<QQuickItem *>(search ? QStringLiteral("searchGrid") : QStringLiteral("productGrid"));
    if (!model || !grid) {
        std::fprintf(stderr, "tolvana-bench-search-scroll: the screen has no grid\n");
        return 1;
    }
    if (!waitFor([&] { return model->status() == RemoteListModel::Ready; }, 30000)) {
        std::fprintf(stderr, "tolvana-bench-search-scroll: no first page within 30 s (status %d)\n",
                     int(model->status()));
        return 1;
    }

    // Scrolling: the grid goes to its end, a frame shows it, and (for the search) the next page is
    // asked for as the end comes into view; until every listing is in and the last one shows.
    const double cpuAtStart = cpuMs();
    QElapsedTimer scrollClock;
    scrollClock.start();
    int shownAt = -1;
    while (true) {
        const int count = model->rowCount();
        QMetaObject::invokeMethod(grid, "positionViewAtEnd");
        const int seen = frames;
        waitFor([&] { return frames > seen; }, 5000);
        if (count >= rows && shownAt == count)
            break;
        shownAt = count;
        if (count >= rows)
            continue;
        if (!waitFor([&] { return model->rowCount() > count; }, 30000)) {
            std::fprintf(stderr, "tolvana-bench-search-scroll: stuck at %d of %d listings\n", count, rows);
            return 1;
        }
    }
    const qint64 scrollMs = scrollClock.elapsed();
    if (model->rowCount() != rows) {
        std::fprintf(stderr, "tolvana-bench-search-scroll: %d listings shown for %d\n", model->rowCount(), rows);
        return 1;
    }
    const double cpuScroll = cpuMs() - cpuAtStart;
    QMetaObject::invokeMethod(grid, "positionViewAtBeginning");
    const int again = frames;
    waitFor([&] { return frames > again + 2; }, 5000);
    // The first rows show again (their page asked for anew where it had been let go).
    const int loadingRole = model->roleNames().key("loading", -1);
    if (loadingRole >= 0 && !waitFor([&] { return !model->data(model->index(0), loadingRole).toBool(); }, 30000)) {
        std::fprintf(stderr, "tolvana-bench-search-scroll: the first rows did not come back within 30 s\n");
        return 1;
    }
    const int shown = frames;
    waitFor([&] { return frames > shown; }, 5000);

    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("mode=%s rows=%d pages=%d scroll_ms=%lld cpu_ms=%.1f max_rss_kb=%ld\n", search ? "search" : "category",
                model->rowCount(), pages, static_cast<long long>(scrollMs), cpuScroll, usage.ru_maxrss);
    delete page;
    return 0;
}
