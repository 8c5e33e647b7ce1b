// The PayPal client against the fake PayPal: what it sends, what it makes of PayPal's answers,
// and how it behaves when PayPal or the network misbehaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake_paypal.h"
#include "paypal/paypal_client.h"

namespace tolvana::paypal {
namespace {

using json = nlohmann::json;
using test::FakePayPal;
using test::FakePayPalFaults;
using namespace std::chrono_literals;

// The fake and the clients here share this value, and TheSecretIsInNoErrorText searches error
// texts for it, so it must be a string no message would contain by chance.
constexpr const char *kSecret = "Sup3r-S3cret-Value-7f1c";

// Only the request id has no default, because it decides which order a call means: repeating one
// yields the earlier order again. The other defaults make an order of 2500 minor units, 25.00 EUR,
// for payment "42"; the comparisons with Money {2500, "EUR"} and with "42" below depend on them.
NewOrder newOrder(const std::string &requestId, std::int64_t minor = 2500, std::string currency = "EUR")
{
    return {{minor, currency},
            "42",
            requestId,
            "25 tokens",
            "https://market.example/payments/paypal/return",
            "https://market.example/payments/paypal/cancel"};
}

// Each test gets its own fake, built before the test body and destroyed after it, so a client that
// is local to the body is gone before the server it points at.
class PayPalClientTest : public ::testing::Test {
protected:
    FakePayPal::Options fakeOptions()
    {
        FakePayPal::Options o;
        o.secret = kSecret;
        return o;
    }

    // The client id, base address and webhook id are read from the running fake, so the two sides
    // cannot drift apart. Tests that need something else copy the result and change one field.
    Settings settings() const
    {
        Settings s;
        s.clientId = fake.options().clientId;
        s.secret = kSecret;
        s.apiBase = fake.baseUrl();
        s.webhookId = fake.options().webhookId;
        s.timeout = 5s;
        s.connectTimeout = 2s;
        return s;
    }

    // A client whose idea of "now" the test moves forward.
    PayPalClient client(Settings s)
    {
        // The clock captures this and reads skew at every call, so a test can move time after the
        // client exists. A client made here must therefore not outlive the fixture.
        return PayPalClient(std::move(s),
                            [this] { return std::chrono::steady_clock::now() + std::chrono::seconds(skew.load()); });
    }
    PayPalClient client() { return client(settings()); }

    // This initialiser calls fakeOptions() while the fixture is still being constructed and skew
    // is not yet initialised, so fakeOptions() must not read the members.
    FakePayPal fake {fakeOptions()};
    // Seconds added to the steady clock. It is atomic because the clock runs on whichever thread
    // makes a call, and one test shares a client among four threads.
    std::atomic<long> skew {0};
};

TEST(PayPalMoney, IsExactInMinorUnits)
{
    const std::pair<std::int64_t, const char *> formats[] = {
        {2500, "25.00"}, {0, "0.00"}, {5, "0.05"}, {1099, "10.99"}, {100000000, "1000000.00"}};
    for (const auto &[minor, text] : formats)
        EXPECT_EQ(formatAmount(minor), text);
    // A negative amount is a caller's mistake and throws, instead of becoming a text with a minus
    // sign that parseAmount would refuse.
    EXPECT_THROW(formatAmount(-1), std::invalid_argument);

    // A missing second decimal counts as zero, so "25.5" is 25 * 100 + 50 = 2550. Signs,
    // exponents, spaces, commas, a trailing point and a third decimal give no value instead of a
    // guess. The last two rows sit on the edge of 64 bits: 92233720368547758.07 is exactly the
    // largest value, and one cent more must give nothing instead of wrapping.
    const std::pair<const char *, std::optional<std::int64_t>> parses[] = {
        {"25.00", 2500},
        {"25", 2500},
        {"25.5", 2550},
        {"0.07", 7},
        {".5", 50},
        {"", {}},
        {".", {}},
        {"25.", {}},
        {"1.234", {}},
        {"-1.00", {}},
        {"1e3", {}},
        {" 1.00", {}},
        {"1,00", {}},
        {"92233720368547758.07", 9223372036854775807LL},
        {"92233720368547758.08", {}}};
    for (const auto &[text, minor] : parses)
        EXPECT_EQ(parseAmount(text), minor) << text;

    EXPECT_EQ(multiplyAmount(25, 100), 2500);
    EXPECT_EQ(multiplyAmount(3, 33), 99); // 3 tokens at 0.33: no rounding on the way
    EXPECT_EQ(multiplyAmount(-1, 100), std::nullopt);
    // Half the largest value times three does not fit in 64 bits. The answer has to be no value,
    // because signed overflow is undefined behaviour and could come out as a plausible amount.
    EXPECT_EQ(multiplyAmount(std::numeric_limits<std::int64_t>::max() / 2, 3), std::nullopt);
}

// The client id and secret travel in a Basic header when a token is fetched, so plain http is
// accepted only where the traffic stays on this machine.
TEST(PayPalSettings, ApiBaseMustBeHttpsExceptOnLoopback)
{
    Settings s;
    s.clientId = "client";
    s.secret = kSecret;
    for (const char *ok : {"https://api-m.sandbox.paypal.com", "https://api-m.paypal.com/", "http://127.0.0.1:8080",
                           "http://localhost:1", "http://[::1]:9"}) {
        s.apiBase = ok;
        EXPECT_NO_THROW(checkSettings(s)) << ok;
    }
    for (const char *bad : {"http://api-m.paypal.com", "http://127.0.0.1.example.com", "http://localhost@example.com",
                            "http://10.0.0.1", "ftp://api-m.paypal.com", "https://", "https://host?x=1",
                            "api-m.paypal.com", "https://a b", "https://host:port", "HTTP://api-m.paypal.com", ""}) {
        s.apiBase = bad;
        try {
            checkSettings(s);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const SettingsError &e) {
            // The message has to name the command line option, so that whoever starts the server
            // knows which setting to correct.
            EXPECT_NE(std::string(e.what()).find("--paypal-api-base"), std::string::npos) << e.what();
        }
        // The constructor applies the same check, so no client can exist with a base address that
        // checkSettings would refuse.
        EXPECT_THROW(PayPalClient {s}, SettingsError) << bad;
    }

    // From here one field is broken at a time and the previous one is put back first, so each
    // exception can only come from the field under test.
    s.apiBase = kSandboxApiBase;
    s.clientId = "";
    EXPECT_THROW(checkSettings(s), SettingsError);
    s.clientId = "client";
    s.secret = "";
    EXPECT_THROW(checkSettings(s), SettingsError);
    s.secret = kSecret;
    s.timeout = 0s;
    EXPECT_THROW(checkSettings(s), SettingsError);
}

TEST(PayPalSettings, SecretComesFromItsFileOrTheEnvironment)
{
    // The process id in the name keeps test processes running side by side out of each other's
    // files.
    const auto dir = std::filesystem::temp_directory_path() / ("tolvana-paypal-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The stream is a temporary, so it is flushed and closed at the end of its statement, before
    // loadSecret opens the file.
    const auto write = [&](const std::string &name, const std::string &content) {
        std::ofstream(dir / name, std::ios::binary) << content;
        return dir / name;
    };
    // Only the first line counts, without its line ending, whether that is LF or CR LF. A carriage
    // return left on the end would make a different secret that looks the same when printed.
    EXPECT_EQ(loadSecret(write("crlf", "abc\r\nsecond line\n"), nullptr), "abc");
    EXPECT_EQ(loadSecret(write("lf", "abc\n"), nullptr), "abc");
    EXPECT_EQ(loadSecret(write("bare", "abc"), nullptr), "abc");
    // When both are given the file wins over the environment.
    EXPECT_EQ(loadSecret(write("file-wins", "from-file\n"), "from-env"), "from-file");
    EXPECT_EQ(loadSecret(std::nullopt, "from-env\n"), "from-env");

    // Gives the text of the refusal, or "(accepted)" when nothing was thrown, so that the checks
    // below can look at the wording as well as the fact.
    const auto refused = [](const std::optional<std::filesystem::path> &file, const char *env) {
        try {
            loadSecret(file, env);
        } catch (const SettingsError &e) {
            return std::string(e.what());
        }
        return std::string("(accepted)");
    };
    EXPECT_NE(refused(write("empty", "\nsecret-on-line-two\n"), nullptr).find("empty"), std::string::npos);
    // An empty first line is an empty secret; the second line is not used in its place. The
    // message must not quote it either, since it may well be the real secret in a badly saved
    // file.
    EXPECT_EQ(refused(write("empty2", "\nsecret-on-line-two\n"), nullptr).find("secret-on-line-two"),
              std::string::npos);
    EXPECT_NE(refused(dir / "missing", nullptr).find("--paypal-secret-file"), std::string::npos);
    EXPECT_NE(refused(std::nullopt, nullptr).find("TOLVANA_PAYPAL_SECRET"), std::string::npos);
    // A variable that is set but empty is refused just as an unset one is.
    EXPECT_NE(refused(std::nullopt, ""), "(accepted)");
    std::filesystem::remove_all(dir);
}

TEST_F(PayPalClientTest, CreateOrderSendsTheAmountOurIdAndWhereTheBuyerReturns)
{
    auto paypal = client();
    const auto amount = multiplyAmount(25, 100); // 25 tokens at 1.00
    ASSERT_TRUE(amount);
    NewOrder order = newOrder("pay-42-create", *amount);
    const CreatedOrder created = paypal.createOrder(order);

    EXPECT_TRUE(isPlainId(created.id));
    EXPECT_EQ(created.status, "PAYER_ACTION_REQUIRED");
    EXPECT_EQ(created.approveUrl, "https://www.sandbox.paypal.com/checkoutnow?token=" + created.id);

    const auto sent = fake.requests("POST", "/v2/checkout/orders");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("PayPal-Request-Id"), "pay-42-create");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_TRUE(sent[0].header("Authorization").starts_with("Bearer A21AA"));
    const json body = json::parse(sent[0].body);
    EXPECT_EQ(body["intent"], "CAPTURE");
    ASSERT_EQ(body["purchase_units"].size(), 1u);
    // The whole object is compared, so the value must be the string "25.00" with both decimals; a
    // JSON number would fail here.
    EXPECT_EQ(body["purchase_units"][0]["amount"], json({{"currency_code", "EUR"}, {"value", "25.00"}}));
    EXPECT_EQ(body["purchase_units"][0]["custom_id"], "42");
    const json experience = body["payment_source"]["paypal"]["experience_context"];
    EXPECT_EQ(experience["return_url"], "https://market.example/payments/paypal/return");
    EXPECT_EQ(experience["cancel_url"], "https://market.example/payments/paypal/cancel");

    // The same request id again (a retry after a lost reply) is the same order, not a second one.
    EXPECT_EQ(paypal.createOrder(order).id, created.id);
    EXPECT_EQ(fake.ordersCreated(), 1);

    const Order read = paypal.getOrder(created.id);
    EXPECT_EQ(read.customId, "42");
    EXPECT_EQ(read.amount, (Money {2500, "EUR"}));
    EXPECT_TRUE(read.captures.empty());
    // An order without any capture is NotCaptured, whatever amount it carries: the amount says
    // what was asked for, not what was paid.
    EXPECT_EQ(settlement(read, Money {2500, "EUR"}), Settlement::NotCaptured);

    // A zero amount, a currency in small letters and a request id holding a line break are the
    // caller's mistakes, so they come as std::invalid_argument and not as a PayPalError. The line
    // break matters because the id goes out as a header, where it would start a second one.
    EXPECT_THROW(paypal.createOrder(newOrder("pay-0", 0)), std::invalid_argument);
    EXPECT_THROW(paypal.createOrder(newOrder("pay-1", 100, "eur")), std::invalid_argument);
    EXPECT_THROW(paypal.createOrder(newOrder("pay 1\r\nX-Injected: 1")), std::invalid_argument);
}

TEST_F(PayPalClientTest, AccessTokenIsFetchedOnceAndAgainWhenRefusedOrExpired)
{
    auto paypal = client();
    const auto tokenRequests = [&] { return fake.requests("POST", "/v1/oauth2/token").size(); };
    const std::string id = paypal.createOrder(newOrder("pay-1")).id;
    paypal.getOrder(id);
    // Creating and reading are two calls, but the token fetched for the first serves the second.
    EXPECT_EQ(tokenRequests(), 1u);
    const auto token = fake.requests("POST", "/v1/oauth2/token")[0];
    EXPECT_EQ(token.body, "grant_type=client_credentials");
    EXPECT_TRUE(token.header("Authorization").starts_with("Basic "));

    // PayPal forgets the token early: one 401, a new token, the call still succeeds.
    fake.expireTokens();
    EXPECT_EQ(paypal.getOrder(id).id, id);
    EXPECT_EQ(tokenRequests(), 2u);
    // One read before the token was forgotten, one that got the 401, and its repeat with the new
    // token make three.
    EXPECT_EQ(fake.requests("GET", "/v2/checkout/orders/").size(), 3u);

    // Near its expiry the token is renewed before it is used.
    skew = 32400 - 30;
    paypal.getOrder(id);
    EXPECT_EQ(tokenRequests(), 3u);
    // Only one more read than before: the token was replaced ahead of the call, so there was no
    // refused attempt as in the step above.
    EXPECT_EQ(fake.requests("GET", "/v2/checkout/orders/").size(), 4u);

    // Threads share one token.
    auto fresh = client();
    std::vector<std::thread> threads;
    // This client holds no token yet, so all four threads need one at about the same time. Each
    // uses its own request id, otherwise the fake would hand them the same order.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&fresh, i] { fresh.createOrder(newOrder("pay-t" + std::to_string(i))); });
    for (auto &t : threads)
        t.join();
    // Three token requests came from the first client, so the four threads together may add only
    // one. The orders below add up the same way: one from the start and four from the threads.
    EXPECT_EQ(tokenRequests(), 4u);
    EXPECT_EQ(fake.ordersCreated(), 5);
}

TEST_F(PayPalClientTest, CaptureReportsWhatMoved)
{
    // An empty value or currency leaves the capture at what was ordered; a filled one makes PayPal
    // report something else than 2500 EUR.
    struct Case {
        const char *name;
        const char *status;
        std::optional<std::string> value, currency;
        Settlement expected;
    } cases[] = {
        {"completed", "COMPLETED", {}, {}, Settlement::Completed},
        {"pending", "PENDING", {}, {}, Settlement::Pending},
        {"declined", "DECLINED", {}, {}, Settlement::Declined},
        {"less money", "COMPLETED", "24.99", {}, Settlement::AmountDiffers},
        {"other currency", "COMPLETED", {}, "USD", Settlement::AmountDiffers},
    };
    auto paypal = client();
    int n = 0;
    for (const auto &c : cases) {
        FakePayPalFaults faults;
        faults.captureStatus = c.status;
        faults.capturedValue = c.value;
        faults.capturedCurrency = c.currency;
        fake.setFaults(faults);
        // The counter gives every row a new request id. With a repeated one the create call would
        // return the order of an earlier row, which is already captured.
        const std::string id = paypal.createOrder(newOrder("pay-c" + std::to_string(n++))).id;
        ASSERT_TRUE(fake.approve(id));
        const CaptureResult result = paypal.captureOrder(id, "cap-" + id);
        ASSERT_EQ(result.outcome, CaptureOutcome::Captured) << c.name;
        ASSERT_EQ(result.order.captures.size(), 1u) << c.name;
        EXPECT_EQ(result.order.captures[0].status, c.status) << c.name;
        EXPECT_EQ(result.order.captures[0].customId, "42") << c.name;
        // The order is judged against the amount we expect, passed in separately. That is why a
        // capture marked COMPLETED for 24.99, or in USD, comes out as AmountDiffers and not as
        // Completed.
        EXPECT_EQ(settlement(result.order, Money {2500, "EUR"}), c.expected) << c.name;
        // Reading the order later (reconciliation) tells the same.
        EXPECT_EQ(settlement(paypal.getOrder(id), Money {2500, "EUR"}), c.expected) << c.name;
    }
    // The path ends in a slash, which the create call's path does not, so the first match is a
    // capture. Its request id has to reach PayPal in the header for a replay to be recognised.
    EXPECT_EQ(fake.requests("POST", "/v2/checkout/orders/")[0].header("PayPal-Request-Id").substr(0, 4), "cap-");
}

TEST_F(PayPalClientTest, CaptureBeforeApprovalOrAfterAnotherCaptureMovesNothing)
{
    auto paypal = client();
    const std::string id = paypal.createOrder(newOrder("pay-1")).id;
    // A capture the buyer has not approved is an outcome and not an exception. The same id "cap-1"
    // captures after the approval below, so the early attempt must not use it up.
    EXPECT_EQ(paypal.captureOrder(id, "cap-1").outcome, CaptureOutcome::NotApproved);
    EXPECT_EQ(fake.capturesMade(), 0);

    ASSERT_TRUE(fake.approve(id));
    const CaptureResult first = paypal.captureOrder(id, "cap-1");
    ASSERT_EQ(first.outcome, CaptureOutcome::Captured);
    // The same request id replays the same capture; another one learns it was captured already.
    const CaptureResult replay = paypal.captureOrder(id, "cap-1");
    ASSERT_EQ(replay.outcome, CaptureOutcome::Captured);
    EXPECT_EQ(replay.order.captures.at(0).id, first.order.captures.at(0).id);
    // Here the outcome only says that someone captured the order. How it was settled has to be
    // read with getOrder, as is done for the second order below.
    EXPECT_EQ(paypal.captureOrder(id, "cap-2").outcome, CaptureOutcome::AlreadyCaptured);
    EXPECT_EQ(fake.capturesMade(), 1);

    const std::string other = paypal.createOrder(newOrder("pay-2")).id;
    ASSERT_TRUE(fake.approve(other));
    ASSERT_TRUE(fake.captureElsewhere(other));
    EXPECT_EQ(paypal.captureOrder(other, "cap-3").outcome, CaptureOutcome::AlreadyCaptured);
    EXPECT_EQ(settlement(paypal.getOrder(other), Money {2500, "EUR"}), Settlement::Completed);

    try {
        // The id is plain, so it passes the client's own check and it is PayPal that answers 404.
        // Unlike the outcomes above, that is an exception, and it carries PayPal's error name and
        // debug id.
        paypal.captureOrder("UNKNOWN0000000000", "cap-4");
        ADD_FAILURE() << "an unknown order was captured";
    } catch (const PayPalError &e) {
        EXPECT_EQ(e.kind, FailureKind::Status);
        EXPECT_EQ(e.status, 404);
        EXPECT_EQ(e.name, "RESOURCE_NOT_FOUND");
        EXPECT_FALSE(e.debugId.empty());
    }
}

TEST_F(PayPalClientTest, APendingCaptureCompletesLaterAsPayPalTells)
{
    auto paypal = client();
    FakePayPalFaults faults;
    faults.captureStatus = "PENDING";
    fake.setFaults(faults);
    const std::string id = paypal.createOrder(newOrder("pay-1")).id;
    ASSERT_TRUE(fake.approve(id));
    const CaptureResult captured = paypal.captureOrder(id, "cap-1");
    EXPECT_EQ(settlement(captured.order, Money {2500, "EUR"}), Settlement::Pending);
    EXPECT_EQ(captured.order.captures.at(0).reason, "PENDING_REVIEW");

    // PayPal's notification names our payment and the order; afterwards the order reads completed.
    const auto completed = fake.webhook("PAYMENT.CAPTURE.COMPLETED", id);
    const json event = json::parse(completed.body);
    EXPECT_EQ(event["event_type"], "PAYMENT.CAPTURE.COMPLETED");
    EXPECT_EQ(event["resource"]["id"], captured.order.captures.at(0).id);
    EXPECT_EQ(event["resource"]["status"], "COMPLETED");
    EXPECT_EQ(event["resource"]["custom_id"], "42");
    EXPECT_EQ(event["resource"]["supplementary_data"]["related_ids"]["order_id"], id);
    EXPECT_EQ(settlement(paypal.getOrder(id), Money {2500, "EUR"}), Settlement::Completed);

    // Asking the fake for a notification also moves its order to the matching state, so this call
    // is what makes the next read Refunded. The client never sees the notification here; it learns
    // of the change only by reading the order.
    const auto refunded = json::parse(fake.webhook("PAYMENT.CAPTURE.REFUNDED", id).body);
    EXPECT_EQ(refunded["resource_type"], "refund");
    EXPECT_EQ(settlement(paypal.getOrder(id), Money {2500, "EUR"}), Settlement::Refunded);
}

TEST_F(PayPalClientTest, OnlyPlainIdsGoIntoTheUrl)
{
    auto paypal = client();
    // Each of these would change the address if it were pasted into the path: the dots climb to
    // the token endpoint, the question mark and the hash cut the path short, and %2F is an escaped
    // slash. An empty id would address the collection instead of one order.
    for (const char *id : {"", "../../v1/oauth2/token", "a/b", "id?x=1", "id#x", "id%2F", "id with space", "é"}) {
        EXPECT_THROW(paypal.getOrder(id), std::invalid_argument) << id;
        EXPECT_THROW(paypal.captureOrder(id, "cap-1"), std::invalid_argument) << id;
    }
    EXPECT_THROW(paypal.captureOrder("ORDER1", "cap\r\nX: 1"), std::invalid_argument);
    // Not even a token was asked for, so the ids are checked before anything goes over the
    // network.
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(PayPalClientTest, ADroppedConnectionIsRetriedOnceWithTheSameRequestId)
{
    auto paypal = client();
    paypal.getOrder(paypal.createOrder(newOrder("pay-warm")).id); // the token is in hand
    // Requests are matched by the beginning of their path, so captures would be found too.
    // Comparing the whole path keeps the creations only.
    const auto creates = [&] {
        std::vector<test::RecordedRequest> out;
        for (auto &r : fake.requests("POST", "/v2/checkout/orders"))
            if (r.path == "/v2/checkout/orders")
                out.push_back(r);
        return out;
    };

    FakePayPalFaults faults;
    faults.dropReplies = 1;
    faults.dropPath = "/v2/checkout/orders";
    fake.setFaults(faults);
    const std::string id = paypal.createOrder(newOrder("pay-drop")).id;
    const auto sent = creates();
    ASSERT_EQ(sent.size(), 3u); // the warm-up, the dropped one, its retry
    EXPECT_EQ(sent[1].header("PayPal-Request-Id"), "pay-drop");
    EXPECT_EQ(sent[2].header("PayPal-Request-Id"), "pay-drop");
    // The warm-up order and one more. The fake had made the order before its reply was lost, so a
    // retry under a new request id would have left a third.
    EXPECT_EQ(fake.ordersCreated(), 2); // PayPal made the order once

    // The capture's reply lost: the retry gets the same capture, and nothing is captured twice.
    ASSERT_TRUE(fake.approve(id));
    faults.dropPath = "/v2/checkout/orders/" + id + "/capture";
    fake.setFaults(faults);
    EXPECT_EQ(paypal.captureOrder(id, "cap-drop").outcome, CaptureOutcome::Captured);
    EXPECT_EQ(fake.requests("POST", faults.dropPath).size(), 2u);
    EXPECT_EQ(fake.capturesMade(), 1);

    // Dropped twice: one retry only, then a transport failure.
    faults.dropReplies = 2;
    faults.dropPath = "/v2/checkout/orders";
    fake.setFaults(faults);
    try {
        paypal.createOrder(newOrder("pay-drop-twice"));
        ADD_FAILURE() << "no failure";
    } catch (const PayPalError &e) {
        EXPECT_EQ(e.kind, FailureKind::Transport) << e.what();
    }
    // The three from before, then the failed call's first try and its single retry.
    EXPECT_EQ(creates().size(), 5u);
}

// A 500 is an answer, unlike a dropped connection, so the call ends with it after one request and
// the caller gets the status, the name and the debug id.
TEST_F(PayPalClientTest, AServerErrorIsNotRetried)
{
    auto paypal = client();
    FakePayPalFaults faults;
    faults.createFails = true;
    fake.setFaults(faults);
    try {
        paypal.createOrder(newOrder("pay-500"));
        ADD_FAILURE() << "no failure";
    } catch (const PayPalError &e) {
        EXPECT_EQ(e.kind, FailureKind::Status);
        EXPECT_EQ(e.status, 500);
        EXPECT_EQ(e.name, "INTERNAL_SERVER_ERROR");
        EXPECT_FALSE(e.debugId.empty());
    }
    EXPECT_EQ(fake.requests("POST", "/v2/checkout/orders").size(), 1u);
    EXPECT_EQ(fake.ordersCreated(), 0);
}

TEST_F(PayPalClientTest, ASlowPayPalEndsTheCallAtTheTimeout)
{
    Settings s = settings();
    s.timeout = 300ms;
    auto paypal = client(s);
    FakePayPalFaults faults;
    faults.delay = 60s; // cut short when the fake stops
    faults.slowPath = "/v2/checkout/orders";
    fake.setFaults(faults);
    // The call runs on its own thread so that the test can stop waiting for it. The 30 second
    // limit is shorter than the fake's 60 second delay, so a client that simply waited for the
    // reply would fail here, while 300 ms leaves plenty of room on a slow machine.
    auto call = std::async(std::launch::async, [&] { return paypal.createOrder(newOrder("pay-slow")); });
    ASSERT_EQ(call.wait_for(30s), std::future_status::ready) << "the call outlived its timeout";
    try {
        call.get();
        ADD_FAILURE() << "no failure";
    } catch (const PayPalError &e) {
        EXPECT_EQ(e.kind, FailureKind::Timeout) << e.what();
    }
    EXPECT_EQ(fake.requests("POST", "/v2/checkout/orders").size(), 1u); // no retry after a timeout
}

TEST_F(PayPalClientTest, WebhooksCountOnlyWhenPayPalVerifiesThem)
{
    auto paypal = client();
    const std::string id = paypal.createOrder(newOrder("pay-1")).id;
    ASSERT_TRUE(fake.approve(id));
    // The fields are filled by position, so their order has to follow WebhookHeaders. at() throws
    // if the fake leaves a header out, which fails the test instead of sending an empty value.
    const auto headersOf = [](const FakePayPal::Webhook &w) {
        return WebhookHeaders {w.headers.at("PAYPAL-AUTH-ALGO"), w.headers.at("PAYPAL-CERT-URL"),
                               w.headers.at("PAYPAL-TRANSMISSION-ID"), w.headers.at("PAYPAL-TRANSMISSION-SIG"),
                               w.headers.at("PAYPAL-TRANSMISSION-TIME")};
    };

    const auto real = fake.webhook("CHECKOUT.ORDER.APPROVED", id);
    EXPECT_TRUE(paypal.verifyWebhook(headersOf(real), real.body));
    const auto asked = fake.requests("POST", "/v1/notifications/verify-webhook-signature");
    ASSERT_EQ(asked.size(), 1u);
    // The signature covers the body as it was sent. Parsing the event and writing it out again
    // could change spacing or the order of keys, and a genuine event would then be refused.
    EXPECT_NE(asked[0].body.find(real.body), std::string::npos); // the event byte for byte
    const json request = json::parse(asked[0].body);
    EXPECT_EQ(request["webhook_id"], fake.options().webhookId);
    EXPECT_EQ(request["transmission_sig"], real.headers.at("PAYPAL-TRANSMISSION-SIG"));

    const auto forged = fake.webhook("PAYMENT.CAPTURE.COMPLETED", id, false);
    EXPECT_FALSE(paypal.verifyWebhook(headersOf(forged), forged.body));

    std::string tampered = real.body;
    // The replacement has the same length and the body remains valid JSON, so nothing but the
    // signature can give the change away.
    tampered.replace(tampered.find(id), id.size(), std::string(id.size(), 'X'));
    EXPECT_FALSE(paypal.verifyWebhook(headersOf(real), tampered));

    FakePayPalFaults faults;
    faults.verifyFails = true;
    fake.setFaults(faults);
    // If the verification call itself fails, the event counts as unverified. The caller gets false
    // and not an exception, even for an event that was accepted a moment ago.
    EXPECT_FALSE(paypal.verifyWebhook(headersOf(real), real.body));
    fake.setFaults({});

    // Not worth asking PayPal: no signature header, not an event, no webhook id configured.
    const std::size_t before = fake.requests().size();
    WebhookHeaders unsigned_ = headersOf(real);
    unsigned_.transmissionSig.clear();
    EXPECT_FALSE(paypal.verifyWebhook(unsigned_, real.body));
    EXPECT_FALSE(paypal.verifyWebhook(headersOf(real), real.body + "{"));
    EXPECT_FALSE(paypal.verifyWebhook(headersOf(real), "[1]"));
    // The event is placed in the verification request as raw text, so this body would close the
    // event early and add a webhook_id of its own. The body must therefore be one complete JSON
    // object with nothing after it.
    EXPECT_FALSE(paypal.verifyWebhook(headersOf(real), "{\"a\":1},\"webhook_id\":\"other\""));
    Settings noWebhook = settings();
    noWebhook.webhookId.clear();
    // This client is new and has no token, so even a token request would show in the count below.
    EXPECT_FALSE(client(noWebhook).verifyWebhook(headersOf(real), real.body));
    EXPECT_EQ(fake.requests().size(), before);
}

TEST_F(PayPalClientTest, TheSecretIsInNoErrorText)
{
    std::vector<std::string> texts;
    // Runs a call that is expected to fail and keeps all the text its exception carries. For a
    // PayPalError that includes the separate fields, since a log may print those as well as
    // what().
    const auto collect = [&](auto &&call) {
        try {
            call();
            texts.push_back("(no failure)");
        } catch (const PayPalError &e) {
            texts.push_back(std::string(e.what()) + "|" + e.name + "|" + e.issue + "|" + e.debugId);
        } catch (const std::exception &e) {
            texts.push_back(e.what());
        }
    };

    Settings wrong = settings();
    // The wrong secret begins with the real one, so the search at the end would find this one as
    // well.
    wrong.secret = std::string(kSecret) + "-wrong";
    collect([&] { client(wrong).createOrder(newOrder("pay-1")); });

    Settings plainElsewhere = settings();
    plainElsewhere.apiBase = "http://api-m.paypal.com";
    // Here the constructor itself fails, on the plain http address, before any call is made.
    collect([&] { client(plainElsewhere); });

    auto paypal = client();
    FakePayPalFaults faults;
    faults.createFails = true;
    fake.setFaults(faults);
    collect([&] { paypal.createOrder(newOrder("pay-2")); });

    Settings slow = settings();
    slow.timeout = 200ms;
    faults = {};
    faults.delay = 60s;
    fake.setFaults(faults);
    collect([&] { client(slow).getOrder("ORDER1"); });

    fake.stop();
    collect([&] { paypal.getOrder("ORDER1"); }); // nobody listens any more

    ASSERT_EQ(texts.size(), 5u);
    for (const auto &t : texts) {
        // Each call must really have failed; otherwise the absence of the secret from its text
        // would prove nothing.
        EXPECT_NE(t, "(no failure)");
        EXPECT_EQ(t.find(kSecret), std::string::npos) << t;
    }
}

// The fake as a program: its port on stdout, the secret from the environment, stops on SIGTERM.
TEST(FakePayPalProgram, ServesUntilSigterm)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        // Set after the fork, so only the child's environment changes and the other tests do not
        // see the variable.
        setenv("TOLVANA_PAYPAL_SECRET", kSecret, 1);
        execl(TOLVANA_FAKE_PAYPAL_BINARY, TOLVANA_FAKE_PAYPAL_BINARY, "--client-id", "proc-client", "--webhook-id",
              "WHPROC1", nullptr);
        // Reached only if execl failed. _exit leaves without running the exit handlers copied from
        // the test process.
        _exit(127);
    }
    // The parent has to give up its copy of the write end. While it stayed open, read would not
    // report the end of the stream if the child died before printing its port.
    close(out[1]);
    // A failed ASSERT returns from the test at once. This destructor then still kills and collects
    // the child, so that no server is left running, and closes the pipe.
    struct Reaper {
        pid_t pid;
        int fd;
        ~Reaper()
        {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            close(fd);
        }
    } reaper {pid, out[0]};

    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The announcement may arrive in pieces, so reading goes on until a newline, the end of the
    // stream or the deadline. Waiting in steps of 100 ms lets the deadline be checked even when
    // the child prints nothing.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p {out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[256];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    // With exceptions turned off, text that is not JSON gives a discarded value, for which
    // contains is false. The next line then fails and shows what was printed.
    const json announced = json::parse(line, nullptr, false);
    ASSERT_TRUE(announced.contains("port")) << line;

    Settings s;
    s.clientId = "proc-client";
    s.secret = kSecret;
    s.apiBase = "http://127.0.0.1:" + std::to_string(announced["port"].get<int>());
    s.webhookId = "WHPROC1";
    PayPalClient paypal(s);
    const std::string id = paypal.createOrder(newOrder("pay-proc")).id;

    // The controls a process-level test drives it with.
    httplib::Client control("127.0.0.1", announced["port"].get<int>());
    // A missing reply becomes a null value and an unreadable one a discarded value, so the
    // is_object and contains checks below catch both.
    const auto post = [&](const char *path, const json &body) {
        auto reply = control.Post(path, body.dump(), "application/json");
        return reply ? json::parse(reply->body, nullptr, false) : json();
    };
    ASSERT_TRUE(post("/fake/faults", {{"capture_status", "PENDING"}}).is_object());
    ASSERT_TRUE(post("/fake/approve", {{"order_id", id}}).is_object());
    const CaptureResult captured = paypal.captureOrder(id, "cap-proc");
    EXPECT_EQ(settlement(captured.order, Money {2500, "EUR"}), Settlement::Pending);
    const json hook = post("/fake/webhook", {{"event_type", "PAYMENT.CAPTURE.COMPLETED"}, {"order_id", id}});
    ASSERT_TRUE(hook.contains("body")) << hook.dump();
    const auto header = [&](const char *name) { return hook["headers"][name].get<std::string>(); };
    const WebhookHeaders headers {header("PAYPAL-AUTH-ALGO"), header("PAYPAL-CERT-URL"),
                                  header("PAYPAL-TRANSMISSION-ID"), header("PAYPAL-TRANSMISSION-SIG"),
                                  header("PAYPAL-TRANSMISSION-TIME")};
    EXPECT_TRUE(paypal.verifyWebhook(headers, hook["body"].get<std::string>()));
    const auto listed = control.Get("/fake/requests");
    ASSERT_TRUE(listed);
    // The control calls under /fake/ are not in the list, only what the client sent; the one token
    // served all three calls after it.
    EXPECT_EQ(json::parse(listed->body).size(), 4u); // token, create, capture, verify

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = -1;
    const auto stopBy = std::chrono::steady_clock::now() + 20s;
    pid_t done = 0;
    while (done == 0 && std::chrono::steady_clock::now() < stopBy) {
        // WNOHANG makes waitpid return 0 while the child is still running, so a program that
        // ignores SIGTERM fails the test after 20 seconds instead of hanging it.
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0)
            poll(nullptr, 0, 10);
    }
    ASSERT_EQ(done, pid) << "fake-paypal did not stop on SIGTERM";
    // The child has been collected and its number may be given to another process, so the
    // destructor must not send a signal to it.
    reaper.pid = -1;
    // WIFEXITED is false for a process that the signal itself ended, so the program has to handle
    // SIGTERM and leave with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
} // namespace tolvana::paypal
