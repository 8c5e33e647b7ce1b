// The user's own listings and bought contacts: the request, which body shows for which reply,
// what each entry shows, and what acting on an entry (long press, icon, Enter) does.

#include "testsupport.h"

#include "navigation/routearguments.h"
#include "records/purchase.h"
#include "screens/auth/my_orders/MyOrdersScreenState.h"
#include "screens/auth/my_products/MyProductsScreenState.h"

#include <QColor>

using namespace tolvana;
using namespace tolvana::testing;

// Runs the two list screens against a scripted server and checks the outcome in three places: the
// requests the server recorded, the rows and status of the list model, and the router and
// messenger. A test builds its own AppFixture, usually signs in, scripts the replies, mounts a
// screen by its route and then waits, since replies come in through the event loop. The replies
// have to be scripted before the mount, because mounting is what starts the request. Tables with a
// bool column "orders" run the same rows for both screens, and shown() reduces either screen's
// state to one value to compare.
Q_DECLARE_METATYPE(tolvana::testing::ScriptedReply)

namespace {

// What both screens show, so one table drives both: the spinner while the list is loading and no
// later request is awaited, "Loading..." while one is.
enum class Shown { Spinner, LoadingText, Entries, Empty, Error };

// Works for both states because each has a purchases() whose result converts to RemoteListModel;
// the listings screen uses that name for its own model too.
template <typename S> Shown shown(const S &state)
{
    const RemoteListModel *list = state.purchases();
    // Without a default label, a compiler can warn here when the status gains a value that is not
    // mapped yet.
    switch (list->status()) {
    case RemoteListModel::Ready:
        return Shown::Entries;
    case RemoteListModel::Empty:
        return Shown::Empty;
    case RemoteListModel::Error:
        return Shown::Error;
    case RemoteListModel::Loading:
        break;
    }
    // Loading does not settle the answer by itself. A reply such as a 500 leaves the status at
    // Loading with nothing awaited, so it counts as Spinner even after the request is over.
    return list->waiting() ? Shown::LoadingText : Shown::Spinner;
}

// The entries as the list's views read them, one map per row.
QVariantList entriesOf(const MyListingsModel *list)
{
    // An empty model gives an empty list, so a caller that indexes the result has to check its
    // size first, as listingEntries does.
    QVariantList out;
    for (int row = 0; row < list->rowCount(); ++row)
        out.append(list->get(row));
    return out;
}

// The entries vary "selling" and "active" by JSON type as well as by value: a number, a text, a
// boolean or null. Tests rely on the positions: row 0 is the one published entry, and rows 1 and 2
// are refused when activated. The count of five is repeated in listingEntries and
// everyPageOfTheListIsShown.
const char *kListings = R"({"data":[
    {"name":"Rebar","slug":"rebar","selling":1,"currency":"USD","price":450,"active":true},
    {"name":"Copper","slug":"copper","selling":0,"currency":"EUR","price":"12.5","active":false},
    {"name":"Tin","slug":"tin","selling":2,"currency":"GBP","price":1.25,"active":1},
    {"name":"Zinc","slug":"zinc","selling":"1","currency":null,"active":"true"},
    {"name":"Lead","slug":"lead","selling":null,"price":3,"active":null}]})";

// The expiry comes as a past timestamp, as free text and as null. The slash in "pumps/x" lets a
// test see that a slug is handed on whole. Tests repeat the count of three, so a new entry here
// means changing them too.
const char *kPurchases = R"({"data":[
    {"product":{"name":"Rebar","slug":"rebar"},"expire_date":"2021-01-31 23:59:59"},
    {"product":{"name":"Pumps","slug":"pumps/x"},"expire_date":"in 3 days"},
    {"product":{"name":"Tin","slug":"tin"},"expire_date":null}]})";

} // namespace

// A QVariant can hold a Shown only once it is declared as a metatype, and the "expected" columns
// need that. The macro has to stand outside any namespace, as it specialises a Qt template.
Q_DECLARE_METATYPE(Shown)

class TestAccountsLists : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with the one of the same name plus "_data" and calls that first to fill
    // the table, so the two names have to change together.
    void requestsCarryTheToken_data();
    void requestsCarryTheToken();
    void bodyFollowsTheReply_data();
    void bodyFollowsTheReply();
    void loadingTextWhileARerunIsPending();
    void everyPageOfTheListIsShown_data();
    void everyPageOfTheListIsShown();
    void listingEntries();
    void actingOnListings();
    void moderatorsDecision_data();
    void moderatorsDecision();
    void publishNowOpensTheForm();
    void purchaseRecords();
    void actingOnPurchases();
    void browseCategoriesOpensTheList();
    void withoutTokenNoRequest();
};

void TestAccountsLists::requestsCarryTheToken_data()
{
    // The column's name and type must match the QFETCH in the test; a mismatch shows up when the
    // test runs, not when it compiles.
    QTest::addColumn<bool>("orders");
    QTest::newRow("my products") << false;
    QTest::newRow("my orders") << true;
}

void TestAccountsLists::requestsCarryTheToken()
{
    QFETCH(bool, orders);
    AppFixture fx;
    // The bar and the space in the token would show up any encoding, trimming or added scheme
    // word, because the header is compared with this exact text.
    fx.signIn(QStringLiteral("5|x y"));
    // The fallback is not tied to a path, so the path is checked on the recorded request instead.
    fx.server.setFallback(ScriptedReply::json(json(R"({"data":[]})")));
    // The base class is enough here because the test reads nothing but loaded(); tests that need
    // the model keep typed pointers.
    std::unique_ptr<ScreenState> state;
    if (orders)
        state = fx.mount<MyOrdersScreenState>(QStringLiteral("/myOrders"));
    else
        state = fx.mount<MyProductsScreenState>(QStringLiteral("/myProducts"));
    // A failed QVERIFY leaves the test, so constFirst() is not reached with an empty list.
    QVERIFY(fx.server.waitForRequests(1));
    const RecordedRequest r = fx.server.requests().constFirst();
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.path(), orders ? QByteArray("/api/purchases") : QByteArray("/api/products/my-products"));
    QCOMPARE(r.header("authorization"), QByteArray("5|x y"));
    QCOMPARE(r.header("accept"), QByteArray("application/json"));
    const QList<QByteArray> names = r.headerNames();
    // indexOf gives -1 for an absent name, but both headers were compared above, so this line
    // tests their order alone.
    QVERIFY(names.indexOf("authorization") < names.indexOf("accept"));
    QVERIFY(r.body.isEmpty());
    // An empty list counts as loaded too. Waiting for it also keeps the test from ending while the
    // reply is still under way.
    QTRY_VERIFY(state->loaded());
}

void TestAccountsLists::bodyFollowsTheReply_data()
{
    QTest::addColumn<bool>("orders");
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<Shown>("expected");
    // Each pass adds the same replies for one screen and puts the screen's name in the row tag, so
    // a failure tells which of the two it was.
    for (const bool orders : {false, true}) {
        const char *screen = orders ? "orders" : "products";
        const QByteArray list = orders ? json(kPurchases) : json(kListings);
        QTest::addRow("%s: a list", screen) << orders << ScriptedReply::json(list) << Shown::Entries;
        QTest::addRow("%s: empty list", screen)
            << orders << ScriptedReply::json(json(R"({"data":[]})")) << Shown::Empty;
        // Null and absent "data" are treated alike and leave the list loading, while a value of
        // the wrong type in its place is an error.
        QTest::addRow("%s: null data", screen)
            << orders << ScriptedReply::json(json(R"({"data":null})")) << Shown::Spinner;
        QTest::addRow("%s: no data", screen) << orders << ScriptedReply::json(json(R"({"other":1})")) << Shown::Spinner;
        QTest::addRow("%s: data not a list", screen)
            << orders << ScriptedReply::json(json(R"({"data":{"a":1}})")) << Shown::Error;
        // A bad element turns the list into an error; it is not skipped, which would have given
        // Empty here.
        QTest::addRow("%s: element not a record", screen)
            << orders << ScriptedReply::json(json(R"({"data":[3]})")) << Shown::Error;
        QTest::addRow("%s: 401", screen) << orders << ScriptedReply::json(json(R"({"message":"no"})"), 401)
                                         << Shown::Spinner;
        // The body is a well-formed empty list, so Spinner instead of Empty shows that the status
        // code decides before the body does.
        QTest::addRow("%s: 500", screen) << orders << ScriptedReply::json(json(R"({"data":[]})"), 500)
                                         << Shown::Spinner;
        // The content type says JSON but the text breaks off after the bracket, so the outcome has
        // to come from parsing the body.
        QTest::addRow("%s: not JSON", screen)
            << orders << ScriptedReply::text("[", "application/json") << Shown::Spinner;
        // JSON, but not an object: a reply all the same, so the failure text shows.
        QTest::addRow("%s: JSON list, not an object", screen)
            << orders << ScriptedReply::json("[{\"data\":[]}]") << Shown::Error;
        // A lone value is JSON too, whatever it is and however it is spaced.
        for (const char *value : {"42", "-0.5e3", "\"text\"", "\"\"", "true", "false", "null", " 42 \n"}) {
            QTest::addRow("%s: JSON value %s, not an object", screen, value)
                << orders << ScriptedReply::json(QByteArray(value)) << Shown::Error;
        }
        // Not JSON at all: a value with something after it.
        QTest::addRow("%s: two values", screen) << orders << ScriptedReply::json("42 43") << Shown::Spinner;
        QTest::addRow("%s: value then bracket", screen) << orders << ScriptedReply::json("42]") << Shown::Spinner;
        QTest::addRow("%s: values in a row", screen) << orders << ScriptedReply::json("1,2") << Shown::Spinner;
        // No body at all belongs with the unparseable texts and is not taken for an empty list.
        QTest::addRow("%s: empty body", screen) << orders << ScriptedReply::json("") << Shown::Spinner;
    }
    // This row stands outside the loop because the listings have no nested "product" that could be
    // of the wrong type.
    QTest::newRow("orders: product not an object")
        << true << ScriptedReply::json(json(R"({"data":[{"product":"rebar","expire_date":"x"}]})")) << Shown::Error;
}

void TestAccountsLists::bodyFollowsTheReply()
{
    QFETCH(bool, orders);
    QFETCH(ScriptedReply, reply);
    QFETCH(Shown, expected);
    AppFixture fx;
    fx.signIn();
    fx.server.setFallback(reply);
    // One of these stays null. Later lines choose by the same flag that decided which screen was
    // mounted, so the null one is not touched.
    std::unique_ptr<MyOrdersScreenState> o;
    std::unique_ptr<MyProductsScreenState> p;
    if (orders)
        o = fx.mount<MyOrdersScreenState>(QStringLiteral("/myOrders"));
    else
        p = fx.mount<MyProductsScreenState>(QStringLiteral("/myProducts"));
    // The cast gives both arms of the conditional the base type, which has all that is read
    // through this pointer.
    const RemoteListModel *list = orders ? static_cast<RemoteListModel *>(o->purchases()) : p->purchases();
    // Seeing the request first matters: busy() may still be false before the request starts, and
    // the wait below would then end too early.
    QVERIFY(fx.server.waitForRequests(1));
    // Waits on busy() and not on loaded(), since many of these replies leave the list at the
    // spinner.
    QTRY_VERIFY(!list->busy());
    QCOMPARE(orders ? shown(*o) : shown(*p), expected);
    // Ties rows and status together in both directions: Spinner, Empty and Error must leave the
    // model without rows.
    QCOMPARE(list->rowCount() > 0, expected == Shown::Entries);
    // None of these replies signs the user out.
    QCOMPARE(fx.router()->history(), QStringList {orders ? "/myOrders" : "/myProducts"});
    QCOMPARE(fx.logged(), std::optional<bool>(true));
    // A single request means that a failed reply is not retried and that a list without a "next"
    // cursor is not followed by another page.
    QCOMPARE(fx.server.requests().size(), 1);
}

void TestAccountsLists::everyPageOfTheListIsShown_data()
{
    QTest::addColumn<bool>("orders");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<Shown>("expected");
    QTest::addColumn<int>("added"); // rows the second page adds to the first page's
    for (const bool orders : {false, true}) {
        const char *screen = orders ? "orders" : "products";
        const QByteArray entry = orders ? R"({"product":{"name":"Tin","slug":"tin"},"expire_date":"x"})"
                                        : R"({"name":"Tin","slug":"tin","selling":1,"price":3,"active":true})";
        // Two entries on the second page make 3 + 2 = 5 rows for orders and 5 + 2 = 7 for
        // products.
        QTest::addRow("%s: the last page", screen)
            << orders << R"({"data":[)" + entry + "," + entry + R"(],"next":null})" << Shown::Entries << 2;
        // The first page was readable, yet its rows go as well: the test expects 0 rows, not the 3
        // or 5 already received.
        QTest::addRow("%s: a page that is no list", screen)
            << orders << QByteArray(R"({"data":{"a":1}})") << Shown::Error << 0;
        // This page names the cursor it was itself fetched with, so following it could go round
        // without end. Its entry still counts, giving 4 rows for orders and 6 for products.
        QTest::addRow("%s: a cursor seen before", screen)
            << orders << R"({"data":[)" + entry + R"(],"next":"n+1"})" << Shown::Entries << 1;
        // The cursor "more" is a new one, so here it is the lack of entries that has to stop the
        // walk.
        QTest::addRow("%s: an empty page", screen)
            << orders << QByteArray(R"({"data":[],"next":"more"})") << Shown::Entries << 0;
    }
}

// The service sends the user's own lists a page at a time: each page is asked for in turn with
// the token and the page's cursor, and the screen shows them all. A page that is no list makes
// the list unreadable; an empty page or a cursor seen before ends the walk.
void TestAccountsLists::everyPageOfTheListIsShown()
{
    QFETCH(bool, orders);
    QFETCH(QByteArray, second);
    QFETCH(Shown, expected);
    QFETCH(int, added);
    AppFixture fx;
    fx.signIn(QStringLiteral("5|tok"));
    const QByteArray path = orders ? "/api/purchases" : "/api/products/my-products";
    QByteArray first = orders ? json(kPurchases) : json(kListings);
    // These are the entry counts of kPurchases and kListings and have to follow any change there.
    const int firstRows = orders ? 3 : 5;
    // The last brace closes the outer object, so the cursor lands beside "data" and not inside an
    // entry: {"data":[...]} becomes {"data":[...],"next":"n+1"}.
    first.insert(first.lastIndexOf('}'), R"(,"next":"n+1")");
    // Queued replies are used up in order, one per request, so the order of these calls is the
    // order of the pages.
    fx.server.enqueue("GET", path, ScriptedReply::json(first));
    fx.server.enqueue("GET", path, ScriptedReply::json(second));
    // Were the walk to go on, it would find one more page.
    fx.server.enqueue("GET", path, ScriptedReply::json(json(R"({"data":[]})")));
    std::unique_ptr<MyOrdersScreenState> o;
    std::unique_ptr<MyProductsScreenState> p;
    if (orders)
        o = fx.mount<MyOrdersScreenState>(QStringLiteral("/myOrders"));
    else
        p = fx.mount<MyProductsScreenState>(QStringLiteral("/myProducts"));
    const RemoteListModel *list = orders ? static_cast<RemoteListModel *>(o->purchases()) : p->purchases();
    // Both halves are needed, because the list could count as loaded while a further page is still
    // being fetched. A list that ends in Error counts as loaded as well.
    QTRY_VERIFY(list->loaded() && !list->busy());
    QCOMPARE(orders ? shown(*o) : shown(*p), expected);
    QCOMPARE(list->rowCount(), expected == Shown::Error ? 0 : firstRows + added);
    const QList<RecordedRequest> asked = fx.server.requests("GET", path);
    // Two and not three: the empty page queued last must stay in the queue.
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked[0].target, path);
    // The plus has to travel as %2B, since a bare plus in a query is commonly read as a space and
    // the cursor would come back changed.
    QCOMPARE(asked[1].target, path + "?cursor=n%2B1");
    for (const RecordedRequest &r : asked)
        QCOMPARE(r.header("authorization"), QByteArray("5|tok"));
}

void TestAccountsLists::loadingTextWhileARerunIsPending()
{
    AppFixture fx;
    fx.signIn();
    fx.server.enqueue("GET", "/api/products/my-products", ScriptedReply::json(json(kListings)));
    // The delay holds the second request open long enough for the polling comparison below to
    // catch LoadingText; an instant reply could pass between two polls.
    fx.server.enqueue("GET", "/api/products/my-products", ScriptedReply::json(json(R"({"data":[]})")).withDelay(400));
    auto state = fx.mount<MyProductsScreenState>(QStringLiteral("/myProducts"));
    // Compared before any reply is awaited: a first load shows the spinner, and the loading text
    // is kept for a later run.
    QCOMPARE(shown(*state), Shown::Spinner);
    QTRY_COMPARE(shown(*state), Shown::Entries);
    // A second run of the sign-in step replaces the result; Loaded stays set meanwhile.
    state->dependenciesChanged();
    QTRY_COMPARE(shown(*state), Shown::LoadingText);
    // Ending at Empty shows that the second reply replaced the five entries and was not added to
    // them.
    QTRY_COMPARE(shown(*state), Shown::Empty);
}

void TestAccountsLists::listingEntries()
{
    AppFixture fx;
    fx.signIn();
    fx.server.setFallback(ScriptedReply::json(json(kListings)));
    auto state = fx.mount<MyProductsScreenState>(QStringLiteral("/myProducts"));
    QTRY_COMPARE(shown(*state), Shown::Entries);
    const QVariantList e = entriesOf(state->purchases());
    QCOMPARE(e.size(), 5);
    // Wording and colour follow separate conditions: "Sell" needs the number 1 and green needs the
    // number 0. Tin's 2 meets neither, so it reads "Buy" in red, and checking one of the two would
    // not cover the other.
    const QColor red(0xE5, 0x39, 0x35), green(0x43, 0xA0, 0x47);
    // A currency or price that is null or missing is expected as empty text, as with Zinc's null
    // currency and Lead's absent one.
    struct Row {
        const char *name, *kind;
        QColor color;
        const char *currency, *price;
        bool published;
    };
    const Row rows[] = {
        {"Rebar", "Sell", red, "USD", "450", true},     // 1: "Sell" in red
        {"Copper", "Buy", green, "EUR", "12.5", false}, // 0: "Buy" in green
        {"Tin", "Buy", red, "GBP", "1.25", false},      // any other number: "Buy" in red; active 1 waits
        {"Zinc", "Buy", red, "", "", false},            // "1" as text is not the number 1
        {"Lead", "Buy", red, "", "3", false},
    };
    // The size check above ends the test on a shorter list, so at(i) stays within range for the
    // fixed bound of 5.
    for (int i = 0; i < 5; ++i) {
        const QVariantMap m = e.at(i).toMap();
        QCOMPARE(m.value("name").toString(), QString::fromUtf8(rows[i].name));
        QCOMPARE(m.value("kind").toString(), QString::fromUtf8(rows[i].kind));
        QCOMPARE(m.value("kindColor").value<QColor>(), rows[i].color);
        QCOMPARE(m.value("currency").toString(), QString::fromUtf8(rows[i].currency));
        // Prices are shown without padding or rounding: the number 450 gives "450", the number
        // 1.25 gives "1.25", and the text "12.5" passes through.
        QCOMPARE(m.value("price").toString(), QString::fromUtf8(rows[i].price));
        QCOMPARE(m.value("published").toBool(), rows[i].published);
    }
}

void TestAccountsLists::actingOnListings()
{
    AppFixture fx;
    fx.signIn();
    fx.server.setFallback(ScriptedReply::json(json(kListings)));
    auto state = fx.mount<MyProductsScreenState>(QStringLiteral("/myProducts"));
    QTRY_COMPARE(shown(*state), Shown::Entries);

    state->activate(1); // waiting for approval
    QCOMPARE(fx.messenger()->lastText(), QStringLiteral("You can see your product after its published."));
    QCOMPARE(fx.messenger()->lastDuration(), 2000);
    QCOMPARE(fx.messenger()->lastColor(), Messenger::kRed);
    state->activate(2); // "active": 1 is not published
    // The count rises from 1 to 2, so a second refusal shows its own message even though the text
    // is the same.
    QCOMPARE(fx.messenger()->count(), 2);
    QCOMPARE(fx.router()->history(), QStringList {"/myProducts"});

    // Valid rows are 0 to 4. Others must be ignored without a message or a new route; -1 is also
    // what a Qt view uses for "no current item".
    state->activate(7); // no such entry
    state->activate(-1);
    QCOMPARE(fx.messenger()->count(), 2);
    QCOMPARE(fx.router()->depth(), 1);

    state->activate(0);
    QCOMPARE(fx.router()->history(), (QStringList {"/myProducts", "/product"}));
    // The slug travels in the arguments of the top route, while the route's path stays plain
    // "/product".
    QCOMPARE(fx.router()->argumentsOf(fx.router()->topId()).value<ProductArguments>().slug, QStringLiteral("rebar"));
    QCOMPARE(fx.messenger()->count(), 2);
    // Coming back does not ask again.
    QCOMPARE(fx.server.requests().size(), 1);
}

void TestAccountsLists::moderatorsDecision_data()
{
    QTest::addColumn<QByteArray>("members"); // what follows "slug" in the listing
    QTest::addColumn<bool>("published");
    QTest::addColumn<bool>("rejected");
    QTest::addColumn<QString>("message"); // empty: the listing opens
    const QString waiting = QStringLiteral("You can see your product after its published.");
    const QString plain = QStringLiteral("This listing was turned down.");
    QTest::newRow("published") << QByteArray(R"("active":true,"state":"published","review_note":null)") << true << false
                               << QString();
    QTest::newRow("waiting") << QByteArray(R"("active":false,"state":"waiting","review_note":null)") << false << false
                             << waiting;
    // Without a "state" member the outcome rests on "active" alone, and such a listing never
    // counts as rejected in these rows.
    QTest::newRow("no state, published") << QByteArray(R"("active":true)") << true << false << QString();
    QTest::newRow("no state, waiting") << QByteArray(R"("active":false)") << false << false << waiting;
    QTest::newRow("rejected with a note")
        << QByteArray(R"("active":false,"state":"rejected","review_note":"Photos show another product.")") << false
        << true << QStringLiteral("Photos show another product.");
    QTest::newRow("rejected without a note")
        << QByteArray(R"("active":false,"state":"rejected","review_note":null)") << false << true << plain;
    // "taken_down" and "rejected" are different texts for "state", but both set the same flag and
    // follow the same rule for the note.
    QTest::newRow("taken down with a note")
        << QByteArray(R"("active":false,"state":"taken_down","review_note":"Prohibited item.")") << false << true
        << QStringLiteral("Prohibited item.");
    // Two spaces count as no note, just like null, so the user gets the standard sentence and not
    // a blank message.
    QTest::newRow("taken down, blank note")
        << QByteArray(R"("active":false,"state":"taken_down","review_note":"  ")") << false << true << plain;
    // Turned down wins over a stale "active": such a listing does not open.
    QTest::newRow("taken down, still active")
        << QByteArray(R"("active":true,"state":"taken_down")") << false << true << plain;
}

void TestAccountsLists::moderatorsDecision()
{
    QFETCH(QByteArray, members);
    QFETCH(bool, published);
    QFETCH(bool, rejected);
    QFETCH(QString, message);
    AppFixture fx;
    fx.signIn();
    // The members are pasted in after a trailing comma, so a row has to supply bare "key":value
    // pairs with no comma at either end.
    fx.server.on("GET", "/api/products/my-products",
                 ScriptedReply::json(R"({"data":[{"name":"Rebar","slug":"rebar","selling":1,)" + members + "}]}"));
    auto state = fx.mount<MyProductsScreenState>(QStringLiteral("/myProducts"));
    QTRY_COMPARE(shown(*state), Shown::Entries);
    const QVariantMap m = state->purchases()->get(0);
    // This is not a plain copy of "active": the row "taken down, still active" sends true and
    // expects false.
    QCOMPARE(m.value("published").toBool(), published);
    QCOMPARE(m.value("rejected").toBool(), rejected);

    state->activate(0);
    // The two outcomes exclude each other: a listing that opens shows no message, and one that
    // shows a message adds no route.
    if (message.isEmpty()) {
        QCOMPARE(fx.router()->history(), (QStringList {"/myProducts", "/product"}));
        QCOMPARE(fx.messenger()->count(), 0);
    } else {
        QCOMPARE(fx.router()->history(), QStringList {"/myProducts"});
        QCOMPARE(fx.messenger()->count(), 1);
        QCOMPARE(fx.messenger()->lastText(), message);
        QCOMPARE(fx.messenger()->lastColor(), Messenger::kRed);
    }
}

void TestAccountsLists::publishNowOpensTheForm()
{
    AppFixture fx;
    fx.signIn();
    fx.server.setFallback(ScriptedReply::json(json(R"({"data":[]})")));
    auto state = fx.mount<MyProductsScreenState>(QStringLiteral("/myProducts"));
    QTRY_COMPARE(shown(*state), Shown::Empty);
    state->publishNow();
    QCOMPARE(fx.router()->history(), (QStringList {"/myProducts", "/newProduct"}));
}

void TestAccountsLists::purchaseRecords()
{
    // Tests the record functions directly, without a server or screen. purchasesFromJson takes the
    // value of "data", not the object around it.
    const auto list = purchasesFromJson(QJsonDocument::fromJson(json(kPurchases)).object().value("data"));
    QVERIFY(list.has_value());
    QCOMPARE(list->size(), 3);
    // The expiry is shown exactly as received: no parsing, no comparison with the clock.
    QCOMPARE(list->at(0).toVariant().value("subtitle").toString(), QStringLiteral("Expire On: 2021-01-31 23:59:59"));
    QCOMPARE(list->at(1).toVariant().value("subtitle").toString(), QStringLiteral("Expire On: in 3 days"));
    // A null expiry leaves the label standing with its trailing space; the entry is neither
    // dropped nor an error.
    QCOMPARE(list->at(2).toVariant().value("subtitle").toString(), QStringLiteral("Expire On: "));
    QCOMPARE(list->at(1).productName, QStringLiteral("Pumps"));
    QCOMPARE(list->at(1).productSlug, QStringLiteral("pumps/x"));
    const auto numeric = Purchase::fromJson(QJsonDocument::fromJson(R"({"product":{"name":"A","slug":"a"},
        "expire_date":1700000000})")
                                                .object());
    QVERIFY(numeric.has_value());
    // A numeric expiry becomes its plain digits, with no exponent such as 1.7e+09 and no reading
    // as a point in time.
    QCOMPARE(numeric->expireText(), QStringLiteral("1700000000"));
    // Text where the list belongs gives no value, which lets a caller tell unreadable data from an
    // empty list.
    QVERIFY(!purchasesFromJson(QJsonValue(QStringLiteral("x"))).has_value());
}

void TestAccountsLists::actingOnPurchases()
{
    AppFixture fx;
    fx.signIn();
    fx.server.setFallback(ScriptedReply::json(json(kPurchases)));
    auto state = fx.mount<MyOrdersScreenState>(QStringLiteral("/myOrders"));
    QTRY_COMPARE(shown(*state), Shown::Entries);
    QCOMPARE(state->purchases()->rowCount(), 3);
    state->activate(0); // expired long ago, still opens
    QCOMPARE(fx.router()->argumentsOf(fx.router()->topId()).value<ProductArguments>().slug, QStringLiteral("rebar"));
    state->activate(1);
    // A second activate adds another "/product" on top and does not replace the first one.
    QCOMPARE(fx.router()->history(), (QStringList {"/myOrders", "/product", "/product"}));
    QCOMPARE(fx.router()->argumentsOf(fx.router()->topId()).value<ProductArguments>().slug, QStringLiteral("pumps/x"));
    // Three entries have rows 0 to 2, so 3 is the first row past the end and must change nothing.
    state->activate(3);
    QCOMPARE(fx.router()->depth(), 3);
    QCOMPARE(fx.messenger()->count(), 0);
}

void TestAccountsLists::browseCategoriesOpensTheList()
{
    AppFixture fx;
    fx.signIn();
    fx.server.setFallback(ScriptedReply::json(json(R"({"data":[]})")));
    auto state = fx.mount<MyOrdersScreenState>(QStringLiteral("/myOrders"));
    QTRY_COMPARE(shown(*state), Shown::Empty);
    state->browseCategories();
    QCOMPARE(fx.router()->history(), (QStringList {"/myOrders", "/categories"}));
}

void TestAccountsLists::withoutTokenNoRequest()
{
    // Nobody is signed in, so the sign-in step finds no token and opens "/login" above the screen.
    AppFixture fx;
    auto products = fx.mount<MyProductsScreenState>(QStringLiteral("/myProducts"));
    QTRY_COMPARE(fx.router()->history(), (QStringList {"/myProducts", "/login"}));
    // The optional does hold a value, an empty text, which is not the same as no value.
    QCOMPARE(fx.token(), std::optional<QString>(QString()));
    QCOMPARE(fx.logged(), std::optional<bool>(false));
    // Checked once "/login" has appeared, when the sign-in step has already made its decision;
    // checking right after the mount would prove little.
    QCOMPARE(fx.server.requests().size(), 0);
    QCOMPARE(shown(*products), Shown::Spinner);
}

QTEST_MAIN(TestAccountsLists)
#include "tst_accounts_lists.moc"
