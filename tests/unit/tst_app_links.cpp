// tolvana:// links and the way back from the checkout, against the scripted loopback server: which
// links are taken, a listing's link waiting for the sign-in, a payment's link asking the service
// and refreshing the open contact sheet, the window coming back after a checkout page was opened,
// and "Copy link".

#include "testsupport.h"

#include "navigation/routearguments.h"
#include "screens/single_product/ProductScreenState.h"
#include "shell/applinks.h"
#include "shell/windowreturn.h"

#include "tolvana/platform/incominglinks.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonObject>

using namespace tolvana;
using namespace tolvana::testing;
using Face = ContactSheetState::Face;

namespace {

// Product JSON for the scripted replies. With withOwner false the user holds just a name, as a
// reply before the purchase does; with true, the default, it holds the e-mail and phone as well.
// required_tokens is 5, and the balances in the tests below are picked around that number.
QJsonObject listing(bool withOwner = true)
{
    QJsonObject o = QJsonDocument::fromJson(json(R"({"id":7,"slug":"steel-coil","name":"Steel coil","photo":null,
        "cover":null,"currency":"USD","price":120,"unit":"Tons","selling":1,"market":"EU","origin":"Spain",
        "body":"Cold rolled.","required_tokens":5,"active":true,"user":{"name":"Ann"}})"))
                        .object();
    // insert replaces the value under an existing key and does not merge, so the name has to be
    // given again here.
    if (withOwner)
        o.insert(QStringLiteral("user"),
                 QJsonObject {{QStringLiteral("name"), QStringLiteral("Ann")},
                              {QStringLiteral("email"), QStringLiteral("ann@example.com")},
                              {QStringLiteral("phone"), QStringLiteral("+34 600")}});
    return o;
}

// A signed-in user on the dashboard who opened the listing; its product has loaded.
struct ListingOnScreen {
    // Declared before state, so it is destroyed after it: the screen state goes while its server,
    // session and router still exist.
    AppFixture fx;
    std::unique_ptr<ProductScreenState> state;

    // The reply is scripted before the mount because the mounted screen asks for the product by
    // itself. When the constructor returns, exactly one product request has been made, and the
    // tests count on from there.
    explicit ListingOnScreen(const QByteArray &reply)
    {
        fx.signIn();
        fx.router()->push(Routes::kHome);
        fx.server.on("GET", "/api/products/steel-coil", ScriptedReply::json(reply));
        state = fx.mount<ProductScreenState>(Routes::kListing,
                                             QVariant::fromValue(ProductArguments {QStringLiteral("steel-coil")}));
        // QVERIFY would only return from the constructor and let the test run on with a screen
        // that has no product, so a time-out ends the whole run instead.
        if (!QTest::qWaitFor([this] { return state->body() == ProductScreenState::Body::Details; }, 5000))
            qFatal("listing did not load");
    }
    // Counts from the start of the fixture, the load in the constructor included: 1 after
    // construction, 2 once the sheet has been raised.
    int productRequests() const { return fx.server.count("GET", "/api/products/steel-coil"); }
    // The request count rises when the server sees the request, before the screen has the reply.
    // The tests therefore wait for the count first and for this second.
    bool settled() const { return state->body() == ProductScreenState::Body::Details; }
};

// The user goes to another program and comes back, as from the browser (the desktop reports the
// application inactive, then active).
void leaveAndComeBack()
{
    // The order matters: a return is the step from inactive to active. The states are fed in
    // directly, so the test does not depend on a desktop moving the focus. The instance is shared
    // by the whole process.
    WindowReturn::instance()->noteState(Qt::ApplicationInactive);
    WindowReturn::instance()->noteState(Qt::ApplicationActive);
}

} // namespace

// Each test builds its own AppFixture, so routes, messages and request counts start afresh; the
// clipboard, IncomingLinks and WindowReturn are shared by the process. Qt Test pairs a function
// ending in _data with the one of the same name and runs that once for each row.
class TestAppLinks : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void listingLinkWaitsForTheSignIn();
    void linksFromTheHostArePickedUp();
    void paymentLinkRefreshesTheOpenSheet_data();
    void paymentLinkRefreshesTheOpenSheet();
    void paymentTheServiceDoesNotKnowChangesNothing();
    void windowBackFromTheCheckoutAsksAgain();
    void secondThanksPressShowsTheWholeContact();
    void copyLink();
};

// In the rows that are not taken, slug and payment are fillers: parse() returns before it looks at
// them.
void TestAppLinks::parse_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("kind"); // -1: not taken
    QTest::addColumn<QString>("slug");
    QTest::addColumn<qint64>("payment");
    // The kind travels as an int so that -1 can stand beside the enum values; parse() reads
    // everything from 0 up as taken.
    const int listing = int(AppLink::Kind::Listing), payment = int(AppLink::Kind::Payment);
    QTest::newRow("listing") << "tolvana://listing/steel-coil" << listing << "steel-coil" << qint64(0);
    QTest::newRow("listing, trailing slash")
        << "tolvana://listing/steel-coil-2/" << listing << "steel-coil-2" << qint64(0);
    // Scheme and host match in any case, but the slug keeps its own: Pipe_9 must not come out as
    // pipe_9.
    QTest::newRow("scheme and host in capitals") << "TOLVANA://Listing/Pipe_9" << listing << "Pipe_9" << qint64(0);
    QTest::newRow("payment") << "tolvana://payment/41" << payment << "" << qint64(41);
    QTest::newRow("other scheme") << "https://listing/steel-coil" << -1 << "" << qint64(0);
    QTest::newRow("unknown host") << "tolvana://category/steel" << -1 << "" << qint64(0);
    QTest::newRow("no slug") << "tolvana://listing/" << -1 << "" << qint64(0);
    QTest::newRow("two segments") << "tolvana://listing/a/b" << -1 << "" << qint64(0);
    QTest::newRow("dot dot") << "tolvana://listing/.." << -1 << "" << qint64(0);
    // Decoded, the slug would be "a/b" and hold a path separator; the link is refused as a whole
    // and not cut down to a part.
    QTest::newRow("encoded slash") << "tolvana://listing/a%2Fb" << -1 << "" << qint64(0);
    QTest::newRow("space") << "tolvana://listing/a%20b" << -1 << "" << qint64(0);
    QTest::newRow("query") << "tolvana://listing/steel-coil?x=1" << -1 << "" << qint64(0);
    QTest::newRow("fragment") << "tolvana://listing/steel-coil#top" << -1 << "" << qint64(0);
    QTest::newRow("user") << "tolvana://me@listing/steel-coil" << -1 << "" << qint64(0);
    QTest::newRow("port") << "tolvana://listing:80/steel-coil" << -1 << "" << qint64(0);
    QTest::newRow("leading dash") << "tolvana://listing/-coil" << -1 << "" << qint64(0);
    QTest::newRow("too long") << "tolvana://listing/" + QString(129, QLatin1Char('a')) << -1 << "" << qint64(0);
    QTest::newRow("payment zero") << "tolvana://payment/0" << -1 << "" << qint64(0);
    // 041 would convert to 41 without trouble, yet it is refused: a payment id has one spelling.
    QTest::newRow("payment leading zero") << "tolvana://payment/041" << -1 << "" << qint64(0);
    QTest::newRow("payment negative") << "tolvana://payment/-4" << -1 << "" << qint64(0);
    // A query makes the link invalid, so a link can never state how a payment ended; that answer
    // comes from the service.
    QTest::newRow("payment words") << "tolvana://payment/41?status=completed" << -1 << "" << qint64(0);
    // Twenty digits, above the largest qint64 (9223372036854775807). It has to be refused and not
    // wrapped round or cut to some other id.
    QTest::newRow("payment huge") << "tolvana://payment/99999999999999999999" << -1 << "" << qint64(0);
    QTest::newRow("not a link") << "steel-coil" << -1 << "" << qint64(0);
}

void TestAppLinks::parse()
{
    QFETCH(QString, link);
    QFETCH(int, kind);
    QFETCH(QString, slug);
    QFETCH(qint64, payment);
    const std::optional<AppLink> parsed = AppLink::parse(link);
    QCOMPARE(parsed.has_value(), kind >= 0);
    // Reading an empty optional is undefined, so the refused rows end here.
    if (!parsed)
        return;
    QCOMPARE(int(parsed->kind), kind);
    QCOMPARE(parsed->slug, slug);
    QCOMPARE(parsed->paymentId, payment);
}

// No fx.signIn() here: what holds a link back or lets it through is the route history, where the
// dashboard has to come after the latest login page.
void TestAppLinks::listingLinkWaitsForTheSignIn()
{
    AppFixture fx;
    AppLinks links(fx.session());
    fx.router()->push(Routes::kLogin);
    {
        // The counter watches for this exact text while the block lasts. The message gives the
        // link's length and not the link: 10 characters of scheme, 8 for "listing/" and 3 for "a
        // b" make 21.
        LogCounter ignored(QStringLiteral("ignored a link that is not one of the App's (21 characters)"));
        QVERIFY(!links.handle(QStringLiteral("tolvana://listing/a b")));
        QCOMPARE(ignored.count(), 1);
    }
    // True means the link was taken, not that it was opened: the history still holds the login
    // page alone.
    QVERIFY(links.handle(QStringLiteral("tolvana://listing/steel-coil")));
    QCOMPARE(fx.router()->history(), QStringList {Routes::kLogin});
    // Signed in: the dashboard, and the listing over it.
    fx.router()->push(Routes::kHome);
    // Compared without waiting: the kept link is opened within the push of the dashboard itself.
    QCOMPARE(fx.router()->history(), (QStringList {Routes::kLogin, Routes::kHome, Routes::kListing}));
    QCOMPARE(fx.router()->argumentsOf(fx.router()->topId()).value<ProductArguments>().slug,
             QStringLiteral("steel-coil"));
    // Signed out over the listing: the next link waits for the login again, then opens once.
    fx.router()->push(Routes::kLogin);
    QVERIFY(links.handle(QStringLiteral("tolvana://listing/pipe-9")));
    // Three routes from the first round and the second login page; the listing for pipe-9 is not
    // among them yet.
    QCOMPARE(fx.router()->depth(), 4);
    fx.router()->push(Routes::kHome);
    // mid(4) skips those four routes and leaves what the second sign-in added.
    QCOMPARE(fx.router()->history().mid(4), (QStringList {Routes::kHome, Routes::kListing}));
    fx.router()->push(Routes::kProfile);
    // Six routes plus the profile. A link that was still kept would have pushed its listing again
    // and made it 8.
    QCOMPARE(fx.router()->depth(), 7);
}

void TestAppLinks::linksFromTheHostArePickedUp()
{
    AppFixture fx;
    fx.router()->push(Routes::kHome);
    auto *incoming = platform::IncomingLinks::instance();
    // The instance outlives the single test, so links left by earlier ones are dropped first;
    // otherwise they would count in the depths below.
    incoming->takePending();
    // One came with the start, before the App was up; another while it runs.
    incoming->deliver(QStringLiteral("tolvana://listing/first"));
    AppLinks links(fx.session());
    // Opens the link already pending and from then on each one as it is delivered. The dashboard
    // is on the router, so neither has to wait, and the depth goes from 1 to 2 and then to 3.
    links.followIncomingLinks();
    QCOMPARE(fx.router()->depth(), 2);
    QCOMPARE(fx.router()->argumentsOf(fx.router()->topId()).value<ProductArguments>().slug, QStringLiteral("first"));
    incoming->deliver(QStringLiteral("tolvana://listing/second"));
    QCOMPARE(fx.router()->depth(), 3);
    QCOMPARE(fx.router()->argumentsOf(fx.router()->topId()).value<ProductArguments>().slug, QStringLiteral("second"));
    // The second link went straight to its listing and was not stored as well, or it would be
    // opened again later.
    QVERIFY(incoming->takePending().isEmpty());
}

void TestAppLinks::paymentLinkRefreshesTheOpenSheet_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<int>("balance");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("face");
    // The sheet starts at 3 tokens and the listing costs 5. Paid: 3 + 12 = 15, enough for the
    // purchase face. Cancelled: the balance stays at 3, which is short of 5, so the top-up face
    // stays.
    QTest::newRow("paid") << json(R"({"data":{"id":41,"status":"completed","tokens":12},"unusedTokens":15})") << 15
                          << "12 tokens added." << int(Face::Purchase);
    QTest::newRow("cancelled") << json(R"({"data":{"id":41,"status":"cancelled","tokens":12},"unusedTokens":3})") << 3
                               << "The payment was cancelled." << int(Face::TopUp);
}

void TestAppLinks::paymentLinkRefreshesTheOpenSheet()
{
    QFETCH(QByteArray, state);
    QFETCH(int, balance);
    QFETCH(QString, message);
    QFETCH(int, face);
    ListingOnScreen s(productReply(listing(false), 3, false));
    AppLinks links(s.fx.session());
    s.state->raiseSheet();
    // Raising the sheet asks for the product again, which makes the second request.
    QTRY_COMPARE(s.productRequests(), 2);
    QTRY_VERIFY(s.settled());
    QCOMPARE(int(s.state->sheet()->face()), int(Face::TopUp));

    s.fx.server.on("GET", "/api/payment/41", ScriptedReply::json(state));
    // Takes the place of the reply scripted in the constructor. It has to be in place before the
    // link is handled, because the refresh follows from the answer about the payment.
    s.fx.server.on("GET", "/api/products/steel-coil",
                   ScriptedReply::json(productReply(listing(false), balance, false)));
    QVERIFY(links.handle(QStringLiteral("tolvana://payment/41")));
    // handle() returns before the service has answered, so the message is waited for. Once it is
    // there, the payment request must have been recorded, and constFirst() below has something to
    // return.
    QTRY_COMPARE(s.fx.messenger()->lastText(), message);
    const RecordedRequest asked = s.fx.server.requests("GET", "/api/payment/41").constFirst();
    QCOMPARE(asked.header("authorization"), QByteArray("tok-123"));
    // The balance from the service, and the open sheet asked for again and showing it.
    QCOMPARE(s.fx.session()->balance().toInt(), balance);
    // The third request is the refresh: one came from the load, one from raising the sheet.
    QTRY_COMPARE(s.productRequests(), 3);
    QTRY_VERIFY(s.settled());
    QVERIFY(s.state->sheet()->isOpen());
    QCOMPARE(s.state->sheet()->balance(), QString::number(balance));
    QCOMPARE(int(s.state->sheet()->face()), face);
    if (face != int(Face::Purchase))
        return;
    // Paid: "Purchase" in the same sheet.
    s.fx.server.on("POST", "/api/purchases/buy-info", ScriptedReply::json(json(R"({"data":"ok"})")));
    s.state->purchase();
    QTRY_VERIFY(s.state->purchaseCompleted());
    QCOMPARE(int(s.state->sheet()->face()), int(Face::Thanks));
}

void TestAppLinks::paymentTheServiceDoesNotKnowChangesNothing()
{
    ListingOnScreen s(productReply(listing(false), 3, false));
    AppLinks links(s.fx.session());
    s.fx.server.on("GET", "/api/payment/41", ScriptedReply::json(json(R"({"message":"Not found."})"), 404));
    // The number of messages is kept and not the last text, so that a repeated text would be
    // noticed too.
    const int shown = s.fx.messenger()->count();
    QVERIFY(links.handle(QStringLiteral("tolvana://payment/41")));
    QTRY_COMPARE(s.fx.server.count("GET", "/api/payment/41"), 1);
    // Something that must not happen cannot be waited for. The count above rises when the request
    // arrives, so the 404 still needs time to reach the App and have an effect, if it had one.
    QTest::qWait(100);
    QCOMPARE(s.fx.messenger()->count(), shown);
    QCOMPARE(s.productRequests(), 1);
}

// No link takes part here: the return to the window alone makes the sheet ask again, and only once
// a checkout page has been launched.
void TestAppLinks::windowBackFromTheCheckoutAsksAgain()
{
    ListingOnScreen s(productReply(listing(false), 3, false));
    s.state->raiseSheet();
    QTRY_COMPARE(s.productRequests(), 2);
    QTRY_VERIFY(s.settled());
    // Away and back before any checkout page was opened: nothing is asked.
    leaveAndComeBack();
    QTest::qWait(100);
    QCOMPARE(s.productRequests(), 2);

    s.fx.server.on("POST", "/api/payment/process-transaction", ScriptedReply::json(json(R"({"data2":"T"})")));
    s.state->sheet()->setTokenAmount(QStringLiteral("12"));
    s.state->topUp();
    // The fixture's launcher records the page in place of opening a browser. This launch is what
    // makes the next return count, so it has to be seen before leaveAndComeBack().
    QTRY_COMPARE(s.fx.launcher->launched.size(), 1);
    // Paid in the browser; back in the window, the sheet shows the new balance and "Purchase".
    s.fx.server.on("GET", "/api/products/steel-coil", ScriptedReply::json(productReply(listing(false), 15, false)));
    leaveAndComeBack();
    QTRY_COMPARE(s.productRequests(), 3);
    QTRY_VERIFY(s.settled());
    QVERIFY(s.state->sheet()->isOpen());
    QCOMPARE(s.state->sheet()->balance(), QStringLiteral("15"));
    QCOMPARE(int(s.state->sheet()->face()), int(Face::Purchase));
}

void TestAppLinks::secondThanksPressShowsTheWholeContact()
{
    // Before the purchase the reply names the owner only; after it, the whole contact.
    ListingOnScreen s(productReply(listing(false), 10, false));
    s.state->raiseSheet();
    QTRY_COMPARE(s.productRequests(), 2);
    QTRY_VERIFY(s.settled());
    s.fx.server.on("POST", "/api/purchases/buy-info", ScriptedReply::json(json(R"({"data":"ok"})")));
    // Scripted before the press, since the purchase itself leads to the third product request.
    s.fx.server.on("GET", "/api/products/steel-coil", ScriptedReply::json(productReply(listing(true), 5, true)));
    s.state->purchase();
    QTRY_COMPARE(s.productRequests(), 3);
    QTRY_VERIFY(s.state->hasPurchased());
    // The reply already holds the whole contact, yet the face stays on the thanks until the user
    // presses again.
    QCOMPARE(int(s.state->sheet()->face()), int(Face::Thanks));
    // The second press: the contact, with its details.
    s.state->purchase();
    QTRY_COMPARE(int(s.state->sheet()->face()), int(Face::Contact));
    QCOMPARE(s.state->sheet()->name(), QStringLiteral("Ann"));
    QCOMPARE(s.state->sheet()->email(), QStringLiteral("ann@example.com"));
    QCOMPARE(s.state->sheet()->phone(), QStringLiteral("+34 600"));
}

void TestAppLinks::copyLink()
{
    ListingOnScreen s(productReply(listing(), 3, false));
    // The clipboard belongs to the desktop and may hold the same link from before; without
    // clearing it the comparison could pass with nothing copied.
    QGuiApplication::clipboard()->clear();
    s.state->copyLink();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("tolvana://listing/steel-coil"));
    QCOMPARE(s.fx.messenger()->lastText(), QStringLiteral("Link copied."));
    // The copied link opens the same listing.
    const std::optional<AppLink> back = AppLink::parse(QGuiApplication::clipboard()->text());
    QVERIFY(back && back->slug == QStringLiteral("steel-coil"));
}

// Creates the GUI application object, which the clipboard needs. The moc output is included below
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestAppLinks)
#include "tst_app_links.moc"
