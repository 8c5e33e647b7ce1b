// The home dashboard: its category strip's states, navigation, and the logout paths.

#include "testsupport.h"

#include "navigation/routearguments.h"
#include "screens/home/HomeScreenState.h"

using namespace tolvana;
using namespace tolvana::testing;

using Status = RemoteListModel::Status;

namespace {
// The strip's request has been answered (or has failed) and nothing else is on its way.
bool settled(AppFixture &fx, const HomeScreenState &home, int requests = 1)
{
    // Both halves are needed: a model whose request has not been sent yet need not be busy, so
    // busy() alone could pass too early, while the count alone passes before the reply has been
    // handled.
    return fx.server.count("GET", "/api/categories") >= requests && !home.categories()->busy();
}
} // namespace

// Each test builds its own AppFixture, so nothing scripted or recorded in one test is seen by the
// next. A slot ending in _data fills the table that Qt Test feeds row by row to the slot without
// the suffix.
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

// Three outcomes that look alike are kept apart: null or absent data leaves the spinner, data of
// another type is an error, and a list without a usable element is Empty. In the mixed row just
// ids 2 and 6 have an id, a name and a slug, so two of the seven elements become tiles.
void TestHome::stripFollowsTheFirstLoad_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<Status>("status_shown");
    QTest::addColumn<int>("tiles");
    QTest::newRow("three categories") << json(
        R"({"data":[{"id":1,"name":"A","slug":"a","photo":null},{"id":2,"name":"B","slug":"b","photo":null},{"id":3,"name":"C","slug":"c","photo":null}]})")
                                      << 200 << Status::Ready << 3;
    QTest::newRow("empty list: no tiles, no message") << json(R"({"data":[]})") << 200 << Status::Empty << 0;
    QTest::newRow("null data: spinner") << json(R"({"data":null})") << 200 << Status::Loading << 0;
    QTest::newRow("missing data: spinner") << json(R"({"other":1})") << 200 << Status::Loading << 0;
    QTest::newRow("data of the wrong shape") << json(R"({"data":"x"})") << 200 << Status::Error << 0;
    // Records the strip cannot show are left out; the others still show.
    QTest::newRow("element of the wrong shape among good ones") << json(
        R"({"data":[{"name":1,"slug":"a"},{"id":2,"name":"B","slug":"b"},3,null,{"id":4,"name":"D"},{"id":5,"slug":"e"},{"id":6,"name":"F","slug":"f"}]})")
                                                                << 200 << Status::Ready << 2;
    QTest::newRow("only elements of the wrong shape")
        << json(R"({"data":[{"name":1,"slug":"a"}]})") << 200 << Status::Empty << 0;
    // The body is the same valid empty list as in an earlier row, so the status code alone makes
    // the difference.
    QTest::newRow("500 on the first load: spinner") << json(R"({"data":[]})") << 500 << Status::Loading << 0;
    QTest::newRow("not JSON on the first load: spinner") << QByteArray("<html>") << 200 << Status::Loading << 0;
}

void TestHome::stripFollowsTheFirstLoad()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(Status, status_shown);
    QFETCH(int, tiles);
    AppFixture fx;
    fx.signIn();
    // The 50 ms delay holds the reply back, so that the check right after mounting still finds the
    // model loading.
    fx.server.on("GET", "/api/categories", ScriptedReply::json(body, status).withDelay(50));
    auto home = fx.mount<HomeScreenState>(QStringLiteral("/"));
    QCOMPARE(home->categories()->status(), Status::Loading);
    // Waiting on the status itself would prove nothing in the spinner rows, where it is Loading
    // both before and after the reply.
    QTRY_VERIFY(settled(fx, *home));
    QCOMPARE(home->categories()->status(), status_shown);
    QCOMPARE(home->categories()->rowCount(), tiles);
    // loaded() asks for less than Ready: a 200 reply that is JSON counts, even when its data is
    // null or has the wrong shape. The 500 row and the row that is not JSON stay unloaded.
    QCOMPARE(home->loaded(), status == 200 && body != "<html>");
}

void TestHome::failedFirstLoadKeepsTheSpinnerUntilTheThemeChanges()
{
    AppFixture fx;
    fx.signIn();
    // enqueue() supplies the reply to one request and is used up before the standing on() reply,
    // so the first load gets the 503 and the second gets one category.
    fx.server.enqueue("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})"), 503));
    fx.server.on("GET", "/api/categories",
                 ScriptedReply::json(json(R"({"data":[{"id":1,"name":"Steel","slug":"steel","photo":null}]})")));
    auto home = fx.mount<HomeScreenState>(QStringLiteral("/"));
    QTRY_VERIFY(settled(fx, *home));
    // The failure is recorded in errorText() although the status still says Loading, so the status
    // cannot be used to tell whether a load has failed.
    QVERIFY(!home->categories()->errorText().isEmpty());
    QCOMPARE(home->categories()->status(), Status::Loading);
    QCOMPARE(fx.server.count("GET", "/api/categories"), 1);
    home->dependenciesChanged(); // the platform switched between light and dark
    QTRY_COMPARE(home->categories()->status(), Status::Ready);
    QCOMPARE(fx.server.count("GET", "/api/categories"), 2);
}

void TestHome::laterFailureShowsTheErrorText()
{
    AppFixture fx;
    fx.signIn();
    // The first load succeeds with an empty list, which already counts as loaded; the reload then
    // meets the dropped connection. That earlier success is what turns the failure into Error
    // here, where a failed first load stays Loading.
    fx.server.enqueue("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    fx.server.on("GET", "/api/categories", ScriptedReply::drop());
    auto home = fx.mount<HomeScreenState>(QStringLiteral("/"));
    QTRY_COMPARE(home->categories()->status(), Status::Empty);
    home->dependenciesChanged();
    QTRY_COMPARE(home->categories()->status(), Status::Error);
    QVERIFY(home->loaded()); // never goes back
}

void TestHome::categoriesKeepListOrderAndPhotos()
{
    AppFixture fx;
    fx.signIn();
    const QByteArray photo = fx.server.baseUrl().toEncoded() + "media/a.png";
    fx.server.on(
        "GET", "/api/categories",
        ScriptedReply::json(
            R"({"data":[{"id":1,"name":"Pipes","slug":"pipes","photo":")" + photo
            + R"("},{"id":2,"name":"Valves","slug":"valves","photo":null},{"id":3,"name":"Odd","slug":"odd","photo":"file:///etc/passwd"}]})"));
    auto home = fx.mount<HomeScreenState>(QStringLiteral("/"));
    QTRY_COMPARE(home->categories()->status(), Status::Ready);
    const CategoryListModel *cats = home->categories();
    auto role = [cats](int row, int role) { return cats->data(cats->index(row), role); };
    QCOMPARE(cats->rowCount(), 3);
    QCOMPARE(role(0, CategoryListModel::NameRole).toString(), QStringLiteral("Pipes"));
    QCOMPARE(role(0, CategoryListModel::PhotoRole).toUrl(), QUrl(QString::fromUtf8(photo)));
    QCOMPARE(role(1, CategoryListModel::HasPhotoRole).toBool(), false); // the logo
    // A picture URL that may not be loaded gives the placeholder, not the file.
    QCOMPARE(role(2, CategoryListModel::HasPhotoRole).toBool(), true);
    // HasPhotoRole true with an empty PhotoRole means the placeholder, while HasPhotoRole false
    // means the logo, so a view has to read both roles.
    QVERIFY(role(2, CategoryListModel::PhotoRole).toUrl().isEmpty());
}

void TestHome::tappingATileOpensItsCategory()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    auto home = fx.mount<HomeScreenState>(QStringLiteral("/"));
    // The scripted list is empty, so opening works from the slug alone and does not look the
    // category up in the strip.
    home->openCategory(QStringLiteral("steel-pipes"));
    QCOMPARE(fx.router()->history(), (QStringList {QStringLiteral("/"), QStringLiteral("/category")}));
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
    // The token arrives some time after mounting; a logout started before that sends no request.
    QTRY_VERIFY(home->hasToken());
    home->startLogout();
    QTRY_COMPARE(fx.router()->history(), (QStringList {QStringLiteral("/"), QStringLiteral("/login")}));
    const RecordedRequest r = fx.server.requests("GET", "/api/auth/logout").constFirst();
    // The header carries the bare token, with no scheme word before it.
    QCOMPARE(r.header("authorization"), QByteArray("T-1"));
    // Signing out stores values instead of removing them: false here and an empty string for the
    // token. An unset optional would equal neither.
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
    QTRY_COMPARE(fx.router()->history(), (QStringList {QStringLiteral("/"), QStringLiteral("/login")}));
    // A rejected token does not keep the user signed in: the login screen will stay.
    QCOMPARE(fx.logged(), std::optional<bool>(false));
    QCOMPARE(fx.token(), std::optional<QString>(QString()));
}

void TestHome::logoutFailingOtherwiseChangesNothing_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("500") << 500;
    // Zero is no HTTP status; the test takes it as the choice of a dropped connection.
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
    // Nothing visible changes after this failure, so there is no condition to wait for. The pause
    // gives the reply time to be handled before the absence of effects is checked.
    QTest::qWait(100);
    QCOMPARE(fx.router()->history(), QStringList {QStringLiteral("/")});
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
    // The category request is the sign that the deferred step has run. Without this wait the
    // logout count below would pass even if the logout were merely late.
    QTRY_COMPARE(fx.server.count("GET", "/api/categories"), 1);
    QCOMPARE(fx.server.count("GET", "/api/auth/logout"), 0);
}

void TestHome::backIsAllowedOnTheDesktop()
{
    AppFixture fx;
    // Built directly instead of mounted, so handleBack() is asked without a sign-in, a route or a
    // loaded list.
    HomeScreenState home;
    QVERIFY(home.handleBack());
}

QTEST_MAIN(TestHome)
#include "tst_home.moc"
