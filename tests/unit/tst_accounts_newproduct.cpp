// The new-listing form: categories for the Category control, the "products/new" body on the wire,
// what a store does afterwards (reset, message, then the dashboard), failures, no token, and the
// back guard.

#include "testsupport.h"

#include "screens/auth/new_product/NewProductScreenState.h"

#include <QSignalSpy>

using namespace tolvana;
using namespace tolvana::testing;

// Fills in and saves the new-listing form against a scripted server, then compares the exact
// form-encoded bytes, the fields, the messenger and the router. The form has two independent
// beginnings, the category request and the sign-in step that supplies the token; ready() waits for
// both, and tests that need one of them missing mount the screen themselves. storeAndGetBody()
// then triggers a save and returns what the server received. Replies have to be scripted before
// ready() or the mount, because the category request goes out on creation.
Q_DECLARE_METATYPE(tolvana::testing::ScriptedReply)

namespace {

// One id is a number and the other a text, and both must come out as text. The first entry, 7, is
// the default that many expected bodies end with.
const char *kCategories = R"({"data":[{"id":7,"name":"Steel","slug":"steel","photo":null},
                                       {"id":"12","name":"Pumps & valves","slug":"pumps","photo":null}]})";

// Mounted with a token, the categories arrived.
std::unique_ptr<NewProductScreenState> ready(AppFixture &fx, const QString &token = QStringLiteral("tok"))
{
    // The token has to be in place before the mount, or the sign-in step would open "/login". The
    // caller must already have scripted "/api/categories", since the wait below depends on it.
    fx.signIn(token);
    auto state = fx.mount<NewProductScreenState>(QStringLiteral("/newProduct"));
    // The two conditions can come true in either order, so both are awaited. qFatal ends the whole
    // run, because QVERIFY would merely return from this helper and the test would carry on.
    if (!QTest::qWaitFor([&] { return state->categoriesLoaded() && state->hasToken(); }, 5000))
        qFatal("the form did not get ready");
    return state;
}

// Remembers the earlier number of posts so that it waits for the new one and not for an old one.
// It returns as soon as the server has the request, which may be before the form has dealt with
// the reply. If nothing arrives, the text it returns matches no expected body, so the caller's
// comparison fails and shows why.
QByteArray storeAndGetBody(AppFixture &fx, NewProductScreenState &state)
{
    const int before = fx.server.count("POST", "/api/products/new");
    state.save();
    if (!QTest::qWaitFor([&] { return fx.server.count("POST", "/api/products/new") > before; }, 5000))
        return "<nothing sent>";
    return fx.server.requests("POST", "/api/products/new").constLast().body;
}

} // namespace

class TestAccountsNewProduct : public QObject {
    Q_OBJECT
private slots:
    void categoriesLoadOnCreation();
    void categoryIsTheIdAsText();
    void categoriesFailure_data();
    void categoriesFailure();
    void emptyCategoryListLeavesCategoryEmpty();
    void bodyOnTheWire_data();
    void bodyOnTheWire();
    void originIsSentWhileHidden();
    void successResetsShowsMessageThenOpensDashboard();
    void failureChangesNothing_data();
    void failureChangesNothing();
    void withoutTokenNothingIsSent();
    void backOpensTheDashboard();
};

void TestAccountsNewProduct::categoriesLoadOnCreation()
{
    AppFixture fx;
    fx.signIn(QStringLiteral("tok"));
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(kCategories)));
    auto state = fx.mount<NewProductScreenState>(QStringLiteral("/newProduct"));
    // Before anything arrives: defaults set, no Category control.
    QCOMPARE(state->currency(), QStringLiteral("USD"));
    QCOMPARE(state->selling(), QStringLiteral("Sell"));
    QVERIFY(!state->originShown());
    QVERIFY(!state->categoriesLoaded());
    // The category stays empty until the list arrives, unlike currency and kind, which have their
    // defaults from the start.
    QCOMPARE(state->category(), QString());
    QCOMPARE(NewProductScreenState::currencyOptions(), (QStringList {"USD", "EUR", "GBP", "CHF"}));
    QCOMPARE(NewProductScreenState::kindOptions(), (QStringList {"Sell", "Buy"}));

    QTRY_VERIFY(state->categoriesLoaded());
    // The first category in the reply is chosen without any call to setCategory().
    QCOMPARE(state->category(), QStringLiteral("7"));
    // The chooser's entries: each category's name, and its id in its text form as the value.
    const CategoryListModel *list = state->categories();
    QCOMPARE(list->rowCount(), 2);
    QCOMPARE(list->data(list->index(1), CategoryListModel::NameRole).toString(), QStringLiteral("Pumps & valves"));
    QCOMPARE(list->data(list->index(1), CategoryListModel::IdRole).toString(), QStringLiteral("12"));
    QCOMPARE(list->data(list->index(0), CategoryListModel::IdRole).toString(), QStringLiteral("7"));
    const RecordedRequest r = fx.server.requests("GET", "/api/categories").constFirst();
    // The categories are requested without the token even though the user is signed in, so the
    // form can load them before or without the sign-in step.
    QVERIFY(!r.hasHeader("authorization"));
    QCOMPARE(r.header("accept"), QByteArray("application/json"));
    // The sign-in step keeps the token but asks for nothing else.
    QTRY_VERIFY(state->hasToken());
    // A further request would go out through the event loop, so the loop gets a turn before the
    // count is taken.
    QCoreApplication::processEvents();
    QCOMPARE(fx.server.requests().size(), 1);
}

void TestAccountsNewProduct::categoryIsTheIdAsText()
{
    AppFixture fx;
    fx.server.on("GET", "/api/categories",
                 ScriptedReply::json(json(R"({"data":[{"id":4000000001,"name":"A","slug":"a"}]})")));
    // The id is above 2147483647, the largest signed 32-bit number, and a short float format would
    // turn it into 4e+09. Either slip would change the text compared below.
    auto state = ready(fx);
    QCOMPARE(state->category(), QStringLiteral("4000000001"));
}

void TestAccountsNewProduct::categoriesFailure_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::newRow("500") << ScriptedReply::json(json(R"({"message":"x"})"), 500);
    QTest::newRow("data not a list") << ScriptedReply::json(json(R"({"data":{"id":7}})"));
    QTest::newRow("not JSON") << ScriptedReply::text("oops", "text/plain");
}

void TestAccountsNewProduct::categoriesFailure()
{
    QFETCH(ScriptedReply, reply);
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/categories", reply);
    fx.server.on("POST", "/api/products/new", ScriptedReply::json(json(R"({"data":{}})")));
    auto state = fx.mount<NewProductScreenState>(QStringLiteral("/newProduct"));
    QVERIFY(fx.server.waitForRequests(1));
    // Saving without a token sends nothing, so the token has to be there before the body can be
    // examined.
    QTRY_VERIFY(state->hasToken());
    QCOMPARE(storeAndGetBody(fx, *state),
             QByteArray("name=&currency=USD&market=&price=&unit=&body=&selling=Sell&origin=&category="));
    // A failed load leaves this flag false, which is why the test mounts the screen itself:
    // ready() would time out.
    QVERIFY(!state->categoriesLoaded());
    QCOMPARE(fx.server.count("GET", "/api/categories"), 1); // no retry
}

void TestAccountsNewProduct::emptyCategoryListLeavesCategoryEmpty()
{
    AppFixture fx;
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    fx.server.on("POST", "/api/products/new", ScriptedReply::json(json(R"({"data":{}})")));
    // ready() returning at all shows that an empty list counts as loaded, in contrast to a failed
    // request.
    auto state = ready(fx);
    QCOMPARE(state->categories()->rowCount(), 0);
    QCOMPARE(state->category(), QString());
    // "category" is the last field, so this ending proves that its value is empty and that the
    // field is still sent.
    QVERIFY(storeAndGetBody(fx, *state).endsWith("&category="));
}

void TestAccountsNewProduct::bodyOnTheWire_data()
{
    QTest::addColumn<QStringList>("values"); // name currency market price unit body selling origin category
    QTest::addColumn<QByteArray>("body");
    // A row holds either no values, which leaves the form's defaults, or all nine in the order
    // given above.
    QTest::newRow("nothing typed")
        << QStringList {}
        << QByteArray("name=&currency=USD&market=&price=&unit=&body=&selling=Sell&origin=&category=7");
    // Covers the form encoding: a space becomes +, a real plus %2B, an ampersand %26, a line break
    // %0A, and accented letters their UTF-8 bytes, such as %C3%A3 in the origin.
    QTest::newRow("texts with spaces, & + and accents")
        << QStringList {"Cold rolled & coated",        "EUR", "Southeast Asia", "1+2", "Tons",
                        "Line one\nZ\u00fcrich\u00e9", "Buy", "S\u00e3o Paulo", "12"}
        << QByteArray("name=Cold+rolled+%26+coated&currency=EUR&market=Southeast+Asia&price=1%2B2&unit=Tons"
                      "&body=Line+one%0AZ%C3%BCrich%C3%A9&selling=Buy&origin=S%C3%A3o+Paulo&category=12");
    // The form neither trims nor checks: " a " goes out as +a+, a unit of one space as +, and the
    // price "ten" as typed.
    QTest::newRow("letters in the price, untrimmed")
        << QStringList {" a ", "CHF", "", "ten", " ", "", "Sell", "", "7"}
        << QByteArray("name=+a+&currency=CHF&market=&price=ten&unit=+&body=&selling=Sell&origin=&category=7");
}

void TestAccountsNewProduct::bodyOnTheWire()
{
    QFETCH(QStringList, values);
    QFETCH(QByteArray, body);
    AppFixture fx;
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(kCategories)));
    fx.server.on("POST", "/api/products/new", ScriptedReply::json(json(R"({"data":{"id":1}})")));
    auto state = ready(fx, QStringLiteral("9|tk"));
    // The fields are read by fixed index up to 8, so a row that is not empty but shorter than nine
    // would run past the end.
    if (!values.isEmpty()) {
        state->setName(values[0]);
        state->setCurrency(values[1]);
        state->setMarket(values[2]);
        state->setPrice(values[3]);
        state->setUnit(values[4]);
        state->setBody(values[5]);
        state->setSelling(values[6]);
        state->setOrigin(values[7]);
        state->setCategory(values[8]);
    }
    QCOMPARE(storeAndGetBody(fx, *state), body);
    const RecordedRequest r = fx.server.requests("POST", "/api/products/new").constFirst();
    QCOMPARE(r.header("authorization"), QByteArray("9|tk"));
    QCOMPARE(r.header("accept"), QByteArray("application/json"));
    // Compared as a whole, charset included, so a change in spacing or letter case fails as well.
    QCOMPARE(r.header("content-type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    const QList<QByteArray> names = r.headerNames();
    QVERIFY(names.indexOf("authorization") < names.indexOf("accept"));
}

void TestAccountsNewProduct::originIsSentWhileHidden()
{
    AppFixture fx;
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(kCategories)));
    fx.server.on("POST", "/api/products/new", ScriptedReply::json(json(R"({"data":{}})")));
    auto state = ready(fx);
    state->setSelling(QStringLiteral("Buy"));
    QVERIFY(state->originShown());
    state->setOrigin(QStringLiteral("Chile"));
    // Going back to "Sell" hides the origin control but keeps its text, so a user who switches to
    // "Buy" again finds it there.
    state->setSelling(QStringLiteral("Sell"));
    QVERIFY(!state->originShown());
    QCOMPARE(state->origin(), QStringLiteral("Chile"));
    // Visibility plays no part in what is sent: origin=Chile goes out together with selling=Sell.
    QVERIFY(storeAndGetBody(fx, *state).endsWith("&selling=Sell&origin=Chile&category=7"));
}

void TestAccountsNewProduct::successResetsShowsMessageThenOpensDashboard()
{
    AppFixture fx;
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(kCategories)));
    fx.server.on("POST", "/api/products/new", ScriptedReply::json(json(R"({"data":{"id":1}})")));
    auto state = ready(fx);
    // Each of the nine fields gets a value other than its default, so a field that the reset
    // forgot would show up below.
    state->setName(QStringLiteral("Rebar"));
    state->setCurrency(QStringLiteral("EUR"));
    state->setMarket(QStringLiteral("EU"));
    state->setPrice(QStringLiteral("5"));
    state->setUnit(QStringLiteral("Tons"));
    state->setBody(QStringLiteral("Long"));
    state->setSelling(QStringLiteral("Buy"));
    state->setOrigin(QStringLiteral("TR"));
    state->setCategory(QStringLiteral("12"));
    // The spy is attached before save(), or a signal sent early could be missed.
    QSignalSpy stored(state.get(), &NewProductScreenState::stored);
    state->save();
    // The checks that follow do not wait, so the reset and the message must be done by the time
    // this wait returns. The category goes back to 7, the first in the list, and not to empty.
    QVERIFY(stored.wait(5000));
    QCOMPARE((QStringList {state->name(), state->currency(), state->market(), state->price(), state->unit(),
                           state->body(), state->selling(), state->origin(), state->category()}),
             (QStringList {"", "USD", "", "", "", "", "Sell", "", "7"}));
    QVERIFY(!state->originShown());
    QCOMPARE(fx.messenger()->lastText(), QStringLiteral("Your product stored successfully."));
    QCOMPARE(fx.messenger()->lastDuration(), 2000);
    QCOMPARE(fx.messenger()->count(), 1);
    // The dashboard waits for the message to have had its time.
    QCOMPARE(fx.router()->history(), QStringList {"/newProduct"});
    // The limit is above the 5 seconds QTRY_COMPARE allows by default, which leaves room for the
    // message's 2000 before the route changes.
    QTRY_COMPARE_WITH_TIMEOUT(fx.router()->history(), (QStringList {"/newProduct", "/"}), 6000);
}

void TestAccountsNewProduct::failureChangesNothing_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::newRow("401") << ScriptedReply::json(json(R"({"message":"Unauthenticated."})"), 401);
    QTest::newRow("422") << ScriptedReply::json(json(R"({"errors":{}})"), 422);
    // Here no HTTP status arrives at all, yet the form has to report it through the same signal as
    // the 401 and 422.
    QTest::newRow("dropped") << ScriptedReply::drop();
}

void TestAccountsNewProduct::failureChangesNothing()
{
    QFETCH(ScriptedReply, reply);
    AppFixture fx;
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(kCategories)));
    fx.server.on("POST", "/api/products/new", reply);
    auto state = ready(fx);
    state->setName(QStringLiteral("Rebar"));
    state->setCurrency(QStringLiteral("GBP"));
    QSignalSpy failed(state.get(), &NewProductScreenState::storeFailed);
    state->save();
    QVERIFY(failed.wait(5000));
    // What was typed stays in place, so the user can save again without filling in the form anew.
    QCOMPARE(state->name(), QStringLiteral("Rebar"));
    QCOMPARE(state->currency(), QStringLiteral("GBP"));
    QCOMPARE(fx.messenger()->count(), 0);
    QCOMPARE(fx.router()->history(), QStringList {"/newProduct"});
    // This holds for the 401 row too: a refused save does not sign the user out or clear the
    // token.
    QCOMPARE(fx.logged(), std::optional<bool>(true));
    QCOMPARE(fx.token(), std::optional<QString>(QStringLiteral("tok")));
}

void TestAccountsNewProduct::withoutTokenNothingIsSent()
{
    AppFixture fx; // nobody signed in
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(kCategories)));
    fx.server.on("POST", "/api/products/new", ScriptedReply::json(json(R"({"data":{}})")));
    auto state = fx.mount<NewProductScreenState>(QStringLiteral("/newProduct"));
    QSignalSpy failed(state.get(), &NewProductScreenState::storeFailed);
    state->save(); // before the sign-in step has run
    // The polling form accepts the signal whether it is sent inside save() or later from the event
    // loop.
    QTRY_COMPARE(failed.count(), 1);
    QTRY_COMPARE(fx.router()->history(), (QStringList {"/newProduct", "/login"}));
    QCOMPARE(fx.logged(), std::optional<bool>(false));
    // The categories arrive even though "/login" has opened, as their request does not depend on
    // the user.
    QTRY_VERIFY(state->categoriesLoaded());
    state->save(); // after it found no token
    QTRY_COMPARE(failed.count(), 2);
    // Counted after both attempts have reported failure, so neither of them can still be on its
    // way to the server.
    QCOMPARE(fx.server.count("POST", "/api/products/new"), 0);
    QCOMPARE(fx.messenger()->count(), 0);
}

void TestAccountsNewProduct::backOpensTheDashboard()
{
    AppFixture fx;
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(kCategories)));
    auto state = ready(fx);
    // handleBack() returns false and opens the dashboard itself; "/newProduct" stays in the
    // history beneath it.
    QVERIFY(!state->handleBack());
    QCOMPARE(fx.router()->history(), (QStringList {"/newProduct", "/"}));
}

QTEST_MAIN(TestAccountsNewProduct)
#include "tst_accounts_newproduct.moc"
