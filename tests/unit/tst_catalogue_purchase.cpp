// The contact sheet and the banner slot of the listing screen against the scripted loopback server:
// the faces, spending tokens, buying tokens, the checkout page, the amount field, the launchers,
// and the banner service.

#include "records/values.h"
#include "testsupport.h"

#include "navigation/routearguments.h"
#include "screens/single_product/ProductScreenState.h"
#include "shell/ad_helper.h"
#include "shell/appconfig.h"
#include "shell/urllauncher.h"

#include "tolvana_build_settings.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace tolvana;
using namespace tolvana::testing;
using Face = ContactSheetState::Face;

namespace {

QJsonObject listing()
{
    return QJsonDocument::fromJson(json(R"({"id":7,"slug":"steel-coil","name":"Steel coil & wire","photo":null,
        "cover":null,"currency":"USD","price":120,"unit":"Tons","selling":1,"market":"EU","origin":"Spain",
        "body":"Cold rolled.","required_tokens":5,"active":true,
        "user":{"name":"Ann","email":"ann@example.com","phone":"+34 600","country":null,"about":null}})"))
        .object();
}

// A listing screen whose product has loaded, ready to raise its sheet.
struct Screen {
    // Members are destroyed in reverse order, so the state goes before the fixture whose server,
    // router, messenger and launcher it has been using. Keep `fx` first when adding members.
    AppFixture fx;
    std::unique_ptr<ProductScreenState> state;

    // The order matters: mounting the state makes it ask for the product, so the sign-in and the
    // scripted reply have to be in place by then. When the constructor returns, exactly one
    // product request has been made, and the tests count on from there.
    explicit Screen(const QByteArray &reply)
    {
        fx.signIn();
        fx.server.on("GET", "/api/products/steel-coil", ScriptedReply::json(reply));
        state = fx.mount<ProductScreenState>(QStringLiteral("/product"),
                                             QVariant::fromValue(ProductArguments {QStringLiteral("steel-coil")}));
        // Ends the run instead of using QVERIFY, which would only return from this constructor and
        // let the test go on with a listing that never loaded.
        if (!QTest::qWaitFor([this] { return state->body() == ProductScreenState::Body::Details; }, 5000))
            qFatal("listing did not load");
    }
    // Loading the screen makes the first request. Raising the sheet, closing it and completing a
    // purchase each add one, and the numbers expected in the tests are sums of these.
    int productRequests() const { return fx.server.count("GET", "/api/products/steel-coil"); }
    // One text of the sheet by its property name.
    QString sheetText(const char *key) const { return state->sheet()->property(key).toString(); }
};

// Banner service stand-in: records loads and disposals, answers as told.
class FakeBannerAds : public platform::BannerAds {
public:
    // Fail and Load call the listener inside load(), so the slot hears the outcome before it has
    // been given a handle. Later answers nothing and leaves the listener in `pending` for the test
    // to call.
    enum class Answer { Fail, Load, Later };
    Answer answer = Answer::Fail;
    QList<QString> loadedUnits;
    QList<QSize> sizes;
    QList<int> disposed;
    // Set by an answer of Later alone, and overwritten by the next such load, so it belongs to the
    // latest one.
    Listener pending;
    int load(const QString &adUnitId, QSize size, Listener listener) override
    {
        loadedUnits.append(adUnitId);
        sizes.append(size);
        if (answer == Answer::Fail)
            listener.onFailedToLoad({3, QStringLiteral("No fill")});
        else if (answer == Answer::Load)
            listener.onLoaded();
        else
            pending = listener;
        // The unit was appended above, so the first load returns 41 and the second 42. Numbers
        // this far from zero are not mistaken for a default or for the slot's -1.
        return 40 + int(loadedUnits.size());
    }
    void dispose(int handle) override { disposed.append(handle); }
};

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot with a partner ending in
// `_data` runs once for each row of it. Each test builds its own fixture, so no request count or
// message carries over to the next.
class TestCataloguePurchase : public QObject {
    Q_OBJECT
private slots:
    void sheetFaces_data();
    void sheetFaces();
    void sheetKeepsTheListingItWasRaisedFor();
    void purchaseThanksThenContact();
    void purchaseIdMustBeADecimalInteger_data();
    void purchaseIdMustBeADecimalInteger();
    void purchaseFailureShowsNothing();
    void topUpSendsTheFormAndOpensTheCheckout();
    void checkoutTokens_data();
    void checkoutTokens();
    void topUp500ClosesTheSheetWithARedMessage();
    void signOutOn401_data();
    void signOutOn401();
    void launchInBrowserFailureNamesTheUrl();
    void amountField_data();
    void amountField();
    void encodeQueryParameters_data();
    void encodeQueryParameters();

    void adUnitPerPlatform();
    void desktopBannerEndsWithUnsupportedPlatformOnce();
    void bannerLoadFailureIsLoggedAndReleased();
    void loadedBannerFillsTheSlotAndIsReleasedWithTheScreen();
    void bannerLoadedAfterTheScreenIsGoneIsReleased();
};

// A contact already bought wins over any balance. Otherwise the balance is measured against the
// required tokens: 3 against 5 gives TopUp, while 5 against 5 already gives Purchase. The heading
// is expected on the TopUp face alone.
void TestCataloguePurchase::sheetFaces_data()
{
    // The balance and the price travel as JSON values so that a row can hold a number, a text or
    // null in the same column. The face travels as an int, which QCOMPARE can print when it
    // differs.
    QTest::addColumn<QJsonValue>("balance");
    QTest::addColumn<QJsonValue>("required");
    QTest::addColumn<bool>("purchased");
    QTest::addColumn<int>("face");
    QTest::addColumn<bool>("heading");
    QTest::newRow("short of tokens") << QJsonValue(3) << QJsonValue(5) << false << int(Face::TopUp) << true;
    QTest::newRow("enough tokens") << QJsonValue(10) << QJsonValue(5) << false << int(Face::Purchase) << false;
    QTest::newRow("exactly enough") << QJsonValue(5) << QJsonValue(5) << false << int(Face::Purchase) << false;
    // A price sent as text is still measured as a number: 9 covers "8", so the sheet offers the
    // purchase.
    QTest::newRow("required as text") << QJsonValue(9) << QJsonValue(QStringLiteral("8")) << false
                                      << int(Face::Purchase) << false;
    // A null balance counts as too little instead of stopping the sheet from opening.
    QTest::newRow("balance unreadable") << QJsonValue(QJsonValue::Null) << QJsonValue(5) << false << int(Face::TopUp)
                                        << true;
    // The balance of 0 would give TopUp by itself, so this row shows that the purchase is looked
    // at first.
    QTest::newRow("contact held") << QJsonValue(0) << QJsonValue(5) << true << int(Face::Contact) << false;
}

void TestCataloguePurchase::sheetFaces()
{
    QFETCH(QJsonValue, balance);
    QFETCH(QJsonValue, required);
    QFETCH(bool, purchased);
    QFETCH(int, face);
    QFETCH(bool, heading);
    QJsonObject o = listing();
    // Replaces the 5 of the base listing; the balance and the purchase flag are passed beside the
    // product when the reply is built.
    o.insert(QStringLiteral("required_tokens"), required);
    Screen s(productReply(o, balance, purchased));
    s.state->raiseSheet();
    QVERIFY(s.state->sheet()->isOpen());
    QCOMPARE(int(s.state->sheet()->face()), face);
    QCOMPARE(s.state->sheet()->heading(), heading);
    // The expected texts are made from the row's own values, so the null balance and the price
    // given as text are covered without a column for their wording.
    QCOMPARE(s.sheetText("requiredTokens"), textForm(required));
    QCOMPARE(s.sheetText("balance"), textForm(balance));
    if (face == int(Face::Purchase))
        QCOMPARE(s.sheetText("purchaseLabel"), QStringLiteral("Purchase"));
    // Country and about are null in the listing, and the sheet has to show "-" for them. The other
    // three come through as they were sent.
    if (face == int(Face::Contact)) {
        QCOMPARE(s.sheetText("name"), QStringLiteral("Ann"));
        QCOMPARE(s.sheetText("email"), QStringLiteral("ann@example.com"));
        QCOMPARE(s.sheetText("phone"), QStringLiteral("+34 600"));
        QCOMPARE(s.sheetText("country"), QStringLiteral("-"));
        QCOMPARE(s.sheetText("about"), QStringLiteral("-"));
    }
}

void TestCataloguePurchase::sheetKeepsTheListingItWasRaisedFor()
{
    // A price of 50 is above the balance of 10, while the first price of 5 is below it. A sheet
    // that followed the new product would therefore change both its text and its face.
    QJsonObject changed = listing();
    changed.insert(QStringLiteral("required_tokens"), 50);
    Screen s(productReply(listing(), 10, false));
    // The product asked for when the sheet rises brings another price; the open sheet keeps its own.
    s.fx.server.on("GET", "/api/products/steel-coil", ScriptedReply::json(productReply(changed, 10, false)));
    s.state->raiseSheet();
    // The request is counted when it reaches the server, before its reply has been applied. The
    // second wait, for the price of 50, is what proves that the screen already holds the new
    // product while the sheet is open.
    QTRY_COMPARE(s.productRequests(), 2);
    QTRY_COMPARE(s.state->details().value("requiredTokens").toString(), QStringLiteral("50"));
    // Without a new rendering, the old price could still be there merely because nothing had been
    // worked out again, and the checks below would prove little.
    s.state->sheet()->setSelectedCurrency(QStringLiteral("EUR")); // renders the sheet again
    QCOMPARE(s.sheetText("requiredTokens"), QStringLiteral("5"));
    QCOMPARE(int(s.state->sheet()->face()), int(Face::Purchase));
    // Raised again, the sheet is for the listing now on display.
    s.state->closeSheet();
    // The third request comes from closing. Waiting for the details as well makes sure the sheet
    // is next raised over a loaded product.
    QTRY_COMPARE(s.productRequests(), 3);
    QTRY_COMPARE(int(s.state->body()), int(ProductScreenState::Body::Details));
    s.state->raiseSheet();
    QCOMPARE(s.sheetText("requiredTokens"), QStringLiteral("50"));
    // The same balance of 10 no longer covers the price, now 50, so the face turns from Purchase
    // to TopUp.
    QCOMPARE(int(s.state->sheet()->face()), int(Face::TopUp));
    // Choices made in the sheet stay with the screen.
    QCOMPARE(s.state->sheet()->selectedCurrency(), QStringLiteral("EUR"));
}

void TestCataloguePurchase::purchaseThanksThenContact()
{
    Screen s(productReply(listing(), 10, false));
    s.state->raiseSheet();
    // Lets the request made by raising the sheet finish while the first reply is still scripted.
    // Otherwise it could pick up the later reply, with the contact already bought, before any
    // purchase was made.
    QTRY_COMPARE(s.productRequests(), 2);
    QTRY_COMPARE(int(s.state->body()), int(ProductScreenState::Body::Details));
    QVERIFY(!s.state->hasPurchased());

    // Both replies are scripted before purchase() because a completed purchase asks for the
    // product at once. The new product reply has a balance of 10 - 5 = 5 and the contact marked as
    // bought.
    s.fx.server.on("POST", "/api/purchases/buy-info", ScriptedReply::json(json(R"({"data":"ok"})")));
    s.fx.server.on("GET", "/api/products/steel-coil", ScriptedReply::json(productReply(listing(), 5, true)));
    s.state->purchase();
    QTRY_VERIFY(s.state->purchaseCompleted());
    // constFirst() needs a list that is not empty. The wait above guarantees it, since a purchase
    // completes only after its request has been answered.
    const RecordedRequest buy = s.fx.server.requests("POST", "/api/purchases/buy-info").constFirst();
    QCOMPARE(buy.body, QByteArray("product_id=7"));
    // Lists compare by position, so this checks the order of the headers as well as their names.
    QCOMPARE(ownHeaders(buy), (QList<QByteArray> {"authorization", "accept", "content-type"}));
    QCOMPARE(buy.header("content-type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    QCOMPARE(int(s.state->sheet()->face()), int(Face::Thanks));
    QCOMPARE(s.sheetText("purchaseLabel"),
             QStringLiteral("Thanks for your purchase.\n\nReopen this modal to see your info."));

    // The product is asked for again: the contact actions appear, the open sheet stays thankful.
    QTRY_COMPARE(s.productRequests(), 3);
    QTRY_VERIFY(s.state->hasPurchased());
    // The balance shown is the one the server sent back with the product, scripted above as 5.
    QCOMPARE(s.state->unUsedTokens(), QStringLiteral("5"));
    // The product now says the contact is held, which would give the Contact face to a sheet
    // raised afresh. The open one must keep its thanks until it is closed.
    QCOMPARE(int(s.state->sheet()->face()), int(Face::Thanks));

    // Pressing again while it thanks sends another purchase.
    s.state->purchase();
    QTRY_COMPARE(s.fx.server.count("POST", "/api/purchases/buy-info"), 2);

    // Closed (asked again) and raised again: the contact.
    s.state->closeSheet();
    // One request for the first load, one for raising, one after each of the two purchases and one
    // for closing make 5.
    QTRY_COMPARE(s.productRequests(), 5);
    QTRY_COMPARE(int(s.state->body()), int(ProductScreenState::Body::Details));
    QCOMPARE(s.state->ownerPhone(), QStringLiteral("+34 600"));
    QCOMPARE(s.state->ownerEmail(), QStringLiteral("ann@example.com"));
    s.state->raiseSheet();
    QCOMPARE(int(s.state->sheet()->face()), int(Face::Contact));
}

// The id may come as a JSON number or as text, but it must be a whole number in decimal digits.
// Any other id stops the purchase before a request is made, and the screen stays as it was.
void TestCataloguePurchase::purchaseIdMustBeADecimalInteger_data()
{
    QTest::addColumn<QJsonValue>("id");
    QTest::addColumn<QByteArray>("sent"); // empty: nothing sent
    QTest::newRow("number") << QJsonValue(42) << QByteArray("product_id=42");
    // 2^53 + 1 is the first whole number a double cannot hold. An id passed through a double would
    // be sent as 9007199254740992, which is another product.
    QTest::newRow("above 2^53") << QJsonValue(qint64(9007199254740993)) << QByteArray("product_id=9007199254740993");
    // The id is written out again from its value, not copied, so "007" is sent as 7.
    QTest::newRow("text with leading zeros") << QJsonValue(QStringLiteral("007")) << QByteArray("product_id=7");
    // A fraction is refused, not rounded or cut to 7.
    QTest::newRow("fraction") << QJsonValue(7.5) << QByteArray();
    QTest::newRow("letters") << QJsonValue(QStringLiteral("7a")) << QByteArray();
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QByteArray();
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QByteArray();
}

void TestCataloguePurchase::purchaseIdMustBeADecimalInteger()
{
    QFETCH(QJsonValue, id);
    QFETCH(QByteArray, sent);
    QJsonObject o = listing();
    // An Undefined value stands for a listing without the member, so the key is taken out instead
    // of being given a value.
    if (id.isUndefined())
        o.remove(QStringLiteral("id"));
    else
        o.insert(QStringLiteral("id"), id);
    Screen s(productReply(o, 10, false));
    s.fx.server.on("POST", "/api/purchases/buy-info", ScriptedReply::json(json(R"({"data":1})")));
    s.state->raiseSheet();
    s.state->purchase();
    // A request that must not happen cannot be waited for. The pause gives one sent by mistake the
    // time to reach the server before the count is read.
    if (sent.isEmpty()) {
        QTest::qWait(100);
        QCOMPARE(s.fx.server.count("POST", "/api/purchases/buy-info"), 0);
        QVERIFY(!s.state->purchaseCompleted());
    } else {
        QTRY_COMPARE(s.fx.server.count("POST", "/api/purchases/buy-info"), 1);
        QCOMPARE(s.fx.server.requests("POST", "/api/purchases/buy-info").constFirst().body, sent);
    }
}

void TestCataloguePurchase::purchaseFailureShowsNothing()
{
    Screen s(productReply(listing(), 10, false));
    s.fx.server.on("POST", "/api/purchases/buy-info", ScriptedReply::json(json(R"({"m":1})"), 402));
    s.state->raiseSheet();
    // The request from raising the sheet has to be counted first. Only then does the unchanged 2
    // further down show that the failed purchase did not ask for the product again.
    QTRY_COMPARE(s.productRequests(), 2);
    s.state->purchase();
    QTRY_COMPARE(s.fx.server.count("POST", "/api/purchases/buy-info"), 1);
    // The count rises before the status of 402 gets back to the screen, so the pause lets the
    // failure be handled before the checks that nothing has changed.
    QTest::qWait(100);
    QVERIFY(!s.state->purchaseCompleted());
    QCOMPARE(int(s.state->sheet()->face()), int(Face::Purchase));
    QCOMPARE(s.fx.messenger()->count(), 0);
    QCOMPARE(s.productRequests(), 2);
    QCOMPARE(s.fx.router()->history(), QStringList {"/product"});
}

void TestCataloguePurchase::topUpSendsTheFormAndOpensTheCheckout()
{
    // A balance of 3 against the 5 required puts the sheet on its TopUp face.
    Screen s(productReply(listing(), 3, false));
    AppConfig::setCheckoutOrigin(QStringLiteral("https://checkout.example"));
    s.fx.server.on("POST", "/api/payment/process-transaction",
                   ScriptedReply::json(json(R"({"data":"created","data2":"EC-12 34/5"})")));
    s.state->raiseSheet();
    s.state->sheet()->setSelectedCurrency(QStringLiteral("GBP"));
    s.state->sheet()->setTokenAmount(QStringLiteral("25"));
    s.state->topUp();
    QTRY_COMPARE(s.fx.launcher->launched.size(), 1);
    const RecordedRequest r = s.fx.server.requests("POST", "/api/payment/process-transaction").constFirst();
    // The title is the product's name in form encoding: spaces become "+", and "&" becomes %26
    // because a bare one would end the field and start another.
    QCOMPARE(r.body, QByteArray("currency=GBP&tokens=25&title=Steel+coil+%26+wire"));
    QCOMPARE(ownHeaders(r), (QList<QByteArray> {"authorization", "accept", "content-type"}));
    // The token comes from `data2`; `data` plays no part in the address. Comparing the encoded
    // bytes shows the escapes themselves: "EC-12 34/5" must become EC-12+34%2F5, so that its slash
    // cannot pass for a part of the path.
    QCOMPARE(s.fx.launcher->launched[0].first.toEncoded(),
             QByteArray("https://checkout.example/checkoutnow?token=EC-12+34%2F5"));
    QCOMPARE(s.fx.launcher->launched[0].second, platform::UrlLauncher::Mode::ExternalApplication);
    // Opening the checkout leaves the sheet up, unlike the failure with status 500, which closes
    // it.
    QVERIFY(s.state->sheet()->isOpen());
    QCOMPARE(s.fx.messenger()->count(), 0);

    // The default currency, and an amount that is empty, go as they are.
    Screen t(productReply(listing(), 3, false));
    t.fx.server.on("POST", "/api/payment/process-transaction", ScriptedReply::json(json(R"({"data2":"T"})")));
    t.state->raiseSheet();
    t.state->topUp();
    // topUp() does not apply the minimum that amountMessage() reports: the form is sent with
    // `tokens=` and nothing after it.
    QTRY_COMPARE(t.fx.server.count("POST", "/api/payment/process-transaction"), 1);
    QCOMPARE(t.fx.server.requests("POST", "/api/payment/process-transaction").constFirst().body,
             QByteArray("currency=USD&tokens=&title=Steel+coil+%26+wire"));
    // The origin belongs to AppConfig and not to the fixture, so it outlives this test and has to
    // be set back to the one from the build.
    AppConfig::setCheckoutOrigin(QString::fromUtf8(TOLVANA_CHECKOUT_ORIGIN));
}

// Three outcomes: a text is encoded into the address, a null or missing token leaves a bare
// `token` without "=", and a number or an object gives no address at all.
void TestCataloguePurchase::checkoutTokens_data()
{
    QTest::addColumn<QJsonValue>("token");
    QTest::addColumn<QByteArray>("url"); // empty: nothing opened
    QTest::newRow("plain") << QJsonValue(QStringLiteral("EC-8AB"))
                           << QByteArray("https://pay.example:8443/checkoutnow?token=EC-8AB");
    // Letters, digits and the marks "~", "." and "_" stay as they are. The space becomes "+", and
    // é becomes its two UTF-8 bytes, %C3%A9. "&", "=" and "#" are escaped so that they cannot end
    // the value early.
    QTest::newRow("unicode and reserved")
        << QJsonValue(QStringLiteral("a~b.c_d é&=#"))
        << QByteArray("https://pay.example:8443/checkoutnow?token=a~b.c_d+%C3%A9%26%3D%23");
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QByteArray("https://pay.example:8443/checkoutnow?token");
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined)
                             << QByteArray("https://pay.example:8443/checkoutnow?token");
    QTest::newRow("number") << QJsonValue(12) << QByteArray();
    QTest::newRow("object") << QJsonValue(QJsonObject {{"a", 1}}) << QByteArray();
}

void TestCataloguePurchase::checkoutTokens()
{
    QFETCH(QJsonValue, token);
    QFETCH(QByteArray, url);
    AppConfig::setCheckoutOrigin(QStringLiteral("https://pay.example:8443"));
    const auto built = ProductScreenState::checkoutUrl(token);
    // Set back before the first check, because a failing QCOMPARE returns at once and would leave
    // the test's origin in place for the tests after it.
    AppConfig::setCheckoutOrigin(QString::fromUtf8(TOLVANA_CHECKOUT_ORIGIN));
    QCOMPARE(built.has_value(), !url.isEmpty());
    if (built)
        QCOMPARE(built->toEncoded(), url);
}

void TestCataloguePurchase::topUp500ClosesTheSheetWithARedMessage()
{
    Screen s(productReply(listing(), 3, false));
    s.fx.server.on("POST", "/api/payment/process-transaction", ScriptedReply::json(json(R"({"m":1})"), 500));
    s.state->raiseSheet();
    s.state->topUp();
    // A status of 500 both closes the sheet and shows the message. The 422 below does neither, so
    // the two halves together fix which failures the user hears about.
    QTRY_VERIFY(!s.state->sheet()->isOpen());
    QCOMPARE(s.fx.messenger()->lastText(), QStringLiteral("Something went wrong! please try again."));
    QCOMPARE(s.fx.messenger()->lastDuration(), 2000);
    // The value is read as alpha, red, green, blue: an opaque FF, then FF, 52 and 52.
    QCOMPARE(s.fx.messenger()->lastColor(), QColor(0xFFFF5252u));
    QCOMPARE(s.fx.launcher->launched.size(), 0);
    // Closing the sheet asks for the product again (raise, close).
    QTRY_COMPARE(s.productRequests(), 3);

    // Another failure status shows nothing and keeps the sheet.
    s.fx.server.on("POST", "/api/payment/process-transaction", ScriptedReply::json(json(R"({"m":1})"), 422));
    // Closing the sheet asked for the product again. The sheet is raised once more only when the
    // details are on display.
    QTRY_COMPARE(int(s.state->body()), int(ProductScreenState::Body::Details));
    s.state->raiseSheet();
    s.state->topUp();
    QTRY_COMPARE(s.fx.server.count("POST", "/api/payment/process-transaction"), 2);
    QTest::qWait(100);
    QVERIFY(s.state->sheet()->isOpen());
    // The one message is the one left from the status of 500; the 422 added none.
    QCOMPARE(s.fx.messenger()->count(), 1);
}

void TestCataloguePurchase::signOutOn401_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("buy-info") << QByteArray("/api/purchases/buy-info");
    QTest::newRow("process-transaction") << QByteArray("/api/payment/process-transaction");
}

void TestCataloguePurchase::signOutOn401()
{
    QFETCH(QByteArray, path);
    // The balance picks the face that offers the call under test: 10 covers the price of 5 for a
    // purchase, and 1 falls short of it for a top-up.
    Screen s(productReply(listing(), path.contains("buy-info") ? 10 : 1, false));
    s.fx.server.on("POST", path, ScriptedReply::json(json(R"({"m":1})"), 401));
    s.state->raiseSheet();
    if (path.contains("buy-info"))
        s.state->purchase();
    else
        s.state->topUp();
    QTRY_COMPARE(s.fx.router()->history(), (QStringList {"/product", "/login"}));
    // The optional must hold false; an empty optional would mean that no flag is there and would
    // fail this check.
    QCOMPARE(s.fx.logged(), std::optional<bool>(false));
    QCOMPARE(s.fx.token(), std::optional<QString>(QString()));
    QVERIFY(!s.state->purchaseCompleted());
    QCOMPARE(s.fx.launcher->launched.size(), 0);
    QCOMPARE(s.fx.messenger()->count(), 0);
}

void TestCataloguePurchase::launchInBrowserFailureNamesTheUrl()
{
    AppFixture fx;
    fx.launcher->result = false;
    QString error;
    bool done = false;
    // The two pointers are passed as arguments and not captured. A coroutine copies its parameters
    // into its own frame, while captures live in the lambda object, a temporary that is gone once
    // this statement ends, possibly before the coroutine resumes.
    [](QString *error, bool *done) -> QCoro::Task<> {
        try {
            co_await UrlLaunch::launchInBrowser(QUrl(QStringLiteral("https://pay.example/checkoutnow?token=A+B")));
        } catch (const LaunchFailed &e) {
            *error = QString::fromUtf8(e.what());
        }
        *done = true;
    }(&error, &done);
    QTRY_VERIFY(done);
    QCOMPARE(error, QStringLiteral("Could not launch https://pay.example/checkoutnow?token=A+B"));
    // One entry shows that the launcher was really asked, and that a refusal is not followed by a
    // second try.
    QCOMPARE(fx.launcher->launched.size(), 1);
}

// The field keeps ASCII digits and drops everything else, without trimming leading zeros. The
// message then judges the value of what was kept: nothing left asks for an amount, below 5 names
// the minimum, and from 5 up there is no message.
void TestCataloguePurchase::amountField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("message");
    QTest::newRow("letters only") << "abc"
                                  << ""
                                  << "Please enter your token amount.";
    QTest::newRow("below five") << "3"
                                << "3"
                                << "Minimum amount is 5";
    QTest::newRow("zero") << "0"
                          << "0"
                          << "Minimum amount is 5";
    // The zero stays in the field, but the value is 5, which meets the minimum.
    QTest::newRow("leading zero five") << "05"
                                       << "05"
                                       << "";
    QTest::newRow("pasted mixture") << "1a2 b"
                                    << "12"
                                    << "";
    // The sign and the dot are dropped like any other character, so "-4.5" becomes 45 and passes.
    QTest::newRow("signs and dots") << "-4.5"
                                    << "45"
                                    << "";
    // QChar::isDigit() accepts these Arabic-Indic digits, so a filter built on it would keep them.
    // The field must end up empty.
    QTest::newRow("non-ascii digits") << QString::fromUtf8("٣٤") << ""
                                      << "Please enter your token amount.";
    // Thirty digits do not fit a 64-bit integer. The amount must still count as large enough,
    // where a failed conversion giving 0 would report the minimum.
    QTest::newRow("beyond 64 bits") << "123456789012345678901234567890"
                                    << "123456789012345678901234567890"
                                    << "";
    // Four characters with the value 4: neither the length nor the zeros may lift it over the
    // minimum.
    QTest::newRow("zeros then four") << "0004"
                                     << "0004"
                                     << "Minimum amount is 5";
}

void TestCataloguePurchase::amountField()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QFETCH(QString, message);
    ContactSheetState sheet;
    sheet.setTokenAmount(typed);
    QCOMPARE(sheet.tokenAmount(), kept);
    QCOMPARE(ContactSheetState::amountMessage(sheet.tokenAmount()), message);
}

// Here a space becomes %20, not the "+" of the purchase forms and the checkout address. Keys are
// encoded by the same rule as values.
void TestCataloguePurchase::encodeQueryParameters_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("subject") << "subject"
                             << "Contact from Tolvana App"
                             << "subject=Contact%20from%20Tolvana%20App";
    QTest::newRow("kept marks") << "a_b"
                                << "-_.!~*'()"
                                << "a_b=-_.!~*'()";
    // A "+" in the text has to become %2B, since many readers of a query take a bare one for a
    // space.
    QTest::newRow("reserved") << "k&="
                              << "a+b/c?d#e"
                              << "k%26%3D=a%2Bb%2Fc%3Fd%23e";
    QTest::newRow("utf-8") << "q" << QString::fromUtf8("é€") << "q=%C3%A9%E2%82%AC";
}

void TestCataloguePurchase::encodeQueryParameters()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, encoded);
    QCOMPARE(UrlLaunch::encodeQueryParameters({{key, value}}), encoded);
    // Pairs are joined by a bare "&", while a "&" inside a key or value has been escaped by then,
    // so the two cannot be confused.
    QCOMPARE(UrlLaunch::encodeQueryParameters({{key, value}, {QStringLiteral("x"), QStringLiteral("1 2")}}),
             encoded + QStringLiteral("&x=1%202"));
}

// ---- banner ----

void TestCataloguePurchase::adUnitPerPlatform()
{
    QCOMPARE(AdManager::bannerAdUnitId(AdManager::Platform::Android), QStringLiteral(TOLVANA_AD_UNIT_ANDROID));
    QCOMPARE(AdManager::bannerAdUnitId(AdManager::Platform::IOS), QStringLiteral(TOLVANA_AD_UNIT_IOS));
    // An Android unit left empty or cut short in the build settings fails here.
    QCOMPARE(QStringLiteral(TOLVANA_AD_UNIT_ANDROID).size(), 38);
    // If nothing is thrown, QFAIL ends the test. An exception of another type is not caught here,
    // so it fails the test too.
    try {
        AdManager::bannerAdUnitId(AdManager::Platform::Other);
        QFAIL("expected Unsupported platform");
    } catch (const UnsupportedOperation &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Unsupported platform"));
    }
    // The tests run on a desktop, which counts as Other. This is why prepare() in the next test
    // ends with the unsupported platform.
    QCOMPARE(AdManager::runningPlatform(), AdManager::Platform::Other);
}

void TestCataloguePurchase::desktopBannerEndsWithUnsupportedPlatformOnce()
{
    AppFixture fx;
    auto ads = std::make_shared<FakeBannerAds>();
    platform::PluginRegistry::instance().registrarForPlugin(QStringLiteral("test.banner"))->publish(ads);
    ProductScreenState state;
    // The counter must exist before the first prepare(), or the one message it is meant to count
    // would be missed.
    LogCounter log(QStringLiteral("Unsupported platform"));
    state.banner()->prepare();
    state.banner()->prepare(); // a second frame does not prepare again
    QCOMPARE(log.count(), 1);
    QVERIFY(ads->loadedUnits.isEmpty());
    QVERIFY(!state.banner()->loaded());
}

void TestCataloguePurchase::bannerLoadFailureIsLoggedAndReleased()
{
    AppFixture fx;
    auto ads = std::make_shared<FakeBannerAds>();
    platform::PluginRegistry::instance().registrarForPlugin(QStringLiteral("test.banner"))->publish(ads);
    ProductScreenState state;
    QTest::ignoreMessage(QtInfoMsg, "Ad load failed (code=3 message=No fill)");
    // Calls load() directly, since prepare() gives up on a desktop before any unit is loaded.
    state.banner()->load(QStringLiteral(TOLVANA_AD_UNIT_ANDROID));
    QCOMPARE(ads->loadedUnits, QList<QString> {QStringLiteral(TOLVANA_AD_UNIT_ANDROID)});
    QCOMPARE(ads->sizes, QList<QSize> {QSize(320, 50)});
    // The failure was reported before load() had returned the handle 41, so the slot must still
    // release it once the handle is known.
    QCOMPARE(ads->disposed, QList<int> {41});
    QVERIFY(!state.banner()->loaded());
    QCOMPARE(state.banner()->ad(), -1);

    // Failing later, through the listener, is the same.
    ads->answer = FakeBannerAds::Answer::Later;
    ProductScreenState other;
    other.banner()->load(QStringLiteral("unit"));
    QTest::ignoreMessage(QtInfoMsg, "Ad load failed (code=2 message=Network error)");
    ads->pending.onFailedToLoad({2, QStringLiteral("Network error")});
    QCOMPARE(ads->disposed, (QList<int> {41, 42}));
}

void TestCataloguePurchase::loadedBannerFillsTheSlotAndIsReleasedWithTheScreen()
{
    AppFixture fx;
    auto ads = std::make_shared<FakeBannerAds>();
    ads->answer = FakeBannerAds::Answer::Load;
    platform::PluginRegistry::instance().registrarForPlugin(QStringLiteral("test.banner"))->publish(ads);
    {
        ProductScreenState state;
        state.banner()->load(QStringLiteral("unit"));
        QVERIFY(state.banner()->loaded());
        QCOMPARE(state.banner()->ad(), 41);
        QCOMPARE(int(state.banner()->adsStatus()), int(BannerSlotState::AdsStatus::AdsReady));
        // A loaded banner is kept as long as its screen; it is released once, when the screen
        // goes.
        QVERIFY(ads->disposed.isEmpty());
    }
    QCOMPARE(ads->disposed, QList<int> {41});
}

void TestCataloguePurchase::bannerLoadedAfterTheScreenIsGoneIsReleased()
{
    AppFixture fx;
    auto ads = std::make_shared<FakeBannerAds>();
    ads->answer = FakeBannerAds::Answer::Later;
    platform::PluginRegistry::instance().registrarForPlugin(QStringLiteral("test.banner"))->publish(ads);
    // Held by pointer so that the screen can be destroyed in the middle of the test, while the
    // listener it handed over stays behind in `pending`.
    auto state = std::make_unique<ProductScreenState>();
    state->banner()->load(QStringLiteral("unit"));
    state.reset();
    // With the load still unanswered, destroying the screen releases nothing yet. The release is
    // left to the listener.
    QVERIFY(ads->disposed.isEmpty());
    // The listener runs after its screen has gone, so it must not touch the slot, yet it must
    // still know which handle to release.
    ads->pending.onLoaded();
    QCOMPARE(ads->disposed, QList<int> {41});
}

QTEST_MAIN(TestCataloguePurchase)
#include "tst_catalogue_purchase.moc"
