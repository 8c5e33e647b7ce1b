// Backend access on the wire: URLs, headers, form bodies, reply judging, redirects.

#include "testsupport.h"

#include "shell/appconfig.h"
#include "wire/backend.h"

#include <QCoroTask>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

// Runs a backend call to completion; returns the reply or the failure's message.
struct Outcome {
    bool ok = false;
    ApiReply reply;
    QString error;
    // Tells something only when ok is false; after a success it still has this starting value.
    ApiError::Kind kind = ApiError::Kind::Status;
};

// Turns the asynchronous call into a blocking one by running the event loop until the coroutine
// has ended. requireOk picks Backend::call over Backend::send; the tests here all use the default,
// and the status tests depend on it.
Outcome run(ApiRequest request, bool requireOk = true)
{
    Outcome out;
    bool done = false;
    // The lambda captures nothing and takes pointers as parameters. Parameters are copied into the
    // coroutine frame, while captures would live in the lambda object, which is gone at the end of
    // this statement, long before the reply arrives. The pointers stay valid because run() does
    // not return until done is set.
    [](ApiRequest request, bool requireOk, Outcome *out, bool *done) -> QCoro::Task<> {
        try {
            // (No co_await inside ?: — GCC 12 evaluates both arms.)
            if (requireOk)
                out->reply = co_await Backend::call(std::move(request), nullptr);
            else
                out->reply = co_await Backend::send(std::move(request), nullptr);
            // Reached only if the awaited call did not throw, so ok and a filled reply go
            // together.
            out->ok = true;
        } catch (const ApiError &e) {
            // Copied out as plain values, so the tests can compare them after the exception is
            // gone. Another type of exception would leave done false and never look like a
            // success.
            out->error = e.message();
            out->kind = e.kind();
        }
        *done = true;
    }(std::move(request), requireOk, &out, &done);
    // On a time-out the process ends here. Returning would leave the coroutine with pointers to
    // out and done after both are gone.
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        qFatal("backend call did not finish");
    return out;
}

} // namespace

// The tests follow one pattern: script the replies on the fixture's loopback server, make the call
// with run(), then compare the Outcome and the requests the server recorded. Two of them, the
// encoding table and the path segments, call the encoder directly and need no server.
class TestBackend : public QObject {
    Q_OBJECT
private slots:
    void formBodyIsEncodedExactly();
    void formEncodingTable_data();
    void formEncodingTable();
    void headersOfAnUnauthenticatedGet();
    void headersOfAnAuthenticatedPost();
    void postWithoutFieldsHasNoBodyNorContentType();
    void onlyStatus200Succeeds_data();
    void onlyStatus200Succeeds();
    void charsetDecoding_data();
    void charsetDecoding();
    void bodyThatIsNotJsonFailsWithTheReadersError();
    void droppedConnectionFailsWithTheClientsError();
    void redirectChains_data();
    void redirectChains();
    void redirectToAnotherOriginDropsTheToken();
    void postRedirectedWith307ReachesEachServerOnce();
    void eachRequestUsesItsOwnConnection();
    void slugsStayOnePathSegment();
    void plainHttpIsRefusedExceptOnLoopback();
};

void TestBackend::formBodyIsEncodedExactly()
{
    AppFixture fx;
    fx.server.on("POST", "/api/auth/register", ScriptedReply::json(json(R"({"data":1})")));
    const Outcome out =
        run(ApiRequest::post(QStringLiteral("auth/register"), std::nullopt,
                             FormFields {{QStringLiteral("name"), QStringLiteral("Jo Ann")},
                                         {QStringLiteral("username"), QStringLiteral("a&b=c/\u00e9")}}));
    QVERIFY2(out.ok, qPrintable(out.error));
    // Also guards the constFirst() on the next line, which must not be called on an empty list.
    QCOMPARE(fx.server.requests().size(), 1);
    // The fields keep the order in which they were given. The & and = inside the value are
    // escaped, or the server would read further fields out of it; é goes out as its two UTF-8
    // bytes, C3 and A9.
    QCOMPARE(fx.server.requests().constFirst().body, QByteArray("name=Jo+Ann&username=a%26b%3Dc%2F%C3%A9"));
}

void TestBackend::formEncodingTable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("unreserved stay") << QStringLiteral("AZaz09-._~") << QByteArray("AZaz09-._~");
    QTest::newRow("space is plus") << QStringLiteral("a b") << QByteArray("a+b");
    // Follows from the row above: a plus on the wire means a space, so a real plus has to be
    // escaped.
    QTest::newRow("plus is encoded") << QStringLiteral("1+1") << QByteArray("1%2B1");
    // Stricter than JavaScript's encodeURIComponent, which leaves ! * ' ( ) as they are.
    QTest::newRow("reserved") << QStringLiteral("!*'();:@&=$,/?#[]%")
                              << QByteArray("%21%2A%27%28%29%3B%3A%40%26%3D%24%2C%2F%3F%23%5B%5D%25");
    // The escapes come from the UTF-8 bytes: three for the euro sign, four for the emoji. The
    // emoji is a surrogate pair in the QString, and its halves must not be encoded one by one.
    QTest::newRow("upper-case hex, multi-byte")
        << QStringLiteral("\u20ac\U0001F600") << QByteArray("%E2%82%AC%F0%9F%98%80");
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("newline") << QStringLiteral("a\r\nb") << QByteArray("a%0D%0Ab");
}

void TestBackend::formEncodingTable()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, wire);
    QCOMPARE(Backend::encodeFormComponent(text), wire);
    // A standard form decoder gets the text back.
    QByteArray decodedInput = wire;
    // fromPercentEncoding leaves a plus alone, so it is turned into a space here, and this has to
    // come first: after decoding, the %2B of "1%2B1" would be a plus too and end up as "1 1".
    decodedInput.replace('+', ' ');
    QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(decodedInput)), text);
}

void TestBackend::headersOfAnUnauthenticatedGet()
{
    AppFixture fx;
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    // get() without a token: the authorization header must be left out altogether and not sent
    // empty.
    QVERIFY(run(ApiRequest::get(QStringLiteral("categories"))).ok);
    const RecordedRequest r = fx.server.requests().constFirst();
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.target, QByteArray("/api/categories"));
    QCOMPARE(r.header("accept"), QByteArray("application/json"));
    QVERIFY(!r.hasHeader("authorization"));
    QVERIFY(!r.hasHeader("content-type"));
    QVERIFY(r.headerNames().contains("accept")); // lower case on the wire
}

void TestBackend::headersOfAnAuthenticatedPost()
{
    AppFixture fx;
    fx.server.on("POST", "/api/purchases/buy-info", ScriptedReply::json(json(R"({"data":null})")));
    // The spaces at both ends and the characters | = + / are there on purpose: trimming or
    // escaping the token anywhere on the way would change it.
    const QString token = QStringLiteral(" 12|Abc def=+/ ");
    QVERIFY(run(ApiRequest::post(QStringLiteral("purchases/buy-info"), token,
                                 FormFields {{QStringLiteral("product_id"), QStringLiteral("7")}}))
                .ok);
    const RecordedRequest r = fx.server.requests().constFirst();
    // Ours, in order: authorization (the token exactly, no scheme word), accept, content-type.
    QList<QByteArray> ours;
    // The names are compared with their case, so a header spelt "Authorization" would not be
    // collected; the check inside the loop fails on it and prints the name.
    for (const auto &[name, value] : r.headers) {
        if (name == "authorization" || name == "accept" || name == "content-type")
            ours.append(name);
        QVERIFY2(name.toLower() != "authorization" || name == "authorization", name.constData());
    }
    QCOMPARE(ours, (QList<QByteArray> {"authorization", "accept", "content-type"}));
    // Exactly the stored token after the colon and the one separating space, nothing before or after.
    QVERIFY2(r.raw.contains("\r\nauthorization:  12|Abc def=+/ \r\n"), r.raw.constData());
    QCOMPARE(r.header("content-type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    QCOMPARE(r.body, QByteArray("product_id=7"));
}

void TestBackend::postWithoutFieldsHasNoBodyNorContentType()
{
    AppFixture fx;
    fx.server.on("POST", "/api/auth/user", ScriptedReply::json(json(R"({"data":{}})")));
    // nullopt in place of the fields means that there is no form at all, so no content type may
    // announce one.
    QVERIFY(run(ApiRequest::post(QStringLiteral("auth/user"), QStringLiteral("t"), std::nullopt)).ok);
    const RecordedRequest r = fx.server.requests().constFirst();
    QVERIFY(r.body.isEmpty());
    QVERIFY(!r.hasHeader("content-type"));
}

void TestBackend::onlyStatus200Succeeds_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("ok");
    QTest::newRow("200") << 200 << true;
    // 201 and 204 are successes in HTTP, but here they fail like 401 or 500.
    QTest::newRow("201") << 201 << false;
    QTest::newRow("204") << 204 << false;
    QTest::newRow("401") << 401 << false;
    QTest::newRow("422") << 422 << false;
    QTest::newRow("500") << 500 << false;
}

void TestBackend::onlyStatus200Succeeds()
{
    QFETCH(int, status);
    QFETCH(bool, ok);
    AppFixture fx;
    // A 204 reply must not carry a body, so it gets an empty one; the others send valid JSON,
    // which leaves the status as the only reason to fail.
    fx.server.on("GET", "/api/categories",
                 ScriptedReply::json(status == 204 ? QByteArray() : json(R"({"data":[]})"), status));
    const Outcome out = run(ApiRequest::get(QStringLiteral("categories")));
    QCOMPARE(out.ok, ok);
    if (!ok) {
        // The same text for every status: the caller does not see the number in it, nor anything
        // from the body.
        QCOMPARE(out.error, QStringLiteral("Failed to store data to API"));
        QCOMPARE(out.kind, ApiError::Kind::Status);
    }
}

void TestBackend::charsetDecoding_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("data");
    // The same letter é in two encodings: the bytes C3 A9 in UTF-8, the single byte E9 in Latin-1.
    // The rows pair these bodies with matching and with wrong charsets.
    const QByteArray eAcuteUtf8 = "{\"data\":\"\xC3\xA9\"}";
    const QByteArray eAcuteLatin1 = "{\"data\":\"\xE9\"}";
    QTest::newRow("no charset is UTF-8") << QByteArray("application/json") << eAcuteUtf8 << true
                                         << QStringLiteral("\u00e9");
    QTest::newRow("explicit UTF-8") << QByteArray("application/json; charset=UTF-8") << eAcuteUtf8 << true
                                    << QStringLiteral("\u00e9");
    QTest::newRow("ISO-8859-1 honoured") << QByteArray("application/json; charset=ISO-8859-1") << eAcuteLatin1 << true
                                         << QStringLiteral("\u00e9");
    // The header's charset wins even when the bytes look like UTF-8: C3 becomes Ã and A9 becomes
    // ©. The row also has the charset name in quotes and in lower case, with no space before it.
    QTest::newRow("UTF-8 bytes as Latin-1 give two characters") << QByteArray("application/json;charset=\"iso-8859-1\"")
                                                                << eAcuteUtf8 << true << QStringLiteral("\u00c3\u00a9");
    // ASCII ends at 7F, so C3 is an error and is not replaced by a substitute character.
    QTest::newRow("US-ASCII with high bytes fails")
        << QByteArray("application/json; charset=us-ascii") << eAcuteUtf8 << false << QString();
    // In UTF-8 the byte E9 opens a three-byte sequence, but a closing quote follows it.
    QTest::newRow("invalid UTF-8 fails") << QByteArray("application/json") << eAcuteLatin1 << false << QString();
    QTest::newRow("no content type at all") << QByteArray() << eAcuteUtf8 << true << QStringLiteral("\u00e9");
}

void TestBackend::charsetDecoding()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, data);
    AppFixture fx;
    ScriptedReply reply = ScriptedReply::json(body);
    // Set after ScriptedReply::json() has made the reply, to take the place of the content type it
    // comes with.
    reply.contentType = contentType;
    fx.server.on("GET", "/api/categories", reply);
    const Outcome out = run(ApiRequest::get(QStringLiteral("categories")));
    QCOMPARE(out.ok, ok);
    if (ok)
        QCOMPARE(out.reply.data().toString(), data);
    else
        QCOMPARE(out.kind, ApiError::Kind::Decoding);
}

void TestBackend::bodyThatIsNotJsonFailsWithTheReadersError()
{
    AppFixture fx;
    fx.server.on("GET", "/api/categories", ScriptedReply::text("<html>oops</html>", "text/html"));
    const Outcome out = run(ApiRequest::get(QStringLiteral("categories")));
    QVERIFY(!out.ok);
    QCOMPARE(out.kind, ApiError::Kind::Decoding);
    // The fixed text belongs to the status failures. The reader's own wording is not pinned down,
    // only that there is one.
    QVERIFY(out.error != QStringLiteral("Failed to store data to API"));
    QVERIFY(!out.error.isEmpty());
}

void TestBackend::droppedConnectionFailsWithTheClientsError()
{
    AppFixture fx;
    fx.server.on("GET", "/api/categories", ScriptedReply::drop());
    const Outcome out = run(ApiRequest::get(QStringLiteral("categories")));
    QVERIFY(!out.ok);
    // No status ever arrived, so the failure must be told apart from both a bad status and an
    // unreadable body.
    QCOMPARE(out.kind, ApiError::Kind::Network);
    QVERIFY(out.error != QStringLiteral("Failed to store data to API"));
}

void TestBackend::redirectChains_data()
{
    QTest::addColumn<int>("hops");
    QTest::addColumn<bool>("ok");
    QTest::newRow("5 redirects are followed") << 5 << true;
    // The limit lies between these two rows: the fifth redirect is still followed, the sixth is
    // not.
    QTest::newRow("6 redirects fail") << 6 << false;
}

void TestBackend::redirectChains()
{
    QFETCH(int, hops);
    QFETCH(bool, ok);
    AppFixture fx;
    // Builds the chain /api/categories, /hop1, /hop2 and so on. With 5 hops the loop scripts five
    // redirects, the last from /hop4 to /hop5, and /hop5 holds the final reply.
    for (int i = 0; i < hops; ++i) {
        const QByteArray from = i == 0 ? QByteArray("/api/categories") : "/hop" + QByteArray::number(i);
        fx.server.on("GET", from, ScriptedReply::redirect(302, "/hop" + QByteArray::number(i + 1)));
    }
    // The end exists for 6 hops too, so that row fails because of the number of redirects and not
    // because a page is missing.
    fx.server.on("GET", "/hop" + QByteArray::number(hops), ScriptedReply::json(json(R"({"data":"end"})")));
    const Outcome out = run(ApiRequest::get(QStringLiteral("categories"), QStringLiteral("tok")));
    QCOMPARE(out.ok, ok);
    if (ok) {
        QCOMPARE(out.reply.data().toString(), QStringLiteral("end"));
        // Each redirect costs one request and the final page one more: 5 hops make 6.
        QCOMPARE(fx.server.requests().size(), hops + 1);
        // Same origin all the way: the token goes along.
        QCOMPARE(fx.server.requests().constLast().header("authorization"), QByteArray("tok"));
    }
}

void TestBackend::redirectToAnotherOriginDropsTheToken()
{
    AppFixture fx;
    ScriptedServer other;
    QVERIFY(other.listen());
    // Same host, other port: another origin.
    fx.server.on("GET", "/api/purchases", ScriptedReply::redirect(307, other.baseUrl().toEncoded() + "elsewhere"));
    other.on("GET", "/elsewhere", ScriptedReply::json(json(R"({"data":[]})")));
    // The call succeeds: the redirect is followed, just without the token.
    QVERIFY(run(ApiRequest::get(QStringLiteral("purchases"), QStringLiteral("secret-token"))).ok);
    QCOMPARE(other.requests().size(), 1);
    QVERIFY(!other.requests().constFirst().hasHeader("authorization"));
    // Searches the whole request, so the token cannot have gone along in the target or under
    // another header name either.
    QVERIFY(!other.requests().constFirst().raw.contains("secret-token"));
}

// A 307 keeps the method and the body, so the second path must get a POST with the same form. Both
// counts are compared because a POST sent twice could store the product twice.
void TestBackend::postRedirectedWith307ReachesEachServerOnce()
{
    AppFixture fx;
    fx.server.on("POST", "/api/products/new", ScriptedReply::redirect(307, "/api/products/new2"));
    fx.server.on("POST", "/api/products/new2", ScriptedReply::json(json(R"({"data":"stored"})")));
    const Outcome out = run(ApiRequest::post(QStringLiteral("products/new"), QStringLiteral("t"),
                                             FormFields {{QStringLiteral("name"), QStringLiteral("x")}}));
    QVERIFY(out.ok);
    QCOMPARE(fx.server.count("POST", "/api/products/new"), 1);
    QCOMPARE(fx.server.count("POST", "/api/products/new2"), 1);
    QCOMPARE(fx.server.requests("POST", "/api/products/new2").constFirst().body, QByteArray("name=x"));
}

void TestBackend::eachRequestUsesItsOwnConnection()
{
    AppFixture fx;
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    for (int i = 0; i < 3; ++i)
        QVERIFY(run(ApiRequest::get(QStringLiteral("categories"))).ok);
    const auto reqs = fx.server.requests();
    QCOMPARE(reqs.size(), 3);
    // Neighbours are compared, as a reused connection would show between one call and the next.
    QVERIFY(reqs[0].connection != reqs[1].connection && reqs[1].connection != reqs[2].connection);
    // Closed after the reply.
    QTRY_COMPARE(fx.server.openConnections(), 0);
}

void TestBackend::slugsStayOnePathSegment()
{
    QCOMPARE(Backend::pathSegment(QStringLiteral("steel-pipes-42")), QStringLiteral("steel-pipes-42"));
    // Dots are unreserved and stay, but with the slashes escaped the ".." is no longer a segment
    // of its own and cannot climb out of the path.
    QCOMPARE(Backend::pathSegment(QStringLiteral("../auth/logout")), QStringLiteral("..%2Fauth%2Flogout"));
    // A space is %20 here and not the plus of the form bodies: in a path a plus is just a plus.
    QCOMPARE(Backend::pathSegment(QStringLiteral("a?b#c d")), QStringLiteral("a%3Fb%23c%20d"));
}

void TestBackend::plainHttpIsRefusedExceptOnLoopback()
{
    AppFixture fx;
    QVERIFY(AppConfig::isAllowedServiceUrl(QUrl(QStringLiteral("https://market.example/api/"))));
    QVERIFY(AppConfig::isAllowedServiceUrl(QUrl(QStringLiteral("http://127.0.0.1:8080/api/"))));
    QVERIFY(AppConfig::isAllowedServiceUrl(QUrl(QStringLiteral("http://localhost/api/"))));
    QVERIFY(AppConfig::isAllowedServiceUrl(QUrl(QStringLiteral("http://[::1]:9/api/"))));
    QVERIFY(!AppConfig::isAllowedServiceUrl(QUrl(QStringLiteral("http://market.example/api/"))));
    // The exception for loopback covers plain http alone; another scheme is refused there as well.
    QVERIFY(!AppConfig::isAllowedServiceUrl(QUrl(QStringLiteral("ftp://127.0.0.1/api/"))));
    // Changes the base address for the whole process, so it comes after the direct checks and just
    // before the call that is to be refused.
    AppConfig::setApiBaseUrl(QUrl(QStringLiteral("http://market.example/api/")));
    const Outcome out = run(ApiRequest::get(QStringLiteral("categories")));
    QVERIFY(!out.ok);
    // Refused and not Network: the call was stopped by the address rule, not by a connection that
    // failed.
    QCOMPARE(out.kind, ApiError::Kind::Refused);
}

// Supplies the application object and its event loop, without which the waits in run() could not
// deliver a reply.
QTEST_MAIN(TestBackend)
#include "tst_backend.moc"
