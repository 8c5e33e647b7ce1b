// The token wallet: the balance on the dashboard and on the Tokens screen, its history, and buying
// tokens from it; the screens themselves offscreen.

#include "testsupport.h"
#include "views.h"

#include "screens/home/HomeScreenState.h"
#include "screens/single_product/ProductScreenState.h"
#include "screens/tokens/TokensScreenState.h"
#include "shell/appconfig.h"
#include "tolvana_build_settings.h"

#include <QGuiApplication>

using namespace tolvana;
using namespace tolvana::testing;

using Status = RemoteListModel::Status;

namespace {

// The wallet's reply: the balance (as JSON text) and the history (as JSON text).
QByteArray wallet(const QByteArray &balance, const char *history)
{
    // Pastes both arguments in as raw JSON text, so a caller can script a malformed wallet as
    // easily as a good one: "{}" or "null" for the history, or a balance that carries its own
    // quotes and so arrives as a string.
    return json(QByteArray(R"({"data":{"balance":)" + balance + R"(,"history":)" + history + "}}").constData());
}
// Takes the usual whole-number balances. A literal 0 lands here too, because an exact int match
// wins over converting it to a QByteArray.
QByteArray wallet(int balance, const char *history) { return wallet(QByteArray::number(balance), history); }

// Tests address these entries by row, so their order matters: row 0 is a refund, row 1 is the one
// entry with a listing, and row 2 is a purchase without one. The purchase of a single token is
// there for the singular wording, and the null amounts for a subtitle without a price.
const char *kHistory = R"([
    {"kind":"refund","tokens":-5,"amount":"5.00","currency":"EUR","state":"refunded","listing":null,"at":"2027-01-04 10:03:00"},
    {"kind":"contact","tokens":-10,"amount":null,"currency":null,"state":"active",
     "listing":{"slug":"copper-wire","name":"Copper & wire"},"at":"2027-01-04 10:02:00"},
    {"kind":"purchase","tokens":7,"amount":"7.00","currency":"USD","state":"cancelled","listing":null,"at":"2027-01-04 10:01:00"},
    {"kind":"purchase","tokens":1,"amount":"1.00","currency":"GBP","state":"completed","listing":null,"at":"2027-01-04 10:00:00"},
    {"kind":"grant","tokens":20,"amount":null,"currency":null,"state":"granted","listing":null,"at":"2027-01-04 09:00:00"}
])";

} // namespace

// Each slot that needs the app builds its own AppFixture, so scripted replies, request counts and
// router history start afresh. What lives outside the fixture, such as the checkout origin in
// AppConfig, has to be put back by the test that changes it.
class TestTokens : public QObject {
    Q_OBJECT
private slots:
    void historyLines();
    void historyStates_data();
    void historyStates();
    void balanceTexts_data();
    void balanceTexts();
    void buyingTokensSendsTheFormTitledTokens();
    void aFailedCheckoutSaysSoAndOpensNothing();
    void backFromTheCheckoutAsksAgain();
    void dashboardAsksForTheBalanceOnlyWithAToken();
    void dashboardButtonOpensTheTokensScreen();
    void tokensScreenShowsBalanceFormAndHistory();
};

void TestTokens::historyLines()
{
    AppFixture fx;
    fx.signIn();
    // Scripted before the screen is mounted, because mounting is what sends the first request.
    fx.server.on("GET", "/api/auth/tokens", ScriptedReply::json(wallet(12, kHistory)));
    auto state = fx.mount<TokensScreenState>(Routes::kTokens);
    QTRY_COMPARE(state->history()->status(), Status::Ready);
    QVERIFY(state->loaded());
    const RecordedRequest r = fx.server.requests("GET", "/api/auth/tokens").constFirst();
    QVERIFY(r.headers.contains(qMakePair(QByteArray("authorization"), QByteArray("tok-123"))));
    // The balance is the session's: the screen, and every other screen, reads it there.
    QCOMPARE(fx.session()->balance(), QJsonValue(12));
    QCOMPARE(state->balanceText(), QStringLiteral("12 tokens"));

    struct Line {
        QString title, subtitle, change, slug;
    };
    const QList<Line> expected = {
        {"Refunded: 5 tokens taken back", "5.00 EUR · Refunded · 2027-01-04 10:03:00", "\u22125", ""},
        {"Contact: Copper & wire", "Active · 2027-01-04 10:02:00", "\u221210", "copper-wire"},
        {"Bought 7 tokens", "7.00 USD · Cancelled · 2027-01-04 10:01:00", "+7", ""},
        {"Bought 1 token", "1.00 GBP · Completed · 2027-01-04 10:00:00", "+1", ""},
        {"Granted 20 tokens", "2027-01-04 09:00:00", "+20", ""},
    };
    TokenHistoryModel *m = state->history();
    // Compared first, so that the loop below cannot ask for a row the model lacks.
    QCOMPARE(m->rowCount(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QModelIndex ix = m->index(i);
        QCOMPARE(ix.data(TokenHistoryModel::TitleRole).toString(), expected[i].title);
        QCOMPARE(ix.data(TokenHistoryModel::SubtitleRole).toString(), expected[i].subtitle);
        QCOMPARE(ix.data(TokenHistoryModel::ChangeRole).toString(), expected[i].change);
        QCOMPARE(ix.data(TokenHistoryModel::SlugRole).toString(), expected[i].slug);
    }

    // A bought contact opens its listing; the other entries open nothing.
    state->activate(2);
    // Row 2 is a purchase with a null listing, so the history still holds just the route the
    // screen was mounted on.
    QCOMPARE(fx.router()->history(), QStringList {"/tokens"});
    state->activate(1);
    QCOMPARE(fx.router()->history(), (QStringList {"/tokens", "/product"}));
    // Back from it, the wallet asks again.
    QCOMPARE(fx.server.count("GET", "/api/auth/tokens"), 1);
    // The count was still 1 just before this pop, so the second request can come from nothing but
    // the return to the screen.
    fx.router()->pop();
    QTRY_COMPARE(fx.server.count("GET", "/api/auth/tokens"), 2);
}

void TestTokens::historyStates_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<Status>("shown");
    QTest::addColumn<QString>("balance");
    QTest::newRow("empty history") << wallet(0, "[]") << 200 << Status::Empty << "0 tokens";
    // The tokens are the text "5", not a number, which turns the whole history into an error. The
    // balance is read separately and still shows.
    QTest::newRow("an entry without a whole number of tokens")
        << wallet(3, R"([{"kind":"purchase","tokens":"5"}])") << 200 << Status::Error << "3 tokens";
    QTest::newRow("history not a list") << wallet(3, "{}") << 200 << Status::Error << "3 tokens";
    QTest::newRow("history null: not there yet") << wallet(3, "null") << 200 << Status::Loading << "3 tokens";
    // The reverse case: an unreadable balance gives an empty text, while the valid empty list
    // beside it is still accepted.
    QTest::newRow("balance not a number") << wallet(R"("many")", "[]") << 200 << Status::Empty << "";
    // A failed first load leaves the history at Loading, not at Error, and no balance is known.
    QTest::newRow("the service fails") << json(R"({"message":"x"})") << 500 << Status::Loading << "";
}

void TestTokens::historyStates()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(Status, shown);
    QFETCH(QString, balance);
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/auth/tokens", ScriptedReply::json(body, status));
    auto state = fx.mount<TokensScreenState>(Routes::kTokens);
    // Both halves are needed. The request is counted before its reply has been handled, and the
    // model may not be busy yet before the request goes out. Waiting for the status itself would
    // not do either, since Loading is the expected end of two rows and could match too early.
    QTRY_VERIFY(fx.server.count("GET", "/api/auth/tokens") == 1 && !state->history()->busy());
    QCOMPARE(state->history()->status(), shown);
    QCOMPARE(state->balanceText(), balance);
}

void TestTokens::balanceTexts_data()
{
    QTest::addColumn<QJsonValue>("balance");
    QTest::addColumn<QString>("text");
    QTest::newRow("many") << QJsonValue(12) << "12 tokens";
    QTest::newRow("one") << QJsonValue(1) << "1 token";
    QTest::newRow("none") << QJsonValue(0) << "0 tokens";
    // A balance sent as text is accepted when it holds a whole number, unlike the token count of a
    // history entry.
    QTest::newRow("as text") << QJsonValue("25") << "25 tokens";
    // A fraction is not rounded: it gives the same empty text as a balance that is not known.
    QTest::newRow("a fraction") << QJsonValue(2.5) << "";
    QTest::newRow("unknown") << QJsonValue(QJsonValue::Undefined) << "";
}

void TestTokens::balanceTexts()
{
    QFETCH(QJsonValue, balance);
    QFETCH(QString, text);
    QCOMPARE(tokensText(balance), text);
}

void TestTokens::buyingTokensSendsTheFormTitledTokens()
{
    AppFixture fx;
    fx.signIn();
    // Set before buying, because the launched address is built from this origin.
    AppConfig::setCheckoutOrigin(QStringLiteral("https://checkout.example"));
    fx.server.on("GET", "/api/auth/tokens", ScriptedReply::json(wallet(3, "[]")));
    fx.server.on("POST", "/api/payment/process-transaction", ScriptedReply::json(json(R"({"data2":"EC-1"})")));
    auto state = fx.mount<TokensScreenState>(Routes::kTokens);
    // The form keeps the contact sheet's rules: digits only, one of the offered currencies.
    state->choice()->setTokenAmount(QStringLiteral("2a5"));
    state->choice()->setSelectedCurrency(QStringLiteral("XYZ"));
    state->choice()->setSelectedCurrency(QStringLiteral("EUR"));
    // Checks the text it is given and leaves the form alone: the amount stays 25, as the request
    // body below shows.
    QCOMPARE(state->choice()->amountMessage(QStringLiteral("3")), QStringLiteral("Minimum amount is 5"));
    state->buyTokens();
    QTRY_COMPARE(fx.launcher->launched.size(), 1);
    const RecordedRequest r = fx.server.requests("POST", "/api/payment/process-transaction").constFirst();
    // Compares the whole body, so field names and order count as well. The typed "2a5" has lost
    // its letter and become 25, and the title is the fixed word that marks a purchase made outside
    // any listing.
    QCOMPARE(r.body, QByteArray("currency=EUR&tokens=25&title=Tokens"));
    // The data2 value of the reply, EC-1, becomes the token parameter of the checkout page.
    QCOMPARE(fx.launcher->launched[0].first.toEncoded(), QByteArray("https://checkout.example/checkoutnow?token=EC-1"));
    QCOMPARE(fx.messenger()->count(), 0);
    // Puts the build's own origin back, since the setting is static and would otherwise carry over
    // into later tests.
    AppConfig::setCheckoutOrigin(QString::fromUtf8(TOLVANA_CHECKOUT_ORIGIN));
}

void TestTokens::aFailedCheckoutSaysSoAndOpensNothing()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/auth/tokens", ScriptedReply::json(wallet(3, "[]")));
    fx.server.on("POST", "/api/payment/process-transaction", ScriptedReply::json(json(R"({"m":1})"), 500));
    auto state = fx.mount<TokensScreenState>(Routes::kTokens);
    // Nothing was entered in the form, so this purchase goes out with the form's initial amount
    // and currency.
    state->buyTokens();
    QTRY_COMPARE(fx.messenger()->count(), 1);
    QCOMPARE(fx.messenger()->lastText(), QStringLiteral("Something went wrong! please try again."));
    QCOMPARE(fx.messenger()->lastColor(), ProductScreenState::kRedAccent);
    QCOMPARE(fx.launcher->launched.size(), 0);

    // Another refusal shows nothing, as on the contact sheet.
    fx.server.on("POST", "/api/payment/process-transaction", ScriptedReply::json(json(R"({"m":1})"), 422));
    state->buyTokens();
    QTRY_COMPARE(fx.server.count("POST", "/api/payment/process-transaction"), 2);
    // That nothing happens cannot be polled for, so the refusal gets a moment to be handled. The
    // count of 1 below is still the message from the first failure.
    QTest::qWait(50);
    QCOMPARE(fx.messenger()->count(), 1);
    QCOMPARE(fx.launcher->launched.size(), 0);
}

void TestTokens::backFromTheCheckoutAsksAgain()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/auth/tokens", ScriptedReply::json(wallet(3, "[]")));
    fx.server.on("POST", "/api/payment/process-transaction", ScriptedReply::json(json(R"({"data2":"EC-1"})")));
    auto state = fx.mount<TokensScreenState>(Routes::kTokens);
    // Lets the first load finish, so that the count of 1 below is a settled starting point.
    QTRY_COMPARE(state->history()->status(), Status::Empty);
    // Becoming active without a checkout asks nothing.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QTest::qWait(20);
    QCOMPARE(fx.server.count("GET", "/api/auth/tokens"), 1);

    state->buyTokens();
    QTRY_COMPARE(fx.launcher->launched.size(), 1);
    // Replaced only after the first load, so 28 tokens (3 plus the 25 bought) can come from
    // nothing but a second request.
    fx.server.on("GET", "/api/auth/tokens",
                 ScriptedReply::json(wallet(28, R"([{"kind":"purchase","tokens":25,"amount":"25.00","currency":"USD",
                                                     "state":"completed","listing":null,"at":"2027-01-04 11:00:00"}])")));
    // Plays the user leaving for the browser and coming back. The signals are emitted by hand
    // because no real window changes focus here.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QTRY_COMPARE(state->balanceText(), QStringLiteral("28 tokens"));
    QCOMPARE(state->history()->rowCount(), 1);
    // Exactly two: neither starting the checkout nor going inactive asks for the wallet.
    QCOMPARE(fx.server.count("GET", "/api/auth/tokens"), 2);
}

void TestTokens::dashboardAsksForTheBalanceOnlyWithAToken()
{
    {
        // The inner block destroys the signed-out fixture before the signed-in one is built.
        AppFixture fx;
        fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
        auto home = fx.mount<HomeScreenState>(Routes::kHome);
        QTRY_VERIFY(home->loaded());
        QTest::qWait(20);
        // The categories have arrived by now, so the dashboard has loaded and still sent no wallet
        // request.
        QCOMPARE(fx.server.count("GET", "/api/auth/tokens"), 0);
        QCOMPARE(home->balanceText(), QString());
    }
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    fx.server.on("GET", "/api/auth/tokens", ScriptedReply::json(json(R"({"message":"no"})"), 401));
    auto home = fx.mount<HomeScreenState>(Routes::kHome);
    QTRY_COMPARE(fx.server.count("GET", "/api/auth/tokens"), 1);
    QTest::qWait(20);
    // A refused balance request does not sign the dashboard out; it shows no balance.
    QCOMPARE(home->balanceText(), QString());
    QCOMPARE(fx.router()->history(), QStringList {"/"});
    QCOMPARE(fx.logged(), std::optional<bool>(true));

    // Back on the dashboard from another screen, it asks again.
    fx.server.on("GET", "/api/auth/tokens", ScriptedReply::json(wallet(12, "[]")));
    fx.router()->push(Routes::kTerms);
    fx.router()->pop();
    QTRY_COMPARE(home->balanceText(), QStringLiteral("12 tokens"));
}

void TestTokens::dashboardButtonOpensTheTokensScreen()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    fx.server.on("GET", "/api/auth/tokens", ScriptedReply::json(wallet(12, "[]")));
    // The route is pushed first because the page is created with that route's id.
    const int id = fx.router()->push(Routes::kHome);
    QmlWindow w(QmlWindow::page(QStringLiteral("HomeScreen"), id), QSize(1000, 700));
    QQuickItem *button = w.find(QStringLiteral("balanceButton"));
    QVERIFY(button);
    // The text is compared right after this without waiting, which relies on the button staying
    // hidden until the balance is known.
    QTRY_VERIFY(reallyVisible(button));
    QCOMPARE(button->property("text").toString(), QStringLiteral("12 tokens"));
    QCOMPARE(accessibleName(button), QStringLiteral("12 tokens"));
    w.click(button);
    QTRY_COMPARE(fx.router()->history(), (QStringList {"/", "/tokens"}));
}

void TestTokens::tokensScreenShowsBalanceFormAndHistory()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/auth/tokens", ScriptedReply::json(wallet(12, kHistory)));
    const int id = fx.router()->push(Routes::kTokens);
    QmlWindow w(QmlWindow::page(QStringLiteral("TokensScreen"), id), QSize(1000, 700));
    QCOMPARE(w.root->property("title").toString(), QStringLiteral("Tokens"));
    // The first history row appears once the reply is in, so the balance from that same reply can
    // be checked at once.
    QTRY_VERIFY(w.find(QStringLiteral("historyEntry0")));
    QQuickItem *balance = w.find(QStringLiteral("tokensBalance"));
    QCOMPARE(drawnText(balance), QStringLiteral("12 tokens"));
    QCOMPARE(accessibleName(balance), QStringLiteral("Balance: 12 tokens"));
    // The contact sheet's form, with its names.
    QCOMPARE(accessibleName(w.find(QStringLiteral("currencyBox"))), QStringLiteral("Currency"));
    QVERIFY(reallyVisible(w.find(QStringLiteral("amountField"))));
    QCOMPARE(accessibleName(w.find(QStringLiteral("topUpButton"))), QStringLiteral("Purchase"));
    QCOMPARE(accessibleName(w.find(QStringLiteral("historyEntry1"))), QStringLiteral("Contact: Copper & wire"));
    // Entries with nothing to open have no icon button.
    const auto icons = itemsUnder(w.find(QStringLiteral("historyEntry0")));
    // Row 0 is the refund, whose listing is null. Its icon item may exist in the delegate as long
    // as it is not shown.
    for (QQuickItem *i : icons) {
        if (i->objectName() == QLatin1String("entryIcon"))
            QVERIFY(!reallyVisible(i));
    }
}

QTEST_MAIN(TestTokens)
#include "tst_tokens_views.moc"
