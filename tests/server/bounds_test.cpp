// Replies that grow with the data come a page at a time, and one account cannot post without
// bound: on SQLite and on PostgreSQL.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <latch>
#include <thread>

#include "support.h"

namespace tolvana::test {
namespace {

using nlohmann::json;

class BoundsTest : public EngineTest {
protected:
    std::unique_ptr<TestServer> start(Settings settings = {})
    {
        return std::make_unique<TestServer>(GetParam(), settings);
    }
};

// Every listing of a category, page after page, as the client walks them: each page follows
// `next` until it is null.
std::vector<std::string> walk(TestServer &server, const std::string &first, std::vector<std::size_t> *sizes = nullptr,
                              const std::function<void()> &between = {})
{
    std::vector<std::string> slugs;
    std::string path = first;
    for (int pages = 0; pages < 100; ++pages) {
        auto r = server.get(path);
        EXPECT_EQ(r.status, 200) << r.body;
        if (r.status != 200)
            break;
        const json &data = r.json["data"];
        EXPECT_TRUE(data.contains("next")) << r.body;
        for (const auto &p : data["products"])
            slugs.push_back(p["slug"]);
        if (sizes)
            sizes->push_back(data["products"].size());
        if (between)
            between();
        if (data["next"].is_null())
            return slugs;
        path = first + "?cursor=" + data["next"].get<std::string>();
    }
    ADD_FAILURE() << "the pages did not end";
    return slugs;
}

// A category's reply holds at most a page of listings, newest first; its cursors lead through
// every listing once, and a listing published while someone pages neither repeats nor pushes
// another one out.
TEST_P(BoundsTest, CategoryPagesWalkEveryListingOnceNewestFirst)
{
    Settings settings;
    settings.categoryPage = 3;
    auto server = start(settings);
    auto metals = server->addCategory("Metals", "metals");
    auto plastics = server->addCategory("Plastics", "plastics");
    std::string seller = server->signUp("seller");
    std::vector<std::string> published;
    for (int i = 0; i < 7; ++i)
        published.push_back(server->publishListing(seller, metals, "Copper lot " + std::to_string(i))["slug"]);
    server->publishListing(seller, plastics, "PET flakes");

    std::vector<std::size_t> sizes;
    bool added = false;
    auto slugs = walk(*server, "/api/categories/metals", &sizes, [&] {
        if (!added)
            server->publishListing(seller, metals, "Copper arrived meanwhile");
        added = true;
    });
    EXPECT_EQ(sizes, (std::vector<std::size_t> {3, 3, 1}));
    EXPECT_EQ(slugs, std::vector<std::string>(published.rbegin(), published.rend()));

    // The first page of a new walk starts with the newest.
    auto again = walk(*server, "/api/categories/metals");
    ASSERT_EQ(again.size(), 8u);
    EXPECT_EQ(again.front(), "copper-arrived-meanwhile");

    // A category that fits one page says so at once, an empty one too.
    auto one = server->get("/api/categories/plastics");
    EXPECT_EQ(one.json["data"]["products"].size(), 1u);
    EXPECT_TRUE(one.json["data"]["next"].is_null()) << one.body;
    server->addCategory("Glass", "glass");
    auto empty = server->get("/api/categories/glass");
    EXPECT_EQ(empty.json["data"]["products"], json::array());
    EXPECT_TRUE(empty.json["data"]["next"].is_null()) << empty.body;
    // An empty cursor is no cursor: the first page.
    EXPECT_EQ(server->get("/api/categories/metals?cursor=").json["data"]["products"][0]["slug"],
              "copper-arrived-meanwhile");
}

// A cursor reaches the database only as a number this server wrote: anything else is a 422
// naming the cursor, on every list that takes one.
TEST_P(BoundsTest, CursorsThisServerDidNotWriteAre422)
{
    Settings settings;
    settings.categoryPage = 1;
    settings.ownListPage = 1;
    auto server = start(settings);
    auto metals = server->addCategory("Metals", "metals");
    std::string seller = server->signUp("seller");
    server->publishListing(seller, metals, "Zinc");
    server->publishListing(seller, metals, "Tin");
    const std::string categoryCursor = server->get("/api/categories/metals").json["data"]["next"];
    const std::string ownCursor = server->get("/api/products/my-products", seller).json["next"];
    const std::string searchCursor = server->get("/api/search?limit=1").json["next"];
    std::string tampered = categoryCursor;
    tampered.back() = tampered.back() == 'A' ? 'B' : 'A';

    const std::vector<std::pair<std::string, std::string>> lists = {
        {"/api/categories/metals", categoryCursor}, {"/api/products/my-products", ownCursor}, {"/api/purchases", ""}};
    for (const auto &[path, own] : lists) {
        std::vector<std::string> bad = {"garbage",
                                        "1",
                                        "1' OR '1'='1",
                                        "%27%3B%20DROP%20TABLE%20products%3B--",
                                        "AAAAAAAAAAAAAA",
                                        std::string(5000, 'A'),
                                        tampered,
                                        searchCursor,
                                        categoryCursor + "%3D",
                                        own + "&cursor=" + tampered};
        // Another list's cursor is not this list's.
        for (const auto &[otherPath, other] : lists)
            if (otherPath != path && !other.empty())
                bad.push_back(other);
        for (const auto &cursor : bad) {
            SCOPED_TRACE(path + " cursor=" + cursor.substr(0, 80) + " (" + std::to_string(cursor.size()) + ")");
            auto r = server->get(path + "?cursor=" + cursor, seller);
            EXPECT_EQ(r.status, 422) << r.body;
            EXPECT_TRUE(r.json["errors"].contains("cursor")) << r.body;
        }
    }
    EXPECT_EQ(server->get("/api/categories/metals").json["data"]["products"].size(), 1u);
    EXPECT_EQ(server->get("/api/categories/metals?cursor=" + categoryCursor).status, 200);
}

// The user's own listings and purchases come a page at a time too, newest first, and a
// purchase shows the contact exactly while some purchase of that listing still runs, whichever
// page that purchase is on.
TEST_P(BoundsTest, OwnListingsAndPurchasesArePaged)
{
    Settings settings;
    settings.ownListPage = 2;
    settings.contactDays = 10;
    auto server = start(settings);
    auto metals = server->addCategory("Metals", "metals");
    std::string seller = server->signUp("seller");
    std::vector<json> listings;
    for (int i = 0; i < 3; ++i)
        listings.push_back(server->publishListing(seller, metals, "Nickel " + std::to_string(i)));
    std::string buyer = server->signUp("buyer");
    server->setBalance("buyer", 1000);
    auto buy = [&](const json &listing) {
        auto r =
            server->post("/api/purchases/buy-info", {{"product_id", std::to_string(listing["id"].get<int>())}}, buyer);
        ASSERT_EQ(r.status, 200) << r.body;
    };
    buy(listings[2]); // runs out
    buy(listings[0]); // runs out, but is bought again: its page shows the contact
    server->advance(std::chrono::seconds(20 * 86400));
    buy(listings[1]);
    buy(listings[0]);

    auto pages = [&](const std::string &path, const std::string &token) {
        std::vector<json> rows;
        std::string next;
        for (int n = 0; n < 10; ++n) {
            auto r = server->get(path + (next.empty() ? "" : "?cursor=" + next), token);
            EXPECT_EQ(r.status, 200) << r.body;
            EXPECT_LE(r.json["data"].size(), 2u);
            for (const auto &row : r.json["data"])
                rows.push_back(row);
            if (!r.json["next"].is_string())
                break;
            next = r.json["next"];
        }
        return rows;
    };
    auto own = pages("/api/products/my-products", seller);
    ASSERT_EQ(own.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(own[i]["slug"], listings[2 - i]["slug"]);

    auto bought = pages("/api/purchases", buyer);
    ASSERT_EQ(bought.size(), 4u);
    std::vector<std::pair<std::string, bool>> seen;
    for (const auto &b : bought)
        seen.emplace_back(b["product"]["slug"], !b["product"]["user"].empty());
    const std::vector<std::pair<std::string, bool>> expected = {{listings[0]["slug"], true},
                                                                {listings[1]["slug"], true},
                                                                {listings[0]["slug"], true},
                                                                {listings[2]["slug"], false}};
    EXPECT_EQ(seen, expected);
}

// One account may have a number of listings waiting for review; approving one frees a place.
// Concurrent posts of one account are counted one after the other.
TEST_P(BoundsTest, WaitingListingsPerAccountAreCapped)
{
    Settings settings;
    settings.waitingListings = 3;
    settings.newListingsPerHour = 0;
    auto server = start(settings);
    auto metals = server->addCategory("Metals", "metals");
    std::string seller = server->signUp("seller");
    std::string other = server->signUp("other");
    auto post = [&](const std::string &token, const std::string &name) {
        return server->post("/api/products/new",
                            {{"name", name},
                             {"currency", "USD"},
                             {"price", "1"},
                             {"selling", "Sell"},
                             {"category", std::to_string(metals)},
                             {"body", std::string(60000, 'x')}},
                            token);
    };
    constexpr int kAtOnce = 8;
    std::latch go(kAtOnce);
    std::vector<int> statuses(kAtOnce);
    std::vector<std::thread> posters;
    for (int i = 0; i < kAtOnce; ++i)
        posters.emplace_back([&, i] {
            go.arrive_and_wait();
            statuses[i] = post(seller, "Lead " + std::to_string(i)).status;
        });
    for (auto &t : posters)
        t.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 3);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 422), kAtOnce - 3);

    auto refused = post(seller, "Lead again");
    EXPECT_EQ(refused.status, 422);
    EXPECT_NE(refused.json["message"].get<std::string>().find("waiting for review"), std::string::npos) << refused.body;
    auto mine = server->get("/api/products/my-products", seller).json["data"];
    ASSERT_EQ(mine.size(), 3u);
    // Another account has its own places.
    EXPECT_EQ(post(other, "Tin").status, 200);

    ASSERT_TRUE(server->service().review(mine[0]["slug"], Service::Review::Approve));
    EXPECT_EQ(post(seller, "Lead once more").status, 200);
    EXPECT_EQ(post(seller, "Lead too many").status, 422);
    ASSERT_TRUE(server->service().review(mine[1]["slug"], Service::Review::Reject));
    EXPECT_EQ(post(seller, "Lead after a rejection").status, 200);
}

// One account may post a number of listings within any hour: the next gets 429 with the
// seconds until the oldest of them turns an hour old.
TEST_P(BoundsTest, NewListingsPerHourAreLimitedWithRetryAfter)
{
    Settings settings;
    settings.newListingsPerHour = 4;
    settings.autoApprove = true;
    auto server = start(settings);
    auto metals = server->addCategory("Metals", "metals");
    std::string seller = server->signUp("seller");
    auto post = [&](const std::string &name) {
        httplib::Client c("127.0.0.1", server->port());
        return c.Post("/api/products/new", {{"authorization", seller}},
                      formBody({{"name", name},
                                {"currency", "USD"},
                                {"price", "1"},
                                {"selling", "Buy"},
                                {"category", std::to_string(metals)}}),
                      "application/x-www-form-urlencoded");
    };
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(post("Early " + std::to_string(i))->status, 200);
    server->advance(std::chrono::seconds(1200));
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(post("Later " + std::to_string(i))->status, 200);

    auto held = post("One too many");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, 429) << held->body;
    const auto retry = std::stoll(held->get_header_value("Retry-After"));
    EXPECT_GT(retry, 2300);
    EXPECT_LE(retry, 2400);
    EXPECT_TRUE(nlohmann::json::parse(held->body).contains("message"));
    // Refused posts do not count: once the first two turn an hour old, two more may follow. The
    // server's clock runs on between posts, so the second early post may be a second younger than
    // the first, which Retry-After speaks of: a few seconds more cover both.
    server->advance(std::chrono::seconds(retry + 5));
    EXPECT_EQ(post("Next hour 0")->status, 200);
    EXPECT_EQ(post("Next hour 1")->status, 200);
    EXPECT_EQ(post("Next hour 2")->status, 429);
    EXPECT_EQ(server->get("/api/products/my-products", seller).json["data"].size(), 6u);
}

// Resident memory of this process that is not a mapped file (the database file is mapped), in
// bytes.
std::int64_t residentBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("RssAnon:", 0) == 0)
            return std::stoll(line.substr(8)) * 1024;
    ADD_FAILURE() << "no RssAnon in /proc/self/status";
    return 0;
}

// A large category costs one page: the reply and the memory it takes stay far below what the
// whole category would need.
TEST_P(BoundsTest, ALargeCategoryCostsOnePage)
{
    auto server = start();
    auto metals = server->addCategory("Metals", "metals");
    std::string seller = server->signUp("seller");
    const auto owner = server->userId("seller");
    constexpr int kListings = 10000;
    const std::string body(1000, 'b');
    server->database().write([&](db::Connection &c) {
        c.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $4) "
               "INSERT INTO products (slug, user_id, category_id, name, currency, price, unit, selling, market, "
               "origin, body, required_tokens, status, created_at) "
               "SELECT 'bulk-' || i, $1, $2, 'Bulk lot ' || i, 'USD', '12', 'Tons', 1, 'Europe', 'Norway', $3, 10, "
               "'published', 0 FROM n",
               {owner, metals, body, std::int64_t {kListings}});
    });
    // What the whole category takes as JSON text: every listing's record at least holds its
    // description.
    const std::size_t wholeCategory = std::size_t {kListings} * body.size();

    const auto before = residentBytes();
    auto r = server->get("/api/categories/metals");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json["data"]["products"].size(), 500u);
    EXPECT_EQ(r.json["data"]["products"][0]["slug"], "bulk-" + std::to_string(kListings));
    EXPECT_LT(r.body.size(), wholeCategory / 10);
    r = {};
    const auto grown = residentBytes() - before;
    std::printf("resident memory grew by %lld bytes\n", static_cast<long long>(grown));
    // Building the whole category's reply took about twelve times its text (127 MB here); a page
    // takes a few megabytes at most, whatever the process held before.
    EXPECT_LT(grown, static_cast<std::int64_t>(3 * wholeCategory)) << "grew by " << grown << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Engines, BoundsTest, ::testing::Values(db::Engine::Sqlite, db::Engine::Postgres), engineName);

} // namespace
} // namespace tolvana::test
