// The catalogue screens' states against the scripted loopback server: the category list, the
// listings of one category, and one listing (loading, re-requests, sign-out, owner actions).

#include "shell/theme.h"
#include "testsupport.h"

#include "navigation/routearguments.h"
#include "records/listing.h"
#include "screens/all_categories/CategoriesListScreenState.h"
#include "screens/single_category/CategoryScreenState.h"
#include "screens/single_product/ProductScreenState.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

// Base record for the tests here. A test changes a copy of it, so a value edited here shifts what
// others expect: productLoadsAndFillsItsState reads "Buy", "USD 120 / Tons" and "Spain" out of
// this text.
QJsonObject listing(const QString &slug = QStringLiteral("steel-coil"))
{
    // The number 0 under selling is what makes this listing a buy request. The owner's phone and
    // e-mail are filled in, so a test that finds them withheld knows the state did that and not
    // the data.
    QJsonObject o = QJsonDocument::fromJson(json(R"({"id":7,"slug":"","name":"Steel coil","photo":null,
        "cover":null,"currency":"USD","price":120,"unit":"Tons","selling":0,"market":"EU","origin":"Spain",
        "body":"Cold rolled.","required_tokens":5,"active":true,
        "user":{"name":"Ann","email":"ann@example.com","phone":"+34 600","country":null,"about":null}})"))
                        .object();
    // Inserting under a key that exists replaces its value, so the empty slug in the text above
    // gives way to the argument.
    o.insert(QStringLiteral("slug"), slug);
    return o;
}

// Builds a whole category reply. An undefined products leaves the key out, while a null one is
// sent as JSON null, and categoryBody_data has a row for each of the two.
QByteArray categoryReply(const QJsonValue &name, const QJsonValue &products)
{
    QJsonObject data {{QStringLiteral("name"), name}};
    if (!products.isUndefined())
        data.insert(QStringLiteral("products"), products);
    return toBytes({{QStringLiteral("data"), data}});
}

// Gives n listings with slugs item-0 to item-(n-1) and matching names; n = 0 gives an empty array.
// The slugs differ so that rows can be told apart.
QJsonArray someListings(int n)
{
    QJsonArray a;
    for (int i = 0; i < n; ++i) {
        QJsonObject o = listing(QStringLiteral("item-%1").arg(i));
        o.insert(QStringLiteral("name"), QStringLiteral("Item %1").arg(i));
        a.append(o);
    }
    return a;
}

// Wraps the slug the way a route carries its arguments; the tests read it back from the router
// with value<CategoryArguments>().
QVariant categoryArgs(const QString &slug) { return QVariant::fromValue(CategoryArguments {slug}); }

// A page of a category: listings `first` to `first + n - 1`, and the cursor of the next page
// (null on the last).
QByteArray categoryPage(int first, int n, const QJsonValue &next)
{
    // With first = 3 and n = 2 the page holds item-3 and item-4. Pages (0, 3), (3, 2) and (5, 1)
    // therefore join into item-0 to item-5 with no gap or repeat.
    QJsonArray products;
    for (int i = first; i < first + n; ++i) {
        QJsonObject o = listing(QStringLiteral("item-%1").arg(i));
        o.insert(QStringLiteral("name"), QStringLiteral("Item %1").arg(i));
        products.append(o);
    }
    // The next key is written even when its value is null, which is how the last page looks here;
    // categoryReply sends no next key at all.
    QJsonObject data {{QStringLiteral("name"), QStringLiteral("Steel")},
                      {QStringLiteral("products"), products},
                      {QStringLiteral("next"), next}};
    return toBytes({{QStringLiteral("data"), data}});
}

QVariant productArgs(const QString &slug) { return QVariant::fromValue(ProductArguments {slug}); }

} // namespace

// Qt Test runs a slot once for each row of the slot of the same name ending in _data, and QFETCH
// finds the columns by name and type, so both must change together. Tests that need a server,
// router or sign-in build their own AppFixture, so none depends on what an earlier one left
// behind.
class TestCatalogueScreens : public QObject {
    Q_OBJECT
private slots:
    // Records and small rules.
    void kindChipRule_data();
    void kindChipRule();
    void priceLineAndPictures();
    void decimalIntegers_data();
    void decimalIntegers();

    // Category list.
    void categoryListBody_data();
    void categoryListBody();
    void categoryListWithoutTokenStillLoads();
    void categoryListIsRequestedOncePerScreen();

    // Listings of one category.
    void categoryBody_data();
    void categoryBody();
    void categoryRequestIsPublicAndSlugStaysOneSegment();
    void categoryAsksAgainWhenCoveredAndShownAgain();
    void categoryShowsOnlyTheLatestOutcome();
    void categoryPagesFollowTheCursorUntilTheLast();
    void categoryPageThatFailsWaitsForTryAgain();
    void categoryPageForRowsReplacedMeanwhileIsDropped();

    // One listing.
    void productLoadsAndFillsItsState();
    void productRepliesThatCountAsFailures_data();
    void productRepliesThatCountAsFailures();
    void productFailureAfterASuccessShowsTheErrorText();
    void productWithoutTokenGoesToLoginAndAsksNothing();
    void product401SignsOutOnce();
    void productAsksAgainOnEachChangeOfTopmost();
    void ownerActions_data();
    void ownerActions();

    // Going back.
    void screensThatWereLeftAskForNothing_data();
    void screensThatWereLeftAskForNothing();
};

// ---- records ----

void TestCatalogueScreens::kindChipRule_data()
{
    // The rule under test: a numeric zero is a buy request, and everything else tried here, from
    // other numbers to a missing key, is an offer to sell.
    QTest::addColumn<QJsonValue>("selling");
    QTest::addColumn<QString>("kind");
    QTest::newRow("number 0") << QJsonValue(0) << "Buy";
    QTest::newRow("number 0.0") << QJsonValue(0.0) << "Buy";
    QTest::newRow("number 1") << QJsonValue(1) << "Sell";
    QTest::newRow("number 2") << QJsonValue(2) << "Sell";
    // Text is not converted: "0" is not the number 0, so it falls to "Sell", as false does below.
    QTest::newRow("text 0") << QJsonValue(QStringLiteral("0")) << "Sell";
    QTest::newRow("false") << QJsonValue(false) << "Sell";
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "Sell";
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "Sell";
}

void TestCatalogueScreens::kindChipRule()
{
    QFETCH(QJsonValue, selling);
    QFETCH(QString, kind);
    QJsonObject o = listing();
    // Undefined stands for a key that is absent, so the key is taken out of the base listing,
    // which otherwise has selling 0 and would read as "Buy".
    if (selling.isUndefined())
        o.remove(QStringLiteral("selling"));
    else
        o.insert(QStringLiteral("selling"), selling);
    // The dereference needs a record to come back, so no selling value in the table, nor its
    // absence, may make the listing unreadable.
    const Listing p = *Listing::fromJson(o);
    QCOMPARE(p.kindLabel(), kind);
    // The label, the colour and the flag are all checked against the same expected kind, so they
    // cannot drift apart unnoticed.
    QCOMPARE(Theme::kindColor(p.isBuyRequest()),
             kind == QLatin1String("Buy") ? QColor(0xFF43A047u) : QColor(0xFFE53935u));
    QCOMPARE(p.isBuyRequest(), kind == QLatin1String("Buy"));
}

void TestCatalogueScreens::priceLineAndPictures()
{
    AppFixture fx; // loopback service URL in force
    struct Row {
        const char *json;
        const char *price;
        const char *photo;
        const char *cover;
    };
    // The prices cover a whole number, a fraction that must survive, a price sent as text, and
    // 1000000, which QString::number would print as 1e+06 with its default precision. For the
    // pictures, https addresses pass and plain http passes for the loopback host; the file, qrc
    // and other http addresses give way to the built-in picture, as null does.
    const Row rows[] = {
        {R"({"currency":"USD","price":120,"unit":"Tons","photo":null,"cover":null})", "USD 120 / Tons",
         "qrc:/Tolvana/assets/icons/logo.png", "qrc:/Tolvana/assets/images/cover.jpg"},
        {R"({"currency":"EUR","price":12.5,"unit":"kg","photo":"https://cdn.example/p.png","cover":"https://cdn.example/c.jpg"})",
         "EUR 12.5 / kg", "https://cdn.example/p.png", "https://cdn.example/c.jpg"},
        {R"({"currency":"GBP","price":"99","unit":"m","photo":"file:///etc/passwd","cover":"http://example.com/c.jpg"})",
         "GBP 99 / m", "qrc:/Tolvana/assets/icons/logo.png", "qrc:/Tolvana/assets/images/cover.jpg"},
        {R"({"currency":"CHF","price":1000000,"unit":"pcs","photo":"http://127.0.0.1:9/p.png","cover":"qrc:/x.png"})",
         "CHF 1000000 / pcs", "http://127.0.0.1:9/p.png", "qrc:/Tolvana/assets/images/cover.jpg"},
    };
    for (const Row &row : rows) {
        // These objects have no slug, name or owner, so reading a listing must tolerate missing
        // keys; contrast a name of the wrong type, which fails the reply in
        // productRepliesThatCountAsFailures.
        const Listing p = *Listing::fromJson(QJsonDocument::fromJson(row.json).object());
        QCOMPARE(p.priceLine(), QString::fromLatin1(row.price));
        QCOMPARE(Theme::thumbnailSource(p.photo).toString(), QString::fromLatin1(row.photo));
        QCOMPARE(Theme::coverSource(p.cover).toString(), QString::fromLatin1(row.cover));
    }
    // A value that is not an object gives an empty result and not a listing of blanks.
    QVERIFY(!Listing::fromJson(QJsonValue(QStringLiteral("not an object"))));
}

void TestCatalogueScreens::decimalIntegers_data()
{
    // The value column counts only where ok is true; the zeros in the failing rows are fillers
    // that the test does not compare.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("value");
    QTest::newRow("plain") << "42" << true << qint64(42);
    QTest::newRow("leading zeros") << "007" << true << qint64(7);
    QTest::newRow("signed") << "-12" << true << qint64(-12);
    // This is 2^63 - 1, the top of the range. The "beyond 64 bits" row is one higher and must be
    // refused, not wrapped or clamped.
    QTest::newRow("largest") << "9223372036854775807" << true << std::numeric_limits<qint64>::max();
    // The smallest value has a magnitude one larger than the largest, so a parser that reads the
    // digits as a positive qint64 and then negates would overflow on this row.
    QTest::newRow("smallest") << "-9223372036854775808" << true << std::numeric_limits<qint64>::min();
    QTest::newRow("beyond 64 bits") << "9223372036854775808" << false << qint64(0);
    QTest::newRow("fraction") << "7.5" << false << qint64(0);
    QTest::newRow("letters") << "7a" << false << qint64(0);
    QTest::newRow("empty") << "" << false << qint64(0);
    QTest::newRow("sign only") << "-" << false << qint64(0);
    QTest::newRow("space") << " 7" << false << qint64(0);
    // U+0663 is a decimal digit to Unicode, and QChar::isDigit accepts it, so this row holds the
    // parser to the digits 0 to 9.
    QTest::newRow("arabic-indic digit") << QString(QChar(0x0663)) << false << qint64(0);
}

void TestCatalogueScreens::decimalIntegers()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(qint64, value);
    const auto parsed = parseDecimalInteger(text);
    QCOMPARE(parsed.has_value(), ok);
    // Reading the value is allowed only when there is one; a refused text ends with the check
    // above.
    if (ok)
        QCOMPARE(*parsed, value);
}

// ---- category list ----

void TestCatalogueScreens::categoryListBody_data()
{
    // The model's status travels as an int, and the test casts the live status the same way before
    // comparing.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("names");
    using S = RemoteListModel::Status;
    QTest::newRow("two categories") << 200 << json(R"({"data":[{"id":1,"name":"Steel","slug":"steel","photo":null},
                                   {"id":2,"name":"Wood","slug":"wood","photo":"https://cdn.example/w.png"}]})")
                                    << int(S::Ready) << QStringList {"Steel", "Wood"};
    // One record without a text name or slug hides only itself.
    QTest::newRow("a record without name or slug among others")
        << 200 << json(R"({"data":[{"id":1,"name":"Steel","slug":"steel"},{"id":2,"name":null,"slug":"x"},
                                   {"id":3,"slug":"y"},{"id":4,"name":"Z","slug":7},"w",
                                   {"id":5,"name":"Wood","slug":"wood"}]})")
        << int(S::Ready) << QStringList {"Steel", "Wood"};
    // An empty list is an answer and gives Empty. Null or missing data counts as no answer yet and
    // stays Loading, while data of another type is an Error.
    QTest::newRow("empty list") << 200 << json(R"({"data":[]})") << int(S::Empty) << QStringList {};
    QTest::newRow("data null") << 200 << json(R"({"data":null})") << int(S::Loading) << QStringList {};
    QTest::newRow("data missing") << 200 << json(R"({"other":1})") << int(S::Loading) << QStringList {};
    QTest::newRow("data not a list") << 200 << json(R"({"data":{"a":1}})") << int(S::Error) << QStringList {};
    // A refused or failed request leaves this list at Loading. The category screen differs: there
    // the same two replies give Error.
    QTest::newRow("401") << 401 << json(R"({"message":"no"})") << int(S::Loading) << QStringList {};
    QTest::newRow("500") << 500 << json(R"({"message":"no"})") << int(S::Loading) << QStringList {};
}

void TestCatalogueScreens::categoryListBody()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, expected);
    QFETCH(QStringList, names);
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/categories", ScriptedReply::json(body, status));
    // A route beneath the screen lets the history check below see that nothing was pushed on top
    // or removed.
    fx.router()->push(QStringLiteral("/"));
    auto state = fx.mount<CategoriesListScreenState>(QStringLiteral("/categories"));
    CategoryListModel *list = state->categories();
    // Checked before the event loop runs again, so this is the state the screen starts in, not the
    // outcome of a reply.
    QCOMPARE(list->status(), RemoteListModel::Loading);
    // The wait cannot be on the status, because five rows end in Loading, the value it starts
    // with. The request must have reached the server and the model must have stopped being busy
    // before the outcome can be read.
    QTRY_VERIFY(fx.server.count("GET", "/api/categories") == 1 && !list->busy());
    QCOMPARE(int(list->status()), expected);
    // Being loaded depends on the HTTP status and not on the body: "data not a list" comes with
    // 200, so the screen counts as loaded although its list is in Error.
    QCOMPARE(state->loaded(), status == 200);
    QStringList shown;
    // Names are read row by row in model order, so the comparison catches a lost record, an extra
    // one and a changed order.
    for (int row = 0; row < list->rowCount(); ++row)
        shown.append(list->data(list->index(row), CategoryListModel::NameRole).toString());
    QCOMPARE(shown, names);
    // No status leads to "/login"; the token is read, not kept.
    QCOMPARE(fx.router()->history(), (QStringList {"/", "/categories"}));
    QVERIFY(!state->hasToken());
    const RecordedRequest r = fx.server.requests().constFirst();
    QVERIFY(!r.hasHeader("authorization"));
    QCOMPARE(r.header("accept"), QByteArray("application/json"));
}

void TestCatalogueScreens::categoryListWithoutTokenStillLoads()
{
    // No signIn here: without a token the list is still requested and shown, and the screen also
    // sends the user to "/login". The two happen side by side, so neither may wait for or cancel
    // the other.
    AppFixture fx;
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    auto state = fx.mount<CategoriesListScreenState>(QStringLiteral("/categories"));
    QTRY_COMPARE(fx.server.count("GET", "/api/categories"), 1);
    QTRY_VERIFY(state->loaded());
    QCOMPARE(fx.router()->history(), (QStringList {"/categories", "/login"}));
    // The optionals must hold a value: signed-out is written as false and the token as an empty
    // text, which is not the same as finding nothing stored.
    QCOMPARE(fx.logged(), std::optional<bool>(false));
    QCOMPARE(fx.token(), std::optional<QString>(QString()));
}

void TestCatalogueScreens::categoryListIsRequestedOncePerScreen()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/categories",
                 ScriptedReply::json(json(R"({"data":[{"id":1,"name":"Steel","slug":"steel/rolled","photo":null}]})")));
    auto state = fx.mount<CategoriesListScreenState>(QStringLiteral("/categories"));
    QTRY_COMPARE(state->categories()->status(), RemoteListModel::Ready);
    // The slash in the slug reaches the route arguments unchanged. Encoding belongs to the
    // request, as categoryRequestIsPublicAndSlugStaysOneSegment shows, and doing it here too would
    // encode twice.
    state->openCategory(QStringLiteral("steel/rolled"));
    QCOMPARE(fx.router()->history().constLast(), QStringLiteral("/category"));
    QCOMPARE(fx.router()->argumentsOf(fx.router()->topId()).value<CategoryArguments>().slug,
             QStringLiteral("steel/rolled"));
    // Being covered, being shown again and a change of dependencies each make the other two
    // screens ask again. This screen goes through all three and must still have asked once.
    fx.router()->pop();
    state->dependenciesChanged();
    QTest::qWait(50); // let any (wrongly) scheduled step run
    QCOMPARE(fx.server.count("GET", "/api/categories"), 1);
    QCOMPARE(state->categories()->rowCount(), 1);
}

// ---- listings of one category ----

void TestCatalogueScreens::categoryBody_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("tiles");
    using B = RemoteListModel::Status;
    QTest::newRow("three listings") << 200 << categoryReply(QStringLiteral("Steel"), someListings(3)) << int(B::Ready)
                                    << "Steel" << 3;
    QTest::newRow("no listings") << 200 << categoryReply(QStringLiteral("Wood"), QJsonArray()) << int(B::Empty)
                                 << "Wood" << 0;
    // Null or missing products still give the category its name, but the list stays Loading, as
    // with null data in the category list.
    QTest::newRow("products null") << 200 << categoryReply(QStringLiteral("Glass"), QJsonValue(QJsonValue::Null))
                                   << int(B::Loading) << "Glass" << 0;
    QTest::newRow("products missing") << 200
                                      << categoryReply(QStringLiteral("Glass"), QJsonValue(QJsonValue::Undefined))
                                      << int(B::Loading) << "Glass" << 0;
    // The name is taken even though the list cannot be read, so the title becomes "Glass" while
    // the body shows an Error.
    QTest::newRow("products not a list") << 200 << categoryReply(QStringLiteral("Glass"), QJsonObject())
                                         << int(B::Error) << "Glass" << 0;
    // A name that is not text fails the whole reply: its one good listing is not shown and the
    // title stays at its starting text.
    QTest::newRow("name not text") << 200 << categoryReply(42, someListings(1)) << int(B::Error) << "Category" << 0;
    QTest::newRow("401") << 401 << json(R"({"message":"no"})") << int(B::Error) << "Category" << 0;
    QTest::newRow("500") << 500 << json(R"({"message":"no"})") << int(B::Error) << "Category" << 0;
}

void TestCatalogueScreens::categoryBody()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, expected);
    QFETCH(QString, title);
    QFETCH(int, tiles);
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/categories/steel", ScriptedReply::json(body, status));
    auto state = fx.mount<CategoryScreenState>(QStringLiteral("/category"), categoryArgs(QStringLiteral("steel")));
    // "Category" is the title until a reply names the category, which is why the rows whose reply
    // gives no usable name expect it at the end as well.
    QCOMPARE(state->categoryName(), QStringLiteral("Category"));
    QCOMPARE(state->model()->status(), RemoteListModel::Loading);
    // Waits for the request and for the model to be done with it, since the two rows without
    // products end in the same Loading they start in.
    QTRY_VERIFY(fx.server.count("GET", "/api/categories/steel") == 1 && !state->model()->busy());
    QCOMPARE(int(state->model()->status()), expected);
    QCOMPARE(state->categoryName(), title);
    QCOMPARE(state->model()->rowCount(), tiles);
    // Never a sign-in matter: no "/login", the sign-in state untouched.
    QCOMPARE(fx.router()->history(), QStringList {"/category"});
    // The signIn above does not count among these writes, so an empty list means that the screen
    // stored nothing, not even after a 401.
    QVERIFY(fx.prefs->writes.isEmpty());
}

void TestCatalogueScreens::categoryRequestIsPublicAndSlugStaysOneSegment()
{
    AppFixture fx;
    fx.signIn();
    // The fallback answers whatever address is asked for, so a wrongly built path is still
    // recorded and shows up in the comparison of the target.
    fx.server.setFallback(ScriptedReply::json(categoryReply(QStringLiteral("X"), QJsonArray())));
    auto state = fx.mount<CategoryScreenState>(QStringLiteral("/category"), categoryArgs(QStringLiteral("a b/../c?d")));
    QVERIFY(fx.server.waitForRequests(1));
    const RecordedRequest r = fx.server.requests().constFirst();
    // The space becomes %20, each slash %2F and the question mark %3F; dots need no encoding. Left
    // raw, the slashes would split the slug into segments, ".." could climb to another path and
    // "?" would start a query.
    QCOMPARE(r.target, QByteArray("/api/categories/a%20b%2F..%2Fc%3Fd"));
    QCOMPARE(r.headerNames().contains("authorization"), false);
    QCOMPARE(r.header("accept"), QByteArray("application/json"));
    QTRY_COMPARE(state->model()->status(), RemoteListModel::Empty);

    // The tile opens its listing with the tile's slug.
    state->openProduct(QStringLiteral("coil-1"));
    QCOMPARE(fx.router()->history(), (QStringList {"/category", "/product"}));
    QCOMPARE(fx.router()->argumentsOf(fx.router()->topId()).value<ProductArguments>().slug, QStringLiteral("coil-1"));
}

void TestCatalogueScreens::categoryAsksAgainWhenCoveredAndShownAgain()
{
    // A reply set with on() answers every request that finds no queued one, and enqueue() serves a
    // single request first. So the answers here have 2, then 4, then again 2 listings, and the row
    // count tells which reply is on display.
    AppFixture fx;
    fx.server.on("GET", "/api/categories/steel",
                 ScriptedReply::json(categoryReply(QStringLiteral("Steel"), someListings(2))));
    auto state = fx.mount<CategoryScreenState>(QStringLiteral("/category"), categoryArgs(QStringLiteral("steel")));
    QTRY_COMPARE(state->model()->status(), RemoteListModel::Ready);
    QCOMPARE(fx.server.count("GET", "/api/categories/steel"), 1);

    // Covered by a listing: asked again; the grid stays on display while the reply is on its way.
    fx.server.enqueue("GET", "/api/categories/steel",
                      ScriptedReply::json(categoryReply(QStringLiteral("Steel"), someListings(4))).withDelay(300));
    state->openProduct(QStringLiteral("item-0"));
    // The server counts a request when it arrives, while the reply is held for 300. The checks
    // that follow run in that gap, where the model is busy but still shows the 2 old rows.
    QTRY_COMPARE(fx.server.count("GET", "/api/categories/steel"), 2);
    QVERIFY(state->model()->busy());
    QCOMPARE(state->model()->status(), RemoteListModel::Ready);
    QCOMPARE(state->model()->rowCount(), 2);
    QTRY_COMPARE(state->model()->rowCount(), 4);

    // Shown again: asked once more.
    fx.router()->pop();
    QTRY_COMPARE(fx.server.count("GET", "/api/categories/steel"), 3);
    // The queued reply is used up, so the standing one answers and the grid goes from 4 rows back
    // to 2.
    QTRY_COMPARE(state->model()->rowCount(), 2);
}

void TestCatalogueScreens::categoryShowsOnlyTheLatestOutcome()
{
    AppFixture fx;
    // The first request gets the slow reply with 5 listings and the second gets the quick empty
    // one, so the replies land in the opposite order to the requests.
    fx.server.enqueue("GET", "/api/categories/steel",
                      ScriptedReply::json(categoryReply(QStringLiteral("Slow"), someListings(5))).withDelay(600));
    fx.server.enqueue("GET", "/api/categories/steel",
                      ScriptedReply::json(categoryReply(QStringLiteral("Fast"), QJsonArray())));
    auto state = fx.mount<CategoryScreenState>(QStringLiteral("/category"), categoryArgs(QStringLiteral("steel")));
    // The first request must have taken the slow reply before the screen is covered; otherwise the
    // two queued replies would not be tied to the requests the test means.
    QVERIFY(fx.server.waitForRequests(1));
    state->openProduct(QStringLiteral("x")); // the second request, answered at once
    QTRY_COMPARE(state->model()->status(), RemoteListModel::Empty);
    QCOMPARE(state->categoryName(), QStringLiteral("Fast"));
    // The older reply still names the category when it lands, but the body keeps the latest.
    QTRY_COMPARE(state->categoryName(), QStringLiteral("Slow"));
    // The title follows whichever reply landed last, the body the request sent last. If the body
    // followed arrival too, the 5 rows of the slow reply would appear here.
    QCOMPARE(state->model()->status(), RemoteListModel::Empty);
    QCOMPARE(state->model()->rowCount(), 0);
}

// The first request is the category's own address, as ever; each later page asks with the
// previous page's cursor, percent-encoded, and its rows follow the rows shown, until a page
// without a cursor.
void TestCatalogueScreens::categoryPagesFollowTheCursorUntilTheLast()
{
    AppFixture fx;
    fx.signIn();
    // The cursor holds characters that have a meaning in a query, so a cursor pasted in without
    // encoding would show in the recorded address.
    fx.server.enqueue("GET", "/api/categories/steel", ScriptedReply::json(categoryPage(0, 3, QStringLiteral("p2+/="))));
    fx.server.enqueue("GET", "/api/categories/steel", ScriptedReply::json(categoryPage(3, 2, QStringLiteral("p3"))));
    fx.server.enqueue("GET", "/api/categories/steel", ScriptedReply::json(categoryPage(5, 1, QJsonValue::Null)));
    auto state = fx.mount<CategoryScreenState>(QStringLiteral("/category"), categoryArgs(QStringLiteral("steel")));
    CategoryListingsModel *model = state->model();
    QTRY_COMPARE(model->status(), RemoteListModel::Ready);
    QCOMPARE(model->rowCount(), 3);
    QVERIFY(model->canLoadMore());
    // Created after the first page is in, so the reset that may come with filling the list is not
    // counted and any later one is a fault.
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);

    model->loadMore();
    // The flag is set within the call itself, before any reply. That is what lets the second
    // loadMore below be ignored instead of asking for the same page twice.
    QVERIFY(model->loadingMore());
    QVERIFY(!model->canLoadMore());
    model->loadMore(); // while one is on its way: nothing more is asked for
    QTRY_COMPARE(model->rowCount(), 5);
    QVERIFY(!model->loadingMore());
    model->loadMore();
    QTRY_COMPARE(model->rowCount(), 6);
    QVERIFY(!model->canLoadMore());
    model->loadMore(); // the last page: nothing more is asked for

    const QList<RecordedRequest> asked = fx.server.requests("GET", "/api/categories/steel");
    QCOMPARE(asked.size(), 3);
    QCOMPARE(asked[0].target, QByteArray("/api/categories/steel"));
    // In p2+/= the plus becomes %2B, the slash %2F and the equals sign %3D. A raw plus is read as
    // a space by servers that decode queries as form data, which would change the cursor.
    QCOMPARE(asked[1].target, QByteArray("/api/categories/steel?cursor=p2%2B%2F%3D"));
    QCOMPARE(asked[2].target, QByteArray("/api/categories/steel?cursor=p3"));
    for (const RecordedRequest &r : asked)
        QVERIFY(!r.headerNames().contains("authorization"));
    // Appended, not replaced: the rows in view keep their places.
    QCOMPARE(resets.count(), 0);
    // The slugs run from item-0 to item-5 over the three pages of 3, 2 and 1 rows, which shows
    // that each page was added at the end and none twice.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(model->get(i).value(QStringLiteral("slug")).toString(), QStringLiteral("item-%1").arg(i));
    QCOMPARE(model->status(), RemoteListModel::Ready);
}

void TestCatalogueScreens::categoryPageThatFailsWaitsForTryAgain()
{
    AppFixture fx;
    // Four replies, one for each request in order: a first page, a server error, a reply with
    // status 200 whose products are a number, and the last page.
    fx.server.enqueue("GET", "/api/categories/steel", ScriptedReply::json(categoryPage(0, 2, QStringLiteral("c2"))));
    fx.server.enqueue("GET", "/api/categories/steel", ScriptedReply::json(R"({"message":"down"})", 500));
    fx.server.enqueue("GET", "/api/categories/steel", ScriptedReply::json(R"({"data":{"name":"Steel","products":7}})"));
    fx.server.enqueue("GET", "/api/categories/steel", ScriptedReply::json(categoryPage(2, 2, QJsonValue::Null)));
    auto state = fx.mount<CategoryScreenState>(QStringLiteral("/category"), categoryArgs(QStringLiteral("steel")));
    CategoryListingsModel *model = state->model();
    QTRY_COMPARE(model->status(), RemoteListModel::Ready);

    model->loadMore();
    QTRY_VERIFY(!model->moreErrorText().isEmpty());
    // The rows shown stay; nothing is asked for again on its own.
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->status(), RemoteListModel::Ready);
    // The cursor c2 is still there, yet loading more is off after a failure. A view that calls
    // loadMore as it scrolls thus cannot repeat a failing request; only retryMore sends it again.
    QVERIFY(!model->canLoadMore());
    model->loadMore();
    QCOMPARE(fx.server.count("GET", "/api/categories/steel"), 2);

    // A page that comes but cannot be read fails the same way.
    model->retryMore();
    QTRY_COMPARE(fx.server.count("GET", "/api/categories/steel"), 3);
    // Waits for these exact words, which tell the unreadable page from the server error before it.
    QTRY_COMPARE(model->moreErrorText(), QStringLiteral("The list in the reply cannot be read"));
    QCOMPARE(model->rowCount(), 2);

    model->retryMore();
    // The retried page adds its 2 rows to the 2 shown, and the success clears the error text.
    QTRY_COMPARE(model->rowCount(), 4);
    QVERIFY(model->moreErrorText().isEmpty());
    const QList<RecordedRequest> asked = fx.server.requests("GET", "/api/categories/steel");
    QCOMPARE(asked.size(), 4);
    // All three requests after the first carry c2: a page that failed does not move the cursor, so
    // a retry asks for the same page and no listing is skipped.
    for (int i = 1; i < 4; ++i)
        QCOMPARE(asked[i].target, QByteArray("/api/categories/steel?cursor=c2"));
}

// The listings asked for anew (a screen opened over this one) start from the first page; a page
// for the rows before that lands late is dropped.
void TestCatalogueScreens::categoryPageForRowsReplacedMeanwhileIsDropped()
{
    AppFixture fx;
    // The first page gives item-0 and item-1, the follow-up page is held back for 400, and the
    // fresh first page gives item-10 to item-12, so the first slug tells old rows from new.
    fx.server.enqueue("GET", "/api/categories/steel", ScriptedReply::json(categoryPage(0, 2, QStringLiteral("old"))));
    fx.server.enqueue("GET", "/api/categories/steel",
                      ScriptedReply::json(categoryPage(2, 2, QJsonValue::Null)).withDelay(400));
    fx.server.enqueue("GET", "/api/categories/steel", ScriptedReply::json(categoryPage(10, 3, QStringLiteral("new"))));
    auto state = fx.mount<CategoryScreenState>(QStringLiteral("/category"), categoryArgs(QStringLiteral("steel")));
    CategoryListingsModel *model = state->model();
    QTRY_COMPARE(model->status(), RemoteListModel::Ready);
    model->loadMore();
    // The follow-up request must reach the server before the screen is covered, so that it and not
    // the fresh request takes the delayed reply.
    QTRY_COMPARE(fx.server.count("GET", "/api/categories/steel"), 2);
    state->openProduct(QStringLiteral("item-0"));
    QTRY_COMPARE(fx.server.count("GET", "/api/categories/steel"), 3);
    // Three rows, not five: the fresh first page replaces the old rows instead of following them.
    QTRY_COMPARE(model->rowCount(), 3);
    QCOMPARE(model->get(0).value(QStringLiteral("slug")).toString(), QStringLiteral("item-10"));
    // Replacing the rows must also end the loading state of the page asked for before, or the new
    // rows could not ask for theirs.
    QTRY_VERIFY(!model->loadingMore());
    // The late page had time to land: it did not join the new rows.
    QTest::qWait(600);
    // The wait of 600 outlasts the delay of 400. Had the late page joined, there would be 5 rows.
    QCOMPARE(model->rowCount(), 3);
    // The cursor in force is "new". The late page carries a null cursor, so taking over even that
    // much from it would have ended the paging here.
    QVERIFY(model->canLoadMore());
}

// ---- one listing ----

void TestCatalogueScreens::productLoadsAndFillsItsState()
{
    AppFixture fx;
    // A token with a space in it, so that the header check at the end can show it is sent exactly
    // as stored.
    fx.signIn(QStringLiteral("tok 1"));
    fx.server.on("GET", "/api/products/steel-coil", ScriptedReply::json(productReply(listing(), 3, false)));
    auto state = fx.mount<ProductScreenState>(QStringLiteral("/product"), productArgs(QStringLiteral("steel-coil")));
    // "Product" and the spinner are what the screen shows until its first good reply; the failure
    // tests expect both to stay.
    QCOMPARE(state->productName(), QStringLiteral("Product"));
    QCOMPARE(int(state->body()), int(ProductScreenState::Body::Spinner));
    QTRY_COMPARE(int(state->body()), int(ProductScreenState::Body::Details));
    QVERIFY(state->loaded());
    QCOMPARE(state->productName(), QStringLiteral("Steel coil"));
    // The count goes into the reply as the number 3 and is held by the state as text.
    QCOMPARE(state->unUsedTokens(), QStringLiteral("3"));
    QCOMPARE(state->hasPurchased(), false);
    QCOMPARE(state->slug(), QStringLiteral("steel-coil"));
    QCOMPARE(state->tokenText(), QStringLiteral("tok 1"));
    const QVariantMap d = state->details();
    QCOMPARE(d.value("kind").toString(), QStringLiteral("Buy"));
    // The label follows the kind: a "Buy" listing names its owner as the buyer.
    QCOMPARE(d.value("infoLabel").toString(), QStringLiteral("Buyer Info"));
    QCOMPARE(d.value("priceLine").toString(), QStringLiteral("USD 120 / Tons"));
    QCOMPARE(d.value("origin").toString(), QStringLiteral("Spain"));
    // Not bought: the owner's phone and e-mail are not offered.
    QCOMPARE(state->ownerPhone(), QString());
    QCOMPARE(state->ownerEmail(), QString());

    const RecordedRequest r = fx.server.requests().constFirst();
    // The whole list is compared, so an additional header or another order fails the test too.
    QCOMPARE(ownHeaders(r), (QList<QByteArray> {"authorization", "accept"}));
    // The token is the entire header value, with no scheme word such as Bearer in front of it.
    QCOMPARE(r.header("authorization"), QByteArray("tok 1"));
}

void TestCatalogueScreens::productRepliesThatCountAsFailures_data()
{
    QTest::addColumn<QByteArray>("body");
    // Only the name is spoiled, so this row fails for that reason alone and not for a missing part
    // of the record.
    QJsonObject noName = listing();
    noName.insert(QStringLiteral("name"), 5);
    // The replacement works on the bytes of the reply and needs "data":{} written without spaces.
    // If the helper wrote it differently, nothing would be replaced and the row would send an
    // empty object instead.
    QTest::newRow("data null") << productReply(QJsonObject {}, 3, false).replace("\"data\":{}", "\"data\":null");
    QTest::newRow("data not an object")
        << productReply(QJsonObject {}, 3, false).replace("\"data\":{}", "\"data\":[1]");
    QTest::newRow("name not text") << productReply(noName);
    // The text "false" does not pass for the boolean: the purchase flag decides whether the
    // owner's contacts are offered, so a reply without a proper one is refused as a whole.
    QTest::newRow("purchase flag not a boolean") << productReply(listing(), 3, QStringLiteral("false"));
    QTest::newRow("purchase flag missing") << productReply(listing(), 3, QJsonValue(QJsonValue::Undefined));
}

void TestCatalogueScreens::productRepliesThatCountAsFailures()
{
    QFETCH(QByteArray, body);
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/products/steel-coil", ScriptedReply::json(body));
    auto state = fx.mount<ProductScreenState>(QStringLiteral("/product"), productArgs(QStringLiteral("steel-coil")));
    // There may be no products object yet when the wait begins, so the pointer is tested before
    // the question is put to it.
    QTRY_VERIFY(state->products() && state->products()->isFailed());
    QCOMPARE(state->loaded(), false);
    // A failure on the first load leaves the spinner in place. The Error body needs an earlier
    // success, as productFailureAfterASuccessShowsTheErrorText shows.
    QCOMPARE(int(state->body()), int(ProductScreenState::Body::Spinner));
    QCOMPARE(state->productName(), QStringLiteral("Product"));
}

void TestCatalogueScreens::productFailureAfterASuccessShowsTheErrorText()
{
    AppFixture fx;
    fx.signIn();
    fx.server.enqueue("GET", "/api/products/steel-coil", ScriptedReply::json(productReply(listing())));
    // The queued success serves the first request, and this standing failure serves those after
    // it. The delay of 200 keeps the Loading body up long enough for the polling wait to see it.
    fx.server.on("GET", "/api/products/steel-coil", ScriptedReply::json(json(R"({"m":1})"), 500).withDelay(200));
    auto state = fx.mount<ProductScreenState>(QStringLiteral("/product"), productArgs(QStringLiteral("steel-coil")));
    QTRY_COMPARE(int(state->body()), int(ProductScreenState::Body::Details));
    // Any route pushed on top will do: being covered is what makes the screen ask again.
    fx.router()->push(QStringLiteral("/terms"));
    QTRY_COMPARE(int(state->body()), int(ProductScreenState::Body::Loading));
    QTRY_COMPARE(int(state->body()), int(ProductScreenState::Body::Error));
    // The failed request takes nothing back: the screen still counts as loaded and keeps the name
    // from the first reply, though the body shows the error.
    QVERIFY(state->loaded());
    QCOMPARE(state->productName(), QStringLiteral("Steel coil"));
}

void TestCatalogueScreens::productWithoutTokenGoesToLoginAndAsksNothing()
{
    AppFixture fx;
    // The fallback would answer any address, so a request sent without a token would be recorded
    // and break the count of zero below.
    fx.server.setFallback(ScriptedReply::json(json(R"({"m":1})"), 401));
    auto state = fx.mount<ProductScreenState>(QStringLiteral("/product"), productArgs(QStringLiteral("steel-coil")));
    QTRY_COMPARE(fx.router()->history(), (QStringList {"/product", "/login"}));
    QCOMPARE(fx.logged(), std::optional<bool>(false));
    QCOMPARE(fx.token(), std::optional<QString>(QString()));
    QTest::qWait(100); // any request would have been sent by now
    QCOMPARE(fx.server.requests().size(), 0);
    QCOMPARE(int(state->body()), int(ProductScreenState::Body::Spinner));
    QCOMPARE(fx.router()->history(), (QStringList {"/product", "/login"}));
}

void TestCatalogueScreens::product401SignsOutOnce()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/products/steel-coil", ScriptedReply::json(json(R"({"m":1})"), 401));
    auto state = fx.mount<ProductScreenState>(QStringLiteral("/product"), productArgs(QStringLiteral("steel-coil")));
    QTRY_COMPARE(fx.router()->history(), (QStringList {"/product", "/login"}));
    QCOMPARE(fx.logged(), std::optional<bool>(false));
    QCOMPARE(fx.token(), std::optional<QString>(QString()));
    // Going to "/login" covers this screen, and being covered normally makes it ask again. The
    // pause gives a second request, or a second push of "/login", time to show up.
    QTest::qWait(100);
    QCOMPARE(fx.router()->history(), (QStringList {"/product", "/login"}));
    // One request in all: the token is empty by now, and without a token this screen asks for
    // nothing.
    QCOMPARE(fx.server.requests().size(), 1);
    QVERIFY(!state->loaded());
}

void TestCatalogueScreens::productAsksAgainOnEachChangeOfTopmost()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/products/steel-coil", ScriptedReply::json(productReply(listing())));
    auto state = fx.mount<ProductScreenState>(QStringLiteral("/product"), productArgs(QStringLiteral("steel-coil")));
    QTRY_COMPARE(int(state->body()), int(ProductScreenState::Body::Details));
    QCOMPARE(fx.server.count("GET", "/api/products/steel-coil"), 1);

    // The sheet counts as a change of what is on top, just like a route. Opening it brings the
    // count from 1 to 2 and closing it to 3; pushing and popping a route make it 4 and 5, and the
    // change of dependencies 6.
    state->raiseSheet();
    QVERIFY(state->sheet()->isOpen());
    QTRY_COMPARE(fx.server.count("GET", "/api/products/steel-coil"), 2);
    // Each reply is waited for before the next step, so that every step starts from a settled
    // screen and adds exactly one request.
    QTRY_COMPARE(int(state->body()), int(ProductScreenState::Body::Details));
    state->closeSheet();
    QTRY_COMPARE(fx.server.count("GET", "/api/products/steel-coil"), 3);
    QTRY_COMPARE(int(state->body()), int(ProductScreenState::Body::Details));

    fx.router()->push(QStringLiteral("/faq"));
    QTRY_COMPARE(fx.server.count("GET", "/api/products/steel-coil"), 4);
    fx.router()->pop();
    QTRY_COMPARE(fx.server.count("GET", "/api/products/steel-coil"), 5);
    // A theme change reruns the step as well.
    state->dependenciesChanged();
    QTRY_COMPARE(fx.server.count("GET", "/api/products/steel-coil"), 6);
    // Gives a surplus request time to arrive, since reaching 6 does not by itself show that it
    // stops there.
    QTest::qWait(50);
    QCOMPARE(fx.server.count("GET", "/api/products/steel-coil"), 6);
}

void TestCatalogueScreens::ownerActions_data()
{
    QTest::addColumn<QJsonValue>("phone");
    QTest::addColumn<QJsonValue>("email");
    QTest::addColumn<bool>("purchased");
    QTest::addColumn<QString>("callUrl"); // empty: the message instead
    QTest::addColumn<QString>("mailUrl");
    // The plus is kept and the spaces become %20, in the number as well as in the subject.
    QTest::newRow("both given") << QJsonValue(QStringLiteral("+34 600 123"))
                                << QJsonValue(QStringLiteral("ann.b@example.com")) << true << "tel:+34%20600%20123"
                                << "mailto:ann.b@example.com?subject=Contact%20from%20Tolvana%20App";
    // Unencoded, "#" would start a fragment and "?" a query, cutting the number to 600 and the
    // address to "a b". As %23 and %3F they stay part of the path.
    QTest::newRow("odd characters stay in the path")
        << QJsonValue(QStringLiteral("600#1?x")) << QJsonValue(QStringLiteral("a b?c@example.com")) << true
        << "tel:600%231%3Fx"
        << "mailto:a%20b%3Fc@example.com?subject=Contact%20from%20Tolvana%20App";
    QTest::newRow("empty and null") << QJsonValue(QString()) << QJsonValue(QJsonValue::Null) << true << QString()
                                    << QString();
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QJsonValue(QJsonValue::Undefined) << true
                             << QString() << QString();
    // Phone and e-mail are both present here, yet the outcome is that of missing ones: without a
    // purchase the actions have nothing to use.
    QTest::newRow("not bought") << QJsonValue(QStringLiteral("600")) << QJsonValue(QStringLiteral("a@b.c")) << false
                                << QString() << QString();
}

void TestCatalogueScreens::ownerActions()
{
    QFETCH(QJsonValue, phone);
    QFETCH(QJsonValue, email);
    QFETCH(bool, purchased);
    QFETCH(QString, callUrl);
    QFETCH(QString, mailUrl);
    AppFixture fx;
    fx.signIn();
    QJsonObject o = listing();
    // toObject gives a copy, so the changes made in the loop reach the listing only when user is
    // inserted again below.
    QJsonObject user = o.value(QStringLiteral("user")).toObject();
    for (auto [key, value] : {std::pair {QStringLiteral("phone"), phone}, std::pair {QStringLiteral("email"), email}}) {
        // Undefined removes the key, so the "missing" row differs from the "empty and null" row,
        // where the keys are sent with no usable value.
        if (value.isUndefined())
            user.remove(key);
        else
            user.insert(key, value);
    }
    o.insert(QStringLiteral("user"), user);
    fx.server.on("GET", "/api/products/steel-coil", ScriptedReply::json(productReply(o, 3, purchased)));
    auto state = fx.mount<ProductScreenState>(QStringLiteral("/product"), productArgs(QStringLiteral("steel-coil")));
    QTRY_COMPARE(int(state->body()), int(ProductScreenState::Body::Details));
    QCOMPARE(state->hasPurchased(), purchased);

    // Action 0 calls the owner and action 1 writes an e-mail. Without a number or address, a
    // message is shown and nothing is launched.
    state->menuAction(0);
    if (callUrl.isEmpty()) {
        QCOMPARE(fx.messenger()->lastText(), QStringLiteral("No phone number was provided."));
        QCOMPARE(fx.messenger()->lastDuration(), 2000);
        QCOMPARE(fx.launcher->launched.size(), 0);
    } else {
        QTRY_COMPARE(fx.launcher->launched.size(), 1);
        // FullyEncoded keeps the percent escapes in the text; a prettier form could decode some of
        // them and hide a missing one.
        QCOMPARE(fx.launcher->launched[0].first.toString(QUrl::FullyEncoded), callUrl);
        QCOMPARE(fx.launcher->launched[0].second, platform::UrlLauncher::Mode::PlatformDefault);
    }
    // Emptied so that the e-mail part counts from zero again whichever way the call part went.
    fx.launcher->launched.clear();
    state->menuAction(1);
    if (mailUrl.isEmpty()) {
        QCOMPARE(fx.messenger()->lastText(), QStringLiteral("No Email address was provided."));
        QCOMPARE(fx.messenger()->lastDuration(), 2000);
        QCOMPARE(fx.launcher->launched.size(), 0);
    } else {
        QTRY_COMPARE(fx.launcher->launched.size(), 1);
        QCOMPARE(fx.launcher->launched[0].first.toString(QUrl::FullyEncoded), mailUrl);
        QCOMPARE(fx.launcher->launched[0].second, platform::UrlLauncher::Mode::PlatformDefault);
    }
}

// ---- going back ----

void TestCatalogueScreens::screensThatWereLeftAskForNothing_data()
{
    QTest::addColumn<bool>("isListing");
    QTest::newRow("listing") << true;
    QTest::newRow("category") << false;
}

void TestCatalogueScreens::screensThatWereLeftAskForNothing()
{
    // Going back from a listing or a category: the screen being left no longer asks for anything
    // (before, it asked once more with an empty slug, the token included).
    QFETCH(bool, isListing);
    AppFixture fx;
    fx.signIn();
    // Set as the fallback so that a request to any address is answered and counted, including one
    // built from an empty slug.
    fx.server.setFallback(ScriptedReply::json(isListing ? productReply(listing())
                                                        : categoryReply(QStringLiteral("Steel"), someListings(1))));
    // Gives the pop below a route to go back to.
    fx.router()->push(QStringLiteral("/"));
    std::unique_ptr<ScreenState> state;
    if (isListing)
        state = fx.mount<ProductScreenState>(QStringLiteral("/product"), productArgs(QStringLiteral("steel-coil")));
    else
        state = fx.mount<CategoryScreenState>(QStringLiteral("/category"), categoryArgs(QStringLiteral("steel")));
    QVERIFY(fx.server.waitForRequests(1));
    // The two screens say they are done in different ways, so the category is asked through its
    // model. The cast is reached only when the state was made as a CategoryScreenState.
    QTRY_VERIFY(isListing
                    ? state->loaded()
                    : static_cast<CategoryScreenState *>(state.get())->model()->status() == RemoteListModel::Ready);
    fx.router()->pop();
    // The pop unmounts the screen at once, but the state object lives on because the test owns it.
    // It can therefore still be told of changes, and must ignore them.
    QVERIFY(!state->mounted());
    state->dependenciesChanged(); // a theme change reaching the page while it slides away
    QTest::qWait(100);            // let any (wrongly) scheduled step run
    // Both the pop and the change of dependencies would have made a mounted screen ask again; the
    // single request is the one from the first load.
    QCOMPARE(fx.server.requests().size(), 1);
    QCOMPARE(fx.server.requests().constFirst().path(),
             isListing ? QByteArray("/api/products/steel-coil") : QByteArray("/api/categories/steel"));
}

// Supplies main with a Qt application object, whose event loop the timers and network replies
// need. The moc file is included below because the Q_OBJECT class is declared in this source file
// and not in a header.
QTEST_MAIN(TestCatalogueScreens)
#include "tst_catalogue_screens.moc"
