// Listing search against the scripted loopback server: the request as it goes on the wire, the
// pause while typing, a newer search aborting the older one, paging by cursor, and the recent
// searches kept in the preferences.

#include "shell/theme.h"
#include "testsupport.h"

#include "api/api.h"
#include "navigation/routearguments.h"
#include "screens/search/SearchScreenState.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

const QByteArray kSearch = "/api/search";

QJsonObject listing(const QString &slug)
{
    return QJsonObject {
        {"id", 1},           {"slug", slug},         {"name", slug.toUpper()}, {"photo", QJsonValue::Null},
        {"currency", "USD"}, {"price", 120},         {"unit", "Tons"},         {"selling", 1},
        {"active", true},    {"required_tokens", 5},
    };
}

// A page of the search reply: listings named by their slugs, and the next cursor (null when empty).
QByteArray page(const QStringList &slugs, const QString &next = QString())
{
    QJsonArray data;
    for (const QString &s : slugs)
        data.append(listing(s));
    return toBytes({{"data", data}, {"next", next.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(next)}});
}

QStringList slugsOf(const SearchModel *m)
{
    QStringList out;
    for (int i = 0; i < m->rowCount(); ++i)
        out.append(m->at(i) ? m->at(i)->slug : QStringLiteral("(let go)"));
    return out;
}

// Reads a row as the grid does, which marks its page as the one in view.
QString viewSlug(const SearchModel *m, int row) { return m->index(row).data(SearchModel::SlugRole).toString(); }
bool viewLoading(const SearchModel *m, int row) { return m->index(row).data(SearchModel::LoadingRole).toBool(); }

// Searches "pipe" in pages of two with only the page in view held, and scrolls `more` pages on.
void searchPagedByTwo(SearchModel *m, int more)
{
    m->setPageSize(2);
    m->setKeptPages(0);
    m->setWords(QStringLiteral("pipe"));
    m->searchNow();
    QTRY_COMPARE(m->status(), RemoteListModel::Ready);
    for (int i = 0; i < more; ++i) {
        const int rows = m->rowCount();
        m->loadMore();
        QTRY_VERIFY(m->rowCount() > rows);
    }
}

QByteArray lastTarget(const ScriptedServer &server) { return server.requests().constLast().target; }

std::unique_ptr<SearchScreenState> mountSearch(AppFixture &fx, const QString &words = QString())
{
    return fx.mount<SearchScreenState>(QStringLiteral("/search"), QVariant::fromValue(SearchArguments {words}));
}

} // namespace

class TestSearch : public QObject {
    Q_OBJECT
private slots:
    void requestPath_data();
    void requestPath();
    void openedWithWordsSearchesAtOnceWithoutToken();
    void typingWaitsForThePause();
    void newerSearchAbortsTheOlderAndKeepsOnlyItsRows();
    void clearingTheWordsDropsRowsAndTheRunningRequest();
    void filtersAndSortOnTheWire();
    void pagingFollowsTheCursorToTheLastPage();
    void failedPageKeepsRowsUntilTryAgain();
    void pageOfAnOlderSearchIsDiscarded();
    void pagesFarFromTheViewAreLetGoAndAskedForAgain();
    void pageAskedForAgainMayComeBackShorter();
    void pageAskedForAgainForAnOlderSearchIsDiscarded();
    void failureAndEmptyResult();
    void historyKeepsTheLastTenNewestFirst();
    void historyIsReadBackAndCleared();
};

void TestSearch::requestPath_data()
{
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("selling");
    QTest::addColumn<QString>("minPrice");
    QTest::addColumn<QString>("sort");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("cursor");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing") << ""
                             << ""
                             << ""
                             << "" << 0 << ""
                             << "search";
    QTest::newRow("words") << "copper pipe"
                           << ""
                           << ""
                           << "" << 0 << ""
                           << "search?q=copper%20pipe";
    // Characters that would end or split a parameter, and text beyond ASCII, stay inside the value.
    QTest::newRow("reserved") << "a&b=c+d#e?/%"
                              << ""
                              << ""
                              << "" << 0 << ""
                              << "search?q=a%26b%3Dc%2Bd%23e%3F%2F%25";
    QTest::newRow("unicode") << QString::fromUtf8("Zürich") << ""
                             << ""
                             << "" << 0 << ""
                             << "search?q=Z%C3%BCrich";
    QTest::newRow("all") << "tin"
                         << "0"
                         << "10.5"
                         << "price_asc" << 20 << "AbC-_9"
                         << "search?q=tin&selling=0&min_price=10.5&sort=price_asc&limit=20&cursor=AbC-_9";
}

void TestSearch::requestPath()
{
    QFETCH(QString, words);
    QFETCH(QString, selling);
    QFETCH(QString, minPrice);
    QFETCH(QString, sort);
    QFETCH(int, limit);
    QFETCH(QString, cursor);
    QFETCH(QString, expected);
    api::SearchQuery q;
    q.words = words;
    q.selling = selling;
    q.minPrice = minPrice;
    q.sort = sort;
    q.limit = limit;
    q.cursor = cursor;
    QCOMPARE(api::searchPath(q), expected);
}

void TestSearch::openedWithWordsSearchesAtOnceWithoutToken()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", kSearch, ScriptedReply::json(page({"copper-coil", "copper-pipe"})));
    const int id = fx.router()->openSearch(QStringLiteral("copper"));
    QCOMPARE(fx.router()->history().constLast(), QStringLiteral("/search"));
    auto state = std::make_unique<SearchScreenState>();
    state->setSession(fx.session());
    state->setRouteId(id);
    state->classBegin();
    state->componentComplete();
    QVERIFY(!state->model()->typingPauseRunning());
    QTRY_COMPARE(state->model()->status(), RemoteListModel::Ready);
    QCOMPARE(slugsOf(state->model()), QStringList({"copper-coil", "copper-pipe"}));
    // What a tile shows, by the roles the grid reads.
    const QModelIndex first = state->model()->index(0);
    QCOMPARE(first.data(SearchModel::NameRole).toString(), QStringLiteral("COPPER-COIL"));
    QCOMPARE(first.data(SearchModel::PriceLineRole).toString(), QStringLiteral("USD 120 / Tons"));
    QCOMPARE(first.data(SearchModel::KindRole).toString(), QStringLiteral("Sell"));
    QCOMPARE(first.data(SearchModel::PhotoRole).toUrl(), Theme::kLogoAsset);
    const RecordedRequest r = fx.server.requests().constLast();
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.target, QByteArray("/api/search?q=copper"));
    // The search is public: the token stays home.
    QVERIFY(!r.hasHeader("authorization"));
    QCOMPARE(ownHeaders(r), QList<QByteArray>({"accept"}));
}

void TestSearch::typingWaitsForThePause()
{
    AppFixture fx;
    fx.server.on("GET", kSearch, ScriptedReply::json(page({"copper-coil"})));
    auto state = mountSearch(fx);
    SearchModel *m = state->model();
    QVERIFY(!m->active());
    // Keys faster than the pause: only the words after the last key are asked for.
    for (const char *typed : {"c", "co", "cop"}) {
        m->setWords(QString::fromLatin1(typed));
        QVERIFY(m->typingPauseRunning());
    }
    // A key late in the pause starts it again.
    QTRY_VERIFY(m->typingPauseRemaining() < 120);
    m->setWords(QStringLiteral("copp"));
    QVERIFY(m->typingPauseRemaining() > 120);
    QCOMPARE(fx.server.requests().size(), 0);
    QTRY_COMPARE(fx.server.requests().size(), 1);
    QCOMPARE(lastTarget(fx.server), QByteArray("/api/search?q=copp"));
    QTRY_COMPARE(m->status(), RemoteListModel::Ready);
    QCOMPARE(fx.server.requests().size(), 1);

    // Enter does not wait.
    m->setWords(QStringLiteral("copper"));
    m->searchNow();
    QVERIFY(!m->typingPauseRunning());
    QTRY_COMPARE(fx.server.requests().size(), 2);
    QCOMPARE(lastTarget(fx.server), QByteArray("/api/search?q=copper"));
}

void TestSearch::newerSearchAbortsTheOlderAndKeepsOnlyItsRows()
{
    AppFixture fx;
    // The first search is slow; the second answers at once.
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"old-one"})).withDelay(3000));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"new-one"})));
    auto state = mountSearch(fx);
    SearchModel *m = state->model();
    m->setWords(QStringLiteral("old"));
    m->searchNow();
    QVERIFY(fx.server.waitForRequests(1));
    m->setWords(QStringLiteral("new"));
    m->searchNow();
    QVERIFY(fx.server.waitForRequests(2));
    QTRY_COMPARE(m->status(), RemoteListModel::Ready);
    QCOMPARE(slugsOf(m), QStringList({"new-one"}));
    // The older request's connection closes long before its reply was due: it was aborted.
    QTRY_COMPARE_WITH_TIMEOUT(fx.server.openConnections(), 0, 2000);
    QCOMPARE(slugsOf(m), QStringList({"new-one"}));
    QCOMPARE(m->status(), RemoteListModel::Ready);
}

void TestSearch::clearingTheWordsDropsRowsAndTheRunningRequest()
{
    AppFixture fx;
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"a", "b"})));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"late"})).withDelay(3000));
    auto state = mountSearch(fx);
    SearchModel *m = state->model();
    m->setWords(QStringLiteral("tin"));
    m->searchNow();
    QTRY_COMPARE(m->rowCount(), 2);
    m->setWords(QStringLiteral("tin ore"));
    m->searchNow();
    QVERIFY(fx.server.waitForRequests(2));
    m->setWords(QString());
    QVERIFY(!m->active());
    QCOMPARE(m->rowCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(fx.server.openConnections(), 0, 2000);
    QVERIFY(!m->busy());
    QCOMPARE(m->rowCount(), 0);
    // No pause runs for empty words, and nothing more is asked for.
    QVERIFY(!m->typingPauseRunning());
    QCOMPARE(fx.server.requests().size(), 2);
}

void TestSearch::filtersAndSortOnTheWire()
{
    AppFixture fx;
    fx.server.on("GET", kSearch, ScriptedReply::json(page({"x"})));
    auto state = mountSearch(fx, QStringLiteral("steel"));
    SearchModel *m = state->model();
    QTRY_VERIFY(fx.server.requests().size() == 1 && !m->busy());

    // Each change of a filter or the order is asked for at once, with everything set so far.
    const QList<QPair<std::function<void()>, QByteArray>> steps = {
        {[m] { m->setKind(QStringLiteral("sell")); }, "/api/search?q=steel&selling=1"},
        {[m] { m->setKind(QStringLiteral("buy")); }, "/api/search?q=steel&selling=0"},
        {[m] { m->setCurrency(QStringLiteral("EUR")); }, "/api/search?q=steel&selling=0&currency=EUR"},
        {[m] { m->setPriceRange(QStringLiteral(" 10 "), QStringLiteral("20.5")); },
         "/api/search?q=steel&selling=0&currency=EUR&min_price=10&max_price=20.5"},
        {[m] { m->setSort(QStringLiteral("price_desc")); },
         "/api/search?q=steel&selling=0&currency=EUR&min_price=10&max_price=20.5&sort=price_desc"},
        {[m] { m->setPriceRange(QString(), QStringLiteral("99")); },
         "/api/search?q=steel&selling=0&currency=EUR&max_price=99&sort=price_desc"},
        {[m] { m->clearFilters(); }, "/api/search?q=steel&sort=price_desc"},
        {[m] { m->setSort(QString()); }, "/api/search?q=steel"},
    };
    int sent = 1;
    for (const auto &[change, target] : steps) {
        change();
        QVERIFY(!m->typingPauseRunning());
        QVERIFY(fx.server.waitForRequests(++sent));
        QCOMPARE(lastTarget(fx.server), target);
        QTRY_VERIFY(!m->busy());
    }
    // The same value again asks for nothing.
    m->setSort(QString());
    m->clearFilters();
    QVERIFY(!m->busy());
    QCOMPARE(fx.server.requests().size(), sent);
    QCOMPARE(m->filtered(), false);
}

void TestSearch::pagingFollowsTheCursorToTheLastPage()
{
    AppFixture fx;
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"p1", "p2"}, "cur-1")));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"p3", "p4"}, "cur-2")));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"p5"})));
    auto state = mountSearch(fx);
    SearchModel *m = state->model();
    m->setPageSize(2);
    m->setKind(QStringLiteral("sell"));
    m->setWords(QStringLiteral("pipe"));
    m->searchNow();
    QTRY_COMPARE(m->status(), RemoteListModel::Ready);
    QVERIFY(m->canLoadMore());
    QSignalSpy inserted(m, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(m, &QAbstractItemModel::modelReset);

    m->loadMore();
    QVERIFY(m->loadingMore());
    QVERIFY(!m->canLoadMore());
    m->loadMore(); // while a page is on its way: nothing more is sent
    QTRY_COMPARE(m->rowCount(), 4);
    QCOMPARE(lastTarget(fx.server), QByteArray("/api/search?q=pipe&selling=1&limit=2&cursor=cur-1"));
    m->loadMore();
    QTRY_COMPARE(m->rowCount(), 5);
    QCOMPARE(lastTarget(fx.server), QByteArray("/api/search?q=pipe&selling=1&limit=2&cursor=cur-2"));
    QCOMPARE(slugsOf(m), QStringList({"p1", "p2", "p3", "p4", "p5"}));
    // Pages are added below the rows shown, never by resetting them.
    QCOMPARE(inserted.size(), 2);
    QCOMPARE(reset.size(), 0);
    // The last page: nothing further.
    QVERIFY(!m->canLoadMore());
    m->loadMore();
    QCOMPARE(fx.server.requests().size(), 3);
    QCOMPARE(m->status(), RemoteListModel::Ready);
}

void TestSearch::failedPageKeepsRowsUntilTryAgain()
{
    AppFixture fx;
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"p1"}, "cur-1")));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(R"({"message":"Busy"})", 503));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"p2"})));
    auto state = mountSearch(fx, QStringLiteral("pipe"));
    SearchModel *m = state->model();
    QTRY_VERIFY(m->canLoadMore());
    m->loadMore();
    QTRY_VERIFY(!m->moreErrorText().isEmpty());
    QVERIFY(!m->loadingMore());
    QCOMPARE(slugsOf(m), QStringList({"p1"}));
    QCOMPARE(m->status(), RemoteListModel::Ready);
    // Scrolling on does not hammer a failing service: only "Try again" asks again.
    QVERIFY(!m->canLoadMore());
    m->loadMore();
    QCOMPARE(fx.server.requests().size(), 2);
    m->retryMore();
    QTRY_COMPARE(m->rowCount(), 2);
    QCOMPARE(lastTarget(fx.server), QByteArray("/api/search?q=pipe&cursor=cur-1"));
    QVERIFY(m->moreErrorText().isEmpty());
}

void TestSearch::pageOfAnOlderSearchIsDiscarded()
{
    AppFixture fx;
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"old-1"}, "cur-1")));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"old-2"})).withDelay(3000));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"new-1"})));
    auto state = mountSearch(fx, QStringLiteral("old"));
    SearchModel *m = state->model();
    QTRY_VERIFY(m->canLoadMore());
    m->loadMore();
    QVERIFY(fx.server.waitForRequests(2));
    m->setWords(QStringLiteral("new"));
    m->searchNow();
    QVERIFY(!m->loadingMore());
    QTRY_COMPARE(slugsOf(m), QStringList({"new-1"}));
    QTRY_COMPARE_WITH_TIMEOUT(fx.server.openConnections(), 0, 2000);
    QCOMPARE(slugsOf(m), QStringList({"new-1"}));
    QVERIFY(!m->canLoadMore());
}

void TestSearch::pagesFarFromTheViewAreLetGoAndAskedForAgain()
{
    AppFixture fx;
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"p1", "p2"}, "cur-1")));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"p3", "p4"}, "cur-2")));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"p5", "p6"})));
    // Asked for again: the first page (slowly, so that the view reads it meanwhile), the second,
    // which fails once, the last, and the second again.
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"p1", "p2"}, "cur-1")).withDelay(300));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(R"({"message":"Busy"})", 503));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"p5", "p6"})));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"p3", "p4"}, "cur-2")));
    auto state = mountSearch(fx);
    SearchModel *m = state->model();
    searchPagedByTwo(m, 2);
    QCOMPARE(m->heldPages(), 3);

    // The last page in view: the two above are let go, their rows keep their places.
    QCOMPARE(viewSlug(m, 5), QStringLiteral("p6"));
    QTRY_COMPARE(m->heldPages(), 1);
    QCOMPARE(m->rowCount(), 6);
    QCOMPARE(m->at(0), nullptr);
    QCOMPARE(fx.server.requests().size(), 3);

    // Words typed meanwhile but not yet searched do not change what the rows' pages are.
    m->setTypingPause(60000);
    m->setWords(QStringLiteral("pipe fittings"));
    // Back at the top: the rows show as loading, and their page is asked for once, without a cursor,
    // however often the view reads them meanwhile.
    QSignalSpy changed(m, &QAbstractItemModel::dataChanged);
    QVERIFY(viewLoading(m, 0));
    QCOMPARE(viewSlug(m, 0), QString());
    QCOMPARE(m->index(0).data(SearchModel::NameRole).toString(), QStringLiteral("Loading..."));
    QVERIFY(fx.server.waitForRequests(4));
    QCOMPARE(lastTarget(fx.server), QByteArray("/api/search?q=pipe&limit=2"));
    QCOMPARE(m->fetchingPages(), 1);
    for (int row : {0, 1, 0, 1})
        QVERIFY(viewLoading(m, row));
    QTRY_VERIFY(!viewLoading(m, 0));
    QCOMPARE(fx.server.requests().size(), 4);
    QCOMPARE(viewSlug(m, 0), QStringLiteral("p1"));
    QCOMPARE(viewSlug(m, 1), QStringLiteral("p2"));
    QVERIFY(std::any_of(changed.cbegin(), changed.cend(), [](const QList<QVariant> &args) {
        return args.at(0).toModelIndex().row() == 0 && args.at(1).toModelIndex().row() == 1;
    }));
    QCOMPARE(m->rowCount(), 6);

    // The second page with its own cursor; a failure leaves it loading and is not asked again
    // while it stays in view, only once it has been out of view and comes back.
    QVERIFY(viewLoading(m, 2));
    QVERIFY(fx.server.waitForRequests(5));
    QCOMPARE(lastTarget(fx.server), QByteArray("/api/search?q=pipe&limit=2&cursor=cur-1"));
    QTRY_COMPARE(m->fetchingPages(), 0);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(viewLoading(m, 3));
        QTest::qWait(20);
    }
    QCOMPARE(fx.server.requests().size(), 5);
    QVERIFY(viewLoading(m, 5));
    QVERIFY(fx.server.waitForRequests(6));
    QCOMPARE(lastTarget(fx.server), QByteArray("/api/search?q=pipe&limit=2&cursor=cur-2"));
    QTRY_COMPARE(viewSlug(m, 5), QStringLiteral("p6"));
    QVERIFY(viewLoading(m, 3));
    QVERIFY(fx.server.waitForRequests(7));
    QCOMPARE(lastTarget(fx.server), QByteArray("/api/search?q=pipe&limit=2&cursor=cur-1"));
    QTRY_COMPARE(viewSlug(m, 3), QStringLiteral("p4"));
    QCOMPARE(viewSlug(m, 2), QStringLiteral("p3"));
    // Paging on is unchanged: the last page said there is no more.
    QVERIFY(!m->canLoadMore());
}

void TestSearch::pageAskedForAgainMayComeBackShorter()
{
    AppFixture fx;
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"a1", "a2"}, "cur-1")));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"b1", "b2"}, "cur-2")));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"c1", "c2"})));
    // Since the first pass the service lost a listing of the second page, then the whole first.
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"b2"}, "cur-2")));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({}, "cur-1")));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"c1", "c2"})));
    auto state = mountSearch(fx);
    SearchModel *m = state->model();
    searchPagedByTwo(m, 2);
    viewSlug(m, 4);
    QTRY_COMPARE(m->heldPages(), 1);

    QSignalSpy removed(m, &QAbstractItemModel::rowsRemoved);
    QVERIFY(viewLoading(m, 2));
    QTRY_COMPARE(m->rowCount(), 5);
    QCOMPARE(lastTarget(fx.server), QByteArray("/api/search?q=pipe&limit=2&cursor=cur-1"));
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.at(0).at(1).toInt(), 3);
    QCOMPARE(removed.at(0).at(2).toInt(), 3);
    QCOMPARE(viewSlug(m, 2), QStringLiteral("b2"));

    m->setKeptPages(5);
    QVERIFY(viewLoading(m, 0));
    QTRY_COMPARE(m->rowCount(), 3);
    QCOMPARE(lastTarget(fx.server), QByteArray("/api/search?q=pipe&limit=2"));
    // The rows below moved up with their pages: every row reads as its own listing.
    QCOMPARE(viewSlug(m, 0), QStringLiteral("b2"));
    QVERIFY(viewLoading(m, 1)); // the last page, let go while the second was in view
    QTRY_COMPARE(viewSlug(m, 1), QStringLiteral("c1"));
    QCOMPARE(lastTarget(fx.server), QByteArray("/api/search?q=pipe&limit=2&cursor=cur-2"));
    QCOMPARE(slugsOf(m), QStringList({"b2", "c1", "c2"}));
    QCOMPARE(m->index(3).data(SearchModel::SlugRole), QVariant());
    QCOMPARE(m->status(), RemoteListModel::Ready);
}

void TestSearch::pageAskedForAgainForAnOlderSearchIsDiscarded()
{
    AppFixture fx;
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"old-1"}, "cur-1")));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"old-2"})));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"old-1", "old-x", "old-y"}, "cur-1")).withDelay(3000));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({"new-1"})));
    auto state = mountSearch(fx);
    SearchModel *m = state->model();
    searchPagedByTwo(m, 1);
    viewSlug(m, 1);
    QTRY_COMPARE(m->heldPages(), 1);
    QVERIFY(viewLoading(m, 0));
    QVERIFY(fx.server.waitForRequests(3));
    m->setWords(QStringLiteral("new"));
    m->searchNow();
    QTRY_COMPARE(slugsOf(m), QStringList({"new-1"}));
    QTRY_COMPARE_WITH_TIMEOUT(fx.server.openConnections(), 0, 2000);
    QCOMPARE(slugsOf(m), QStringList({"new-1"}));
    QCOMPARE(fx.server.requests().size(), 4);
}

void TestSearch::failureAndEmptyResult()
{
    AppFixture fx;
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(R"({"message":"max_price"})", 422));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(page({})));
    fx.server.enqueue("GET", kSearch, ScriptedReply::json(R"({"data":{"not":"a list"},"next":null})"));
    auto state = mountSearch(fx, QStringLiteral("zinc"));
    SearchModel *m = state->model();
    QTRY_COMPARE(m->status(), RemoteListModel::Error);
    QVERIFY(!m->errorText().isEmpty());
    m->searchNow(); // "Try again"
    QTRY_COMPARE(m->status(), RemoteListModel::Empty);
    QCOMPARE(fx.server.requests().size(), 2);
    QVERIFY(!m->canLoadMore());
    m->searchNow();
    QTRY_COMPARE(m->status(), RemoteListModel::Error);
    QCOMPARE(m->errorText(), QStringLiteral("The list in the reply cannot be read"));
}

void TestSearch::historyKeepsTheLastTenNewestFirst()
{
    AppFixture fx;
    fx.server.on("GET", kSearch, ScriptedReply::json(page({"x"})));
    auto state = mountSearch(fx);
    QTRY_VERIFY(SharedPreferences::loadedInstance());
    state->submit(QStringLiteral("copper"));
    state->submit(QStringLiteral(" steel "));
    state->submit(QStringLiteral("copper"));
    state->submit(QStringLiteral("   ")); // nothing to remember
    QCOMPARE(state->history(), QStringList({"copper", "steel"}));
    for (int i = 0; i < 12; ++i)
        state->submit(QStringLiteral("w%1").arg(i));
    QCOMPARE(state->history().size(), 10);
    QCOMPARE(state->history().constFirst(), QStringLiteral("w11"));
    QCOMPARE(state->history().constLast(), QStringLiteral("w2"));

    // Opening a listing from the results remembers the words that found it.
    state->model()->setWords(QStringLiteral("brass"));
    state->openListing(QStringLiteral("brass-rod"));
    QCOMPARE(state->history().constFirst(), QStringLiteral("brass"));
    QCOMPARE(fx.router()->history().constLast(), QStringLiteral("/product"));
    QCOMPARE(fx.router()->argumentsOf(fx.router()->topId()).value<ProductArguments>().slug,
             QStringLiteral("brass-rod"));

    const auto stored = fx.prefs->writes.constLast();
    QCOMPARE(stored.first, SearchScreenState::kHistoryKey);
    QCOMPARE(QJsonDocument::fromJson(stored.second.toString().toUtf8()).array().toVariantList().size(), 10);
    QCOMPARE(QJsonDocument::fromJson(stored.second.toString().toUtf8()).array().first().toString(),
             QStringLiteral("brass"));
}

void TestSearch::historyIsReadBackAndCleared()
{
    AppFixture fx;
    fx.prefs->stored.insert(SearchScreenState::kHistoryKey, QStringLiteral(R"(["tin","zinc","tin",42,""])"));
    auto state = mountSearch(fx);
    // What another run stored is offered, without the entries that are not words.
    QTRY_COMPARE(state->history(), QStringList({"tin", "zinc"}));
    QSignalSpy changed(state.get(), &SearchScreenState::historyChanged);
    state->clearHistory();
    QVERIFY(state->history().isEmpty());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(fx.prefs->writes.constLast(),
             (QPair<QString, QVariant>(SearchScreenState::kHistoryKey, QStringLiteral("[]"))));
    // Nothing was searched on the way.
    QCOMPARE(fx.server.requests().size(), 0);
}

QTEST_MAIN(TestSearch)
#include "tst_search.moc"
