// Registration: the start check, the "auth/register" body on the wire, what a success and a
// failure do to the sign-in state and the route history, the back guard and the shared eye.

#include "testsupport.h"

#include "screens/auth/register/RegisterScreenState.h"

#include <QSignalSpy>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

// Drives the registration screen's state against a scripted server and in-memory preferences. Most
// tests store "logged" as false before mounting, because the state checks that entry at the start
// and otherwise leaves for "/" at once. The form is then filled through the setters and signUp()
// posts it. A success shows in the route history and in two preference writes, a failure in the
// signUpFailed signal. What the test puts into the preferences directly is not counted among those
// writes, so the list holds just what the code under test wrote.
struct Form {
    // The tests fill this with braced lists, by position, so changing the order here would
    // silently put values into the wrong inputs.
    QString name, username, phone, email, password, confirmation;
};

void fill(RegisterScreenState &s, const Form &f)
{
    s.setName(f.name);
    s.setUsername(f.username);
    s.setPhone(f.phone);
    s.setEmail(f.email);
    s.setPassword(f.password);
    s.setPasswordConfirmation(f.confirmation);
}

// The token contains a pipe, a space, a plus, a slash and an equals sign, so any decoding or
// trimming on the way to the store would alter it.
const char *kOk = R"({"data":{"id":5,"name":"Jo"},"token":"7|tok en+/="})";

} // namespace

// Lets a Form be a column of a test table and be fetched from it. The macro specialises a Qt
// template, so it has to stand at global scope, after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Form)
Q_DECLARE_METATYPE(tolvana::testing::ScriptedReply)

class TestAccountsRegister : public QObject {
    Q_OBJECT
private slots:
    void startCheckForwardsUnlessLoggedIsFalse_data();
    void startCheckForwardsUnlessLoggedIsFalse();
    void bodyGoesOutAsTyped_data();
    void bodyGoesOutAsTyped();
    void successSignsInAndOpensTheDashboard();
    void failureChangesNothing_data();
    void failureChangesNothing();
    void replyWithoutTokenLeavesTheOldToken();
    void backIsRefusedWithMustLogin();
    void oneEyeForBothPasswords();
};

// An invalid QVariant stands for an entry that is not stored at all. It is treated like true: only
// a stored false keeps the user on the registration screen.
void TestAccountsRegister::startCheckForwardsUnlessLoggedIsFalse_data()
{
    QTest::addColumn<QVariant>("logged");
    QTest::addColumn<bool>("forwarded");
    QTest::newRow("absent") << QVariant() << true;
    QTest::newRow("true") << QVariant(true) << true;
    QTest::newRow("false") << QVariant(false) << false;
}

void TestAccountsRegister::startCheckForwardsUnlessLoggedIsFalse()
{
    QFETCH(QVariant, logged);
    QFETCH(bool, forwarded);
    AppFixture fx;
    // Storing the invalid value would create an entry, and the row "absent" would no longer test a
    // missing one.
    if (logged.isValid())
        fx.prefs->stored.insert(QStringLiteral("logged"), logged);
    auto state = fx.mount<RegisterScreenState>(QStringLiteral("/register"));
    const QStringList expected = forwarded ? QStringList {"/register", "/"} : QStringList {"/register"};
    if (forwarded) {
        QTRY_COMPARE(fx.router()->history(), expected);
    } else {
        // The check has run once the handle is loaded; it must have left the screen alone.
        QTRY_VERIFY(fx.logged().has_value());
        // Staying put cannot be waited for, so pending events get a chance to run first. A late
        // redirect would then be in the history.
        QCoreApplication::processEvents();
        QCOMPARE(fx.router()->history(), expected);
    }
    // The decision rests on the stored entry alone, without asking the service.
    QCOMPARE(fx.server.requests().size(), 0);
}

// Values go out untouched apart from the form encoding. "+49 151 2" becomes "%2B49+151+2", so the
// phone keeps its plus and spaces, and an accented e becomes the two UTF-8 bytes "%C3%A9".
void TestAccountsRegister::bodyGoesOutAsTyped_data()
{
    QTest::addColumn<Form>("form");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("all empty") << Form {}
                               << QByteArray("name=&username=&phone=&email=&password=&password_confirmation=");
    QTest::newRow("spaces, & + and accents")
        << Form {"Jo Ann", "a&b=c/\u00e9", "+49 151 2", "jo+x@example.com", " p&ss ", "p\u00fc ss"}
        << QByteArray("name=Jo+Ann&username=a%26b%3Dc%2F%C3%A9&phone=%2B49+151+2&email=jo%2Bx%40example.com"
                      "&password=+p%26ss+&password_confirmation=p%C3%BC+ss");
    // Leading spaces survive as "++", and two different passwords are sent as they are. Comparing
    // them is left to the service.
    QTest::newRow("confirmation differs, untrimmed")
        << Form {"  Jo", "jo", "1", "jo@x.io", "secret1", "secret2"}
        << QByteArray("name=++Jo&username=jo&phone=1&email=jo%40x.io&password=secret1&password_confirmation=secret2");
}

void TestAccountsRegister::bodyGoesOutAsTyped()
{
    QFETCH(Form, form);
    QFETCH(QByteArray, body);
    AppFixture fx;
    // Without this the start check would leave for the dashboard while the form is being filled.
    fx.prefs->stored.insert(QStringLiteral("logged"), false);
    fx.server.on("POST", "/api/auth/register", ScriptedReply::json(json(kOk)));
    auto state = fx.mount<RegisterScreenState>(QStringLiteral("/register"));
    fill(*state, form);
    state->signUp();
    // Waits for the request alone. What the reply does to the sign-in state is the subject of the
    // next tests.
    QVERIFY(fx.server.waitForRequests(1));
    const RecordedRequest r = fx.server.requests().constFirst();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path(), QByteArray("/api/auth/register"));
    QCOMPARE(r.body, body);
    QCOMPARE(r.header("accept"), QByteArray("application/json"));
    QCOMPARE(r.header("content-type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    // Nobody is signed in yet, so there must be no token header.
    QVERIFY(!r.hasHeader("authorization"));
}

// Starts from false and an empty token, so both entries have to be changed by the reply.
void TestAccountsRegister::successSignsInAndOpensTheDashboard()
{
    AppFixture fx;
    fx.prefs->stored.insert(QStringLiteral("logged"), false);
    fx.prefs->stored.insert(QStringLiteral("token"), QString());
    fx.server.on("POST", "/api/auth/register", ScriptedReply::json(json(kOk)));
    auto state = fx.mount<RegisterScreenState>(QStringLiteral("/register"));
    fill(*state, {"Jo", "jo", "1", "jo@x.io", "pw", "pw"});
    state->signUp();
    QTRY_COMPARE(fx.router()->history(), (QStringList {"/register", "/"}));
    QCOMPARE(fx.logged(), std::optional<bool>(true));
    // Stored exactly as the service sent it.
    QCOMPARE(fx.token(), std::optional<QString>(QStringLiteral("7|tok en+/=")));
    // Exactly two writes, first "logged" and then "token". The order matters to
    // replyWithoutTokenLeavesTheOldToken(), where the first has happened and the second has not.
    QCOMPARE(fx.prefs->writes.size(), 2);
    QCOMPARE(fx.prefs->writes.at(0).first, QStringLiteral("logged"));
    QCOMPARE(fx.prefs->writes.at(1).first, QStringLiteral("token"));
    QCOMPARE(fx.messenger()->count(), 0);
}

// Covers refusals, a body that cannot be parsed and a connection that breaks off. All of them must
// look the same from outside.
void TestAccountsRegister::failureChangesNothing_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::newRow("401") << ScriptedReply::json(json(R"({"message":"Unauthenticated."})"), 401);
    QTest::newRow("422") << ScriptedReply::json(json(R"({"errors":{"email":["taken"]}})"), 422);
    // Carries the very body that succeeds in the other tests, so the status code alone makes this
    // a failure.
    QTest::newRow("201") << ScriptedReply::json(json(kOk), 201);
    QTest::newRow("not JSON") << ScriptedReply::text("<html>", "text/html");
    QTest::newRow("dropped") << ScriptedReply::drop();
}

void TestAccountsRegister::failureChangesNothing()
{
    QFETCH(ScriptedReply, reply);
    AppFixture fx;
    fx.prefs->stored.insert(QStringLiteral("logged"), false);
    fx.prefs->stored.insert(QStringLiteral("token"), QStringLiteral("old"));
    fx.server.on("POST", "/api/auth/register", reply);
    auto state = fx.mount<RegisterScreenState>(QStringLiteral("/register"));
    fill(*state, {"Jo", "jo", "1", "jo@x.io", "pw", "pw"});
    // Set up before signUp(), since a spy misses whatever was emitted before it existed.
    QSignalSpy failed(state.get(), &RegisterScreenState::signUpFailed);
    state->signUp();
    QVERIFY(failed.wait(5000));
    QCOMPARE(fx.router()->history(), QStringList {"/register"});
    QCOMPARE(fx.logged(), std::optional<bool>(false));
    QCOMPARE(fx.token(), std::optional<QString>(QStringLiteral("old")));
    // Stronger than comparing the values: an entry written and then put back would show here too.
    QVERIFY(fx.prefs->writes.isEmpty());
    QCOMPARE(fx.messenger()->count(), 0);
    // The form keeps what was typed.
    QCOMPARE(state->name(), QStringLiteral("Jo"));
    QCOMPARE(state->passwordConfirmation(), QStringLiteral("pw"));
}

// The reply is a success by its status but its token is the number 42. A number is not turned into
// text, so it counts as no token.
void TestAccountsRegister::replyWithoutTokenLeavesTheOldToken()
{
    AppFixture fx;
    fx.prefs->stored.insert(QStringLiteral("logged"), false);
    fx.prefs->stored.insert(QStringLiteral("token"), QStringLiteral("old"));
    fx.server.on("POST", "/api/auth/register", ScriptedReply::json(json(R"({"data":{},"token":42})")));
    auto state = fx.mount<RegisterScreenState>(QStringLiteral("/register"));
    QSignalSpy failed(state.get(), &RegisterScreenState::signUpFailed);
    state->signUp();
    QVERIFY(failed.wait(5000));
    QCOMPARE(fx.router()->history(), QStringList {"/register"});
    // "logged" was already written when the token turned out to be missing.
    QCOMPARE(fx.logged(), std::optional<bool>(true));
    QCOMPARE(fx.token(), std::optional<QString>(QStringLiteral("old")));
}

// Two rounds show that each attempt gives a message of its own, as the count goes to 1 and then 2.
// The return value false goes with an unchanged history: the screen stays.
void TestAccountsRegister::backIsRefusedWithMustLogin()
{
    AppFixture fx;
    fx.prefs->stored.insert(QStringLiteral("logged"), false);
    auto state = fx.mount<RegisterScreenState>(QStringLiteral("/register"));
    for (int i = 1; i <= 2; ++i) {
        QVERIFY(!state->handleBack());
        QCOMPARE(fx.messenger()->count(), i);
        QCOMPARE(fx.messenger()->lastText(), QStringLiteral("You must login."));
        QCOMPARE(fx.messenger()->lastDuration(), 4000);
        QCOMPARE(fx.messenger()->lastColor(), Messenger::kRed);
    }
    QCOMPARE(fx.router()->history(), QStringList {"/register"});
}

// A single flag hides or shows the passwords, starting hidden, and two toggles lead back to the
// start. The text must come through both unchanged.
void TestAccountsRegister::oneEyeForBothPasswords()
{
    AppFixture fx;
    fx.prefs->stored.insert(QStringLiteral("logged"), false);
    auto state = fx.mount<RegisterScreenState>(QStringLiteral("/register"));
    state->setPassword(QStringLiteral("a b"));
    QVERIFY(state->passwordHidden());
    state->_toggle();
    QVERIFY(!state->passwordHidden());
    state->_toggle();
    QVERIFY(state->passwordHidden());
    QCOMPARE(state->password(), QStringLiteral("a b"));
}

// Defines a main() of its own, so this file has to be built as a separate program from other tests
// that do the same.
QTEST_MAIN(TestAccountsRegister)
#include "tst_accounts_register.moc"
