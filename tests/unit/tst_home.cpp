// The home dashboard: its category strip's states, navigation, and the logout paths.

#include "testsupport.h"

#include "arguments/routearguments.h"
#include "screens/home/HomeScreenState.h"

using namespace tolvana;
using namespace tolvana::testing;

using Body = HomeScreenState::Body;

class TestHome : public QObject {
    Q_OBJECT
private slots:
    void stripFollowsTheFirstLoad_data();
    void stripFollowsTheFirstLoad();
    void failedFirstLoadKeepsTheSpinnerUntilTheThemeChanges();
    void laterFailureShowsTheErrorText();
    void categoriesKeepListOrderAndPhotos();
    void tappingATileOpensItsCategory();
    void logoutSignsOutAndOpensLogin();
    void logoutRejectedWith401StillSignsOut();
    void logoutFailingOtherwiseChangesNothing_data();
    void logoutFailingOtherwiseChangesNothing();
    void logoutWithoutTokenSendsNothing();
    void backIsAllowedOnTheDesktop();
};

void TestHome::stripFollowsTheFirstLoad_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<Body>("body_state");
    QTest::addColumn<int>("tiles");
    QTest::newRow("three categories") << json(R"({"data":[{"id":1,"name":"A","slug":"a","photo":null},{"id":2,"name":"B","slug":"b","photo":null},{"id":3,"name":"C","slug":"c","photo":null}]})") << 200 << Body::Tiles << 3;
    QTest::newRow("empty list: no tiles, no message") << json(R"({"data":[]})") << 200 << Body::Tiles << 0;
    QTest::newRow("null data: spinner") << json(R"({"data":null})") << 200 << Body::Spinner << 0;
    QTest::newRow("missing data: spinner") << json(R"({"other":1})") << 200 << Body::Spinner << 0;
    QTest::newRow("data of the wrong shape") << json(R"({"data":"x"})") << 200 << Body::Error << 0;
    QTest::newRow("element of the wrong shape") << json(R"({"data":[{"name":1,"slug":"a"}]})") << 200 << Body::Error << 0;
    QTest::newRow("500 on the first load: spinner") << json(R"({"data":[]})") << 500 << Body::Spinner << 0;
    QTest::newRow("not JSON on the first load: spinner") << QByteArray("<html>") << 200 << Body::Spinner << 0;
}

void TestHome::stripFollowsTheFirstLoad()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(Body, body_state);
    QFETCH(int, tiles);
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/categories", ScriptedReply::json(body, status).withDelay(50));
    auto home = fx.mount<HomeScreenState>(QStringLiteral("/"));
    QCOMPARE(home->stripBody(), Body::Spinner);
    QTRY_VERIFY(home->cats() && !home->cats()->isPending());
    QCOMPARE(home->stripBody(), body_state);
    QCOMPARE(home->categories().size(), tiles);
    QCOMPARE(home->loaded(), status == 200 && body != "<html>");
}

void TestHome::failedFirstLoadKeepsTheSpinnerUntilTheThemeChanges()
{
    AppFixture fx;
    fx.signIn();
    fx.server.enqueue("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})"), 503));
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[{"id":1,"name":"Steel","slug":"steel","photo":null}]})")));
    auto home = fx.mount<HomeScreenState>(QStringLiteral("/"));
    QTRY_VERIFY(home->cats() && home->cats()->isFailed());
    QCOMPARE(home->stripBody(), Body::Spinner);
    QCOMPARE(fx.server.count("GET", "/api/categories"), 1);
    home->dependenciesChanged(); // the platform switched between light and dark
    QTRY_COMPARE(home->stripBody(), Body::Tiles);
    QCOMPARE(fx.server.count("GET", "/api/categories"), 2);
}

void TestHome::laterFailureShowsTheErrorText()
{
    AppFixture fx;
    fx.signIn();
    fx.server.enqueue("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    fx.server.on("GET", "/api/categories", ScriptedReply::drop());
    auto home = fx.mount<HomeScreenState>(QStringLiteral("/"));
    QTRY_COMPARE(home->stripBody(), Body::Tiles);
    home->dependenciesChanged();
    QTRY_COMPARE(home->stripBody(), Body::Error);
    QVERIFY(home->loaded()); // never goes back
}

void TestHome::categoriesKeepListOrderAndPhotos()
{
    AppFixture fx;
    fx.signIn();
    const QByteArray photo = fx.server.baseUrl().toEncoded() + "media/a.png";
    fx.server.on("GET", "/api/categories",
                 ScriptedReply::json(R"({"data":[{"id":1,"name":"Pipes","slug":"pipes","photo":")" + photo
                                     + R"("},{"id":2,"name":"Valves","slug":"valves","photo":null},{"id":3,"name":"Odd","slug":"odd","photo":"file:///etc/passwd"}]})"));
    auto home = fx.mount<HomeScreenState>(QStringLiteral("/"));
    QTRY_COMPARE(home->stripBody(), Body::Tiles);
    const QVariantList cats = home->categories();
    QCOMPARE(cats.size(), 3);
    QCOMPARE(cats[0].toMap().value(QStringLiteral("name")).toString(), QStringLiteral("Pipes"));
    QCOMPARE(cats[0].toMap().value(QStringLiteral("photo")).toUrl(), QUrl(QString::fromUtf8(photo)));
    QCOMPARE(cats[1].toMap().value(QStringLiteral("hasPhoto")).toBool(), false); // the logo
    // A picture URL that may not be loaded gives the placeholder, not the file.
    QCOMPARE(cats[2].toMap().value(QStringLiteral("hasPhoto")).toBool(), true);
    QVERIFY(cats[2].toMap().value(QStringLiteral("photo")).toUrl().isEmpty());
}

void TestHome::tappingATileOpensItsCategory()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    auto home = fx.mount<HomeScreenState>(QStringLiteral("/"));
    home->openCategory(QStringLiteral("steel-pipes"));
    QCOMPARE(fx.router()->history(), (QStringList{QStringLiteral("/"), QStringLiteral("/category")}));
    const QVariant args = fx.router()->argumentsOf(fx.router()->topId());
    QCOMPARE(args.value<CategoryArguments>().slug, QStringLiteral("steel-pipes"));
}

void TestHome::logoutSignsOutAndOpensLogin()
{
    AppFixture fx;
    fx.signIn(QStringLiteral("T-1"));
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    fx.server.on("GET", "/api/auth/logout", ScriptedReply::json(json(R"({"data":"bye"})")));
    auto home = fx.mount<HomeScreenState>(QStringLiteral("/"));
    QTRY_VERIFY(home->hasToken());
    home->startLogout();
    QTRY_COMPARE(fx.router()->history(), (QStringList{QStringLiteral("/"), QStringLiteral("/login")}));
    const RecordedRequest r = fx.server.requests("GET", "/api/auth/logout").constFirst();
    QCOMPARE(r.header("authorization"), QByteArray("T-1"));
    QCOMPARE(fx.logged(), std::optional<bool>(false));
    QCOMPARE(fx.token(), std::optional<QString>(QString()));
}

void TestHome::logoutRejectedWith401StillSignsOut()
{
    AppFixture fx;
    fx.signIn(QStringLiteral("revoked"));
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    fx.server.on("GET", "/api/auth/logout", ScriptedReply::json(json(R"({"message":"Unauthenticated."})"), 401));
    auto home = fx.mount<HomeScreenState>(QStringLiteral("/"));
    QTRY_VERIFY(home->hasToken());
    home->startLogout();
    QTRY_COMPARE(fx.router()->history(), (QStringList{QStringLiteral("/"), QStringLiteral("/login")}));
    // A rejected token does not keep the user signed in: the login screen will stay.
    QCOMPARE(fx.logged(), std::optional<bool>(false));
    QCOMPARE(fx.token(), std::optional<QString>(QString()));
}

void TestHome::logoutFailingOtherwiseChangesNothing_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("500") << 500;
    QTest::newRow("no connection") << 0;
}

void TestHome::logoutFailingOtherwiseChangesNothing()
{
    QFETCH(int, status);
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    fx.server.on("GET", "/api/auth/logout", status ? ScriptedReply::json("{}", status) : ScriptedReply::drop());
    auto home = fx.mount<HomeScreenState>(QStringLiteral("/"));
    QTRY_VERIFY(home->hasToken());
    home->startLogout();
    QTRY_VERIFY(fx.server.count("GET", "/api/auth/logout") >= 1);
    QTest::qWait(100);
    QCOMPARE(fx.router()->history(), QStringList{QStringLiteral("/")});
    QVERIFY(fx.prefs->writes.isEmpty());
    QCOMPARE(fx.messenger()->count(), 0);
}

void TestHome::logoutWithoutTokenSendsNothing()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    auto home = fx.mount<HomeScreenState>(QStringLiteral("/"));
    home->startLogout(); // before the deferred step has run
    QTRY_COMPARE(fx.server.count("GET", "/api/categories"), 1);
    QCOMPARE(fx.server.count("GET", "/api/auth/logout"), 0);
}

void TestHome::backIsAllowedOnTheDesktop()
{
    AppFixture fx;
    HomeScreenState home;
    QVERIFY(home.handleBack());
}

QTEST_MAIN(TestHome)
#include "tst_home.moc"
