// Buying tokens through PayPal, against the fake PayPal on loopback: tokens are credited once,
// only after the server's own capture came back COMPLETED with the amount that was bought,
// whichever of the buyer's return, a webhook or reconciliation gets there first.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "cli.h"
#include "domain/paypal_payments.h"
#include "fake_paypal.h"
#include "paypal/paypal_client.h"
#include "paypal_payments.h"
#include "support.h"

namespace tolvana::test {
namespace {

using Clock = std::chrono::steady_clock;

// Runs against each database engine given by GetParam(). The parts form a chain: the fake PayPal,
// a client pointed at it, a provider holding that client, and a server holding the provider. Tests
// drive the server over HTTP, steer the fake with approve(), setFaults() and webhook(), and then
// compare the payment row, the balance and the requests the fake recorded.
class PayPalPaymentsTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // EngineTest::SetUp() can mark the test as skipped, but its return only leaves that
        // function. Without this check the server would still be built for an engine that is being
        // skipped. The pointers then stay null, and GoogleTest doesn't run the test body.
        if (IsSkipped())
            return;
        fake = std::make_unique<FakePayPal>();
        // Id, secret and webhook id are copied from the fake's own options, so both sides agree on
        // them and a refusal in a test comes from what that test changed.
        paypal::Settings ps;
        ps.clientId = fake->options().clientId;
        ps.secret = fake->options().secret;
        ps.apiBase = fake->baseUrl();
        ps.webhookId = fake->options().webhookId;
        // Several tests depend on this value: the slow case delays PayPal by 3 s to exceed it,
        // while the reconciliation test holds requests for about 1.1 s and must stay below it.
        ps.timeout = std::chrono::seconds(2);
        client = std::make_unique<paypal::PayPalClient>(ps);
        provider = std::make_unique<PayPalProvider>(*client);
        server = std::make_unique<TestServer>(GetParam(), Settings {}, provider.get());
        token = server->signUp("buyer");
    }
    // A fresh server with these settings, and the buyer signed up on it.
    void restart(const Settings &settings)
    {
        // The old server goes before the new one is made, so the two do not run side by side on
        // one provider. The fake, client and provider live on, with whatever faults are set. The
        // token must be renewed because the old one belonged to an account on the old server.
        server.reset();
        server = std::make_unique<TestServer>(GetParam(), settings, provider.get());
        token = server->signUp("buyer");
    }

    // Hands back the reply unchecked, so tests can also look at refusals such as 429 and 500.
    // order() is the variant for purchases that have to succeed.
    ApiReply buy(const std::string &tokens = "10", const std::string &currency = "USD")
    {
        return server->post("/api/payment/process-transaction",
                            {{"currency", currency}, {"tokens", tokens}, {"title", "Tokens"}}, token);
    }
    // A payment started by the buyer; returns PayPal's order id ("data2").
    std::string order(const std::string &tokens = "10")
    {
        auto r = buy(tokens);
        // The ASSERT macros need a function returning void, so a failed purchase is thrown
        // instead, and GoogleTest reports it as a failure of the test. The status is tested first,
        // so the JSON is only looked into for a 200.
        if (r.status != 200 || !r.json["data2"].is_string())
            throw std::runtime_error("buying failed: " + r.body);
        return r.json["data2"];
    }
    // Makes the request a browser makes when PayPal redirects it: the order id is in the query and
    // no sign-in token is sent, so the server has to find the payment by the order id alone.
    ApiReply returnFrom(const std::string &orderId)
    {
        return server->get("/payments/paypal/return?token=" + orderId + "&PayerID=FAKEPAYER1");
    }
    // Posts the notification as the fake built it, headers and body unchanged. Each call has its
    // own client, so several threads may deliver at once. Without any HTTP reply the result is -1,
    // which equals no status a test expects.
    int deliver(const FakePayPal::Webhook &w)
    {
        httplib::Client c("127.0.0.1", server->port());
        c.set_read_timeout(10, 0);
        httplib::Headers h;
        for (const auto &[k, v] : w.headers)
            h.emplace(k, v);
        auto r = c.Post("/payments/paypal/webhook", h, w.body, "application/json");
        return r ? r->status : -1;
    }
    // Reads the row itself rather than a page or API reply, so a wrong message cannot hide a wrong
    // state. PayPal's order id is kept in checkout_token; an unknown one gives "(none)", which
    // makes a failed comparison readable.
    std::string status(const std::string &orderId)
    {
        return server->database().read([&](db::Connection &c) {
            auto rows = c.exec("SELECT status FROM payments WHERE checkout_token = $1", {orderId});
            return rows.empty() ? std::string("(none)") : rows[0].text(0);
        });
    }
    std::int64_t balance() { return server->balance("buyer"); }
    // The way back after cancelling that PayPal was given with the latest order, as a path with
    // its query; PayPal adds "&token=ORDER" to it.
    std::string latestCancelPath()
    {
        // The key is known to the test only from the order request the fake recorded. As the last
        // one is taken, call this before another order is made, or the path belongs to the wrong
        // payment.
        const auto created = creates();
        if (created.empty())
            throw std::runtime_error("no order was created");
        const std::string url =
            nlohmann::json::parse(created.back().body)["payment_source"]["paypal"]["experience_context"]["cancel_url"];
        // Cuts off the public URL by its length, which leaves "/payments/paypal/cancel?key=...".
        // The query has already begun there, so callers append the order id with "&" and not "?".
        return url.substr(server->settings().publicUrl.size());
    }
    // Counts by the beginning of the path; the full one is
    // "/v1/notifications/verify-webhook-signature".
    int verifications() { return static_cast<int>(fake->requests("POST", "/v1/notifications/verify").size()); }
    std::vector<RecordedRequest> creates()
    {
        std::vector<RecordedRequest> out;
        for (auto &r : fake->requests("POST", "/v2/checkout/orders"))
            if (r.path == "/v2/checkout/orders")
                out.push_back(r);
        return out;
    }

    // The order of these members matters: they are destroyed from the bottom up, so the server
    // goes before the provider it points to, the provider before its client, and the fake last.
    std::unique_ptr<FakePayPal> fake;
    std::unique_ptr<paypal::PayPalClient> client;
    std::unique_ptr<PayPalProvider> provider;
    std::unique_ptr<TestServer> server;
    std::string token;
};

// Follows one payment through its whole life: created, returned to too early, approved, captured,
// and then reported again in three more ways. The balance and the fake's capture count together
// show that the repeats did nothing.
TEST_P(PayPalPaymentsTest, ApprovedOrderIsCapturedOnReturnAndCreditedOnce)
{
    auto r = buy("12", "EUR");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string orderId = r.json["data2"];
    const auto paymentId = r.json["data"]["id"].get<std::int64_t>();

    // The order PayPal was asked for: what was bought, our payment's id, a key of its own, and
    // the way back to this server.
    auto created = creates();
    ASSERT_EQ(created.size(), 1u);
    auto body = nlohmann::json::parse(created[0].body);
    EXPECT_EQ(body["intent"], "CAPTURE");
    const auto &unit = body["purchase_units"][0];
    // One token costs one unit of the currency here, and the value is sent as text with two
    // decimals: 12 tokens in EUR become "12.00".
    EXPECT_EQ(unit["amount"], (nlohmann::json {{"currency_code", "EUR"}, {"value", "12.00"}}));
    EXPECT_EQ(unit["custom_id"], std::to_string(paymentId));
    const auto &experience = body["payment_source"]["paypal"]["experience_context"];
    EXPECT_EQ(experience["return_url"], server->settings().publicUrl + "/payments/paypal/return");
    // The way back after cancelling carries a key of this payment's own.
    const std::string cancelUrl = experience["cancel_url"];
    const std::string cancelBase = server->settings().publicUrl + "/payments/paypal/cancel?key=";
    // rfind() with position 0 can only match at the very start, so a result of 0 means that the
    // URL begins with the expected base.
    ASSERT_EQ(cancelUrl.rfind(cancelBase, 0), 0u) << cancelUrl;
    // The key is the last thing in the URL, so the difference in length is the length of the key:
    // 64 characters.
    EXPECT_EQ(cancelUrl.size() - cancelBase.size(), 64u) << cancelUrl;
    const std::string requestId = created[0].header("PayPal-Request-Id");
    EXPECT_FALSE(requestId.empty());

    // Coming back before approving gives nothing.
    auto early = returnFrom(orderId);
    EXPECT_EQ(early.status, 200);
    EXPECT_NE(early.body.find("not approved"), std::string::npos) << early.body;
    EXPECT_EQ(balance(), 0);
    // Staying pending matters: had the early return settled the payment, the approval below could
    // no longer be captured.
    EXPECT_EQ(status(orderId), "pending");

    ASSERT_TRUE(fake->approve(orderId));
    auto back = returnFrom(orderId);
    EXPECT_EQ(back.status, 200);
    EXPECT_NE(back.body.find("Your tokens were added"), std::string::npos) << back.body;
    EXPECT_NE(back.body.find("You can return to Tolvana."), std::string::npos);
    EXPECT_EQ(balance(), 12);
    EXPECT_EQ(status(orderId), "completed");

    // Coming back again, PayPal's notification and reconciliation change nothing.
    EXPECT_EQ(returnFrom(orderId).status, 200);
    EXPECT_EQ(deliver(fake->webhook("PAYMENT.CAPTURE.COMPLETED", orderId)), 200);
    // With an age limit of 0 even a payment made just now would be old enough, so examined being 0
    // shows that completed payments are not picked up at all.
    EXPECT_EQ(server->service().paypal()->reconcile(0).examined, 0);
    EXPECT_EQ(balance(), 12);
    EXPECT_EQ(fake->capturesMade(), 1);

    // The next payment gets a key of its own.
    order();
    auto next = creates();
    ASSERT_EQ(next.size(), 2u);
    // PayPal treats a repeated PayPal-Request-Id as the same request sent again and answers with
    // the earlier result, so a reused key would tie a new payment to an old order.
    EXPECT_NE(next[1].header("PayPal-Request-Id"), requestId);
}

TEST_P(PayPalPaymentsTest, OnlyACompletedCaptureOfTheBoughtAmountCredits)
{
    // The faults the fake shows at capture, and the status the payment must have after the buyer's
    // return.
    struct Case {
        const char *name;
        FakePayPalFaults faults;
        const char *status;
    };
    // Starts from default faults and changes one field, so each case differs from a good capture
    // in a single point. The purchase is 10 tokens for 10.00 USD, which "1.00" misses in amount
    // and "EUR" in currency.
    auto with = [](auto change) {
        FakePayPalFaults f;
        change(f);
        return f;
    };
    const std::vector<Case> cases = {
        {"declined", with([](auto &f) { f.captureStatus = "DECLINED"; }), "failed"},
        {"less money", with([](auto &f) { f.capturedValue = "1.00"; }), "failed"},
        {"other currency", with([](auto &f) { f.capturedCurrency = "EUR"; }), "failed"},
        {"held for review", with([](auto &f) { f.captureStatus = "PENDING"; }), "pending"},
    };
    // All cases share one buyer and one server, so the balance of 0 is checked for the cases so
    // far together: a wrong credit in one would also show in the next.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake->setFaults(c.faults);
        const std::string orderId = order();
        ASSERT_TRUE(fake->approve(orderId));
        // The page is answered with 200 even when the capture failed; the outcome has to be read
        // from the payment's status.
        EXPECT_EQ(returnFrom(orderId).status, 200);
        EXPECT_EQ(status(orderId), c.status);
        EXPECT_EQ(balance(), 0);
        // A notification that the capture completed is checked against the order as PayPal shows it.
        EXPECT_EQ(deliver(fake->webhook("CHECKOUT.ORDER.APPROVED", orderId)), 200);
        EXPECT_EQ(balance(), 0);
    }

    // A capture held for review credits once PayPal completes it.
    fake->setFaults({});
    const std::string held = order();
    // Takes the faults of the last case, so "held for review" has to stay at the end of the list.
    // With another case added after it, this payment would no longer wait as pending.
    fake->setFaults(cases.back().faults);
    ASSERT_TRUE(fake->approve(held));
    returnFrom(held);
    ASSERT_EQ(status(held), "pending");
    auto completed = fake->webhook("PAYMENT.CAPTURE.COMPLETED", held);
    EXPECT_EQ(deliver(completed), 200);
    EXPECT_EQ(deliver(completed), 200); // the same notification again
    EXPECT_EQ(status(held), "completed");
    // Ten tokens for two deliveries. The earlier cases credited nothing, so all of it comes from
    // this payment.
    EXPECT_EQ(balance(), 10);
}

TEST_P(PayPalPaymentsTest, OnlyVerifiedNotificationsAboutOurOrdersCount)
{
    const std::string orderId = order();
    // The order is approved from the start, so a wrongly accepted notification really could
    // capture it. On an unapproved order, a capture count of 0 would prove nothing.
    ASSERT_TRUE(fake->approve(orderId));

    // Not signed by PayPal, PayPal says no, or not JSON at all: 400, and nothing is captured.
    EXPECT_EQ(deliver(fake->webhook("CHECKOUT.ORDER.APPROVED", orderId, false)), 400);
    FakePayPalFaults refusing;
    // This notification is signed, unlike the one before it. Only PayPal's answer to the
    // verification call makes it fail, so the server must follow that answer.
    refusing.verifyFails = true;
    fake->setFaults(refusing);
    EXPECT_EQ(deliver(fake->webhook("CHECKOUT.ORDER.APPROVED", orderId)), 400);
    fake->setFaults({});
    // The headers stay as the fake made them and only the body is replaced, so the refusal is due
    // to the body. The next case is the reverse: a proper body without headers.
    auto garbage = fake->webhook("CHECKOUT.ORDER.APPROVED", orderId);
    garbage.body = "not json";
    EXPECT_EQ(deliver(garbage), 400);
    FakePayPal::Webhook bare;
    bare.body = fake->webhook("CHECKOUT.ORDER.APPROVED", orderId).body; // without PayPal's headers
    EXPECT_EQ(deliver(bare), 400);
    EXPECT_EQ(fake->capturesMade(), 0);
    EXPECT_EQ(balance(), 0);

    // About an order that is not ours: accepted, nothing changes.
    EXPECT_EQ(deliver(fake->webhook("PAYMENT.CAPTURE.COMPLETED", "STRANGER0000000001")), 200);
    EXPECT_EQ(deliver(fake->webhook("CHECKOUT.ORDER.APPROVED", "STRANGER0000000002")), 200);
    EXPECT_EQ(balance(), 0);

    // A verified approval leads to the capture; replayed, it credits nothing more.
    auto approved = fake->webhook("CHECKOUT.ORDER.APPROVED", orderId);
    EXPECT_EQ(deliver(approved), 200);
    EXPECT_EQ(deliver(approved), 200);
    // The four refusals above must not have settled or blocked the payment, or this genuine
    // notification would come too late.
    EXPECT_EQ(balance(), 10);
    EXPECT_EQ(fake->capturesMade(), 1);
}

// Six requests try to settle the same approved order at the same time, three returns and three
// notifications. Whichever wins, the order must be captured once and credited once.
TEST_P(PayPalPaymentsTest, ReturnAndWebhooksRacingCreditOnce)
{
    for (int round = 0; round < 3; ++round) {
        const std::string orderId = order();
        ASSERT_TRUE(fake->approve(orderId));
        // The notifications are made before any thread starts, so the threads only send them. Each
        // is a transmission of its own, so recognising a repeated transmission is not enough to
        // pass; the payment itself has to be guarded.
        std::vector<FakePayPal::Webhook> hooks;
        for (int i = 0; i < 3; ++i)
            hooks.push_back(fake->webhook("CHECKOUT.ORDER.APPROVED", orderId));
        std::vector<std::thread> racers;
        for (int i = 0; i < 3; ++i) {
            racers.emplace_back([&] { returnFrom(orderId); });
            // i is copied because the loop changes it while the thread runs. orderId and hooks are
            // taken by reference, which holds because all threads are joined within this round.
            racers.emplace_back([&, i] { deliver(hooks[i]); });
        }
        for (auto &t : racers)
            t.join();
        EXPECT_EQ(status(orderId), "completed");
        // The balance grows by one purchase a round: 10, 20, 30. A double credit in any round
        // would leave it higher.
        EXPECT_EQ(balance(), 10 * (round + 1));
    }
    // One capture for each of the three orders, out of 18 competing requests.
    EXPECT_EQ(fake->capturesMade(), 3);
}

TEST_P(PayPalPaymentsTest, PayPalFailingOnCreateIsA500AndNothingIsPaid)
{
    FakePayPalFaults failing;
    failing.createFails = true;
    FakePayPalFaults slow;
    slow.delay = std::chrono::milliseconds(3000); // beyond the client's 2 s
    // Names the path to be delayed. The time limit should run out on creating the order, the step
    // this test is about.
    slow.slowPath = "/v2/checkout/orders";
    for (const auto &faults : {failing, slow}) {
        fake->setFaults(faults);
        auto r = buy();
        EXPECT_EQ(r.status, 500) << r.body;
    }
    fake->setFaults({});
    auto states = server->database().read([](db::Connection &c) { return c.exec("SELECT status FROM payments"); });
    // Two rows although PayPal created nothing the server could use: the payment is recorded
    // before PayPal is asked, and then marked as failed. Left pending, it would go on counting as
    // a waiting payment.
    ASSERT_EQ(states.size(), 2u);
    for (const auto &row : states)
        EXPECT_EQ(row.text(0), "failed");
    EXPECT_EQ(server->service().paypal()->reconcile(0).credited, 0);
    EXPECT_EQ(balance(), 0);
}

TEST_P(PayPalPaymentsTest, AnExpiredAccessTokenIsFetchedAgain)
{
    const std::string first = order();
    // The client still holds its token and cannot know that PayPal has dropped it. It learns this
    // from the refusal, fetches a new one and repeats the request, unseen by the buyer: order()
    // throws on anything but 200.
    fake->expireTokens();
    const std::string second = order();
    EXPECT_NE(first, second);
    // One fetch for the first order and one after the expiry. Counted before the capture, so that
    // step plays no part in the number.
    EXPECT_EQ(fake->requests("POST", "/v1/oauth2/token").size(), 2u);
    ASSERT_TRUE(fake->approve(second));
    returnFrom(second);
    EXPECT_EQ(balance(), 10);
}

// Once a payment is cancelled, its state here decides, whatever PayPal says about the order. All
// three ways that can lead to a capture are tried in turn.
TEST_P(PayPalPaymentsTest, ACancelledPaymentIsNeverCaptured)
{
    const std::string orderId = order();
    auto page = server->get(latestCancelPath() + "&token=" + orderId);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("Payment cancelled"), std::string::npos);
    EXPECT_EQ(status(orderId), "cancelled");
    // The approval succeeds because the fake's order is still open: cancelling changed the payment
    // on this server only.
    ASSERT_TRUE(fake->approve(orderId)); // approved on PayPal's page after all
    returnFrom(orderId);
    deliver(fake->webhook("CHECKOUT.ORDER.APPROVED", orderId));
    server->service().paypal()->reconcile(0);
    EXPECT_EQ(fake->capturesMade(), 0);
    EXPECT_EQ(status(orderId), "cancelled");
    EXPECT_EQ(balance(), 0);
    // Cancelling a completed payment changes nothing.
    const std::string paid = order();
    // Taken now, while this order is still the latest one, and used after the payment is complete.
    const std::string paidCancel = latestCancelPath();
    fake->approve(paid);
    returnFrom(paid);
    server->get(paidCancel + "&token=" + paid);
    EXPECT_EQ(status(paid), "completed");
    EXPECT_EQ(balance(), 10);
}

// Three payments in the three states a buyer can leave behind. All are pending here, and
// reconciliation has to find out from PayPal which of them were paid.
TEST_P(PayPalPaymentsTest, ReconciliationSettlesWhatTheBuyerLeftBehind)
{
    const std::string approved = order(); // approved, but the buyer never came back
    ASSERT_TRUE(fake->approve(approved));
    const std::string abandoned = order(); // never approved
    const std::string elsewhere = order(); // captured through PayPal's dashboard
    ASSERT_TRUE(fake->approve(elsewhere));
    ASSERT_TRUE(fake->captureElsewhere(elsewhere));

    // Payments younger than the limit are left alone.
    EXPECT_EQ(server->service().paypal()->reconcile(600).examined, 0);
    // Moves the server's clock instead of waiting. Eleven minutes are 660 s, just past the limit
    // of 600 s.
    server->advance(std::chrono::minutes(11));
    auto report = server->service().paypal()->reconcile(600);
    EXPECT_EQ(report.examined, 3);
    // The approved order is captured now, while the one captured elsewhere only has its tokens
    // added. At 10 tokens each that makes the 20 checked below.
    EXPECT_EQ(report.credited, 2);
    // The order nobody approved is closed rather than left pending, so later runs need not ask
    // about it again.
    EXPECT_EQ(report.cancelled, 1);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(status(approved), "completed");
    EXPECT_EQ(status(abandoned), "cancelled");
    EXPECT_EQ(status(elsewhere), "completed");
    EXPECT_EQ(balance(), 20);
}

TEST_P(PayPalPaymentsTest, ARefundTakesBackTheUnspentTokensOnce)
{
    const std::string orderId = order("20");
    fake->approve(orderId);
    returnFrom(orderId);
    ASSERT_EQ(balance(), 20);
    // Of the 20 bought tokens 15 are left, and the refund takes only those: the balance ends at 0
    // and not at -5. The second delivery finds the payment refunded and takes nothing.
    server->setBalance("buyer", 15); // 5 spent on contacts meanwhile
    auto refund = fake->webhook("PAYMENT.CAPTURE.REFUNDED", orderId);
    EXPECT_EQ(deliver(refund), 200);
    EXPECT_EQ(deliver(refund), 200);
    EXPECT_EQ(status(orderId), "refunded");
    EXPECT_EQ(balance(), 0);
    auto list = server->service().listPayments("buyer");
    // An ASSERT, because front() below needs a list with an element in it.
    ASSERT_TRUE(list && list->size() == 1);
    EXPECT_EQ(list->front().status, "refunded");
}

// The pages PayPal sends the buyer back to lead on to the App, with the payment's id.
TEST_P(PayPalPaymentsTest, TheWayBackFromPayPalLeadsToTheApp)
{
    auto r = buy();
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string orderId = r.json["data2"];
    // The text goes on past the id to the closing quote, so the link for payment 1 cannot be
    // mistaken for the one for payment 12.
    const std::string back =
        "href=\"tolvana://payment/" + std::to_string(r.json["data"]["id"].get<std::int64_t>()) + "\">Back to Tolvana<";
    ASSERT_TRUE(fake->approve(orderId));
    auto page = returnFrom(orderId);
    EXPECT_NE(page.body.find("Your tokens were added"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find(back), std::string::npos) << page.body;

    auto other = buy("11");
    // Read directly after this purchase, so that the key belongs to it and not to the first
    // payment.
    const std::string cancelPath = latestCancelPath() + "&token=" + other.json["data2"].get<std::string>();
    const std::string otherBack =
        "href=\"tolvana://payment/" + std::to_string(other.json["data"]["id"].get<std::int64_t>()) + "\">";
    page = server->get(cancelPath);
    EXPECT_NE(page.body.find("Payment cancelled"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find(otherBack), std::string::npos) << page.body;
    // An order this server does not know: no way back.
    EXPECT_EQ(returnFrom("UNKNOWN-ORDER").body.find("tolvana://"), std::string::npos);
}

// Knowing an order id (from a shared link, a log, PayPal's page) is not enough to cancel
// someone's payment: only the way back made for that payment cancels it.
TEST_P(PayPalPaymentsTest, OnlyTheBuyersOwnWayBackCancels)
{
    // Both payments belong to the same account, so what is tested is that a key fits one payment,
    // not merely one buyer.
    const std::string other = order("11");
    const std::string otherCancel = latestCancelPath();
    const std::string orderId = order();
    ASSERT_TRUE(fake->approve(orderId));

    // Four ways to miss the right key. The made-up one has the proper length of 64 characters, so
    // length alone cannot give it away, and the last is a real key that belongs to a different
    // payment.
    const std::vector<std::pair<const char *, std::string>> strangers = {
        {"no key", "/payments/paypal/cancel?token=" + orderId},
        {"empty key", "/payments/paypal/cancel?key=&token=" + orderId},
        {"a made-up key", "/payments/paypal/cancel?key=" + std::string(64, 'a') + "&token=" + orderId},
        {"another payment's key", otherCancel + "&token=" + orderId},
    };
    for (const auto &[why, path] : strangers) {
        SCOPED_TRACE(why);
        auto page = server->get(path);
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("Unknown payment"), std::string::npos) << page.body;
        // Checked after each attempt, so a failure names the one that got through.
        EXPECT_EQ(status(orderId), "pending");
    }
    // The buyer's approval still counts.
    EXPECT_NE(returnFrom(orderId).body.find("Your tokens were added"), std::string::npos);
    // Only the 10 tokens of this payment. The other one, for 11, is still unpaid.
    EXPECT_EQ(balance(), 10);

    // The other buyer's own way back cancels the other payment.
    EXPECT_NE(server->get(otherCancel + "&token=" + other).body.find("Payment cancelled"), std::string::npos);
    EXPECT_EQ(status(other), "cancelled");
}

// The title goes to PayPal and shows on the pages: control characters are refused before
// anything is recorded or sent.
TEST_P(PayPalPaymentsTest, AControlCharacterInTheTitleIsRefusedBeforePayPalIsAsked)
{
    // The NUL title is built with its length, 7, because a plain C string would end at the NUL and
    // arrive as a harmless "Tok".
    const std::vector<std::pair<const char *, std::string>> titles = {
        {"NUL", std::string("Tok\0ens", 7)}, {"ESC", "Tokens\x1b[31m"}, {"CR LF", "Tokens\r\nX-Injected: 1"},
        {"line feed", "Tokens\n"},           {"tab", "Tokens\t10"},     {"DEL", "Tokens\x7f"},
    };
    for (const auto &[why, title] : titles) {
        SCOPED_TRACE(why);
        auto r = server->post("/api/payment/process-transaction",
                              {{"currency", "USD"}, {"tokens", "10"}, {"title", title}}, token);
        ASSERT_EQ(r.status, 422) << r.body;
        EXPECT_EQ(r.json["errors"]["title"], nlohmann::json::array({"The title may not contain control characters."}));
    }
    // One check for all the titles: had any of them reached PayPal, an order would be recorded
    // here.
    EXPECT_TRUE(creates().empty());
    auto rows = server->database().read([](db::Connection &c) { return c.exec("SELECT id FROM payments"); });
    EXPECT_TRUE(rows.empty());
    // Letters of any script are fine.
    auto fine = server->post("/api/payment/process-transaction",
                             {{"currency", "EUR"}, {"tokens", "10"}, {"title", "Jetons für Kupfer – 10"}}, token);
    EXPECT_EQ(fine.status, 200) << fine.body;
}

// One account cannot make PayPal orders without end: a few wait at once, the same purchase
// again gets the waiting one back, and anything else waits until one is settled.
TEST_P(PayPalPaymentsTest, AnAccountHasOnlyAFewPaymentsWaiting)
{
    Settings settings;
    // Set to 3 so that the limit is reached with three purchases; they differ in their number of
    // tokens, which tells them apart as purchases.
    settings.maxPendingPayments = 3;
    restart(settings);
    const std::string first = order("10");
    order("11");
    auto third = buy("12");
    ASSERT_EQ(third.status, 200) << third.body;

    // Many requests for the third purchase at once: all get that payment, no new order.
    std::vector<std::thread> racers;
    // Sized before the threads start: each writes only its own element, so no lock is needed, but
    // the vector must not grow while they run.
    std::vector<ApiReply> replies(30);
    for (std::size_t i = 0; i < replies.size(); ++i)
        racers.emplace_back([&, i] { replies[i] = buy("12"); });
    for (auto &t : racers)
        t.join();
    for (const auto &r : replies) {
        ASSERT_EQ(r.status, 200) << r.body;
        // Being given the waiting payment back belongs to the limit. Below it the same purchase
        // makes a new order, as AnExpiredAccessTokenIsFetchedAgain shows with two orders for 10
        // tokens.
        EXPECT_EQ(r.json["data2"], third.json["data2"]);
        EXPECT_EQ(r.json["data"]["id"], third.json["data"]["id"]);
    }
    auto other = buy("13");
    EXPECT_EQ(other.status, 429) << other.body;
    // 34 purchases were asked for so far, and only the first three led to an order.
    EXPECT_EQ(creates().size(), 3u);

    // Once one is paid, another may start; payments older than an hour no longer count.
    ASSERT_TRUE(fake->approve(first));
    returnFrom(first);
    // Paying the first leaves two waiting, so 13 tokens take the free place. With three waiting
    // again, 14 tokens are refused.
    EXPECT_EQ(buy("13").status, 200);
    EXPECT_EQ(buy("14").status, 429);
    // Puts all three waiting payments past the hour, so none of them counts against the next
    // purchase.
    server->advance(std::chrono::minutes(61));
    EXPECT_EQ(buy("14").status, 200);
    // The first three, the one for 13 tokens and the one for 14.
    EXPECT_EQ(creates().size(), 5u);
}

// Forged notifications: what can be judged without PayPal is judged first, so that a flood of
// them costs no call to PayPal; the same transmission again costs none either.
TEST_P(PayPalPaymentsTest, ForgedNotificationsCostNoCallToPayPal)
{
    const std::string orderId = order();
    ASSERT_TRUE(fake->approve(orderId));
    // Begins with an unsigned notification that is otherwise in order and replaces one header, so
    // each refusal can be traced to that header.
    auto forged = [&](const std::string &header, const std::string &value) {
        auto w = fake->webhook("CHECKOUT.ORDER.APPROVED", orderId, false);
        w.headers[header] = value;
        return w;
    };
    // Formats seconds since 1970 as UTC in the form PayPal uses for the transmission time: 0 gives
    // 1970-01-01T00:00:00Z. That is 20 characters, well within the buffer.
    auto isoTime = [](std::int64_t at) {
        const std::time_t t = static_cast<std::time_t>(at);
        std::tm tm {};
        gmtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
        return std::string(buf);
    };
    // Taken from the server and not from the system, because the server judges the age by its own
    // clock, which tests can move.
    const std::int64_t now = server->now();
    struct Case {
        const char *why;
        FakePayPal::Webhook hook;
        int status;
    };
    // The look-alike host begins with "api.paypal.com", so comparing only the beginning would
    // accept it. The last case gets 200 instead of 400: it is well formed, only about an order the
    // server does not have, and that too is settled without asking PayPal.
    const std::vector<Case> cases = {
        {"certificate elsewhere", forged("PAYPAL-CERT-URL", "https://paypal.example/v1/notifications/certs/CERT-1"),
         400},
        {"certificate on a look-alike host",
         forged("PAYPAL-CERT-URL", "https://api.paypal.com.example/v1/notifications/certs/CERT-1"), 400},
        {"certificate over plain http", forged("PAYPAL-CERT-URL", "http://api.paypal.com/v1/notifications/certs/C1"),
         400},
        {"sent an hour ago", forged("PAYPAL-TRANSMISSION-TIME", isoTime(now - 3600)), 400},
        {"sent in an hour", forged("PAYPAL-TRANSMISSION-TIME", isoTime(now + 3600)), 400},
        {"no time", forged("PAYPAL-TRANSMISSION-TIME", "yesterday"), 400},
        {"an odd transmission id", forged("PAYPAL-TRANSMISSION-ID", "../../x"), 400},
        {"about an order that is not ours", fake->webhook("CHECKOUT.ORDER.APPROVED", "STRANGER0000000009", false), 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(deliver(c.hook), c.status);
    }
    // Eight cases delivered 20 times each, and none of the 160 reached PayPal.
    EXPECT_EQ(verifications(), 0);

    // A forgery that passes those checks costs one call, and the same transmission again none.
    const auto replayed = fake->webhook("CHECKOUT.ORDER.APPROVED", orderId, false);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(deliver(replayed), 400);
    // The first delivery is checked and refused; the other 19 get the same 400 from what the
    // server remembers of that transmission.
    EXPECT_EQ(verifications(), 1);
    // PayPal's own notification still counts, once.
    const auto real = fake->webhook("CHECKOUT.ORDER.APPROVED", orderId);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(deliver(real), 200);
    // One call for the forgery and one for the genuine notification, whose four repeats are
    // answered 200 without asking.
    EXPECT_EQ(verifications(), 2);
    EXPECT_EQ(balance(), 10);
    EXPECT_EQ(fake->capturesMade(), 1);
}

// With PayPal slow, notifications take at most their share of the workers: the ones beyond the
// limit are answered 503 at once (PayPal sends them again) and the catalogue stays answered.
TEST_P(PayPalPaymentsTest, NotificationsHandledAtOnceAreCapped)
{
    Settings settings;
    // The number of notifications that may be handled at once. The two threads below take up both
    // places.
    settings.paypalVerifications = 2;
    restart(settings);
    const std::string orderId = order();
    FakePayPalFaults holding;
    // The fake keeps requests on this path unanswered until releaseHeld(), so the two places stay
    // taken for as long as the test needs them.
    holding.holdPath = "/v1/notifications/verify-webhook-signature";
    fake->setFaults(holding);

    std::vector<std::thread> held;
    // Sized in advance for the two threads to write into. Like held, it is declared before
    // release, so it still exists while release's destructor waits for them.
    std::vector<int> heldStatus(2, 0);
    // Whatever happens below, the held requests are let go and their threads joined.
    struct Release {
        FakePayPal &fake;
        std::vector<std::thread> &threads;
        ~Release()
        {
            fake.releaseHeld();
            for (auto &t : threads)
                if (t.joinable())
                    t.join();
        }
    } release {*fake, held};
    for (int i = 0; i < 2; ++i)
        held.emplace_back(
            [&, i] { heldStatus[i] = deliver(fake->webhook("CHECKOUT.ORDER.APPROVED", orderId, false)); });
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Waits until both requests have reached the fake, since before that a place may still be
    // free. The time limit turns a missing request into a failed check instead of an endless wait.
    while (fake->held() < 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(fake->held(), 2);

    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(deliver(fake->webhook("CHECKOUT.ORDER.APPROVED", orderId, false)), 503);
    EXPECT_EQ(server->get("/api/search?q=copper").status, 200);
    // Still two, so the ten answered with 503 were turned away before PayPal was asked.
    EXPECT_EQ(verifications(), 2);
    EXPECT_EQ(fake->mostAtOnce(), 2);

    fake->releaseHeld();
    for (auto &t : held)
        t.join();
    // Once let go, both are judged as usual: they are unsigned, so PayPal says no and they end in
    // 400.
    EXPECT_EQ(heldStatus, (std::vector<int> {400, 400}));
    // Slots are given back: the next one is checked again.
    EXPECT_EQ(deliver(fake->webhook("CHECKOUT.ORDER.APPROVED", orderId, false)), 400);
    EXPECT_EQ(verifications(), 3);
}

// Reconciliation asks PayPal about several payments at once and starts no new one after its
// deadline; what is left stays pending for the next run.
TEST_P(PayPalPaymentsTest, ReconciliationAsksInParallelAndStopsAtItsDeadline)
{
    std::vector<std::string> buyers;
    // Four buyers with three purchases each give 12 pending payments, while no single account has
    // more than three waiting.
    for (int b = 0; b < 4; ++b) {
        const std::string t = server->signUp("many" + std::to_string(b));
        for (int i = 0; i < 3; ++i) {
            auto r = server->post("/api/payment/process-transaction",
                                  {{"currency", "USD"}, {"tokens", std::to_string(10 + i)}, {"title", "t"}}, t);
            ASSERT_EQ(r.status, 200) << r.body;
        }
    }
    FakePayPalFaults holding;
    // The slash at the end limits this to requests about an existing order, which is what
    // reconciliation asks.
    holding.holdPath = "/v2/checkout/orders/";
    // Gives the number actually held when the wait ends, which is less than n if the ten seconds
    // run out; the caller compares it.
    auto waitHeld = [&](int n) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (fake->held() < n && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return fake->held();
    };
    auto gets = [&] { return fake->requests("GET", "/v2/checkout/orders/").size(); };

    // Two at once and a deadline of one second: the two in flight finish, no third starts.
    fake->setFaults(holding);
    // Written by the reconciling thread and read only after join(), so it needs no lock.
    PayPalPayments::Reconciled report;
    const auto started = Clock::now();
    // The braces give how many payments to ask about at once and how long new ones may be started.
    std::thread run([&] { report = server->service().paypal()->reconcile(0, {2, std::chrono::seconds(1)}); });
    EXPECT_EQ(waitHeld(2), 2);
    // Holds both answers until 1.1 s after the start, just past the deadline of 1 s. When they are
    // let go, a third request could only start too late. It must stay below the client's time
    // limit of 2 s, or the held requests would fail instead of finishing.
    while (Clock::now() < started + std::chrono::milliseconds(1100))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fake->releaseHeld();
    run.join();
    EXPECT_EQ(report.examined, 2);
    EXPECT_EQ(report.cancelled, 2);
    // Of the 12 payments 2 are settled, so 10 are left over, and the next run examines exactly
    // those.
    EXPECT_EQ(report.left, 10);
    EXPECT_EQ(gets(), 2u);

    // Four at once: four questions are out together, and every payment is settled.
    fake->setFaults(holding);
    std::thread again([&] { report = server->service().paypal()->reconcile(0, {4, std::chrono::seconds(60)}); });
    EXPECT_EQ(waitHeld(4), 4);
    fake->releaseHeld();
    again.join();
    EXPECT_EQ(report.examined, 10);
    EXPECT_EQ(report.cancelled, 10);
    EXPECT_EQ(report.left, 0);
    EXPECT_LE(fake->mostAtOnce(), 4);
    // Two from the first run and ten from the second: PayPal was asked about each payment once.
    EXPECT_EQ(gets(), 12u);
}

// "Reconcile now" in the staff console: an admin asks PayPal about one pending payment, which is
// then settled as the buyer's return would settle it; moderators have no such button.
TEST_P(PayPalPaymentsTest, AnAdminReconcilesOnePaymentFromTheConsole)
{
    server->signUp("boss");
    server->signUp("mod");
    ASSERT_TRUE(server->service().moderation().grantRole(Actor::commandLine(), "boss", "admin").done);
    ASSERT_TRUE(server->service().moderation().grantRole(Actor::commandLine(), "mod", "moderator").done);
    const std::string origin = "http://127.0.0.1:" + std::to_string(server->port());
    // Sends a form as a browser does, with the console's own address as Origin. The result is
    // empty when the connection fails, so callers test it before using it.
    auto post = [&](const std::string &path, const std::string &cookie, const std::string &body) {
        httplib::Client c("127.0.0.1", server->port());
        c.set_read_timeout(10, 0);
        httplib::Headers h {{"Origin", origin}};
        if (!cookie.empty())
            h.emplace("Cookie", cookie);
        return c.Post(path, h, body, "application/x-www-form-urlencoded");
    };
    auto signIn = [&](const std::string &who) {
        auto r = post("/admin/login", {}, formBody({{"email", who + "@example.com"}, {"password", "correct horse"}}));
        const std::string set = r ? r->get_header_value("Set-Cookie") : "";
        // Keeps the "name=value" part of the cookie and drops the attributes after the first
        // semicolon. Without a reply the result is empty, and the later requests then count as not
        // signed in.
        return set.substr(0, set.find(';'));
    };
    auto get = [&](const std::string &path, const std::string &cookie) {
        httplib::Client c("127.0.0.1", server->port());
        return c.Get(path, httplib::Headers {{"Cookie", cookie}});
    };
    const std::string boss = signIn("boss"), mod = signIn("mod");
    const std::string orderId = order("10");
    // The console names a payment by its row id and not by PayPal's order id. at(0) throws if the
    // payment was not recorded.
    const std::int64_t id = server->database().read([&](db::Connection &c) {
        return c.exec("SELECT id FROM payments WHERE checkout_token = $1", {orderId}).at(0).integer(0);
    });
    auto page = get("/admin/payments?state=pending", boss);
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("Reconcile now"), std::string::npos);
    std::smatch m;
    // The form carries a token that must come back with the post. ASSERT is needed because m[1]
    // has no value without a match.
    ASSERT_TRUE(std::regex_search(page->body, m, std::regex(R"re(name="csrf" value="([0-9a-f]+)")re")));
    const std::string csrf = m[1].str();
    const std::string body = formBody({{"payment", std::to_string(id)}, {"csrf", csrf}});

    // Not approved by the buyer yet: it stays pending.
    auto early = post("/admin/payments/reconcile", boss, body);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->status, 200);
    EXPECT_NE(early->body.find("has not approved"), std::string::npos) << early->body;
    EXPECT_EQ(status(orderId), "pending");

    // Approved before the moderator tries, so the button would have had an effect: the balance of
    // 0 afterwards shows that the refusal came before any capture.
    ASSERT_TRUE(fake->approve(orderId));
    auto modTry = get("/admin/queue", mod);
    std::smatch mm;
    // The moderator's own token is read from a page moderators may open. With a wrong or missing
    // token the 403 could have come from that check and would say nothing about the role.
    ASSERT_TRUE(modTry && std::regex_search(modTry->body, mm, std::regex(R"re(name="csrf" value="([0-9a-f]+)")re")));
    auto refused =
        post("/admin/payments/reconcile", mod, formBody({{"payment", std::to_string(id)}, {"csrf", mm[1].str()}}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(balance(), 0);

    auto done = post("/admin/payments/reconcile", boss, body);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200);
    EXPECT_NE(done->body.find("the tokens were added now"), std::string::npos) << done->body;
    EXPECT_EQ(status(orderId), "completed");
    EXPECT_EQ(balance(), 10);
    // Once settled there is nothing left to reconcile.
    auto again = post("/admin/payments/reconcile", boss, body);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);
    EXPECT_EQ(balance(), 10);
    auto log = server->service().moderation().auditSince(0);
    // Two entries: the attempt before the approval and the one that settled the payment. Neither
    // the moderator's refused attempt nor the last one, answered 409, is recorded under this
    // action.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const AuditEntry &e) { return e.action == "reconcile"; }), 2);
}

// Gives every TEST_P of this fixture one run per engine, including the one defined further down,
// because GoogleTest combines them when the program starts.
INSTANTIATE_TEST_SUITE_P(Engines, PayPalPaymentsTest, ::testing::Values(db::Engine::Sqlite, db::Engine::Postgres),
                         engineName);

// Which provider, if any, a server has decides which payment routes exist.
TEST(PaymentSettingTest, WithoutAProviderNothingIsSoldAndTheLocalPageIsAbsent)
{
    TempDir dir;
    Settings settings;
    settings.dataDir = dir.path().string();
    settings.passwordCost = PasswordCost::Minimum;
    settings.accessLog = false;
    auto database = db::Database::open(settings.databaseUrl());
    migrate(*database);
    // The null pointer is the point of this test: no provider at all. The fixture cannot be used
    // because it builds its server with PayPal.
    Service service(*database, settings, nullptr);
    HttpServer http(service, settings);
    auto registered = service.accounts().registerUser(
        Form::parse("name=Ann&username=ann1&phone=4912345&email=ann%40example.com&password=correct+horse&"
                    "password_confirmation=correct+horse"),
        "192.0.2.1");
    ASSERT_EQ(registered.status, 200) << registered.body;
    auto token = nlohmann::json::parse(registered.body)["token"].get<std::string>();
    const std::string body = "currency=USD&tokens=10&title=t";
    // respond() takes the raw request text and returns the raw reply, without a network
    // connection. Content-Length is therefore worked out by hand and has to match the body.
    auto reply = http.respond("POST /api/payment/process-transaction HTTP/1.1\r\nHost: x\r\nauthorization: " + token
                              + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                              + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 503")) << reply;
    EXPECT_NE(reply.find(R"({"message":"Payments are not configured."})"), std::string::npos) << reply;
    // The purchase route exists and says that payments are not configured, while the pages of both
    // providers are missing altogether, hence 404 and not 503.
    for (const char *request : {"GET /checkoutnow?token=x HTTP/1.1\r\nHost: x\r\n\r\n",
                                "POST /checkoutnow/pay HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n\r\ntoken=x",
                                "GET /payments/paypal/return?token=x HTTP/1.1\r\nHost: x\r\n\r\n"})
        EXPECT_TRUE(http.respond(request).starts_with("HTTP/1.1 404")) << request;
}

TEST_P(PayPalPaymentsTest, TheLocalPageIsAbsentWithPayPal)
{
    const std::string orderId = order();
    httplib::Client browser("127.0.0.1", server->port());
    // /checkoutnow is the page of the local provider, where a payment can be completed without
    // PayPal. Were it reachable here, tokens could be had for nothing.
    EXPECT_EQ(browser.Get("/checkoutnow?token=" + orderId)->status, 404);
    EXPECT_EQ(browser.Post("/checkoutnow/pay", "token=" + orderId, "application/x-www-form-urlencoded")->status, 404);
    EXPECT_EQ(balance(), 0);
}

// The real programs: tolvana-server with PayPal's secret in its environment, and the fake PayPal
// as a process of its own. The secret must show in no log line, no process argument and no file.
class Program {
public:
    Program(const std::vector<std::string> &args, const std::vector<std::string> &env, const std::filesystem::path &log)
        : log_(log)
    {
        pid_ = fork();
        if (pid_ == 0) {
            // Normal output and errors go to the same file, which is emptied first, so log() shows
            // this run only.
            int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            // execve() wants pointers to writable characters and a null pointer at the end of each
            // list. The copies provide the characters and are not changed after the pointers are
            // taken.
            std::vector<std::string> a = args, e = env;
            std::vector<char *> argv, envp;
            for (auto &s : a)
                argv.push_back(s.data());
            argv.push_back(nullptr);
            for (auto &s : e)
                envp.push_back(s.data());
            envp.push_back(nullptr);
            // The child gets exactly the given environment and nothing from the test's own. PATH
            // is not searched, so the first argument must be the path of the program.
            execve(argv[0], argv.data(), envp.data());
            // Reached only if the program could not be started. _exit() leaves at once, without
            // running the exit handlers or flushing the buffers copied from the test process.
            _exit(127);
        }
    }
    ~Program() { stop(); }
    void stop()
    {
        // Covers a program already stopped or reaped, and a failed fork. The guard is vital:
        // kill() with -1 signals every process this user may signal.
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        // waitpid() gives 0 while the child is still running; both its pid and an error end the
        // loop. After ten seconds the child is killed and then waited for, so it does not remain
        // as a zombie.
        while (waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Once reaped, the number may be given to another process. Resetting it keeps a second
        // stop(), or the destructor, from signalling that one.
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }
    // Waits for the program to end by itself (reaped here); false when it did not within `limit`.
    bool wait(std::chrono::seconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (pid_ > 0 && Clock::now() < deadline) {
            // Any end counts, whatever the exit code, so callers judge the result by the log. If
            // the time runs out the child keeps running until stop().
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pid_ <= 0;
    }
    std::string log() const
    {
        std::ifstream in(log_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The first group of the pattern must be the port: {"port":40123} gives 40123. The log is read
    // anew on each pass, as the child is still writing to it. If nothing matches within 20 s, the
    // exception carries the log, which shows why the program did not start.
    int waitForPort(const std::string &pattern)
    {
        const std::regex re(pattern);
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            std::smatch m;
            const std::string text = log();
            if (std::regex_search(text, m, re))
                return std::stoi(m[1]);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::runtime_error("no port in: " + log());
    }

private:
    pid_t pid_ = -1;
    std::filesystem::path log_;
};

// Reads to the end instead of asking for the size first, because files under /proc report a size
// of 0. A file that cannot be opened gives an empty string.
std::string fileText(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(PayPalProgramTest, TheSecretShowsInNoLogArgumentOrFile)
{
    TempDir dir;
    // Partly random, so finding it in a file can only mean that this run wrote it there.
    const std::string secret = "s3cr3t-" + randomToken().substr(0, 24);
    const std::vector<std::string> env = {"TOLVANA_PAYPAL_SECRET=" + secret, "PATH=/usr/bin:/bin"};
    // Started first, because the server needs the fake's port in its arguments. It gets the same
    // environment, and with it the same secret, and the client id and webhook id must match those
    // given to the server.
    Program fake({TOLVANA_FAKE_PAYPAL_BINARY, "--client-id", "program-client", "--webhook-id", "WHPROGRAM1"}, env,
                 dir.path() / "fake.log");
    const int fakePort = fake.waitForPort(R"re(\{"port":(\d+)\})re");
    const std::string fakeBase = "http://127.0.0.1:" + std::to_string(fakePort);
    const std::filesystem::path data = dir.path() / "data";
    std::filesystem::create_directories(data);
    // Port 0 lets the system choose a free one; the server reports it in its "listening" event,
    // which is read next.
    Program server({TOLVANA_SERVER_BINARY, "serve", "--listen", "127.0.0.1:0", "--data-dir", data.string(),
                    "--password-cost", "min", "--allow-test-settings", "--payments", "paypal", "--paypal-client-id",
                    "program-client", "--paypal-api-base", fakeBase, "--paypal-webhook-id", "WHPROGRAM1",
                    "--paypal-timeout", "2"},
                   env, dir.path() / "server.log");
    const int port = server.waitForPort(R"re("event":"listening","address":"[^"]*:(\d+)")re");
    EXPECT_NE(server.log().find(R"("payments":"paypal")"), std::string::npos) << server.log();

    httplib::Client api("127.0.0.1", port), paypal("127.0.0.1", fakePort);
    api.set_read_timeout(10, 0);
    auto reg = api.Post("/api/auth/register",
                        "name=Pat&username=payer&phone=4912345&email=payer%40example.com&password=correct+horse&"
                        "password_confirmation=correct+horse",
                        "application/x-www-form-urlencoded");
    ASSERT_TRUE(reg && reg->status == 200) << (reg ? reg->body : "no reply");
    const std::string token = nlohmann::json::parse(reg->body)["token"];
    httplib::Headers auth = {{"authorization", token}};
    auto buy = [&] {
        return api.Post("/api/payment/process-transaction", auth, "currency=USD&tokens=10&title=t",
                        "application/x-www-form-urlencoded");
    };
    auto bought = buy();
    ASSERT_TRUE(bought && bought->status == 200) << (bought ? bought->body : "no reply");
    const std::string orderId = nlohmann::json::parse(bought->body)["data2"];
    ASSERT_EQ(paypal.Post("/fake/approve", nlohmann::json {{"order_id", orderId}}.dump(), "application/json")->status,
              200);
    auto back = api.Get("/payments/paypal/return?token=" + orderId + "&PayerID=P1");
    ASSERT_TRUE(back);
    EXPECT_NE(back->body.find("Your tokens were added"), std::string::npos) << back->body;
    // The fake builds a signed notification and returns its headers and body as JSON. The body is
    // a string in there and is passed on unchanged, since parsing and writing it again could alter
    // the text that was signed.
    auto hook = nlohmann::json::parse(
        paypal
            .Post("/fake/webhook",
                  nlohmann::json {{"event_type", "PAYMENT.CAPTURE.COMPLETED"}, {"order_id", orderId}}.dump(),
                  "application/json")
            ->body);
    httplib::Headers hookHeaders;
    for (auto &[k, v] : hook["headers"].items())
        hookHeaders.emplace(k, v.get<std::string>());
    EXPECT_EQ(
        api.Post("/payments/paypal/webhook", hookHeaders, hook["body"].get<std::string>(), "application/json")->status,
        200);
    // Failures are logged too: PayPal refusing to create, and an access token refused later.
    paypal.Post("/fake/faults", R"({"create_fails":true})", "application/json");
    // The second of three purchases; it ends as failed. The third, after the tokens expire, is
    // created but never approved. The commands below rely on these three states.
    EXPECT_EQ(buy()->status, 500);
    paypal.Post("/fake/faults", "{}", "application/json");
    paypal.Post("/fake/expire-tokens", "{}", "application/json");
    EXPECT_EQ(buy()->status, 200);
    auto user = api.Post("/api/auth/user", auth, "", "application/x-www-form-urlencoded");
    EXPECT_EQ(nlohmann::json::parse(user->body)["unusedTokens"], 10);

    // The operator's commands with the same settings.
    const std::vector<std::string> common = {"--data-dir",     data.string(),       "--paypal-client-id",
                                             "program-client", "--paypal-api-base", fakeBase};
    // Puts the program in front and the shared options behind, so callers name only the command
    // itself. The log is read after the program has ended and is therefore complete.
    auto run = [&](std::vector<std::string> args, const std::string &logName) {
        args.insert(args.begin(), TOLVANA_SERVER_BINARY);
        args.insert(args.end(), common.begin(), common.end());
        Program p(args, env, dir.path() / logName);
        EXPECT_TRUE(p.wait(std::chrono::seconds(30))) << logName;
        return p.log();
    };
    const std::string listed = run({"payments", "list", "--user", "payer"}, "list.log");
    EXPECT_NE(listed.find("completed"), std::string::npos) << listed;
    EXPECT_NE(listed.find("failed"), std::string::npos) << listed;
    // Only the third purchase is pending. The buyer did not approve it, so it is cancelled and
    // nothing is credited.
    const std::string reconciled = run({"payments", "reconcile", "--older-than", "0"}, "reconcile.log");
    EXPECT_NE(reconciled.find("reconcile: 1 pending payment(s): 0 credited, 1 cancelled"), std::string::npos)
        << reconciled;

    // Where the secret must not be: the server's arguments, its log, the files it wrote.
    const std::string cmdline = fileText("/proc/" + std::to_string(server.pid()) + "/cmdline");
    // An empty text would pass the search below without proving anything.
    ASSERT_FALSE(cmdline.empty());
    EXPECT_EQ(cmdline.find(secret), std::string::npos);
    // Both programs are stopped before the files are searched, so whatever they write while
    // shutting down is searched too.
    server.stop();
    fake.stop();
    const std::string log = server.log();
    EXPECT_NE(log.find("\"event\":\"stopped\""), std::string::npos);
    EXPECT_NE(log.find("PayPal"), std::string::npos) << log; // the failure was logged...
    // Covers everything below the test's directory: the logs of both programs, the output of the
    // two commands, and the data directory with the database.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file())
            continue;
        EXPECT_EQ(fileText(entry.path()).find(secret), std::string::npos) << entry.path(); // ...without the secret
    }
}

TEST(PayPalProgramTest, TheSecretIsRefusedOnTheCommandLine)
{
    std::istringstream in;
    std::ostringstream out, err;
    // The value can be a separate argument or follow an equals sign; both forms have to be
    // recognised, or one would be taken for some other mistake.
    for (std::vector<std::string> args : {std::vector<std::string> {"serve", "--paypal-secret", "hunter22-secret"},
                                          std::vector<std::string> {"serve", "--paypal-secret=hunter22-secret"}}) {
        EXPECT_EQ(runCli(args, in, out, err), 2);
        EXPECT_NE(err.str().find("TOLVANA_PAYPAL_SECRET"), std::string::npos) << err.str();
        // The message points to the environment variable but must not repeat the value, which
        // would put the secret on the screen or in a log.
        EXPECT_EQ(err.str().find("hunter22"), std::string::npos);
    }
}

} // namespace
} // namespace tolvana::test
