// A new password by a code sent to the account's address: the two requests as sent, what the
// service's refusals show and where, and the sign-in that a success is.

#include "testsupport.h"

#include "api/formstate.h"
#include "screens/auth/forgot_password/ForgotPasswordScreenState.h"

// QFETCH can only read a reply from the table if QMetaType knows the type. Declared at global
// scope, as the macro requires.
Q_DECLARE_METATYPE(tolvana::testing::ScriptedReply)

using namespace tolvana;
using namespace tolvana::testing;

namespace {
const QByteArray kForm = "application/x-www-form-urlencoded; charset=utf-8";
// The history as openFromLogin() leaves it. A test that expects it unchanged shows that the
// request neither opened a screen nor went back.
const QStringList kFromLogin {QStringLiteral("/login"), QStringLiteral("/forgot-password")};

// The login is pushed first and the recovery screen mounted above it, in the order a user would
// come by. Replies may be scripted before or after this call, as long as they are there before a
// request is sent.
std::unique_ptr<ForgotPasswordScreenState> openFromLogin(AppFixture &fx)
{
    fx.router()->push(QStringLiteral("/login"));
    return fx.mount<ForgotPasswordScreenState>(QStringLiteral("/forgot-password"));
}

// Fills the second step as a user would after the code arrived.
void fillReset(ForgotPasswordScreenState &s)
{
    // The code begins with 0 on purpose: it has to be carried as text, since as a number it would
    // lose that digit. The password has a blank and an ampersand, which the form encoding must
    // turn into new+p%26ss.
    s.setCode(QStringLiteral("01234567"));
    s.setPassword(QStringLiteral("new p&ss"));
    s.setPasswordConfirmation(QStringLiteral("new p&ss"));
}
} // namespace

// The two steps have separate form states, request() for sending the code and reset() for the new
// password, so each test watches the one it submits. Fixtures are made anew in each test, and a
// slot ending in _data holds the table for its namesake.
class TestAccountRecovery : public QObject {
    Q_OBJECT
private slots:
    void sendCodePostsTheAddressAndOpensTheSecondStep();
    void sendCodeRefusalsStayOnTheFirstStep_data();
    void sendCodeRefusalsStayOnTheFirstStep();
    void setPasswordSignsInAndOpensTheDashboard();
    void setPasswordRefusalsShowUnderTheirFields_data();
    void setPasswordRefusalsShowUnderTheirFields();
    void editingAFieldClearsOnlyItsMessage();
};

void TestAccountRecovery::sendCodePostsTheAddressAndOpensTheSecondStep()
{
    AppFixture fx;
    fx.server.on("POST", "/api/auth/forgot", ScriptedReply::json(json(R"({"data":{"sent":true}})")));
    auto s = openFromLogin(fx);
    QVERIFY(!s->codeSent());
    // A leading blank and a plus are the cases where encoding matters: the blank becomes +, the
    // plus %2B and the @ %40, giving +jo%2B1%40example.com below. An unescaped plus would be read
    // as a blank at the other end.
    s->setEmail(QStringLiteral(" jo+1@example.com"));
    QSignalSpy sent(s.get(), &ForgotPasswordScreenState::codeSentChanged);
    s->sendCode();
    // Read straight after the call, before any reply can have been handled, so sendCode() has to
    // set busy itself.
    QVERIFY(s->request()->busy());
    // Exactly one change is expected. Once it has been seen, busy must already be off, as the
    // checks below do not wait.
    QTRY_COMPARE(sent.size(), 1);
    QVERIFY(s->codeSent());
    QVERIFY(!s->request()->busy());
    // Keeps the address as it was typed, the leading blank included, not a trimmed copy.
    QCOMPARE(s->sentTo(), QStringLiteral(" jo+1@example.com"));
    QCOMPARE(fx.server.requests().size(), 1);
    const RecordedRequest r = fx.server.requests().constFirst();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.target, QByteArray("/api/auth/forgot"));
    // No authorization header: nobody is signed in here, and the full list would show one.
    QCOMPARE(ownHeaders(r), (QList<QByteArray> {"accept", "content-type"}));
    QCOMPARE(r.header("content-type"), kForm);
    // As typed: the service decides what an address is.
    QCOMPARE(r.body, QByteArray("email=+jo%2B1%40example.com"));
    // Nobody is signed in by a code on its way.
    QCOMPARE(fx.router()->history(), kFromLogin);
    // Not even an unchanged value may be written to the preferences by this step.
    QVERIFY(fx.prefs->writes.isEmpty());
}

void TestAccountRecovery::sendCodeRefusalsStayOnTheFirstStep_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<QString>("emailError");
    QTest::addColumn<QString>("message");
    // With a message for the field, the general "invalid" is left out and message() stays empty.
    // In the other three rows nothing belongs to the field, so the text goes to message() instead.
    QTest::newRow("422 on email") << ScriptedReply::json(
        json(R"({"message":"invalid","errors":{"email":["The email must be a valid email address."]}})"), 422)
                                  << QStringLiteral("The email must be a valid email address.") << QString();
    // The text shown is the service's own; the seconds in Retry-After do not appear in it.
    QTest::newRow("429") << ScriptedReply::json(json(R"({"message":"Too many requests. Try again later."})"), 429)
                                .withHeader("Retry-After", "3600")
                         << QString() << QStringLiteral("Too many requests. Try again later.");
    QTest::newRow("503 without e-mail")
        << ScriptedReply::json(json(R"({"message":"E-mail is not available."})"), 503).withHeader("Retry-After", "1")
        << QString() << QStringLiteral("E-mail is not available.");
    // Here there is no reply to take words from, so the text is the fixed one of FormState.
    QTest::newRow("no connection") << ScriptedReply::drop() << QString() << FormState::kNoConnectionText;
}

void TestAccountRecovery::sendCodeRefusalsStayOnTheFirstStep()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(QString, emailError);
    QFETCH(QString, message);
    AppFixture fx;
    fx.server.on("POST", "/api/auth/forgot", reply);
    auto s = openFromLogin(fx);
    s->setEmail(QStringLiteral("jo@example.com"));
    // Connected before sendCode(), so that the one signal is counted whenever it comes.
    QSignalSpy failed(s->request(), &FormState::failed);
    s->sendCode();
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY(!s->codeSent());
    // fieldError() is compared in each row, so those without a field error also prove that it is
    // empty.
    QCOMPARE(s->request()->fieldError(QStringLiteral("email")), emailError);
    QCOMPARE(s->request()->message(), message);
    QCOMPARE(fx.router()->history(), kFromLogin);
}

void TestAccountRecovery::setPasswordSignsInAndOpensTheDashboard()
{
    AppFixture fx;
    // Starts from a stored "logged" of false, so the true found at the end can only come from this
    // sign-in.
    fx.prefs->stored.insert(QStringLiteral("logged"), false);
    fx.server.on("POST", "/api/auth/forgot", ScriptedReply::json(json(R"({"data":{"sent":true}})")));
    fx.server.on(
        "POST", "/api/auth/reset",
        ScriptedReply::json(json(
            R"({"data":{"id":4,"name":"Jo","username":"jo","email":"jo@example.com","email_verified":true},"token":"9|abc"})")));
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    auto s = openFromLogin(fx);
    s->setEmail(QStringLiteral("jo@example.com"));
    s->sendCode();
    // The second request is made only after the first has succeeded, the order in which the screen
    // offers the two steps.
    QTRY_VERIFY(s->codeSent());
    fillReset(*s);
    s->setNewPassword();
    // The new entry "/" is what the test waits for; everything below is then read without waiting,
    // so the session and preferences must be set by that time.
    QTRY_COMPARE(fx.router()->history(),
                 (QStringList {QStringLiteral("/login"), QStringLiteral("/forgot-password"), QStringLiteral("/")}));
    // Picked by method and path, since the request for the code was recorded before it.
    const RecordedRequest r = fx.server.requests("POST", "/api/auth/reset").constFirst();
    QCOMPARE(ownHeaders(r), (QList<QByteArray> {"accept", "content-type"}));
    QCOMPARE(r.header("content-type"), kForm);
    // The address is the one from the first step, and the leading 0 of the code is still there.
    // The password goes out twice, encoded alike.
    QCOMPARE(r.body,
             QByteArray("email=jo%40example.com&code=01234567&password=new+p%26ss&password_confirmation=new+p%26ss"));
    // Signed in as the login signs in: "logged", then the token; the user is known.
    QCOMPARE(fx.logged(), std::optional<bool>(true));
    // The token is taken whole, with the bar in it, and the next check finds the same text in the
    // stored preferences.
    QCOMPARE(fx.token(), std::optional<QString>(QStringLiteral("9|abc")));
    QCOMPARE(fx.prefs->stored.value(QStringLiteral("token")).toString(), QStringLiteral("9|abc"));
    // QVERIFY leaves the test when it fails, so the user is not dereferenced below unless there is
    // one.
    QVERIFY(fx.session()->user().has_value());
    QCOMPARE(fx.session()->user()->email, std::optional<QString>(QStringLiteral("jo@example.com")));
    QCOMPARE(fx.session()->user()->emailVerified, std::optional<bool>(true));
}

void TestAccountRecovery::setPasswordRefusalsShowUnderTheirFields_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    // The expected errors are a whole map, not one field, so a message that turned up under
    // another field would fail the row too.
    QTest::addColumn<QVariantMap>("fieldErrors");
    QTest::addColumn<QString>("message");
    QTest::newRow("wrong code") << ScriptedReply::json(
        json(R"({"message":"invalid","errors":{"code":["The code is wrong or has expired."]}})"),
        422) << QVariantMap {{QStringLiteral("code"), QStringLiteral("The code is wrong or has expired.")}}
                                << QString();
    // Two fields refused in one reply must each keep their own text; neither may replace the
    // other.
    QTest::newRow("two fields") << ScriptedReply::json(
        json(
            R"({"message":"invalid","errors":{"password":["Too short."],"password_confirmation":["Does not match."]}})"),
        422)
                                << QVariantMap {{QStringLiteral("password"), QStringLiteral("Too short.")},
                                                {QStringLiteral("password_confirmation"),
                                                 QStringLiteral("Does not match.")}}
                                << QString();
    QTest::newRow("429")
        << ScriptedReply::json(json(R"({"message":"Too many tries."})"), 429).withHeader("Retry-After", "60")
        << QVariantMap() << QStringLiteral("Too many tries.");
    QTest::newRow("503") << ScriptedReply::json(json(R"({"message":"Busy, try again."})"), 503) << QVariantMap()
                         << QStringLiteral("Busy, try again.");
    // Accepted, but nothing to sign in with: said, not taken for a success.
    QTest::newRow("no token") << ScriptedReply::json(json(R"({"data":{"id":4}})")) << QVariantMap()
                              << FormState::kFailedText;
}

void TestAccountRecovery::setPasswordRefusalsShowUnderTheirFields()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(QVariantMap, fieldErrors);
    QFETCH(QString, message);
    AppFixture fx;
    fx.prefs->stored.insert(QStringLiteral("logged"), false);
    // An empty token is stored beforehand, so that the check at the end can ask for exactly the
    // same value and show that the refusal changed nothing.
    fx.prefs->stored.insert(QStringLiteral("token"), QString());
    fx.server.on("POST", "/api/auth/reset", reply);
    auto s = openFromLogin(fx);
    s->setEmail(QStringLiteral("jo@example.com"));
    // No code is requested here: the state takes the fields of the second step directly, so only
    // the reply to the reset decides the outcome.
    fillReset(*s);
    QSignalSpy failed(s->reset(), &FormState::failed);
    s->setNewPassword();
    QTRY_COMPARE(failed.size(), 1);
    // Field errors and general message are compared in every row, so a text shown in both places,
    // or in the wrong one, is caught.
    QCOMPARE(s->reset()->fieldErrorMap(), fieldErrors);
    QCOMPARE(s->reset()->message(), message);
    QCOMPARE(fx.router()->history(), kFromLogin);
    QCOMPARE(fx.token(), std::optional<QString>(QString()));
    // Matters most for the "no token" row, whose reply does carry a user: without a token that
    // user must not be taken into the session.
    QVERIFY(!fx.session()->user().has_value());
}

void TestAccountRecovery::editingAFieldClearsOnlyItsMessage()
{
    AppFixture fx;
    fx.server.on(
        "POST", "/api/auth/reset",
        ScriptedReply::json(
            json(R"({"message":"invalid","errors":{"code":["Wrong code."],"password":["Too short."]}})"), 422));
    // The address stays unset, which does not matter here, as the scripted reply is the same
    // whatever is sent.
    auto s = openFromLogin(fx);
    fillReset(*s);
    QSignalSpy failed(s->reset(), &FormState::failed);
    s->setNewPassword();
    QTRY_COMPARE(failed.size(), 1);
    // A different value from the 01234567 filled in before, so this is a real edit. It must clear
    // the message under the code and leave the one under the password, whose text was not touched.
    s->setCode(QStringLiteral("76543210"));
    QCOMPARE(s->reset()->fieldError(QStringLiteral("code")), QString());
    QCOMPARE(s->reset()->fieldError(QStringLiteral("password")), QStringLiteral("Too short."));
}

// Needs the moc output included below it, as the test class is declared in this .cpp file and not
// in a header.
QTEST_MAIN(TestAccountRecovery)
#include "tst_account_recovery.moc"
