// Faults found by trying the App as a user would, checked without a window: the message bar's
// life (its time, a dismissal, the next message) and the dashboard after a stored listing; the
// checkout origin a development build takes from the environment; the dark appearance followed
// through the platform theme's palette where no desktop portal states one.

#include "testsupport.h"

#include "screens/auth/new_product/NewProductScreenState.h"
#include "shell/appconfig.h"
#include "shell/theme.h"
#include "tolvana_build_settings.h"

#include <QGuiApplication>
#include <QPalette>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

// One category is enough: both stored-message tests wait for categoriesLoaded() before they save.
const char *kCategories = R"({"data":[{"id":7,"name":"Steel","slug":"steel","photo":null}]})";

// Dark grounds under light text. lightPalette() sets the same four roles the other way round.
QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    return p;
}

QPalette lightPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    return p;
}

} // namespace

class TestAppFaults : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the slots in the order declared. This one stays first, because the variable has
    // to be set before anything else in the process reads the checkout origin.
    void environmentCheckoutOriginIsChecked();
    void checkoutOriginRule_data();
    void checkoutOriginRule();
    void messageClosesAfterItsTimeOrWhenDismissed();
    void dismissingTheStoredMessageOpensTheDashboardAtOnce();
    void storedMessageLeftAloneOpensTheDashboardAfterItsTime();
    void darkAppearanceFollowsThePlatformPalette();
};

void TestAppFaults::environmentCheckoutOriginIsChecked()
{
#if TOLVANA_DEV_OVERRIDES
    // The first read of the origin in this process: a plain-http origin elsewhere is refused and
    // the build's own origin is used.
    qputenv("TOLVANA_CHECKOUT_ORIGIN", "http://pay.example.net");
    // Compared with the build setting and not with a literal, so the check holds for whatever
    // origin the build was configured with.
    QCOMPARE(AppConfig::checkoutOrigin(), QString::fromUtf8(TOLVANA_CHECKOUT_ORIGIN));
    qunsetenv("TOLVANA_CHECKOUT_ORIGIN");
#else
    // QSKIP leaves the function here, so the checks below belong to builds with the overrides on.
    QSKIP("a release build reads nothing from the environment");
#endif
    const QString builtIn = QStringLiteral("https://www.paypal.com");
    // No bytes stand for a variable that is not set: the built-in origin comes back.
    QCOMPARE(AppConfig::checkoutOriginFrom(QByteArray(), builtIn), builtIn);
    QCOMPARE(AppConfig::checkoutOriginFrom("http://127.0.0.1:43117", builtIn),
             QStringLiteral("http://127.0.0.1:43117"));
    // The host uses https, but the path and query make it more than an origin. The value is
    // refused whole, not cut down to its host.
    QCOMPARE(AppConfig::checkoutOriginFrom("https://pay.example.net/steal?x=", builtIn), builtIn);
}

void TestAppFaults::checkoutOriginRule_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https host") << QStringLiteral("https://www.paypal.com") << true;
    QTest::newRow("https host and port") << QStringLiteral("https://sandbox.paypal.com:8443") << true;
    QTest::newRow("http on 127.0.0.1") << QStringLiteral("http://127.0.0.1:8080") << true;
    QTest::newRow("http on localhost") << QStringLiteral("http://localhost") << true;
    QTest::newRow("http on [::1]") << QStringLiteral("http://[::1]:9") << true;
    QTest::newRow("http elsewhere") << QStringLiteral("http://www.paypal.com") << false;
    QTest::newRow("http on a name that starts like loopback")
        << QStringLiteral("http://127.0.0.1.evil.example") << false;
    QTest::newRow("a path") << QStringLiteral("https://www.paypal.com/x") << false;
    // Even a bare slash is a path: an origin is a scheme, a host and an optional port.
    QTest::newRow("a trailing slash") << QStringLiteral("https://www.paypal.com/") << false;
    QTest::newRow("a query") << QStringLiteral("https://www.paypal.com?a=b") << false;
    QTest::newRow("user info") << QStringLiteral("https://user@www.paypal.com") << false;
    QTest::newRow("another scheme") << QStringLiteral("javascript:alert(1)") << false;
    // The first line alone would pass, so the rule must cover the text after the break as well.
    QTest::newRow("a line break") << QStringLiteral("https://www.paypal.com\nhttp://x") << false;
    QTest::newRow("empty") << QStringLiteral("") << false;
}

void TestAppFaults::checkoutOriginRule()
{
    QFETCH(QString, origin);
    QFETCH(bool, allowed);
    QCOMPARE(AppConfig::isAllowedCheckoutOrigin(origin), allowed);
}

// One spy serves all three parts, so its count adds up: 1 after the timeout, 2 after the
// dismissal, 3 after the replacement. The id that show() returns is the first argument of
// closed().
void TestAppFaults::messageClosesAfterItsTimeOrWhenDismissed()
{
    AppFixture fx;
    Messenger *m = fx.messenger();
    QSignalSpy closed(m, &Messenger::closed);

    const int timed = m->show(QStringLiteral("one"), 100);
    QVERIFY(m->showing());
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 3000);
    QCOMPARE(closed.at(0).at(0).toInt(), timed);
    QVERIFY(!m->showing());

    // A minute cannot run out within the test, so this closing can only come from dismiss(). The
    // count is read without waiting: closed() has to be emitted before dismiss() returns.
    const int dismissed = m->show(QStringLiteral("two"), 60000);
    m->dismiss();
    QCOMPARE(closed.size(), 2);
    QCOMPARE(closed.at(1).at(0).toInt(), dismissed);
    QVERIFY(!m->showing());
    m->dismiss(); // nothing shows: nothing closes again
    QCOMPARE(closed.size(), 2);

    // The next message takes the place of one that still shows.
    const int first = m->show(QStringLiteral("three"), 60000);
    const int second = m->show(QStringLiteral("four"), 60000);
    // Showing "four" closes "three" at once and under the id of "three", so whoever waits for the
    // first message is not left waiting, while showing() stays true for the second.
    QCOMPARE(closed.size(), 3);
    QCOMPARE(closed.at(2).at(0).toInt(), first);
    QVERIFY(m->showing());
    QCOMPARE(m->lastText(), QStringLiteral("four"));
    QVERIFY(second != first);
}

void TestAppFaults::dismissingTheStoredMessageOpensTheDashboardAtOnce()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(kCategories)));
    fx.server.on("POST", "/api/products/new", ScriptedReply::json(json(R"({"data":{"id":1}})")));
    auto state = fx.mount<NewProductScreenState>(QStringLiteral("/newProduct"));
    // Both loads come from the server and finish in their own time, so save() has to wait for
    // them.
    QTRY_VERIFY(state->categoriesLoaded() && state->hasToken());
    QSignalSpy stored(state.get(), &NewProductScreenState::stored);
    state->save();
    QVERIFY(stored.wait(5000));
    QVERIFY(fx.messenger()->showing());
    // Storing alone does not navigate: while the message shows, the form is still the only entry.
    QCOMPARE(fx.router()->history(), QStringList {"/newProduct"});
    fx.messenger()->dismiss();
    // Compared without waiting, so the dashboard has to open within dismiss() itself.
    QCOMPARE(fx.router()->history(), (QStringList {"/newProduct", "/"}));
    // Its time running out later opens nothing more.
    QTest::qWait(2200);
    QCOMPARE(fx.router()->history(), (QStringList {"/newProduct", "/"}));
}

void TestAppFaults::storedMessageLeftAloneOpensTheDashboardAfterItsTime()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(kCategories)));
    fx.server.on("POST", "/api/products/new", ScriptedReply::json(json(R"({"data":{"id":1}})")));
    auto state = fx.mount<NewProductScreenState>(QStringLiteral("/newProduct"));
    QTRY_VERIFY(state->categoriesLoaded() && state->hasToken());
    QSignalSpy stored(state.get(), &NewProductScreenState::stored);
    state->save();
    QVERIFY(stored.wait(5000));
    // At 1.5 seconds the message must still hold the dashboard back, and within 3 more it must
    // have opened. The message's time may change only inside that span.
    QTest::qWait(1500);
    QCOMPARE(fx.router()->history(), QStringList {"/newProduct"});
    QTRY_COMPARE_WITH_TIMEOUT(fx.router()->history(), (QStringList {"/newProduct", "/"}), 3000);
    QVERIFY(!fx.messenger()->showing());
}

void TestAppFaults::darkAppearanceFollowsThePlatformPalette()
{
    // No desktop portal in the tests (no session bus): the platform theme's palette decides.
    QVERIFY(Theme::paletteIsDark(darkPalette()));
    QVERIFY(!Theme::paletteIsDark(lightPalette()));
    Theme *theme = Theme::instance();
    QSignalSpy changed(theme, &Theme::darkChanged);
    QGuiApplication::setPalette(darkPalette());
    QTRY_VERIFY(theme->dark());
    QGuiApplication::setPalette(lightPalette());
    QTRY_VERIFY(!theme->dark());
    // One signal for each change, light to dark and back. The count of 2 needs a theme that is
    // light when the spy is made.
    QCOMPARE(changed.size(), 2);
}

// The test class is declared in this .cpp, so its moc output has to be included here.
QTEST_MAIN(TestAppFaults)
#include "tst_app_faults.moc"
