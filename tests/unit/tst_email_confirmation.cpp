// The dashboard's reminder to confirm the e-mail address: when it shows, the two requests as
// sent, and what the service's answers do to it.

#include "testsupport.h"

#include "api/formstate.h"
#include "screens/home/EmailConfirmationState.h"

// QTest::addColumn and QFETCH take ScriptedReply as a column type in the tables below, which needs
// it declared as a meta-type. The macro has to stand outside any namespace, with the qualified
// name, and before the first use.
Q_DECLARE_METATYPE(tolvana::testing::ScriptedReply)

using namespace tolvana;
using namespace tolvana::testing;

namespace {
const QByteArray kUnconfirmed = R"({"data":{"name":"Jo","username":"jo","email":"jo@x.io","email_verified":false}})";

// The bar as the dashboard makes it, for a signed-in user.
std::unique_ptr<EmailConfirmationState> makeBar(AppFixture &fx)
{
    // No QML engine creates the object here, so the two parser-status calls are made by hand, in
    // the engine's order. The session is set before componentComplete(), so it is there when the
    // bar finishes its set-up.
    auto bar = std::make_unique<EmailConfirmationState>();
    bar->setSession(fx.session());
    bar->classBegin();
    bar->componentComplete();
    return bar;
}

// A bar that shows, the user's record asked for and answered.
std::unique_ptr<EmailConfirmationState> shownBar(AppFixture &fx)
{
    fx.signIn(QStringLiteral("t-1"));
    fx.server.on("POST", "/api/auth/user", ScriptedReply::json(kUnconfirmed));
    auto bar = makeBar(fx);
    // QVERIFY can't be used in a function that returns a value, so a bar that doesn't show within
    // 5 seconds comes back as null. Callers check the pointer before using it.
    if (!QTest::qWaitFor([&] { return bar->shown(); }, 5000))
        return nullptr;
    // Drops the request for the user's record. The tests read requests().constFirst() as the
    // request they caused themselves, which would otherwise be this one.
    fx.server.clear();
    return bar;
}
} // namespace

// Each test scripts the server's reply, drives a bar through its public calls and then checks both
// the bar and the request the server recorded. Qt Test runs a slot once for each row of the slot
// with the same name and "_data". Every run builds its own AppFixture, so no session or recorded
// request passes from one to the next.
class TestEmailConfirmation : public QObject {
    Q_OBJECT
private slots:
    void shownOnlyWhileTheRecordSaysUnconfirmed_data();
    void shownOnlyWhileTheRecordSaysUnconfirmed();
    void notSignedInAsksNothing();
    void confirmSendsTheCodeAndHidesTheBar();
    void confirmRefusalsShowUnderTheCode_data();
    void confirmRefusalsShowUnderTheCode();
    void sendAgainAsksForANewCode_data();
    void sendAgainAsksForANewCode();
};

void TestEmailConfirmation::shownOnlyWhileTheRecordSaysUnconfirmed_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("shown");
    QTest::newRow("false") << kUnconfirmed << true;
    QTest::newRow("true") << QByteArray(R"({"data":{"name":"Jo","username":"jo","email_verified":true}})") << false;
    // Older services say nothing about it.
    QTest::newRow("absent") << QByteArray(R"({"data":{"name":"Jo","username":"jo"}})") << false;
    // 0 is a JSON number, not false: a value of the wrong type counts as no answer and the bar
    // stays hidden.
    QTest::newRow("not a boolean") << QByteArray(R"({"data":{"name":"Jo","username":"jo","email_verified":0}})")
                                   << false;
}

void TestEmailConfirmation::shownOnlyWhileTheRecordSaysUnconfirmed()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, shown);
    AppFixture fx;
    fx.signIn(QStringLiteral("t-1"));
    fx.server.on("POST", "/api/auth/user", ScriptedReply::json(reply));
    auto bar = makeBar(fx);
    // Wait for the record, not for the bar: a hidden bar looks the same before the reply as after
    // it, so the rows expecting false would pass too early.
    QTRY_VERIFY(fx.session()->user().has_value());
    QCOMPARE(bar->shown(), shown);
    QCOMPARE(fx.server.requests().size(), 1);
    const RecordedRequest r = fx.server.requests().constFirst();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.target, QByteArray("/api/auth/user"));
    QCOMPARE(r.header("authorization"), QByteArray("t-1"));
    QCOMPARE(r.body, QByteArray());
    // A record the session already holds is not asked for again.
    auto second = makeBar(fx);
    // Checked without waiting: the second bar takes its state from the session's record as it is
    // set up. The pause after it gives a stray request time to reach the server before the count.
    QCOMPARE(second->shown(), shown);
    QTest::qWait(50);
    QCOMPARE(fx.server.requests().size(), 1);
}

void TestEmailConfirmation::notSignedInAsksNothing()
{
    AppFixture fx;
    fx.prefs->stored.insert(QStringLiteral("logged"), false);
    fx.prefs->stored.insert(QStringLiteral("token"), QString());
    // The reply would make the bar show, so a bar that stays hidden, with no request counted,
    // proves that nothing was asked.
    fx.server.on("POST", "/api/auth/user", ScriptedReply::json(kUnconfirmed));
    auto bar = makeBar(fx);
    QTest::qWait(100);
    QVERIFY(!bar->shown());
    QCOMPARE(fx.server.requests().size(), 0);
}

void TestEmailConfirmation::confirmSendsTheCodeAndHidesTheBar()
{
    AppFixture fx;
    auto bar = shownBar(fx);
    QVERIFY(bar);
    fx.server.on("POST", "/api/auth/verify-email",
                 ScriptedReply::json(json(R"({"data":{"name":"Jo","username":"jo","email_verified":true}})")));
    // The leading zero and the inner space must survive: form encoding turns the space into "+",
    // so the body is "code=0123+4567".
    bar->setCode(QStringLiteral("0123 4567"));
    bar->confirmCode();
    QTRY_VERIFY(!bar->shown());
    const RecordedRequest r = fx.server.requests().constFirst();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.target, QByteArray("/api/auth/verify-email"));
    QCOMPARE(ownHeaders(r), (QList<QByteArray> {"authorization", "accept", "content-type"}));
    QCOMPARE(r.header("authorization"), QByteArray("t-1"));
    QCOMPARE(r.header("content-type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    QCOMPARE(r.body, QByteArray("code=0123+4567"));
    // The reply's record has replaced the one in the session, so other users of the session see
    // the confirmed address too.
    QCOMPARE(fx.session()->user()->emailVerified, std::optional<bool>(true));
}

void TestEmailConfirmation::confirmRefusalsShowUnderTheCode_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<QString>("codeError");
    QTest::addColumn<QString>("message");
    // An error filed under "code" goes to the field and leaves the form's message empty, although
    // this reply also has the message "invalid". The rows without "errors" fill the message
    // instead.
    QTest::newRow("wrong code") << ScriptedReply::json(
        json(R"({"message":"invalid","errors":{"code":["The code is wrong or has expired."]}})"), 422)
                                << QStringLiteral("The code is wrong or has expired.") << QString();
    QTest::newRow("429")
        << ScriptedReply::json(json(R"({"message":"Too many tries."})"), 429).withHeader("Retry-After", "60")
        << QString() << QStringLiteral("Too many tries.");
    QTest::newRow("503") << ScriptedReply::json(json(R"({"message":"Busy."})"), 503) << QString()
                         << QStringLiteral("Busy.");
}

void TestEmailConfirmation::confirmRefusalsShowUnderTheCode()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(QString, codeError);
    QFETCH(QString, message);
    AppFixture fx;
    auto bar = shownBar(fx);
    QVERIFY(bar);
    fx.server.on("POST", "/api/auth/verify-email", reply);
    bar->setCode(QStringLiteral("1"));
    // The spy is connected before the code is sent, so the signal can't be missed.
    QSignalSpy failed(bar->confirm(), &FormState::failed);
    bar->confirmCode();
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY(bar->shown());
    QCOMPARE(bar->confirm()->fieldError(QStringLiteral("code")), codeError);
    QCOMPARE(bar->confirm()->message(), message);
    // Typing again takes the message under the code away.
    bar->setCode(QStringLiteral("12"));
    QCOMPARE(bar->confirm()->fieldError(QStringLiteral("code")), QString());
}

void TestEmailConfirmation::sendAgainAsksForANewCode_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("message");
    QTest::newRow("sent") << ScriptedReply::json(json(R"({"data":{"sent":true}})")) << EmailConfirmationState::kSentText
                          << QString();
    QTest::newRow("already confirmed") << ScriptedReply::json(
        json(R"({"message":"The e-mail address is confirmed already."})"), 422)
                                       << QString() << QStringLiteral("The e-mail address is confirmed already.");
    QTest::newRow("429") << ScriptedReply::json(json(R"({"message":"Too many codes. Try again later."})"), 429)
                         << QString() << QStringLiteral("Too many codes. Try again later.");
    QTest::newRow("503 without e-mail") << ScriptedReply::json(json(R"({"message":"E-mail is not available."})"), 503)
                                        << QString() << QStringLiteral("E-mail is not available.");
}

void TestEmailConfirmation::sendAgainAsksForANewCode()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(QString, notice);
    QFETCH(QString, message);
    AppFixture fx;
    auto bar = shownBar(fx);
    QVERIFY(bar);
    fx.server.on("POST", "/api/auth/resend-verification", reply);
    QSignalSpy changed(bar->resend(), &FormState::changed);
    bar->sendAgain();
    // busy() is also false when no request has started, so the wait asks for two change signals as
    // well.
    QTRY_VERIFY(!bar->resend()->busy() && changed.size() >= 2);
    // Success fills only the notice and a refusal only the form's message.
    QCOMPARE(bar->notice(), notice);
    QCOMPARE(bar->resend()->message(), message);
    const RecordedRequest r = fx.server.requests().constFirst();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.target, QByteArray("/api/auth/resend-verification"));
    QCOMPARE(r.header("authorization"), QByteArray("t-1"));
    // The body is empty: the token in the header alone tells the service whose code to send.
    QCOMPARE(r.body, QByteArray());
}

// The class is declared in this .cpp file, so the moc output has to be included at its end.
QTEST_MAIN(TestEmailConfirmation)
#include "tst_email_confirmation.moc"
