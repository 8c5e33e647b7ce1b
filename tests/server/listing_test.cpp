// A listing's life after it is posted, on both engines: its state in every reply, edits and
// their review, closing, reopening, renewal, expiry by the clock and the notice before it,
// deletion that leaves buyers their copy, the owner's rights, and the hourly rates.
#include <algorithm>
#include <functional>
#include <set>

#include "quotas.h"
#include "support.h"

namespace tolvana::test {
namespace {

using nlohmann::json;

constexpr std::int64_t kDay = 86400;

class ListingTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        if (IsSkipped())
            return;
        start({});
    }

    void start(Settings settings)
    {
        // E-mail into a folder of its own, so that notices are queued in the outbox.
        settings.mailDir = (mailFolder.path() / "mail").string();
        settings.mailFrom = "Tolvana <no-reply@tolvana.test>";
        settings.mailPollMs = 20;
        settings.listingDays = 10;
        settings.contactDays = 30;
        server = std::make_unique<TestServer>(GetParam(), settings);
        category = server->addCategory("Metals", "metals");
        seller = server->signUp("seller");
        buyer = server->signUp("buyer");
        server->setBalance("buyer", 100);
    }

    Fields listingForm(const std::string &name, const std::string &price = "120")
    {
        return {{"name", name},      {"currency", "USD"},  {"market", "Europe"},
                {"price", price},    {"unit", "Tons"},     {"body", "Plenty of it."},
                {"selling", "Sell"}, {"origin", "Norway"}, {"category", std::to_string(category)}};
    }

    // A listing of the seller's, approved; its slug.
    std::string published(const std::string &name) { return server->publishListing(seller, category, name)["slug"]; }

    json product(const std::string &slug, const std::string &token)
    {
        auto r = server->get("/api/products/" + slug, token);
        return r.status == 200 ? r.json["data"] : json(r.status);
    }

    json mine(const std::string &slug)
    {
        const json list = server->get("/api/products/my-products", seller).json["data"];
        for (const auto &p : list)
            if (p["slug"] == slug)
                return p;
        return nullptr;
    }

    std::set<std::string> inCategory()
    {
        std::set<std::string> out;
        const json list = server->get("/api/categories/metals").json["data"]["products"];
        for (const auto &p : list)
            out.insert(p["slug"]);
        return out;
    }

    std::set<std::string> found(const std::string &words)
    {
        std::set<std::string> out;
        const json list = server->get("/api/search?q=" + words).json["data"];
        for (const auto &p : list)
            out.insert(p["slug"]);
        return out;
    }

    json order(const std::string &slug)
    {
        const json list = server->get("/api/purchases", buyer).json["data"];
        for (const auto &b : list)
            if (b["product"]["slug"] == slug)
                return b;
        return nullptr;
    }

    void buy(const std::string &slug)
    {
        auto id = product(slug, buyer)["id"];
        auto r = server->post("/api/purchases/buy-info", {{"product_id", id.dump()}}, buyer);
        ASSERT_EQ(r.status, 200) << r.body;
    }

    ApiReply act(const std::string &slug, const std::string &what, const std::string &token, const Fields &f = {})
    {
        return server->post("/api/products/" + slug + "/" + what, f, token);
    }

    // The subjects of the notices of `kind` queued for `to`, oldest first.
    std::vector<std::string> notices(const std::string &to, const std::string &kind = "listing_expiry")
    {
        return server->database().read([&](db::Connection &c) {
            std::vector<std::string> out;
            for (const auto &r :
                 c.exec("SELECT subject FROM outbox WHERE recipient = $1 AND kind = $2 ORDER BY id", {to, kind}))
                out.push_back(r.text(0));
            return out;
        });
    }

    TempDir mailFolder;
    std::unique_ptr<TestServer> server;
    std::int64_t category = 0;
    std::string seller, buyer;
};

// Every reply that carries a listing carries its state and its period, and the members it had
// before mean what they meant.
TEST_P(ListingTest, EveryReplyTellsTheStateAndThePeriod)
{
    auto posted = server->post("/api/products/new", listingForm("Copper cathodes"), seller);
    ASSERT_EQ(posted.status, 200) << posted.body;
    const std::string slug = posted.json["data"]["slug"];
    EXPECT_EQ(posted.json["data"]["state"], "waiting");
    EXPECT_EQ(posted.json["data"]["active"], false);
    EXPECT_TRUE(posted.json["data"]["published_at"].is_null());
    EXPECT_TRUE(posted.json["data"]["expires_at"].is_null());

    const std::int64_t approvedAt = server->now();
    ASSERT_TRUE(server->service().review(slug, Service::Review::Approve));
    buy(slug);
    const std::string start = formatUtc(approvedAt), end = formatUtc(approvedAt + 10 * kDay);
    std::vector<std::pair<std::string, json>> replies = {
        {"product", product(slug, buyer)},
        {"my-products", mine(slug)},
        {"purchases", order(slug)["product"]},
        {"search", server->get("/api/search?q=copper").json["data"][0]},
        {"category", server->get("/api/categories/metals").json["data"]["products"][0]},
    };
    for (const auto &[where, p] : replies) {
        SCOPED_TRACE(where);
        ASSERT_TRUE(p.is_object()) << p;
        EXPECT_EQ(p["slug"], slug);
        EXPECT_EQ(p["state"], "published");
        EXPECT_EQ(p["active"], true);
        // The clock runs while the test does: within a few seconds of the approval.
        ASSERT_TRUE(p["published_at"].is_string());
        EXPECT_LE(p["published_at"].get<std::string>().substr(0, 15), start.substr(0, 15));
        EXPECT_EQ(p["expires_at"].get<std::string>().substr(0, 10), end.substr(0, 10));
        for (const char *member : {"id", "name", "photo", "cover", "currency", "price", "unit", "selling", "market",
                                   "origin", "body", "required_tokens", "category_id", "user"})
            EXPECT_TRUE(p.contains(member)) << member;
        EXPECT_EQ(p["price"], 120);
        EXPECT_EQ(p["selling"], 1);
    }
}

// A listing expires --listing-days after its approval: from that second it is in no category and
// no search and other users cannot open it, while the buyer who holds its contact still sees it
// among their orders and on its page. A week before, its owner is told once; renewing starts the
// period again (and a new notice for the new end).
TEST_P(ListingTest, ExpiryFollowsTheClockAndTheOwnerIsToldAWeekBefore)
{
    const std::string slug = published("Zinc ingots"), other = published("Zinc dross");
    buy(slug);
    const std::string stranger = server->signUp("stranger");

    server->advance(std::chrono::seconds(2 * kDay));
    EXPECT_EQ(server->service().sweepListings().told, 0);
    EXPECT_TRUE(notices("seller@example.com").empty());
    server->advance(std::chrono::seconds(2 * kDay)); // six days left: within the week
    EXPECT_EQ(server->service().sweepListings().told, 2);
    EXPECT_EQ(server->service().sweepListings().told, 0); // once per end
    auto told = notices("seller@example.com");
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], "Your listing expires soon: Zinc ingots");

    // Renewed: the period starts again from now, and its new end will be told of in turn.
    auto renewed = act(other, "renew", seller);
    ASSERT_EQ(renewed.status, 200) << renewed.body;
    EXPECT_EQ(renewed.json["data"]["state"], "published");
    EXPECT_EQ(renewed.json["data"]["expires_at"], formatUtc(server->now() + 10 * kDay));

    // The first one's period ends: expired at once, before any sweep marks it.
    server->advance(std::chrono::seconds(6 * kDay + 1));
    EXPECT_EQ(mine(slug)["state"], "expired");
    EXPECT_EQ(mine(slug)["active"], false);
    EXPECT_EQ(inCategory(), std::set<std::string>({other}));
    EXPECT_EQ(found("zinc"), std::set<std::string>({other}));
    EXPECT_EQ(product(slug, stranger), 404);
    EXPECT_EQ(order(slug)["product"]["state"], "expired");
    EXPECT_EQ(product(slug, buyer)["state"], "expired");
    auto again = server->post("/api/purchases/buy-info", {{"product_id", mine(slug)["id"].dump()}}, stranger);
    EXPECT_EQ(again.status, 404) << again.body;

    // The sweep marks it, which takes it out of the search index; nothing else changes.
    // The same pass tells of the renewed one's new end, four days away.
    auto swept = server->service().sweepListings();
    EXPECT_EQ(swept.expired, 1);
    EXPECT_EQ(swept.told, 1);
    EXPECT_EQ(notices("seller@example.com").size(), 3u);
    EXPECT_EQ(mine(slug)["state"], "expired");
    EXPECT_EQ(found("zinc"), std::set<std::string>({other}));
    EXPECT_EQ(found("ingots"), std::set<std::string>());

    // Renewing the expired one brings it back for a whole period.
    auto back = act(slug, "renew", seller);
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(back.json["data"]["state"], "published");
    EXPECT_EQ(found("ingots"), std::set<std::string>({slug}));
    EXPECT_EQ(product(slug, stranger)["state"], "published");
}

// An edit replaces the text and keeps the slug; what buyers saw goes back to review (unless
// edits are not reviewed, or everything is approved at once), and what was turned down is
// resubmitted. The form is checked as a new listing's is.
TEST_P(ListingTest, AnEditReplacesTheTextAndWaitsForReviewAgain)
{
    const std::string slug = published("Steel coils");
    buy(slug);
    auto edited = act(slug, "update", seller, listingForm("Steel coils, hot rolled", "99.5"));
    ASSERT_EQ(edited.status, 200) << edited.body;
    EXPECT_EQ(edited.json["data"]["slug"], slug);
    EXPECT_EQ(edited.json["data"]["name"], "Steel coils, hot rolled");
    EXPECT_EQ(edited.json["data"]["price"], 99.5);
    EXPECT_EQ(edited.json["data"]["state"], "waiting");
    EXPECT_EQ(inCategory(), std::set<std::string>());
    EXPECT_EQ(found("steel"), std::set<std::string>());
    EXPECT_EQ(product(slug, server->signUp("stranger")), 404);
    // Its buyer still has it, with the new text.
    EXPECT_EQ(order(slug)["product"]["name"], "Steel coils, hot rolled");

    // Approved again: published with a new period, found by its new words only.
    server->advance(std::chrono::seconds(kDay));
    ASSERT_TRUE(server->service().review(slug, Service::Review::Approve));
    EXPECT_EQ(mine(slug)["state"], "published");
    EXPECT_EQ(mine(slug)["expires_at"], formatUtc(server->now() + 10 * kDay).substr(0, 19));
    EXPECT_EQ(found("rolled"), std::set<std::string>({slug}));

    // Turned down, then corrected: waiting again, without the old reason.
    const std::string bad = server->post("/api/products/new", listingForm("Scrap"), seller).json["data"]["slug"];
    ASSERT_TRUE(server->service().review(bad, Service::Review::Reject, "Say which metal."));
    EXPECT_EQ(mine(bad)["review_note"], "Say which metal.");
    ASSERT_EQ(act(bad, "update", seller, listingForm("Copper scrap")).status, 200);
    EXPECT_EQ(mine(bad)["state"], "waiting");
    EXPECT_TRUE(mine(bad)["review_note"].is_null());

    // The checks of a new listing, each naming its field; nothing changes.
    struct Case {
        std::string field, value;
    };
    for (const Case &c :
         {Case {"name", ""}, Case {"price", "cheap"}, Case {"currency", "XYZ"}, Case {"selling", "Swap"},
          Case {"category", "999"}, Case {"unit", std::string(256, 'u')}, Case {"origin", "Nor\x1bway"}}) {
        SCOPED_TRACE(c.field);
        Fields form = listingForm("Steel");
        for (auto &[k, v] : form)
            if (k == c.field)
                v = c.value;
        auto r = act(slug, "update", seller, form);
        EXPECT_EQ(r.status, 422) << r.body;
        EXPECT_TRUE(r.json["errors"].contains(c.field)) << r.body;
    }
    EXPECT_EQ(mine(slug)["name"], "Steel coils, hot rolled");

    // Taken down by a moderator: not the owner's to edit back into review.
    auto &m = server->service().moderation();
    ASSERT_TRUE(m.takeDown(Actor::commandLine(), slug, "Suspected scam", "").done);
    EXPECT_EQ(act(slug, "update", seller, listingForm("Steel")).status, 409);
    EXPECT_EQ(mine(slug)["state"], "taken_down");
}

// Without review of edits a published listing stays published with its period; with
// auto-approval an edit publishes at once, as a new listing is.
TEST_P(ListingTest, EditsWithoutReviewStayPublished)
{
    for (bool autoApprove : {false, true}) {
        SCOPED_TRACE(autoApprove ? "auto-approve" : "no review of edits");
        Settings s;
        s.reapproveEdits = autoApprove;
        s.autoApprove = autoApprove;
        start(s);
        const std::string slug = published("Brass rods");
        const json before = mine(slug);
        server->advance(std::chrono::seconds(kDay));
        auto r = act(slug, "update", seller, listingForm("Brass rods CZ121"));
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json["data"]["state"], "published");
        EXPECT_EQ(found("cz121"), std::set<std::string>({slug}));
        // Auto-approval is an approval: a new period. Otherwise the period runs on.
        if (autoApprove)
            EXPECT_NE(r.json["data"]["expires_at"], before["expires_at"]);
        else
            EXPECT_EQ(r.json["data"]["expires_at"], before["expires_at"]);
    }
}

// Closed: in no category or search, other users cannot open it, its buyer still has it among
// their orders and on its page. Reopened: back, with the period it had left.
TEST_P(ListingTest, ClosingHidesAListingFromAllButItsBuyers)
{
    const std::string slug = published("Aluminium billets");
    buy(slug);
    const std::string stranger = server->signUp("stranger");
    const json before = mine(slug);
    auto closed = act(slug, "close", seller);
    ASSERT_EQ(closed.status, 200) << closed.body;
    EXPECT_EQ(closed.json["data"]["state"], "closed");
    EXPECT_EQ(closed.json["data"]["active"], false);
    EXPECT_EQ(act(slug, "close", seller).status, 200); // closing twice changes nothing
    EXPECT_EQ(inCategory(), std::set<std::string>());
    EXPECT_EQ(found("aluminium"), std::set<std::string>());
    EXPECT_EQ(product(slug, stranger), 404);
    EXPECT_EQ(product(slug, buyer)["state"], "closed");
    EXPECT_EQ(product(slug, buyer)["user"]["email"], "seller@example.com");
    EXPECT_EQ(order(slug)["product"]["state"], "closed");
    EXPECT_EQ(act(slug, "renew", seller).status, 409);

    server->advance(std::chrono::seconds(kDay));
    auto reopened = act(slug, "reopen", seller);
    ASSERT_EQ(reopened.status, 200) << reopened.body;
    EXPECT_EQ(reopened.json["data"]["state"], "published");
    EXPECT_EQ(reopened.json["data"]["expires_at"], before["expires_at"]);
    EXPECT_EQ(inCategory(), std::set<std::string>({slug}));
    EXPECT_EQ(found("aluminium"), std::set<std::string>({slug}));
    EXPECT_EQ(product(slug, stranger)["state"], "published");

    // Closed past its end and reopened: a new period rather than expired on the spot.
    ASSERT_EQ(act(slug, "close", seller).status, 200);
    server->advance(std::chrono::seconds(20 * kDay));
    auto late = act(slug, "reopen", seller);
    EXPECT_EQ(late.json["data"]["state"], "published");
    EXPECT_EQ(late.json["data"]["expires_at"], formatUtc(server->now() + 10 * kDay).substr(0, 19));

    // A waiting listing is neither closed nor reopened nor renewed.
    const std::string waiting = server->post("/api/products/new", listingForm("Tin"), seller).json["data"]["slug"];
    for (const char *what : {"close", "reopen", "renew"})
        EXPECT_EQ(act(waiting, what, seller).status, 409) << what;
    EXPECT_EQ(mine(waiting)["state"], "waiting");
}

// Deleted: gone for everyone, the owner too; the buyer keeps what they were shown among their
// orders. A listing nobody bought is deleted outright.
TEST_P(ListingTest, DeletingKeepsTheBuyersCopy)
{
    const std::string bought = published("Nickel plates"), unbought = published("Nickel wire");
    buy(bought);
    const json shown = order(bought)["product"];
    for (const std::string &slug : {bought, unbought}) {
        auto r = act(slug, "delete", seller);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json["data"]["deleted"], true);
        EXPECT_EQ(mine(slug), nullptr);
        EXPECT_EQ(product(slug, seller), 404);
        EXPECT_EQ(product(slug, buyer), 404);
        for (const char *what : {"delete", "reopen", "update"})
            EXPECT_EQ(act(slug, what, seller, listingForm("Nickel")).status, 404) << what;
    }
    EXPECT_EQ(inCategory(), std::set<std::string>());
    EXPECT_EQ(found("nickel"), std::set<std::string>());
    const json copy = order(bought)["product"];
    ASSERT_TRUE(copy.is_object());
    EXPECT_EQ(copy["state"], "closed");
    for (const char *member : {"name", "slug", "price", "currency", "unit", "body", "market", "origin", "user"})
        EXPECT_EQ(copy[member], shown[member]) << member;
    EXPECT_EQ(copy["user"]["email"], "seller@example.com");
    const auto rows = server->database().read(
        [](db::Connection &c) { return c.exec("SELECT slug FROM products ORDER BY id").size(); });
    EXPECT_EQ(rows, 1u); // the bought one, kept for its buyer
    // The moderators' command line cannot bring it back.
    EXPECT_FALSE(server->service().review(bought, Service::Review::Approve));
}

// Every route is the owner's: no token 401, someone else's listing 403, an unknown slug 404; and
// none of them changes anything then.
TEST_P(ListingTest, OnlyTheOwnerManagesAListing)
{
    const std::string slug = published("Lead sheets");
    for (const char *what : {"update", "close", "reopen", "renew", "delete"}) {
        SCOPED_TRACE(what);
        const Fields form = listingForm("Not yours");
        EXPECT_EQ(act(slug, what, "", form).status, 401);
        EXPECT_EQ(act(slug, what, "not-a-token", form).status, 401);
        auto other = act(slug, what, buyer, form);
        EXPECT_EQ(other.status, 403) << other.body;
        EXPECT_TRUE(other.json.contains("message"));
        EXPECT_EQ(act("no-such-listing", what, seller, form).status, 404);
    }
    const json now = mine(slug);
    EXPECT_EQ(now["name"], "Lead sheets");
    EXPECT_EQ(now["state"], "published");
}

// The upload rate is counted from the database's rows: two instances on one database share it,
// the refusal says when to try again, and a refused upload does not count.
TEST_P(ListingTest, UploadsPerHourAreCountedAcrossInstances)
{
    Settings s;
    s.uploadsPerHour = 3;
    std::int64_t now = 1'800'000'000;
    Context one {server->database(), s, [&] { return now; }};
    Context two {server->database(), s, [&] { return now; }};
    const std::int64_t user = server->userId("seller"), other = server->userId("buyer");
    auto upload = [&](Context &ctx, std::int64_t id) {
        return server->database().write([&](db::Connection &c) { return countUpload(ctx, c, id); });
    };
    EXPECT_FALSE(upload(one, user));
    now += 600;
    EXPECT_FALSE(upload(two, user));
    EXPECT_FALSE(upload(one, user));
    auto refused = upload(two, user);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 429);
    EXPECT_EQ(refused->retryAfter, 3000); // when the first turns an hour old
    EXPECT_FALSE(upload(one, other));     // another account has its own
    now += 3000;
    EXPECT_FALSE(upload(one, user));
    EXPECT_TRUE(upload(two, user));
}

// A listing past its end that the sweep has not marked yet is left out of its page, and the
// cursor still leads on to the listings after it, in a category and in a search.
TEST_P(ListingTest, PagesLeaveOutAnEndedListingAndStillLeadOn)
{
    Settings s;
    s.categoryPage = 2;
    start(s);
    const std::string oldest = published("Cobalt powder A");
    server->advance(std::chrono::seconds(5 * kDay));
    const std::string middle = published("Cobalt powder B"), newest = published("Cobalt powder C");
    // Closed and reopened, the oldest is the newest published, with the period it had: its end
    // comes first, and it heads the newest.
    ASSERT_EQ(act(oldest, "close", seller).status, 200);
    ASSERT_EQ(act(oldest, "reopen", seller).status, 200);
    server->advance(std::chrono::seconds(6 * kDay)); // no sweep runs
    ASSERT_EQ(mine(oldest)["state"], "expired");
    ASSERT_EQ(mine(middle)["state"], "published");

    auto walk = [&](const std::string &first, const std::function<json(const json &)> &list) {
        std::vector<std::string> slugs;
        std::string path = first;
        for (int pages = 0; pages < 10; ++pages) {
            auto r = server->get(path);
            EXPECT_EQ(r.status, 200) << r.body;
            const json data = list(r.json);
            for (const auto &p : data)
                slugs.push_back(p["slug"]);
            const json next = r.json.contains("next") ? r.json["next"] : r.json["data"]["next"];
            if (next.is_null())
                break;
            path = first + (first.find('?') == std::string::npos ? "?" : "&") + "cursor=" + next.get<std::string>();
        }
        return slugs;
    };
    // Newest first: A, left out, heads the first page; C and B follow.
    const std::vector<std::string> expected = {newest, middle};
    EXPECT_EQ(walk("/api/categories/metals", [](const json &r) { return r["data"]["products"]; }), expected);
    EXPECT_EQ(walk("/api/search?q=cobalt&sort=newest&limit=1", [](const json &r) { return r["data"]; }), expected);
    // The other way round, the ended one first: the pages after it still come.
    EXPECT_EQ(walk("/api/search?q=cobalt&sort=price_asc&limit=1", [](const json &r) { return r["data"]; }).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Engines, ListingTest, ::testing::Values(db::Engine::Sqlite, db::Engine::Postgres), engineName);

} // namespace
} // namespace tolvana::test
