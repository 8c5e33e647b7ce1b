// Hostile replies to the client: a "data" member of every wrong type on every screen that reads
// one, a reply of 50 MiB, a body cut off mid-way, and a server that accepts and never answers.
// Each screen shows what its loading rules say; nothing crashes, hangs or stays connected.

#include "testsupport.h"

#include "navigation/routearguments.h"
#include "screens/all_categories/CategoriesListScreenState.h"
#include "screens/auth/my_orders/MyOrdersScreenState.h"
#include "screens/auth/my_products/MyProductsScreenState.h"
#include "screens/auth/new_product/NewProductScreenState.h"
#include "screens/auth/profile/ProfileScreenState.h"
#include "screens/home/HomeScreenState.h"
#include "screens/single_category/CategoryScreenState.h"
#include "screens/single_product/ProductScreenState.h"
#include "wire/backend.h"

#include <QMetaEnum>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

template <typename E> QString keyOf(E value)
{
    return QString::fromLatin1(QMetaEnum::fromType<E>().valueToKey(static_cast<int>(value)));
}

void waitSettled(PendingResult *result)
{
    QVERIFY(result);
    QTRY_VERIFY_WITH_TIMEOUT(!result->isPending(), 10000);
}

// The list's request (the server's `requests`th) has reached the server and has been dealt with.
void waitSettled(ScriptedServer &server, const RemoteListModel *list, int requests = 1)
{
    QVERIFY(server.waitForRequests(requests));
    QTRY_VERIFY_WITH_TIMEOUT(!list->busy(), 10000);
}

// What a screen shows once the reply has been dealt with: its body (or, for the two forms, what
// the form holds), the Loaded flag, and one more thing that the screen takes from the reply.
struct Seen {
    QString body;
    bool loaded = false;
    QString detail;
};

struct Outcome {
    bool ok = false;
    ApiReply reply;
    QString error;
    ApiError::Kind kind = ApiError::Kind::Status;
};

Outcome run(std::function<QCoro::Task<ApiReply>()> call, int timeoutMs = 20000)
{
    Outcome out;
    bool done = false;
    [](std::function<QCoro::Task<ApiReply>()> call, Outcome *out, bool *done) -> QCoro::Task<> {
        try {
            out->reply = co_await call();
            out->ok = true;
        } catch (const ApiError &e) {
            out->error = e.message();
            out->kind = e.kind();
        }
        *done = true;
    }(std::move(call), &out, &done);
    if (!QTest::qWaitFor([&] { return done; }, timeoutMs))
        qFatal("backend call did not finish");
    return out;
}

Outcome get(const QString &path, QObject *context = nullptr)
{
    return run([path, context] { return Backend::call(ApiRequest::get(path), context); });
}

// Mounts `screen` signed in, with `reply` as the body of the 200 answer to its request, and
// reports what it shows. Every accessor the page reads is called, as the page would.
void observe(AppFixture &fx, const QString &screen, const QByteArray &reply, Seen &seen)
{
    fx.signIn();
    if (screen == QLatin1String("home")) {
        fx.server.on("GET", "/api/categories", ScriptedReply::json(reply));
        auto s = fx.mount<HomeScreenState>(QStringLiteral("/"));
        waitSettled(fx.server, s->categories());
        seen = {keyOf(s->categories()->status()), s->loaded(), QString::number(s->categories()->rowCount())};
    } else if (screen == QLatin1String("categories")) {
        fx.server.on("GET", "/api/categories", ScriptedReply::json(reply));
        auto s = fx.mount<CategoriesListScreenState>(QStringLiteral("/categories"));
        waitSettled(fx.server, s->categories());
        seen = {keyOf(s->categories()->status()), s->loaded(), QString::number(s->categories()->rowCount())};
    } else if (screen == QLatin1String("category")) {
        fx.server.on("GET", "/api/categories/pumps", ScriptedReply::json(reply));
        auto s = fx.mount<CategoryScreenState>(QStringLiteral("/category"),
                                               QVariant::fromValue(CategoryArguments {QStringLiteral("pumps")}));
        waitSettled(fx.server, s->model());
        for (int i = 0; i < s->model()->rowCount(); ++i) {
            for (int role : s->model()->roleNames().keys())
                s->model()->data(s->model()->index(i), role);
        }
        seen = {keyOf(s->model()->status()), s->loaded(), s->categoryName()};
    } else if (screen == QLatin1String("product")) {
        fx.server.on("GET", "/api/products/rebar", ScriptedReply::json(reply));
        auto s = fx.mount<ProductScreenState>(QStringLiteral("/product"),
                                              QVariant::fromValue(ProductArguments {QStringLiteral("rebar")}));
        QTRY_VERIFY(s->products());
        waitSettled(s->products());
        const QVariantMap details = s->details();
        s->raiseSheet();
        // Every text the sheet shows is read, as the page would.
        const QVariantList sheet = {s->sheet()->requiredTokens(), s->sheet()->balance(), s->sheet()->name(),
                                    s->sheet()->email(),          s->sheet()->phone(),   s->sheet()->country(),
                                    s->sheet()->about()};
        s->closeSheet();
        seen = {keyOf(s->body()), s->loaded(),
                s->productName() + QLatin1Char('|') + s->ownerPhone() + QLatin1Char('|') + s->ownerEmail()};
        Q_UNUSED(details);
        Q_UNUSED(sheet);
    } else if (screen == QLatin1String("myProducts")) {
        fx.server.on("GET", "/api/products/my-products", ScriptedReply::json(reply));
        auto s = fx.mount<MyProductsScreenState>(QStringLiteral("/myProducts"));
        waitSettled(fx.server, s->purchases());
        s->activate(0);
        seen = {keyOf(s->purchases()->status()), s->loaded(), QString::number(s->purchases()->rowCount())};
    } else if (screen == QLatin1String("myOrders")) {
        fx.server.on("GET", "/api/purchases", ScriptedReply::json(reply));
        auto s = fx.mount<MyOrdersScreenState>(QStringLiteral("/myOrders"));
        waitSettled(fx.server, s->purchases());
        seen = {keyOf(s->purchases()->status()), s->loaded(), QString::number(s->purchases()->rowCount())};
    } else if (screen == QLatin1String("profile")) {
        fx.server.on("POST", "/api/auth/user", ScriptedReply::json(reply));
        auto s = fx.mount<ProfileScreenState>(QStringLiteral("/profile"));
        QSignalSpy filled(s.get(), &ProfileScreenState::userInfoLoaded);
        // Typed before the reply: only a usable record replaces it.
        s->setName(QStringLiteral("typed"));
        QTRY_COMPARE(filled.count(), 1);
        seen = {s->name() + QLatin1Char('|') + s->phone() + QLatin1Char('|') + s->email(), s->loaded(),
                s->tokensLine()};
    } else if (screen == QLatin1String("newProduct")) {
        fx.server.on("GET", "/api/categories", ScriptedReply::json(reply));
        auto s = fx.mount<NewProductScreenState>(QStringLiteral("/newProduct"));
        waitSettled(fx.server, s->categories());
        NewProductScreenState *raw = s.get();
        seen = {raw->categoriesLoaded() ? QStringLiteral("categories") : QStringLiteral("no categories"), raw->loaded(),
                raw->category()};
    } else {
        qFatal("unknown screen %s", qPrintable(screen));
    }
}

} // namespace

class TestHardeningReplies : public QObject {
    Q_OBJECT
private slots:
    void wrongDataOnEveryScreen_data();
    void wrongDataOnEveryScreen();
    void replyOf50MiB();
    void bodyCutOffMidway_data();
    void bodyCutOffMidway();
    void serverThatNeverAnswersLeavesTheScreenUsable();
    void closingTheScreenReleasesARequestThatNeverEnds();
};

void TestHardeningReplies::wrongDataOnEveryScreen_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("detail");

    // The category strip and the category list: null (or no "data") keeps the spinner, anything
    // that is not a list is a failed request; elements that are not categories are left out; a
    // 200 has set the Loaded flag.
    const QList<QPair<const char *, QPair<const char *, const char *>>> lists = {
        {"null", {R"({"data":null})", "Loading"}},
        {"missing", {R"({"other":[]})", "Loading"}},
        {"number", {R"({"data":42})", "Error"}},
        {"string", {R"({"data":"categories"})", "Error"}},
        {"boolean", {R"({"data":true})", "Error"}},
        {"object", {R"({"data":{"name":"Pumps","slug":"pumps"}})", "Error"}},
        {"list of numbers", {R"({"data":[42]})", "Empty"}},
        {"category without text name", {R"({"data":[{"name":5,"slug":"x"}]})", "Empty"}},
        {"category with slug object", {R"({"data":[{"name":"P","slug":{}}]})", "Empty"}},
    };
    for (const auto &[what, c] : lists) {
        QTest::addRow("home, %s", what) << QStringLiteral("home") << QByteArray(c.first)
                                        << QString::fromLatin1(c.second) << true << QStringLiteral("0");
        QTest::addRow("category list, %s", what) << QStringLiteral("categories") << QByteArray(c.first)
                                                 << QString::fromLatin1(c.second) << true << QStringLiteral("0");
    }
    QTest::addRow("home, photo of every wrong type")
        << QStringLiteral("home")
        << json(
               R"({"data":[{"name":"A","slug":"a","photo":42},{"name":"B","slug":"b","photo":[]},{"name":"C","slug":"c","photo":"file:///etc/passwd"}]})")
        << QStringLiteral("Ready") << true << QStringLiteral("3");

    // A category's listings: "data" must be an object with a text "name" (else a failed request,
    // title unchanged); "products" null keeps the spinner; anything but a list of records fails.
    for (const char *data : {"null", "42", "\"pumps\"", "true", "[]", "{}", R"({"name":7,"products":[]})"}) {
        QTest::addRow("category, data %s", data) << QStringLiteral("category") << QByteArray("{\"data\":") + data + "}"
                                                 << QStringLiteral("Error") << false << QStringLiteral("Category");
    }
    QTest::addRow("category, products null")
        << QStringLiteral("category") << json(R"({"data":{"name":"Pumps","products":null}})")
        << QStringLiteral("Loading") << false << QStringLiteral("Pumps");
    for (const char *products : {"42", "\"x\"", "{}", "[42]", "[[]]"}) {
        QTest::addRow("category, products %s", products)
            << QStringLiteral("category") << QByteArray("{\"data\":{\"name\":\"Pumps\",\"products\":") + products + "}}"
            << QStringLiteral("Error") << false << QStringLiteral("Pumps");
    }
    QTest::addRow("category, listing members of every wrong type")
        << QStringLiteral("category")
        << json(
               R"({"data":{"name":"Pumps","products":[{"name":[1],"slug":{},"photo":5,"price":{"a":1},"currency":null,"unit":true,"selling":"0"}]}})")
        << QStringLiteral("Ready") << false << QStringLiteral("Pumps");

    // One listing: a "data" that is not an object with a text "name", or a purchase flag that is
    // not a boolean, is a failed request that does not set the Loaded flag: the spinner stays.
    for (const char *data : {"null", "42", "\"rebar\"", "true", "[]", "{}", R"({"name":["Rebar"]})"}) {
        QTest::addRow("product, data %s", data)
            << QStringLiteral("product") << QByteArray("{\"userHasPurchasedAlready\":true,\"data\":") + data + "}"
            << QStringLiteral("Spinner") << false << QStringLiteral("Product||");
    }
    for (const char *flag : {"null", "1", "\"true\"", "{}", "[]"}) {
        QTest::addRow("product, purchase flag %s", flag)
            << QStringLiteral("product")
            << QByteArray("{\"data\":{\"name\":\"Rebar\"},\"userHasPurchasedAlready\":") + flag + "}"
            << QStringLiteral("Spinner") << false << QStringLiteral("Product||");
    }
    QTest::addRow("product, owner and members of every wrong type")
        << QStringLiteral("product")
        << json(
               R"({"data":{"name":"Rebar","user":42,"cover":[],"photo":{},"required_tokens":"many","id":null},"userHasPurchasedAlready":true,"unusedTokens":{}})")
        << QStringLiteral("Details") << true << QStringLiteral("Rebar||");
    QTest::addRow("product, owner's contact of wrong types")
        << QStringLiteral("product")
        << json(
               R"({"data":{"name":"Rebar","user":{"phone":[1,2],"email":{"a":1},"name":null}},"userHasPurchasedAlready":true})")
        << QStringLiteral("Details") << true << QStringLiteral("Rebar|[1,2]|{\"a\":1}");

    // The user's listings and purchases: null keeps the spinner; anything but a list of records
    // shows the error text (the 200 has set the Loaded flag).
    for (const char *screen : {"myProducts", "myOrders"}) {
        const QList<QPair<const char *, const char *>> cases = {
            {"null", "Loading"}, {"42", "Error"},   {"\"mine\"", "Error"}, {"false", "Error"},
            {"{}", "Error"},     {"[42]", "Error"}, {"[null]", "Error"},   {"[]", "Empty"},
        };
        for (const auto &[data, body] : cases) {
            QTest::addRow("%s, data %s", screen, data)
                << QString::fromLatin1(screen) << QByteArray("{\"data\":") + data + "}" << QString::fromLatin1(body)
                << true << QStringLiteral("0");
        }
    }
    QTest::addRow("myOrders, purchase whose product is not an object")
        << QStringLiteral("myOrders") << json(R"({"data":[{"product":42,"expire_date":"x"}]})")
        << QStringLiteral("Error") << true << QStringLiteral("0");
    QTest::addRow("myOrders, purchase members of every wrong type")
        << QStringLiteral("myOrders") << json(R"({"data":[{"product":{"name":1,"slug":[]},"expire_date":{}}]})")
        << QStringLiteral("Ready") << true << QStringLiteral("1");
    QTest::addRow("myProducts, listing members of every wrong type")
        << QStringLiteral("myProducts")
        << json(R"({"data":[{"name":{},"selling":[],"price":null,"active":"true","slug":5}]})")
        << QStringLiteral("Ready") << true << QStringLiteral("1");

    // The profile form: a record that is not an object, or whose "name" is not text, fills
    // nothing (what was typed stays); filling stops at the first text member that is not text.
    for (const char *data : {"null", "42", "\"jo\"", "true", "[]", "{}", R"({"name":5,"username":"jo"})"}) {
        QTest::addRow("profile, data %s", data) << QStringLiteral("profile") << QByteArray("{\"data\":") + data + "}"
                                                << QStringLiteral("typed||") << false << QStringLiteral("Tokens: 0");
    }
    QTest::addRow("profile, email not text, phone an object, balance an array")
        << QStringLiteral("profile")
        << json(R"({"data":{"name":"Jo","username":"jo","phone":{"n":1},"email":7},"unusedTokens":[3]})")
        << QStringLiteral("Jo|{\"n\":1}|") << false << QStringLiteral("Tokens: 0");

    // The new-listing form: categories that are not a list leave the control out; elements that
    // are not categories are left out of the list (here: all of them, so nothing is preselected).
    for (const char *data : {"null", "42", "\"c\"", "{}"}) {
        QTest::addRow("newProduct, data %s", data)
            << QStringLiteral("newProduct") << QByteArray("{\"data\":") + data + "}" << QStringLiteral("no categories")
            << false << QString();
    }
    for (const char *data : {"[42]", R"([{"name":"A"}])"}) {
        QTest::addRow("newProduct, data %s", data)
            << QStringLiteral("newProduct") << QByteArray("{\"data\":") + data + "}" << QStringLiteral("categories")
            << false << QString();
    }
    QTest::addRow("newProduct, one category among records that are not")
        << QStringLiteral("newProduct")
        << json(R"({"data":[{"name":"A"},{"id":9,"name":"Steel & Metals","slug":"steel"},7]})")
        << QStringLiteral("categories") << false << QStringLiteral("9");
    QTest::addRow("newProduct, category id of wrong type")
        << QStringLiteral("newProduct") << json(R"({"data":[{"id":{"x":1},"name":"A","slug":"a"}]})")
        << QStringLiteral("categories") << false << QStringLiteral("{\"x\":1}");
}

void TestHardeningReplies::wrongDataOnEveryScreen()
{
    QFETCH(QString, screen);
    QFETCH(QByteArray, reply);
    QFETCH(QString, body);
    QFETCH(bool, loaded);
    QFETCH(QString, detail);
    AppFixture fx;
    Seen seen;
    observe(fx, screen, reply, seen);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(seen.body, body);
    QCOMPARE(seen.loaded, loaded);
    QCOMPARE(seen.detail, detail);
    // Nothing of a malformed reply leads anywhere: the screen is still the top of the history.
    QVERIFY(fx.router()->history().constLast() != QLatin1String("/login"));
    // The one message: acting on a listing that waits for approval (the list calls activate()).
    if (fx.messenger()->count() > 0)
        QCOMPARE(fx.messenger()->lastText(), QStringLiteral("You can see your product after its published."));
}

void TestHardeningReplies::replyOf50MiB()
{
    AppFixture fx;
    constexpr qsizetype kSize = 50 * 1024 * 1024;
    // A well-formed reply of 50 MiB is read whole.
    QByteArray body;
    body.reserve(kSize + 16);
    body.append("{\"data\":\"");
    body.append(QByteArray(kSize - 11, 'a'));
    body.append("\"}");
    QCOMPARE(body.size(), kSize);
    fx.server.enqueue("GET", "/api/categories", ScriptedReply::json(body));
    Outcome out = get(QStringLiteral("categories"));
    QVERIFY2(out.ok, qPrintable(out.error));
    QCOMPARE(out.reply.data().toString().size(), kSize - 11);
    out = {};

    // The same size that is not JSON (the closing brace missing) fails with the reader's error.
    body.chop(1);
    fx.server.enqueue("GET", "/api/categories", ScriptedReply::json(body));
    out = get(QStringLiteral("categories"));
    QVERIFY(!out.ok);
    QCOMPARE(out.kind, ApiError::Kind::Decoding);
    QVERIFY(out.error != QStringLiteral("The reply is not a JSON object"));
    body.clear();
    body.squeeze();
    QTRY_COMPARE(fx.server.openConnections(), 0);
}

void TestHardeningReplies::bodyCutOffMidway_data()
{
    QTest::addColumn<QByteArray>("body");
    // The first half of this one happens to be a complete JSON object: only the transfer can tell.
    QTest::newRow("first half is valid JSON") << QByteArray("{\"data\":[]}" + QByteArray(64, ' '));
    QTest::newRow("first half is not JSON") << json(R"({"data":[{"name":"Pumps","slug":"pumps","photo":null}]})");
}

void TestHardeningReplies::bodyCutOffMidway()
{
    // A body that ends before its announced length is a failed transfer: the HTTP client's error,
    // never a reply decoded from what came.
    QFETCH(QByteArray, body);
    AppFixture fx;
    fx.server.on("GET", "/api/categories", ScriptedReply::cutBody(body));
    const Outcome out = get(QStringLiteral("categories"));
    QVERIFY(!out.ok);
    QCOMPARE(out.kind, ApiError::Kind::Network);
    QVERIFY(out.error != QStringLiteral("Failed to store data to API"));
    QTRY_COMPARE(fx.server.openConnections(), 0);

    // A screen given the same: the strip keeps its spinner, the Loaded flag stays false.
    fx.signIn();
    auto home = fx.mount<HomeScreenState>(QStringLiteral("/"));
    waitSettled(fx.server, home->categories(), 2);
    QVERIFY(!home->categories()->errorText().isEmpty());
    QVERIFY(!home->loaded());
    QCOMPARE(home->categories()->status(), RemoteListModel::Loading);
}

void TestHardeningReplies::serverThatNeverAnswersLeavesTheScreenUsable()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/categories", ScriptedReply::hang());
    fx.server.on("GET", "/api/auth/logout", ScriptedReply::json(json(R"({"data":null})")));
    auto home = fx.mount<HomeScreenState>(QStringLiteral("/"));
    QVERIFY(fx.server.waitForRequests(1));
    QCOMPARE(fx.server.openConnections(), 1);
    // Pending: the strip spins; the rest of the dashboard works meanwhile.
    QVERIFY(home->categories()->busy());
    QCOMPARE(home->categories()->status(), RemoteListModel::Loading);
    home->open(QStringLiteral("/faq"));
    QCOMPARE(fx.router()->history().constLast(), QStringLiteral("/faq"));
    fx.router()->pop();
    QCOMPARE(fx.router()->history().constLast(), QStringLiteral("/"));
    home->startLogout();
    QTRY_COMPARE(fx.router()->history().constLast(), QStringLiteral("/login"));
    QCOMPARE(fx.token(), std::optional<QString>(QString()));
    // Still waiting, still connected.
    QVERIFY(home->categories()->busy());
    QTRY_COMPARE(fx.server.openConnections(), 1);

    // Closing the screen releases the request: the connection goes, nothing is left behind.
    home.reset();
    QTRY_COMPARE(fx.server.openConnections(), 0);
}

void TestHardeningReplies::closingTheScreenReleasesARequestThatNeverEnds()
{
    // The same on the backend call itself, for every screen request that hangs: the call ends
    // with a failure (no coroutine left suspended), and its connection is closed.
    AppFixture fx;
    fx.server.setFallback(ScriptedReply::hang());
    for (int i = 0; i < 3; ++i) {
        auto context = std::make_unique<QObject>();
        Outcome out;
        bool done = false;
        [](QObject *context, Outcome *out, bool *done) -> QCoro::Task<> {
            try {
                out->reply = co_await Backend::call(
                    ApiRequest::post(QStringLiteral("auth/user"), QStringLiteral("t"), std::nullopt), context);
                out->ok = true;
            } catch (const ApiError &e) {
                out->error = e.message();
                out->kind = e.kind();
            }
            *done = true;
        }(context.get(), &out, &done);
        QVERIFY(fx.server.waitForRequests(i + 1));
        QCOMPARE(fx.server.openConnections(), 1);
        QVERIFY(!done);
        context.reset();
        QTRY_VERIFY(done);
        QVERIFY(!out.ok);
        QCOMPARE(out.kind, ApiError::Kind::Network);
        QTRY_COMPARE(fx.server.openConnections(), 0);
    }
}

QTEST_MAIN(TestHardeningReplies)
#include "tst_hardening_replies.moc"
