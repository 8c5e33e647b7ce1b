// The account's session: one client whose connection is kept for calls in turn, every request on
// the wire once, redirects judged per hop on the kept connection, the balance and the user kept from
// replies, and screens and their lists asking with the session they were handed.

#include "testsupport.h"

#include "api/api.h"
#include "navigation/routearguments.h"
#include "screens/auth/my_products/MyProductsScreenState.h"
#include "screens/single_product/ProductScreenState.h"
#include "wire/backend.h"

#include <QCoroTask>
#include <QNetworkAccessManager>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

// Runs a task to completion; false when it failed (its message in `error`).
template <typename Make> bool finish(Make make, QString *error = nullptr)
{
    bool done = false;
    bool ok = false;
    [](Make make, bool *done, bool *ok, QString *error) -> QCoro::Task<> {
        try {
            co_await make();
            *ok = true;
        } catch (const ApiError &e) {
            if (error)
                *error = e.message();
        }
        *done = true;
    }(std::move(make), &done, &ok, error);
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        qFatal("call did not finish");
    return ok;
}

// A session of the test's own: the token it is told, every sign-out it is asked for.
class FakeSession : public Session {
public:
    std::optional<QString> stored;
    QList<int> signOuts;
    QNetworkAccessManager *client = Backend::makeNetwork(this);

    QNetworkAccessManager *network() override { return client; }
    QCoro::Task<std::optional<QString>> storedToken() override
    {
        setTokenKnown(stored);
        co_return stored;
    }
    QCoro::Task<std::optional<bool>> logged() override { co_return stored.has_value(); }
    QCoro::Task<> signIn(std::optional<QString> token) override
    {
        stored = token;
        co_return;
    }
    QCoro::Task<> signOut(int routeId) override
    {
        signOuts.append(routeId);
        forgetAccount();
        emit signedOut(routeId);
        co_return;
    }
};

} // namespace

class TestSession : public QObject {
    Q_OBJECT
private slots:
    void callsInTurnShareOneConnection();
    void aRequestGoesOutOnceWhenItsConnectionCloses_data();
    void aRequestGoesOutOnceWhenItsConnectionCloses();
    void redirectsOnTheKeptConnection_data();
    void redirectsOnTheKeptConnection();
    void balanceAndUserFollowTheReplies();
    void screensAndTheirListsAskWithTheSessionHandedToThem();
};

void TestSession::callsInTurnShareOneConnection()
{
    AppFixture fx;
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    Session &session = *fx.session();
    for (int i = 0; i < 3; ++i)
        QVERIFY(finish([&] { return api::categories(session, nullptr); }));
    const auto reqs = fx.server.requests();
    QCOMPARE(reqs.size(), 3);
    QCOMPARE(reqs[1].connection, reqs[0].connection);
    QCOMPARE(reqs[2].connection, reqs[0].connection);
    QCOMPARE(fx.server.totalConnections(), 1);
    // Left alone, the App holds no connection to the service for long.
    QTRY_COMPARE(fx.server.openConnections(), 0);
}

void TestSession::aRequestGoesOutOnceWhenItsConnectionCloses_data()
{
    QTest::addColumn<bool>("post");
    QTest::addColumn<bool>("kept");
    QTest::newRow("GET, a client of its own") << false << false;
    QTest::newRow("POST, a client of its own") << true << false;
    QTest::newRow("GET, the session's kept connection") << false << true;
    QTest::newRow("POST, the session's kept connection") << true << true;
}

void TestSession::aRequestGoesOutOnceWhenItsConnectionCloses()
{
    // The service read the request and closed the connection without an answer: it may have done
    // what was asked (stored the listing, spent the tokens). The client must not ask again.
    QFETCH(bool, post);
    QFETCH(bool, kept);
    AppFixture fx;
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    fx.server.on(post ? "POST" : "GET", "/api/products/new", ScriptedReply::drop());
    QNetworkAccessManager *network = kept ? fx.session()->network() : nullptr;
    if (kept)
        QVERIFY(finish([&] { return api::categories(*fx.session(), nullptr); }));
    const ApiRequest request = post ? ApiRequest::post(QStringLiteral("products/new"), QStringLiteral("t"),
                                                       FormFields {{QStringLiteral("name"), QStringLiteral("pipe")}})
                                    : ApiRequest::get(QStringLiteral("products/new"), QStringLiteral("t"));
    QString error;
    QVERIFY(!finish([&] { return Backend::send(request, nullptr, network); }, &error));
    QVERIFY(!error.isEmpty());
    QTest::qWait(200); // a second attempt would follow at once
    QCOMPARE(fx.server.count(post ? "POST" : "GET", "/api/products/new"), 1);
    if (kept) // it went out on the connection kept from the call before
        QCOMPARE(fx.server.requests().constLast().connection, fx.server.requests().constFirst().connection);
    // The next call goes through as usual.
    QVERIFY(finish([&] { return api::categories(*fx.session(), nullptr); }));
}

void TestSession::redirectsOnTheKeptConnection_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("post");
    QTest::addColumn<QByteArray>("method"); // of the hops after the first
    QTest::newRow("302 GET") << 302 << false << QByteArray("GET");
    QTest::newRow("303 POST becomes GET") << 303 << true << QByteArray("GET");
    QTest::newRow("307 POST stays POST") << 307 << true << QByteArray("POST");
    QTest::newRow("308 POST stays POST") << 308 << true << QByteArray("POST");
}

void TestSession::redirectsOnTheKeptConnection()
{
    // Same origin, then another origin: each hop reaches its server once, the token goes only to
    // the service's own origin, and a kept-alive connection changes none of it.
    QFETCH(int, status);
    QFETCH(bool, post);
    QFETCH(QByteArray, method);
    AppFixture fx;
    ScriptedServer other;
    QVERIFY(other.listen());
    const QByteArray first = post ? "POST" : "GET";
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    fx.server.on(first, "/api/a", ScriptedReply::redirect(status, "/api/b"));
    fx.server.on(method, "/api/b", ScriptedReply::redirect(status, other.baseUrl().toEncoded() + "c"));
    other.on(method, "/c", ScriptedReply::json(json(R"({"data":"there"})")));
    Session &session = *fx.session();
    QVERIFY(finish([&] { return api::categories(session, nullptr); })); // the connection to keep
    const ApiRequest request = post ? ApiRequest::post(QStringLiteral("a"), QStringLiteral("secret-token"),
                                                       FormFields {{QStringLiteral("n"), QStringLiteral("1")}})
                                    : ApiRequest::get(QStringLiteral("a"), QStringLiteral("secret-token"));
    ApiReply reply;
    QVERIFY(finish([&]() -> QCoro::Task<> { reply = co_await Backend::call(request, nullptr, session.network()); }));
    QCOMPARE(reply.data().toString(), QStringLiteral("there"));
    QTest::qWait(100);
    QCOMPARE(fx.server.count(first, "/api/a"), 1);
    QCOMPARE(fx.server.count(method, "/api/b"), 1);
    QCOMPARE(other.count(method, "/c"), 1);
    QCOMPARE(fx.server.requests(first, "/api/a").constFirst().connection,
             fx.server.requests("GET", "/api/categories").constFirst().connection);
    QCOMPARE(fx.server.requests(method, "/api/b").constFirst().header("authorization"), QByteArray("secret-token"));
    const RecordedRequest elsewhere = other.requests().constFirst();
    QVERIFY(!elsewhere.hasHeader("authorization"));
    QVERIFY(!elsewhere.raw.contains("secret-token"));
    QCOMPARE(elsewhere.body, method == "POST" ? QByteArray("n=1") : QByteArray());
}

void TestSession::balanceAndUserFollowTheReplies()
{
    AppFixture fx;
    Session &session = *fx.session();
    QVERIFY(session.balance().isUndefined());
    QVERIFY(!session.user());
    fx.server.enqueue("GET", "/api/products/pipe",
                      ScriptedReply::json(productReply({{"name", "Pipe"}, {"slug", "pipe"}}, 7)));
    QVERIFY(finish([&] { return api::listing(session, QStringLiteral("pipe"), QStringLiteral("t"), nullptr); }));
    QCOMPARE(session.balance(), QJsonValue(7));
    // A reply without a balance leaves it as it was; the next one that carries one replaces it.
    fx.server.enqueue("POST", "/api/auth/user", ScriptedReply::json(json(R"({"data":{"name":"Jo","email":"j@x"}})")));
    QVERIFY(finish([&] { return api::profile(session, QStringLiteral("t"), nullptr); }));
    QCOMPARE(session.balance(), QJsonValue(7));
    QVERIFY(session.user());
    QCOMPARE(session.user()->name, std::optional<QString>(QStringLiteral("Jo")));
    fx.server.enqueue("POST", "/api/auth/user",
                      ScriptedReply::json(json(R"({"data":{"name":"Jo"},"unusedTokens":"12"})")));
    QVERIFY(finish([&] { return api::profile(session, QStringLiteral("t"), nullptr); }));
    QCOMPARE(session.balance(), QJsonValue(QStringLiteral("12")));

    // A refused token signs out over the screen that asked: user and balance are forgotten.
    fx.router()->push(QStringLiteral("/"));
    const int route = fx.router()->push(QStringLiteral("/profile"));
    QObject screen;
    screen.setProperty("routeId", route);
    QSignalSpy signedOut(&session, &Session::signedOut);
    fx.server.enqueue("POST", "/api/auth/user", ScriptedReply::json(json(R"({"message":"Unauthenticated."})"), 401));
    QVERIFY(!finish([&] { return api::profile(session, QStringLiteral("t"), &screen); }));
    QCOMPARE(signedOut.count(), 1);
    QCOMPARE(signedOut.constFirst().constFirst().toInt(), route);
    QVERIFY(session.balance().isUndefined());
    QVERIFY(!session.user());
    QCOMPARE(session.token(), std::optional<QString>(QString()));
    // Start-up wiring: the router opened the login screen over it.
    QCOMPARE(fx.router()->history().constLast(), QStringLiteral("/login"));
}

void TestSession::screensAndTheirListsAskWithTheSessionHandedToThem()
{
    AppFixture fx;
    FakeSession fake;
    fake.stored = QStringLiteral("fake-token");
    fx.server.on("GET", "/api/products/my-products", ScriptedReply::json(json(R"({"data":[]})")));
    fx.server.on("GET", "/api/products/pipe", ScriptedReply::json(json(R"({"message":"no"})"), 401));
    const auto mount = [&](auto state, const QString &route, const QVariant &arguments = QVariant()) {
        state->setSession(&fake);
        state->setRouteId(fx.router()->push(route, arguments));
        state->classBegin();
        state->componentComplete();
        return state;
    };
    // A list of the screen asks with the session's token.
    auto mine = mount(std::make_unique<MyProductsScreenState>(), QStringLiteral("/myProducts"));
    QVERIFY(fx.server.waitForRequests(1));
    QCOMPARE(fx.server.requests().constFirst().header("authorization"), QByteArray("fake-token"));
    QTRY_VERIFY(mine->loaded());
    // A refused token: the screen's session signs out, over that screen.
    auto listing = mount(std::make_unique<ProductScreenState>(), QStringLiteral("/product"),
                         QVariant::fromValue(ProductArguments {QStringLiteral("pipe")}));
    const int route = listing->routeId();
    QTRY_COMPARE(fake.signOuts, QList<int>({route}));
    // The App's own session was not asked.
    QCOMPARE(fx.logged(), std::optional<bool>());
}

QTEST_MAIN(TestSession)
#include "tst_session.moc"
