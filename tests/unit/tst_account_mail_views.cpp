// The screens of the account's e-mail rendered offscreen: the way from the login screen to a new
// password, what each step shows, the names every control reads on the accessibility tree, and
// that the keyboard alone gets through.

#include "shell/accessibility.h"
#include "accountscreen.h"
#include "testsupport.h"
#include "views.h"

#include "navigation/routearguments.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStyleHints>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

// The e-mail screens are seen with the dialogs that stand over them.
struct Screen : AccountScreen {
    Screen(const QString &type, const QString &route) : AccountScreen(type, route, Reach::Window) { }
    explicit Screen(const QString &qml) : AccountScreen(qml, Reach::Window) { }
};

} // namespace

// Each test builds a fixture first and the screen after it, so stored preferences and scripted
// replies are in place before the screen can ask for them. QTRY_ checks let the event loop run
// until the condition holds, which anything that follows a key press or a reply needs; plain
// checks read what must be true already.
class TestAccountMailViews : public QObject {
    Q_OBJECT
private slots:
    // QTest runs this once, ahead of the tests, so the masking is installed before any password
    // field is created.
    void initTestCase() { Accessibility::installPasswordMasking(); }
    void loginOpensForgotPassword();
    void forgotPasswordByKeyboard();
    void emailConfirmationBar();
    void accountDataSection();
};

void TestAccountMailViews::loginOpensForgotPassword()
{
    AppFixture fx;
    // Stored before the screen is built, so the login screen starts with nobody signed in.
    fx.prefs->stored.insert(QStringLiteral("logged"), false);
    Screen s(QStringLiteral("LoginScreen"), QStringLiteral("/login"));
    checkNames(s, {"Email Address", "Sign In", "Forgot password?", "Sign Up"});
    // Under "Sign In", and a Tab away from it.
    QQuickItem *signIn = s.control(QStringLiteral("Sign In"));
    // Both pointers are checked before use, since a missing control would otherwise crash the test
    // instead of failing it.
    QQuickItem *forgot = s.control(QStringLiteral("Forgot password?"));
    QVERIFY(signIn && forgot);
    s.settle();
    QVERIFY(forgot->mapToScene(QPointF(0, 0)).y() > signIn->mapToScene(QPointF(0, 0)).y());
    // Focus is placed on "Sign In" directly, so that exactly one Tab is measured and the fields
    // before it do not matter.
    signIn->forceActiveFocus();
    QTest::keyClick(s.window(), Qt::Key_Tab);
    QTRY_VERIFY(forgot->hasActiveFocus());
    QTest::keyClick(s.window(), Qt::Key_Space);
    // "/login" is in the history although this test pushes nothing: it comes from the route given
    // to the screen. Space on the button must add just one entry to it.
    QTRY_COMPARE(fx.router()->history(), (QStringList {"/login", "/forgot-password"}));
}

void TestAccountMailViews::forgotPasswordByKeyboard()
{
    AppFixture fx;
    // The first step is accepted and the second refused, so the screen goes on to the code and
    // then stays there, where the error can be seen.
    fx.server.on("POST", "/api/auth/forgot", ScriptedReply::json(json(R"({"data":{"sent":true}})")));
    fx.server.on(
        "POST", "/api/auth/reset",
        ScriptedReply::json(json(R"({"message":"invalid","errors":{"code":["The code is not valid."]}})"), 422));
    Screen s(QStringLiteral("ForgotPasswordScreen"), QStringLiteral("/forgot-password"));
    checkNames(s, {"Email Address", "Send code"});
    // The second step waits for the code.
    QVERIFY(!s.control(QStringLiteral("Code")));
    // Both controls of the second step must be missing at this point; the same lookup finds "Set
    // password" once the reply has arrived.
    QVERIFY(!s.control(QStringLiteral("Set password")));
    // The address first; Enter sends it.
    QQuickItem *email = s.fieldOf(QStringLiteral("emailField"));
    // The test does not place the focus here: the screen has to do so itself, or a user with only
    // a keyboard could not start typing.
    QTRY_VERIFY(email->hasActiveFocus());
    s.typeKeys(QStringLiteral("jo@x.io"));
    QTest::keyClick(s.window(), Qt::Key_Return);
    QTRY_COMPARE(fx.server.count("POST", "/api/auth/forgot"), 1);
    // The body is form-encoded, so the @ of the address goes out as %40.
    QCOMPARE(fx.server.requests().constFirst().body, QByteArray("email=jo%40x.io"));

    // Then the code, where the focus went, and the new password twice.
    QTRY_VERIFY(s.control(QStringLiteral("Set password")));
    checkNames(s, {"Email Address", "Send a new code", "Code", "Show passwords", "Set password"});
    QVERIFY(s.visibleTexts().contains(QStringLiteral(
        "If jo@x.io belongs to an account, a code is on its way there. Enter it with your new password.")));
    QQuickItem *code = s.fieldOf(QStringLiteral("codeField"));
    // Focus must have moved on by itself again. The keys typed below go to whatever holds it, so
    // typing before this check could put the code into the wrong field.
    QTRY_VERIFY(code->hasActiveFocus());
    QQuickItem *password = s.fieldOf(QStringLiteral("newPasswordField"));
    QQuickItem *confirmation = s.fieldOf(QStringLiteral("confirmationField"));
    // The number is compared because the C++ side reads the property without the QML enum. The
    // fields must hide their text and also be masked for assistive tools, which the two calls
    // below look at.
    QCOMPARE(password->property("echoMode").toInt(), 2 /* Password */);
    checkMasked(password, QStringLiteral("New Password"));
    checkMasked(confirmation, QStringLiteral("Confirm New Password"));
    s.typeKeys(QStringLiteral("123"));
    // One Tab from the code must land on the new password, with nothing in between.
    QTest::keyClick(s.window(), Qt::Key_Tab);
    QTRY_VERIFY(password->hasActiveFocus());
    s.typeKeys(QStringLiteral("pw"));
    s.type(confirmation, QStringLiteral("pw"));
    // Enter is pressed while the confirmation field is the last one typed in, so it must submit
    // the form from there without the button.
    QTest::keyClick(s.window(), Qt::Key_Return);
    QTRY_COMPARE(fx.server.count("POST", "/api/auth/reset"), 1);
    // The body is compared as a whole, so the order of the four fields counts too. The address
    // comes from the first step; it is not typed again.
    QCOMPARE(fx.server.requests().constLast().body,
             QByteArray("email=jo%40x.io&code=123&password=pw&password_confirmation=pw"));
    // The service's words stand under the code, and go once it is typed again.
    QTRY_VERIFY(s.visibleTexts().contains(QStringLiteral("The code is not valid.")));
    s.type(code, QStringLiteral("4"));
    QTRY_VERIFY(!s.visibleTexts().contains(QStringLiteral("The code is not valid.")));
}

void TestAccountMailViews::emailConfirmationBar()
{
    AppFixture fx;
    // The bar shows for a signed-in user whose address is not confirmed, so the sign-in and the
    // user reply with email_verified false both come before the screen.
    fx.signIn();
    fx.server.on("POST", "/api/auth/user",
                 ScriptedReply::json(json(R"({"data":{"name":"Jo","username":"jo","email_verified":false}})")));
    fx.server.on(
        "POST", "/api/auth/verify-email",
        ScriptedReply::json(json(R"({"message":"invalid","errors":{"code":["The code is not valid."]}})"), 422));
    fx.server.on("POST", "/api/auth/resend-verification", ScriptedReply::json(json(R"({"data":{"sent":true}})")));
    Screen s(QStringLiteral("EmailConfirmationBar { width: 480 }"));
    // The wait is needed because the bar can only know about the address after the user reply has
    // arrived.
    QTRY_VERIFY(s.page()->isVisible());
    QVERIFY(s.visibleTexts().contains(QStringLiteral("Confirm your e-mail address")));
    checkNames(s, {"Code", "Confirm", "Send again"});
    QCOMPARE(accessibleName(s.page()), QStringLiteral("Confirm your e-mail address"));

    // The code, then Enter; the service's words under it.
    s.type(s.fieldOf(QStringLiteral("confirmationCodeField")), QStringLiteral("42"));
    QTest::keyClick(s.window(), Qt::Key_Return);
    QTRY_COMPARE(fx.server.count("POST", "/api/auth/verify-email"), 1);
    // The last request is taken, not the first, because the user request went out earlier.
    QCOMPARE(fx.server.requests().constLast().body, QByteArray("code=42"));
    QTRY_VERIFY(s.visibleTexts().contains(QStringLiteral("The code is not valid.")));
    // Tab reaches "Confirm", then "Send again"; Space presses it.
    QQuickItem *confirm = s.control(QStringLiteral("Confirm"));
    QQuickItem *again = s.control(QStringLiteral("Send again"));
    // Starts from "Confirm" by force, then a single Tab must reach "Send again", and Space must
    // press it as a click would.
    confirm->forceActiveFocus();
    QTest::keyClick(s.window(), Qt::Key_Tab);
    QTRY_VERIFY(again->hasActiveFocus());
    QTest::keyClick(s.window(), Qt::Key_Space);
    QTRY_COMPARE(fx.server.count("POST", "/api/auth/resend-verification"), 1);
    QTRY_VERIFY(s.visibleTexts().contains(QStringLiteral("A new code is on its way to your e-mail address.")));

    // Confirmed: the bar goes.
    fx.server.on("POST", "/api/auth/verify-email",
                 ScriptedReply::json(json(R"({"data":{"name":"Jo","username":"jo","email_verified":true}})")));
    // This time the reply scripted just above answers, and its email_verified true is what makes
    // the bar go, with no new screen or reload.
    s.click(confirm);
    QTRY_VERIFY(!s.page()->isVisible());
}

void TestAccountMailViews::accountDataSection()
{
    AppFixture fx;
    fx.signIn(QStringLiteral("t-9"));
    fx.server.on("POST", "/api/auth/delete",
                 ScriptedReply::json(
                     json(R"({"message":"invalid","errors":{"password":["The password is not correct."]}})"), 422));
    fx.router()->push(QStringLiteral("/"));
    // The id of the pushed route is written into the QML text in place of %1, so the section
    // belongs to "/profile".
    const int route = fx.router()->push(QStringLiteral("/profile"));
    // Beside the window's own Escape, which goes back, as the App's root has it.
    Screen s(QStringLiteral("Item { property int backs: 0; Shortcut { sequence: \"Esc\"; context: Qt.WindowShortcut; "
                            "onActivated: backs++ } AccountDataSection { routeId: %1; width: 480 } }")
                 .arg(route));
    checkNames(s, {"Download my data", "Delete account"});
    // Shows first that the outer shortcut works: with no dialog open, Escape raises backs from 0
    // to 1. The same counter is read again at the end, when it must still be 1.
    QTest::keyClick(s.window(), Qt::Key_Escape);
    QTRY_COMPARE(s.page()->property("backs").toInt(), 1);

    // "Download my data" asks where to save.
    QObject *save = nullptr;
    // The save dialog is looked up among the QObject children, not in the visual tree, since it
    // need not be an item there.
    for (QObject *o : s.page()->findChildren<QObject *>()) {
        if (o->objectName() == QLatin1String("saveDataDialog"))
            save = o;
    }
    QVERIFY(save);
    QCOMPARE(save->property("fileMode").toInt(), 2 /* SaveFile */);
    QQuickItem *download = s.control(QStringLiteral("Download my data"));
    download->forceActiveFocus();
    QTest::keyClick(s.window(), Qt::Key_Space);
    QTRY_VERIFY(save->property("visible").toBool());
    // Called by name, because the test holds the dialog only as a QObject. It stands for the user
    // cancelling, after which no request at all may have gone out.
    QMetaObject::invokeMethod(save, "reject");
    QTRY_VERIFY(!save->property("visible").toBool());
    QCOMPARE(fx.server.requests().size(), 0);

    // "Delete account": a dialog that says what goes, the password first; Enter sends it.
    QQuickItem *remove = s.control(QStringLiteral("Delete account"));
    remove->forceActiveFocus();
    QTest::keyClick(s.window(), Qt::Key_Space);
    QQuickItem *password = s.fieldOf(QStringLiteral("deletionPasswordField"));
    QVERIFY(password);
    // The dialog must give the focus to the password itself; the keys typed below rely on it.
    QTRY_VERIFY(password->hasActiveFocus());
    // Looks at the item and everything it stands in, so a text inside a closed dialog would not
    // pass.
    QVERIFY(reallyVisible(s.item(QStringLiteral("deletionWhatGoes"))));
    QVERIFY(
        s.item(QStringLiteral("deletionWhatGoes"))->property("text").toString().contains(QStringLiteral("listings")));
    checkNames(s, {"Cancel", "Delete my account"});
    checkMasked(password, QStringLiteral("Password"));
    s.typeKeys(QStringLiteral("nope"));
    QTest::keyClick(s.window(), Qt::Key_Return);
    QTRY_COMPARE(fx.server.count("POST", "/api/auth/delete"), 1);
    QCOMPARE(fx.server.requests().constLast().body, QByteArray("password=nope"));
    QTRY_VERIFY(s.visibleTexts().contains(QStringLiteral("The password is not correct.")));
    // A refused password leaves the user on the profile: no entry for the login screen.
    QCOMPARE(fx.router()->history(), (QStringList {"/", "/profile"}));
    // Escape closes it, and goes no further back; the password typed goes with it.
    QTest::keyClick(s.window(), Qt::Key_Escape);
    QTRY_VERIFY(!reallyVisible(s.item(QStringLiteral("deletionWhatGoes"))));
    // Still 1: the dialog took this Escape, and the shortcut behind it did not fire a second time.
    QCOMPARE(s.page()->property("backs").toInt(), 1);
    // Reads the same field after closing, so the dialog is expected to keep its items and empty
    // the text, not to be destroyed.
    QTRY_COMPARE(password->property("text").toString(), QString());
}

// Supplies main() with the application object that windows need, then runs the slots in the order
// they are declared.
QTEST_MAIN(TestAccountMailViews)
#include "tst_account_mail_views.moc"
