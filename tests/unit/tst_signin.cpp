// The sign-in state and the login screen: the two readers of the state, signing in, the back guard.

#include "testsupport.h"

#include "api/session.h"
#include "screens/auth/login/LoginScreenState.h"
#include "screens/home/HomeScreenState.h"

using namespace tolvana;
using namespace tolvana::testing;

namespace {

// Plays the part of the root's StackView: every pushed login or dashboard route gets its state.
struct Pages {
    // Every state made stays here until the fixture's pages go, so an earlier login screen is
    // still alive while the dashboard and a second login screen start above it.
    std::vector<std::unique_ptr<ScreenState>> states;
    QMetaObject::Connection connection;
    explicit Pages(Router *router)
    {
        // No context object is given, so the connection lasts until it is cut by its handle. The
        // lambda uses this, which is why a Pages must stay where it was built for as long as it is
        // connected.
        connection = QObject::connect(router, &Router::pushed, [this](const QString &name, const QVariant &, int id) {
            std::unique_ptr<ScreenState> s;
            if (name == QLatin1String("/login"))
                s = std::make_unique<LoginScreenState>();
            else if (name == QLatin1String("/"))
                s = std::make_unique<HomeScreenState>();
            // Other routes still count in the router's history; they just get no state here.
            if (!s)
                return;
            // Session and route id come before componentComplete(), as in QML, where that call
            // follows the setting of properties.
            s->setSession(AppFixture::current()->session());
            s->setRouteId(id);
            s->componentComplete();
            // The state is still a local while componentComplete() runs, so a push made from
            // inside that call can enter this lambda again and grow the vector without touching
            // it. The vector's order then need not be the order of the pushes.
            states.push_back(std::move(s));
        });
    }
    // The destructor's body runs before the members are destroyed, so no push can reach the lambda
    // once states is gone.
    ~Pages() { QObject::disconnect(connection); }
};

} // namespace

// Each test builds its own AppFixture and fills the stored preferences and scripted replies before
// it mounts a screen, because mounting starts the screen's own checks and requests. Values put
// straight into stored are not counted in writes, which therefore shows only what the tested code
// wrote.
class TestSignIn : public QObject {
    Q_OBJECT
private slots:
    void startCheckReadsOnlyLogged_data();
    void startCheckReadsOnlyLogged();
    void deferredStepReadsOnlyToken_data();
    void deferredStepReadsOnlyToken();
    void freshInstallationBouncesBackToLogin();
    void signInStoresTheTokenAndOpensTheDashboard();
    void failedSignInChangesNothing_data();
    void failedSignInChangesNothing();
    void replyWithoutTokenWritesLoggedButDoesNotNavigate();
    void backIsRefusedWithAMessage();
    void eyeTogglesMaskingOnly();
    void signOutOpensOneLoginScreenOverAShownScreen();
};

// An absent "logged" forwards just as true does; only a stored false keeps the login screen. The
// tokens are chosen to mislead: the row that stays has one, "t", and the rows that forward have an
// empty one or none.
void TestSignIn::startCheckReadsOnlyLogged_data()
{
    QTest::addColumn<QVariant>("logged");
    QTest::addColumn<QVariant>("token");
    QTest::addColumn<bool>("forwards");
    QTest::newRow("absent") << QVariant() << QVariant() << true;
    QTest::newRow("false") << QVariant(false) << QVariant(QStringLiteral("t")) << false;
    QTest::newRow("true, token empty") << QVariant(true) << QVariant(QString()) << true;
    QTest::newRow("true, token absent") << QVariant(true) << QVariant() << true;
}

void TestSignIn::startCheckReadsOnlyLogged()
{
    QFETCH(QVariant, logged);
    QFETCH(QVariant, token);
    QFETCH(bool, forwards);
    AppFixture fx;
    // An invalid QVariant stands for a key that was never stored, so the key is left out rather
    // than stored empty.
    if (logged.isValid())
        fx.prefs->stored.insert(QStringLiteral("logged"), logged);
    if (token.isValid())
        fx.prefs->stored.insert(QStringLiteral("token"), token);
    auto login = fx.mount<LoginScreenState>(QStringLiteral("/login"));
    const QStringList expected =
        forwards ? QStringList {QStringLiteral("/login"), QStringLiteral("/")} : QStringList {QStringLiteral("/login")};
    // In the "false" row this holds from the start, so there the pause and the second comparison
    // are what would catch a late push.
    QTRY_COMPARE(fx.router()->history(), expected);
    QTest::qWait(50); // and nothing more happens
    QCOMPARE(fx.router()->history(), expected);
    // The check is settled from the preferences alone; no request goes out.
    QCOMPARE(fx.server.requests().size(), 0);
}

void TestSignIn::deferredStepReadsOnlyToken_data()
{
    QTest::addColumn<QVariant>("token");
    QTest::addColumn<bool>("redirects");
    QTest::addColumn<QByteArray>("sentToken");
    QTest::newRow("absent") << QVariant() << true << QByteArray();
    QTest::newRow("empty counts as stored") << QVariant(QString()) << false << QByteArray("");
    QTest::newRow("set") << QVariant(QStringLiteral("abc")) << false << QByteArray("abc");
}

void TestSignIn::deferredStepReadsOnlyToken()
{
    QFETCH(QVariant, token);
    QFETCH(bool, redirects);
    QFETCH(QByteArray, sentToken);
    AppFixture fx;
    // "logged" is true in every row, so the outcome can depend only on the token.
    fx.prefs->stored.insert(QStringLiteral("logged"), true);
    // A QVariant holding an empty QString is valid, so that row does store the key. This is what
    // separates "empty counts as stored" from "absent".
    if (token.isValid())
        fx.prefs->stored.insert(QStringLiteral("token"), token);
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    fx.server.on("GET", "/api/auth/logout", ScriptedReply::json(json(R"({"data":null})")));
    auto home = fx.mount<HomeScreenState>(QStringLiteral("/"));
    // The dashboard's categories need no token: requested either way.
    QTRY_COMPARE(fx.server.count("GET", "/api/categories"), 1);
    // The history and the writes below are compared once, without retrying, so the test first
    // waits for the dashboard to finish loading.
    QTRY_VERIFY(home->loaded());
    if (redirects) {
        QCOMPARE(fx.router()->history(), (QStringList {QStringLiteral("/"), QStringLiteral("/login")}));
        // An optional holding false differs from an empty one: the value must have been written,
        // not merely be missing.
        QCOMPARE(fx.logged(), std::optional<bool>(false));
        QCOMPARE(fx.token(), std::optional<QString>(QString()));
        QVERIFY(!home->hasToken());
        // Written in this order: "logged" false, then "token" empty.
        QCOMPARE(fx.prefs->writes.size(), 2);
        QCOMPARE(fx.prefs->writes[0].first, QStringLiteral("logged"));
        QCOMPARE(fx.prefs->writes[1].first, QStringLiteral("token"));
    } else {
        QCOMPARE(fx.router()->history(), QStringList {QStringLiteral("/")});
        QVERIFY(home->hasToken());
        QCOMPARE(home->tokenText().toUtf8(), sentToken);
        QVERIFY(fx.prefs->writes.isEmpty());
        // The stored token, even empty, goes out as it is.
        home->startLogout();
        QTRY_COMPARE(fx.server.count("GET", "/api/auth/logout"), 1);
        const RecordedRequest r = fx.server.requests("GET", "/api/auth/logout").constFirst();
        // The header's presence is checked apart from its value, since in the row with the empty
        // token the expected value is itself empty.
        QVERIFY(r.hasHeader("authorization"));
        QCOMPARE(r.header("authorization"), sentToken);
    }
}

// Follows both readers in turn. With nothing stored, the login screen forwards to the dashboard;
// the dashboard finds no token, writes "logged" false and an empty token, and opens a login screen
// again. That one reads the false and stays, which ends the loop.
void TestSignIn::freshInstallationBouncesBackToLogin()
{
    AppFixture fx;
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    // Has to be connected before the push, or the first login screen would get no state and
    // nothing would follow.
    Pages pages(fx.router());
    fx.router()->push(QStringLiteral("/login"));
    const QStringList expected {QStringLiteral("/login"), QStringLiteral("/"), QStringLiteral("/login")};
    QTRY_COMPARE(fx.router()->history(), expected);
    QTest::qWait(100);
    QCOMPARE(fx.router()->history(), expected); // the second login screen stays
    QCOMPARE(fx.logged(), std::optional<bool>(false));
    QCOMPARE(fx.token(), std::optional<QString>(QString()));
}

void TestSignIn::signInStoresTheTokenAndOpensTheDashboard()
{
    AppFixture fx;
    fx.prefs->stored.insert(QStringLiteral("logged"), false);
    fx.server.on("POST", "/api/auth/login", ScriptedReply::json(json(R"({"data":{"id":1},"token":"77|xyz"})")));
    auto login = fx.mount<LoginScreenState>(QStringLiteral("/login"));
    login->setEmail(QStringLiteral("jo@example.com"));
    login->setPassword(QStringLiteral(" p&ss word "));
    login->signIn();
    QTRY_COMPARE(fx.router()->history(), (QStringList {QStringLiteral("/login"), QStringLiteral("/")}));
    const RecordedRequest r = fx.server.requests().constFirst();
    QCOMPARE(r.target, QByteArray("/api/auth/login"));
    // The body is form-encoded: "@" becomes %40, "&" becomes %26 and a space becomes "+". The "+"
    // at either end shows that the password is sent untrimmed.
    QCOMPARE(r.body, QByteArray("email=jo%40example.com&password=+p%26ss+word+"));
    QVERIFY(!r.hasHeader("authorization"));
    QCOMPARE(fx.logged(), std::optional<bool>(true));
    QCOMPARE(fx.token(), std::optional<QString>(QStringLiteral("77|xyz")));
    QCOMPARE(fx.prefs->stored.value(QStringLiteral("token")).toString(), QStringLiteral("77|xyz"));
}

void TestSignIn::failedSignInChangesNothing_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("401") << 401;
    QTest::newRow("422") << 422;
    QTest::newRow("500") << 500;
    // 0 is no HTTP status; the test turns it into a dropped connection instead of a reply.
    QTest::newRow("no connection") << 0;
}

void TestSignIn::failedSignInChangesNothing()
{
    QFETCH(int, status);
    AppFixture fx;
    fx.prefs->stored.insert(QStringLiteral("logged"), false);
    fx.prefs->stored.insert(QStringLiteral("token"), QString());
    fx.server.on("POST", "/api/auth/login",
                 status ? ScriptedReply::json(json(R"({"message":"bad"})"), status) : ScriptedReply::drop());
    auto login = fx.mount<LoginScreenState>(QStringLiteral("/login"));
    // A spy counts only what is emitted after it is made, so it precedes signIn().
    QSignalSpy failed(login.get(), &LoginScreenState::signInFailed);
    login->signIn();
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(fx.router()->history(), QStringList {QStringLiteral("/login")});
    // Stricter than comparing values: writing the same false and empty token again would fail here
    // too.
    QVERIFY(fx.prefs->writes.isEmpty());
    QCOMPARE(fx.messenger()->count(), 0);
}

void TestSignIn::replyWithoutTokenWritesLoggedButDoesNotNavigate()
{
    AppFixture fx;
    fx.prefs->stored.insert(QStringLiteral("logged"), false);
    fx.prefs->stored.insert(QStringLiteral("token"), QStringLiteral("old"));
    // The token is a JSON number, not a string. "logged" is still written as true, while the
    // stored "old" token stays, signInFailed is emitted and the login screen remains.
    fx.server.on("POST", "/api/auth/login", ScriptedReply::json(json(R"({"data":{},"token":42})")));
    auto login = fx.mount<LoginScreenState>(QStringLiteral("/login"));
    QSignalSpy failed(login.get(), &LoginScreenState::signInFailed);
    login->signIn();
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(fx.logged(), std::optional<bool>(true));
    QCOMPARE(fx.token(), std::optional<QString>(QStringLiteral("old")));
    QCOMPARE(fx.router()->history(), QStringList {QStringLiteral("/login")});
}

void TestSignIn::backIsRefusedWithAMessage()
{
    AppFixture fx;
    fx.prefs->stored.insert(QStringLiteral("logged"), false);
    auto login = fx.mount<LoginScreenState>(QStringLiteral("/login"));
    // Two rounds show that a repeated attempt is refused again and adds its own message, with the
    // count going from 1 to 2.
    for (int i = 1; i <= 2; ++i) {
        QVERIFY(!login->handleBack());
        QCOMPARE(fx.messenger()->count(), i);
        QCOMPARE(fx.messenger()->lastText(), QStringLiteral("You must login."));
        QCOMPARE(fx.messenger()->lastDuration(), 4000);
        QCOMPARE(fx.messenger()->lastColor(), Messenger::kRed);
    }
}

void TestSignIn::eyeTogglesMaskingOnly()
{
    AppFixture fx;
    // Built directly rather than mounted, so this test starts no route and no sign-in check.
    LoginScreenState login;
    login.setPassword(QStringLiteral("secret"));
    QVERIFY(login.passwordHidden());
    login._toggle();
    QVERIFY(!login.passwordHidden());
    login._toggle();
    QVERIFY(login.passwordHidden());
    QCOMPARE(login.password(), QStringLiteral("secret"));
}

void TestSignIn::signOutOpensOneLoginScreenOverAShownScreen()
{
    // Several requests of one screen can find the token refused together: the sign-in state is
    // reset each time, the login screen opens once, and never over a screen that has gone.
    AppFixture fx;
    fx.signIn();
    fx.router()->push(QStringLiteral("/"));
    const int listing = fx.router()->push(QStringLiteral("/product"));
    const int gone = fx.router()->push(QStringLiteral("/faq"));
    fx.router()->pop();
    QSignalSpy signedOut(fx.session(), &Session::signedOut);
    int finished = 0;
    // The popped route goes first: had it opened a login screen, the history below would not tell.
    // The two calls for the listing that follow must then add one login screen between them.
    for (const int route : {gone, listing, listing}) {
        // The lambda captures nothing because it is a temporary, gone after this statement, while
        // its coroutine may still be suspended. Parameters are copied into the coroutine's frame
        // and stay valid.
        [](int route, int *finished) -> QCoro::Task<> {
            co_await AppFixture::current()->session()->signOut(route);
            ++*finished;
        }(route, &finished);
    }
    QTRY_COMPARE(finished, 3);
    QCOMPARE(signedOut.count(), 3);
    QCOMPARE(fx.router()->history(), (QStringList {"/", "/product", "/login"}));
    QCOMPARE(fx.logged(), std::optional<bool>(false));
    QCOMPARE(fx.token(), std::optional<QString>(QString()));
}

QTEST_MAIN(TestSignIn)
#include "tst_signin.moc"
