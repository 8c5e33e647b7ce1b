// Saved searches and the watch list, on both engines: the routes and their refusals, matching
// when a listing is published (the same answer as api/search), new matches counted by every
// instance alike, the e-mail alerts through a real SMTP server and their unsubscribe link.
#include <regex>

#include "alert_match.h"
#include "alerts.h"
#include "mail_support.h"

namespace tolvana::test {
namespace {

using nlohmann::json;

// An aggregate filled by position, so the order of the fields is part of its use: {"Brass", "x",
// "EUR"} sets name, body and currency and leaves the rest at their defaults. Moving a field would
// silently change the cases below.
struct Listing {
    std::string name;
    std::string body = "Industrial goods.";
    std::string currency = "USD";
    std::string price = "100";
    std::string selling = "Sell";
    std::string market = "Europe";
};

// The seller publishes and the buyer saves searches, as two accounts, because a seller is not told
// of their own listings. `seller` and `buyer` hold their session tokens, not their names.
class AlertsTest : public EngineTest {
protected:
    // Kept apart from SetUp() so that AlertMail can start the same server and accounts with its
    // own mail settings.
    void start(Settings s = {})
    {
        server = std::make_unique<TestServer>(GetParam(), s);
        metals = server->addCategory("Metals", "metals");
        chemicals = server->addCategory("Chemicals", "chemicals");
        seller = server->signUp("seller");
        buyer = server->signUp("buyer");
    }
    void SetUp() override
    {
        EngineTest::SetUp();
        // The base class may skip the test, for which no server is wanted. GoogleTest does not run
        // the body of a test skipped in SetUp, so `server` may then stay null.
        if (!IsSkipped())
            start();
    }

    // Posts as the seller and then approves, since a new listing waits for review and is not
    // matched or shown before that. A category of 0 stands for metals. The slug identifies the
    // listing in later checks.
    std::string publish(const Listing &l, std::int64_t category = 0)
    {
        auto r = server->post("/api/products/new",
                              {{"name", l.name},
                               {"currency", l.currency},
                               {"market", l.market},
                               {"price", l.price},
                               {"unit", "Tons"},
                               {"body", l.body},
                               {"selling", l.selling},
                               {"origin", "Norway"},
                               {"category", std::to_string(category ? category : metals)}},
                              seller);
        // Throws instead of using EXPECT, because without the listing there is no slug to return
        // and the checks after it would mean nothing.
        if (r.status != 200)
            throw std::runtime_error("listing failed: " + r.body);
        const std::string slug = r.json["data"]["slug"];
        server->service().review(slug, Service::Review::Approve);
        return slug;
    }

    ApiReply save(const Fields &query, const std::string &alert = "app", const std::string &token = {})
    {
        // The fields of the query are added after name and alert, so a case lists only its search
        // terms. An empty token means the buyer.
        Fields f = {{"name", "My search"}, {"alert", alert}};
        f.insert(f.end(), query.begin(), query.end());
        return server->post("/api/saved-searches", f, token.empty() ? buyer : token);
    }
    std::int64_t saveId(const Fields &query, const std::string &alert = "app")
    {
        auto r = save(query, alert);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json["data"]["id"];
    }
    // Picks the search out of the account's whole list. Null means that it is not listed for this
    // user, which is how a deleted search or another user's looks.
    json savedSearch(std::int64_t id, const std::string &token = {})
    {
        const auto all = server->get("/api/saved-searches", token.empty() ? buyer : token);
        for (const auto &s : all.json["data"])
            if (s["id"] == id)
                return s;
        return nullptr;
    }
    std::int64_t newCount(std::int64_t id)
    {
        const json s = savedSearch(id);
        EXPECT_TRUE(s.is_object()) << server->get("/api/saved-searches", buyer).body;
        // Gives -1 for a missing search, so it can't be taken for a search with nothing new.
        return s.is_object() ? s.value("new_count", -1) : -1;
    }
    // `extra` is appended as it is and must begin with "?". The slugs keep the order of the reply,
    // which the tests of the order and of the pages compare.
    std::vector<std::string> newSlugs(std::int64_t id, const std::string &extra = {})
    {
        auto r = server->get("/api/saved-searches/" + std::to_string(id) + "/new" + extra, buyer);
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<std::string> out;
        for (const auto &p : r.json["data"])
            out.push_back(p["slug"]);
        return out;
    }

    std::unique_ptr<TestServer> server;
    std::int64_t metals = 0, chemicals = 0;
    std::string seller, buyer;
};

TEST_P(AlertsTest, SavedSearchesAreTheCallersOwnAndRefuseWhatApiSearchRefuses)
{
    EXPECT_EQ(server->get("/api/saved-searches").status, 401);
    EXPECT_EQ(server->post("/api/saved-searches", {{"name", "x"}, {"alert", "off"}}).status, 401);

    // Uses every kind of condition at once, with prices as text; the reply must give them back
    // exactly as sent, "99.5" included.
    auto r = save({{"q", "copper cathode"},
                   {"category", "metals"},
                   {"selling", "1"},
                   {"currency", "EUR"},
                   {"min_price", "10"},
                   {"max_price", "99.5"}},
                  "daily");
    ASSERT_EQ(r.status, 200) << r.body;
    const json &s = r.json["data"];
    EXPECT_EQ(s["name"], "My search");
    EXPECT_EQ(s["alert"], "daily");
    EXPECT_EQ(s["new_count"], 0);
    EXPECT_EQ(s["query"],
              (json {{"q", "copper cathode"},
                     {"category", "metals"},
                     {"selling", "1"},
                     {"currency", "EUR"},
                     {"min_price", "10"},
                     {"max_price", "99.5"}}));
    EXPECT_TRUE(s["created_at"].is_string());
    const std::string id = std::to_string(s["id"].get<std::int64_t>());
    // A search without any condition is allowed.
    auto empty = save({}, "off");
    ASSERT_EQ(empty.status, 200);
    // On a JSON value that may be changed, a missing key reads as null, so this holds both when q
    // is null and when it is left out.
    EXPECT_EQ(empty.json["data"]["query"]["q"], nullptr);

    // 422 naming the field, by the rules of api/search.
    struct Bad {
        // The complete request, followed by the one field the refusal must name.
        Fields fields;
        std::string field;
    };
    // Every entry has one thing wrong, so the field named in the answer is certain. Sizes are
    // probed with 101 and 201 characters and with eleven words; a minimum of 5 over a maximum of 4
    // is charged to max_price; and leaving out the alert is refused, not filled with a default.
    const std::vector<Bad> bad = {
        {{{"name", " "}, {"alert", "app"}}, "name"},
        {{{"name", std::string(101, 'n')}, {"alert", "app"}}, "name"},
        {{{"name", "a\tb"}, {"alert", "app"}}, "name"},
        {{{"name", "n"}, {"alert", "hourly"}}, "alert"},
        {{{"name", "n"}}, "alert"},
        {{{"name", "n"}, {"alert", "app"}, {"category", "nope"}}, "category"},
        {{{"name", "n"}, {"alert", "app"}, {"selling", "2"}}, "selling"},
        {{{"name", "n"}, {"alert", "app"}, {"currency", "XYZ"}}, "currency"},
        {{{"name", "n"}, {"alert", "app"}, {"min_price", "-1"}}, "min_price"},
        {{{"name", "n"}, {"alert", "app"}, {"min_price", "5"}, {"max_price", "4"}}, "max_price"},
        {{{"name", "n"}, {"alert", "app"}, {"q", std::string(201, 'q')}}, "q"},
        {{{"name", "n"}, {"alert", "app"}, {"q", "a b c d e f g h i j k"}}, "q"},
        {{{"name", "n"}, {"alert", "app"}, {"q", "a"}, {"q", "b"}}, "q"},
    };
    for (const auto &b : bad) {
        auto refused = server->post("/api/saved-searches", b.fields, buyer);
        EXPECT_EQ(refused.status, 422) << b.field << ": " << refused.body;
        EXPECT_TRUE(refused.json["errors"].contains(b.field)) << refused.body;
    }

    // Rename and change the alert; either alone keeps the other.
    auto u = server->post("/api/saved-searches/" + id + "/update", {{"name", "Cathodes"}}, buyer);
    ASSERT_EQ(u.status, 200) << u.body;
    EXPECT_EQ(u.json["data"]["name"], "Cathodes");
    EXPECT_EQ(u.json["data"]["alert"], "daily");
    u = server->post("/api/saved-searches/" + id + "/update", {{"alert", "instant"}}, buyer);
    EXPECT_EQ(u.json["data"]["name"], "Cathodes");
    EXPECT_EQ(u.json["data"]["alert"], "instant");
    // An update checks the alert by the same rule as saving does.
    EXPECT_EQ(server->post("/api/saved-searches/" + id + "/update", {{"alert", "sometimes"}}, buyer).status, 422);

    // Another user's search does not exist for them.
    const std::string other = server->signUp("other");
    // The name sent is valid, so the refusal can only be about whose search it is. The answer is
    // 404, the same as for an id that does not exist.
    for (const char *action : {"update", "delete", "seen"})
        EXPECT_EQ(server->post("/api/saved-searches/" + id + "/" + action, {{"name", "mine"}}, other).status, 404)
            << action;
    EXPECT_EQ(server->get("/api/saved-searches/" + id + "/new", other).status, 404);
    EXPECT_EQ(server->get("/api/saved-searches", other).json["data"].size(), 0u);
    // An id that is not a number is an unknown search, hence 404, while a bad limit or cursor on
    // an existing search is a bad field, hence 422.
    EXPECT_EQ(server->post("/api/saved-searches/abc/seen", {}, buyer).status, 404);
    EXPECT_EQ(server->get("/api/saved-searches/" + id + "/new?limit=0", buyer).status, 422);
    EXPECT_EQ(server->get("/api/saved-searches/" + id + "/new?cursor=zz", buyer).status, 422);

    EXPECT_EQ(server->post("/api/saved-searches/" + id + "/delete", {}, buyer).status, 200);
    EXPECT_EQ(server->post("/api/saved-searches/" + id + "/delete", {}, buyer).status, 404);
    // What remains is the search without conditions saved near the start.
    EXPECT_EQ(server->get("/api/saved-searches", buyer).json["data"].size(), 1u);
}

TEST_P(AlertsTest, AnAccountKeepsAtMostFiftySearches)
{
    // Runs to one below the limit, so with fifty allowed it saves 49. The next one, "last", is the
    // fiftieth and still accepted, and the one after that is refused: both sides of the limit are
    // tested.
    for (std::int64_t i = 1; i < Alerts::kMaxSearches; ++i)
        ASSERT_EQ(save({{"q", "word" + std::to_string(i)}}).status, 200);
    ASSERT_EQ(save({{"q", "last"}}).status, 200);
    auto refused = save({{"q", "one more"}});
    EXPECT_EQ(refused.status, 422);
    EXPECT_TRUE(refused.json["errors"].contains("name")) << refused.body;
    EXPECT_EQ(save({{"q", "theirs"}}, "app", seller).status, 200); // per account
}

// What a saved search matches when a listing is published is what api/search finds.
TEST_P(AlertsTest, MatchingOnPublishFindsWhatApiSearchFinds)
{
    struct Case {
        Fields query;
        Listing listing;
        // Only the sign counts: -1 publishes under chemicals, 0 under metals.
        std::int64_t category;
        bool match;
    };
    // Each row pairs a query with a listing and the expected answer. Price limits include their
    // own value: a price of 100 passes a minimum of 100 but not one of 100.01, and 99.5 passes a
    // maximum of 99.5 while 99.6 does not. The last row, with no condition, matches anything.
    const std::vector<Case> cases = {
        {{{"q", "copper"}}, {"Copper cathodes"}, 0, true},
        {{{"q", "COPPER Cathodes"}}, {"copper cathodes"}, 0, true},
        {{{"q", "cath"}}, {"Copper cathodes"}, 0, true},           // the last word as a beginning
        {{{"q", "cath copper"}}, {"Copper cathodes"}, 0, false},   // the others whole
        {{{"q", "copper nickel"}}, {"Copper cathodes"}, 0, false}, // every word
        {{{"q", "creme brulee"}}, {"Crème brûlée pots"}, 0, true}, // accents aside
        {{{"q", "Crème"}}, {"Creme pots"}, 0, true},
        {{{"q", "zinc"}}, {"Ingots", "Pure zinc, 99.99%"}, 0, true}, // the description counts
        {{{"q", "steel"}, {"category", "metals"}}, {"Steel coil"}, 0, true},
        {{{"q", "steel"}, {"category", "chemicals"}}, {"Steel coil"}, 0, false},
        {{{"category", "chemicals"}}, {"Soda ash"}, -1, true},
        {{{"selling", "0"}}, {"Wanted: scrap", "x", "USD", "100", "Buy"}, 0, true},
        {{{"selling", "0"}}, {"Offer: scrap"}, 0, false},
        {{{"currency", "EUR"}}, {"Brass", "x", "EUR"}, 0, true},
        {{{"currency", "EUR"}}, {"Brass"}, 0, false},
        {{{"min_price", "100"}}, {"At the floor", "x", "USD", "100"}, 0, true},
        {{{"min_price", "100.01"}}, {"Below the floor", "x", "USD", "100"}, 0, false},
        {{{"max_price", "99.5"}}, {"Above the ceiling", "x", "USD", "99.6"}, 0, false},
        {{{"max_price", "99.5"}}, {"Under the ceiling", "x", "USD", "99.5"}, 0, true},
        {{}, {"Anything at all"}, 0, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto &c = cases[i];
        // The search is saved before the listing is published, because it is the publishing that
        // is being tested here.
        const std::int64_t id = saveId(c.query);
        const std::string slug = publish(c.listing, c.category < 0 ? chemicals : metals);
        const auto found = newSlugs(id);
        // Counts instead of just looking, so a listing reported twice for one search fails as
        // well.
        EXPECT_EQ(std::count(found.begin(), found.end(), slug), c.match ? 1 : 0) << "case " << i;
        // api/search with the same parameters agrees.
        std::string qs;
        // The limit stands first in the address, so each field can be added with a leading "&":
        // {"q", "copper"} gives "?limit=100&q=copper". The values are encoded because some hold
        // spaces or accented letters.
        for (const auto &[k, v] : c.query)
            qs += "&" + k + "=" + formEncode(v);
        // Listings of earlier cases stay published and may turn up too, so the slug decides. With
        // 20 cases a limit of 100 has room for all of them.
        auto r = server->get("/api/search?limit=100" + qs);
        bool inSearch = false;
        for (const auto &p : r.json["data"])
            inSearch = inSearch || p["slug"] == slug;
        EXPECT_EQ(inSearch, c.match) << "case " << i << " against api/search";
        // Removes the search, so later listings are matched against the search of their own case
        // and not against those before it.
        server->post("/api/saved-searches/" + std::to_string(id) + "/delete", {}, buyer);
    }
}

TEST_P(AlertsTest, NewMatchesAreNewestFirstPagedAndSeenOnce)
{
    const std::int64_t id = saveId({{"q", "pipe"}});
    // The same query a second time, to show further down that marking one search as seen leaves
    // the other alone.
    const std::int64_t mine = saveId({{"q", "pipe"}});
    // A seller is not told of their own listings.
    auto own = save({{"q", "pipe"}}, "app", seller);
    // The declarations run from left to right, so A is published first and C last. That order is
    // what "newest first" is compared with.
    const std::string a = publish({"Steel pipe A"}), b = publish({"Steel pipe B"}), c = publish({"Steel pipe C"});
    // Does not contain the searched word, and so must not raise the count of 3.
    publish({"Steel tube"});
    EXPECT_EQ(newCount(id), 3);
    EXPECT_EQ(newSlugs(id), (std::vector<std::string> {c, b, a}));
    EXPECT_EQ(savedSearch(own.json["data"]["id"], seller)["new_count"], 0);

    // Of the three matches the first page holds C and B. The cursor returned with it leads to the
    // second page, which holds only A.
    auto page = server->get("/api/saved-searches/" + std::to_string(id) + "/new?limit=2", buyer);
    ASSERT_EQ(page.json["data"].size(), 2u);
    EXPECT_TRUE(page.json["data"][0]["user"].empty()); // no contact, as in api/search
    const std::string cursor = page.json["next"];
    EXPECT_EQ(newSlugs(id, "?limit=2&cursor=" + cursor), std::vector<std::string> {a});

    auto seen = server->post("/api/saved-searches/" + std::to_string(id) + "/seen", {}, buyer);
    ASSERT_EQ(seen.status, 200);
    EXPECT_EQ(seen.json["data"]["new_count"], 0);
    EXPECT_TRUE(newSlugs(id).empty());
    EXPECT_EQ(newCount(mine), 3); // each search on its own

    // Approved again (after an edit, say), a seen listing is news again; a new one is news.
    server->service().review(b, Service::Review::Reject);
    server->service().review(b, Service::Review::Approve);
    const std::string d = publish({"Copper pipe D"});
    EXPECT_EQ(newSlugs(id), (std::vector<std::string> {d, b}));
    // A listing taken off the market is no news any more.
    server->service().review(d, Service::Review::Reject);
    EXPECT_EQ(newSlugs(id), std::vector<std::string> {b});
    EXPECT_EQ(newCount(id), 1);
}

TEST_P(AlertsTest, APublishedListingLooksOnlyAtTheSearchesItsWordsLeadTo)
{
    // Many saved searches of other words and categories: publishing looks at a handful.
    server->signUp("many");
    // Written straight to the store, because one account may not save 3000 searches through the
    // API and that many requests would be slow.
    server->database().write([&](db::Connection &c) {
        AlertStore store(c);
        const std::int64_t user = server->userId("many");
        for (int i = 0; i < 3000; ++i) {
            SavedSearch s;
            s.userId = user;
            s.name = "s";
            SearchQuery q;
            // Each search gets words of its own, none of which occurs in the listing published
            // below.
            q.words = {"word" + std::to_string(i), "other" + std::to_string(i)};
            // Leaves a third of them with a single word, so both one-word and two-word searches
            // are present.
            if (i % 3 == 0)
                q.words.pop_back();
            // Every fifth one, 600 in all, has a category and no words. Where i is divisible by
            // both 3 and 5 this step wins, because it clears the words. The listing goes to
            // metals, so these searches for chemicals should not be looked at either.
            if (i % 5 == 0) {
                q.words.clear();
                q.categoryId = chemicals;
            }
            s.q = "x";
            s.categoryId = q.categoryId;
            s.alert = "app";
            // The key and the words are derived from the finished query, so they have to be
            // computed after the changes above. The store is given them ready-made.
            s.matchKey = alerts::matchKey(q);
            s.matchWords = alerts::matchWords(q.words);
            store.add(s);
        }
    });
    const std::int64_t id = saveId({{"q", "lathe"}});
    publish({"Used lathe", "Heavy duty, with tooling."});
    // Far below the 3001 saved searches: the bound fails if publishing goes through them all, or
    // even through just the 600 that have a category.
    EXPECT_LT(Alerts::lastCandidates(), 20u);
    // Looking at few searches is worth nothing if the right one is missed, so the match itself is
    // checked too.
    EXPECT_EQ(newCount(id), 1);
}

TEST_P(AlertsTest, NewCountsAreTheSameOnEveryInstance)
{
    const std::int64_t id = saveId({{"q", "anode"}});
    // A second instance on the same database: its own data folder, the same key file.
    TempDir otherDir;
    Settings settings = server->settings();
    settings.dataDir = otherDir.path().string();
    settings.codeKeyFile = (server->dataDir() / "code.key").string();
    LocalCheckoutProvider payments;
    // Shares the database with the first server but is a service of its own, so whatever the two
    // agree on has to come from the database and not from memory.
    Service other(server->database(), settings, payments);
    HttpServer http(other, settings);
    ASSERT_TRUE(http.bind("127.0.0.1", 0));
    // run() blocks until stop() is called, so it needs its own thread. Nothing after this line may
    // leave the test early: a std::thread destroyed while still joinable ends the whole program.
    std::thread serving([&] { http.run(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits until the second server accepts requests. If it does not within ten seconds the test
    // goes on, and countThere() then reports the failure.
    while (!http.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Asks the second server with the token issued by the first. The buyer has a single search, so
    // the first entry is the right one, and -1 stands for a request that failed.
    auto countThere = [&] {
        httplib::Client client("127.0.0.1", http.port());
        auto r = client.Get("/api/saved-searches", {{"authorization", buyer}});
        return r ? json::parse(r->body)["data"][0]["new_count"].get<std::int64_t>() : -1;
    };

    publish({"Zinc anode"}); // through this instance
    // Posted through the first server and approved through the second, so that this match is made
    // by the other instance. publish() can't be used, since it does both on the first.
    auto slug = server
                    ->post("/api/products/new",
                           {{"name", "Magnesium anode"},
                            {"currency", "USD"},
                            {"market", "EU"},
                            {"price", "3"},
                            {"unit", "kg"},
                            {"body", "b"},
                            {"selling", "Sell"},
                            {"origin", "NO"},
                            {"category", std::to_string(metals)}},
                           seller)
                    .json["data"]["slug"]
                    .get<std::string>();
    other.review(slug, Service::Review::Approve); // through the other
    // One match came from each instance, and both must count the two.
    EXPECT_EQ(newCount(id), 2);
    EXPECT_EQ(countThere(), 2);
    httplib::Client client("127.0.0.1", http.port());
    // Marked as seen through the second server; the count has to drop to zero on the first one as
    // well.
    client.Post("/api/saved-searches/" + std::to_string(id) + "/seen", {{"authorization", buyer}}, "",
                "application/x-www-form-urlencoded");
    EXPECT_EQ(newCount(id), 0);
    EXPECT_EQ(countThere(), 0);
    // stop() has to come before join(), which would otherwise wait for ever on run().
    http.stop();
    serving.join();
}

TEST_P(AlertsTest, TheWatchListShowsWatchedListingsWithTheirState)
{
    // Watched in the order A, then B, which the order of the list is checked against further down.
    const std::string a = publish({"Hydraulic press"}), b = publish({"Press brake"});
    EXPECT_EQ(server->post("/api/watchlist/" + a, {}).status, 401);
    EXPECT_EQ(server->post("/api/watchlist/" + a, {}, buyer).status, 200);
    EXPECT_EQ(server->post("/api/watchlist/" + a, {}, buyer).status, 200); // twice is once
    EXPECT_EQ(server->post("/api/watchlist/" + b, {}, buyer).status, 200);
    // An unknown listing gives 404, and so does the one waiting for review below, so a user can't
    // tell the two apart.
    EXPECT_EQ(server->post("/api/watchlist/no-such-listing", {}, buyer).status, 404);
    // A listing waiting for review is its owner's alone.
    auto waiting = server->post("/api/products/new",
                                {{"name", "Secret lathe"},
                                 {"currency", "USD"},
                                 {"market", "EU"},
                                 {"price", "3"},
                                 {"unit", "kg"},
                                 {"body", "b"},
                                 {"selling", "Sell"},
                                 {"origin", "NO"},
                                 {"category", std::to_string(metals)}},
                                seller);
    EXPECT_EQ(server->post("/api/watchlist/" + waiting.json["data"]["slug"].get<std::string>(), {}, buyer).status, 404);

    // A rejected listing stays on the list and shows its new state, instead of dropping out
    // without a word.
    server->service().review(a, Service::Review::Reject);
    auto list = server->get("/api/watchlist", buyer);
    ASSERT_EQ(list.status, 200);
    ASSERT_EQ(list.json["data"].size(), 2u);
    EXPECT_EQ(list.json["data"][0]["slug"], b); // the latest watched first
    EXPECT_EQ(list.json["data"][0]["state"], "published");
    EXPECT_EQ(list.json["data"][1]["state"], "rejected");
    EXPECT_TRUE(list.json["data"][0]["user"].empty());
    // The seller watches nothing; the list belongs to the account, not to the owner of the
    // listings.
    EXPECT_EQ(server->get("/api/watchlist", seller).json["data"].size(), 0u);

    EXPECT_EQ(server->post("/api/watchlist/" + b + "/delete", {}, buyer).status, 200);
    EXPECT_EQ(server->get("/api/watchlist", buyer).json["data"].size(), 1u);
}

TEST_P(AlertsTest, SavedSearchesAndTheWatchListAreExportedAndGoWithTheAccount)
{
    const std::string slug = publish({"Forklift"});
    // An alert other than the default and a category give the export something to carry over
    // besides the text.
    ASSERT_EQ(save({{"q", "forklift"}, {"category", "metals"}}, "daily").status, 200);
    ASSERT_EQ(server->post("/api/watchlist/" + slug, {}, buyer).status, 200);
    auto exported = server->get("/api/auth/export", buyer);
    ASSERT_EQ(exported.status, 200);
    ASSERT_EQ(exported.json["data"]["saved_searches"].size(), 1u);
    EXPECT_EQ(exported.json["data"]["saved_searches"][0]["q"], "forklift");
    EXPECT_EQ(exported.json["data"]["saved_searches"][0]["category"], "metals");
    ASSERT_EQ(exported.json["data"]["watchlist"].size(), 1u);
    EXPECT_EQ(exported.json["data"]["watchlist"][0]["slug"], slug);

    ASSERT_EQ(server->post("/api/auth/delete", {{"password", "correct horse"}}, buyer).status, 200);
    // Counts all rows of both tables. That works because the buyer is the only account here with a
    // saved search or a watched listing.
    server->database().read([&](db::Connection &c) {
        EXPECT_EQ(c.exec("SELECT count(*) FROM saved_searches").at(0).integer(0), 0);
        EXPECT_EQ(c.exec("SELECT count(*) FROM watchlist").at(0).integer(0), 0);
    });
}

INSTANTIATE_TEST_SUITE_P(Engines, AlertsTest, ::testing::Values(db::Engine::Sqlite, db::Engine::Postgres), engineName);

// E-mail alerts against a real SMTP server.
class AlertMail : public AlertsTest {
protected:
    // Calls the SetUp of EngineTest and not that of AlertsTest, which would already start a server
    // without mail settings.
    void SetUp() override
    {
        EngineTest::SetUp();
        if (IsSkipped())
            return;
        // GTEST_SKIP returns from SetUp, so neither the sink nor the server is started.
        if (!haveSmtpSink())
            GTEST_SKIP() << "python3-aiosmtpd is not installed";
        // The sink must exist before the server does, because its address goes into the settings
        // the server is started with.
        sink = std::make_unique<SmtpSink>(sinkDir.path() / "sink", freePort());
        Settings s;
        s.smtpUrl = sink->url();
        s.smtpInsecure = true; // a relay on loopback without STARTTLS
        s.mailFrom = "Tolvana <alerts@tolvana.test>";
        s.mailPollMs = 20;
        start(s);
    }
    // The alerts received so far (registration sends its own confirmation messages too).
    std::vector<ParsedMail> mails()
    {
        std::vector<ParsedMail> out;
        for (const auto &m : sink->messages()) {
            ParsedMail p = parseMail(m);
            // The List-Unsubscribe header is what sets an alert apart from the other mail the
            // sign-ups cause, so an alert sent without it would not be counted here at all.
            if (!p.header("list-unsubscribe").empty())
                out.push_back(std::move(p));
        }
        return out;
    }
    // Waits for at least n alerts, so more than n also counts as success. The number sent is
    // checked through mailPass() instead.
    bool waitFor(std::size_t n)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Sending is asynchronous: mailPass() can return before the message has reached the sink.
        while (mails().size() < n) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    std::string text(const ParsedMail &m)
    {
        // Searches within the type instead of comparing it, so parameters such as a charset after
        // it do no harm.
        for (const auto &[type, body] : m.parts)
            if (type.find("text/plain") != std::string::npos)
                return body;
        return {};
    }
    // The unsubscribe URL of a message, from its List-Unsubscribe header.
    std::string unsubscribePath(const ParsedMail &m)
    {
        std::smatch found;
        // The header is kept in a variable because std::smatch only points into the string it
        // searched.
        const std::string h = m.header("list-unsubscribe");
        if (!std::regex_search(h, found,
                               std::regex(R"(<http://127\.0\.0\.1:\d+(/alerts/unsubscribe\?t=[A-Za-z0-9_-]+)>)")))
            return {};
        // Returns the captured part, the path with its token but without host and port, ready to
        // be requested from the test server. Any other form of link gives an empty string.
        return found[1];
    }
    // Declared before the sink and so removed after it, since the sink keeps its files in here.
    TempDir sinkDir;
    std::unique_ptr<SmtpSink> sink;
};

TEST_P(AlertMail, InstantAlertsSendAMatchAtOnceThenAtMostOneMessageAnHour)
{
    const std::int64_t id = saveId({{"q", "cathode"}}, "instant");
    saveId({{"q", "cathode"}}, "app"); // no e-mail for this one
    publish({"Copper cathode"});
    // The pass is called directly and returns the number of messages it made. Two searches match
    // the listing, but the result is 1 because only one of them asks for e-mail.
    EXPECT_EQ(server->service().alerts().mailPass(), 1);
    ASSERT_TRUE(waitFor(1));
    auto first = mails().at(0);
    EXPECT_EQ(decodeHeader(first.header("subject")), "1 new listing for \u201cMy search\u201d");
    // The line is built from the listing's price, currency, unit, side and market, here the
    // defaults of Listing together with the unit publish() sends.
    EXPECT_NE(text(first).find("Copper cathode (100 USD / Tons, selling, Europe)"), std::string::npos) << text(first);
    EXPECT_EQ(first.header("list-unsubscribe-post"), "List-Unsubscribe=One-Click");
    EXPECT_FALSE(unsubscribePath(first).empty()) << first.header("list-unsubscribe");
    // The link in the text is the same as the one in the header, so both ways of unsubscribing
    // lead to the same place.
    EXPECT_NE(text(first).find(unsubscribePath(first)), std::string::npos);

    // Two more within the hour wait, and then go out together.
    publish({"Nickel cathode"});
    publish({"Zinc cathode"});
    // After 30 minutes nothing may go out. Another 31 make it 61 since the first message, just
    // past the hour, and both waiting listings go out in one.
    server->advance(std::chrono::minutes(30));
    EXPECT_EQ(server->service().alerts().mailPass(), 0);
    server->advance(std::chrono::minutes(31));
    EXPECT_EQ(server->service().alerts().mailPass(), 1);
    EXPECT_EQ(server->service().alerts().mailPass(), 0); // never twice
    ASSERT_TRUE(waitFor(2));
    auto second = mails().at(1);
    EXPECT_EQ(decodeHeader(second.header("subject")), "2 new listings for \u201cMy search\u201d");
    EXPECT_NE(text(second).find("Nickel cathode"), std::string::npos);
    EXPECT_NE(text(second).find("Zinc cathode"), std::string::npos);
    // The listing already mailed is not repeated, although the buyer has not marked it as seen.
    EXPECT_EQ(text(second).find("Copper cathode"), std::string::npos);
    // Counts all three cathodes: what has been mailed and what has been seen are tracked
    // separately.
    EXPECT_EQ(newCount(id), 3); // e-mail does not make them seen
}

TEST_P(AlertMail, TheDailyDigestListsEachSearchOnceADay)
{
    auto a = save({{"q", "valve"}}, "daily");
    auto b = save({{"q", "pump"}}, "daily");
    ASSERT_EQ(a.status, 200);
    ASSERT_EQ(b.status, 200);
    publish({"Ball valve"});
    publish({"Gate valve"});
    publish({"Centrifugal pump"});
    // Two searches with three matches between them make a single message, because a digest covers
    // the whole account.
    EXPECT_EQ(server->service().alerts().mailPass(), 1);
    publish({"Check valve"}); // tomorrow's
    // 23 hours after the first digest it is still too early; with 2 more it is 25, and the next
    // one goes out.
    server->advance(std::chrono::hours(23));
    EXPECT_EQ(server->service().alerts().mailPass(), 0);
    server->advance(std::chrono::hours(2));
    EXPECT_EQ(server->service().alerts().mailPass(), 1);
    ASSERT_TRUE(waitFor(2));
    auto today = mails().at(0), tomorrow = mails().at(1);
    // The subject counts over all searches, two valves and one pump, while the heading in the text
    // counts for its own search.
    EXPECT_EQ(decodeHeader(today.header("subject")), "Your saved searches today: 3 new listings");
    const std::string t = text(today);
    EXPECT_NE(t.find("2 new listings for \u201cMy search\u201d"), std::string::npos) << t;
    EXPECT_NE(t.find("Ball valve"), std::string::npos);
    EXPECT_NE(t.find("Centrifugal pump"), std::string::npos);
    EXPECT_NE(text(tomorrow).find("Check valve"), std::string::npos);
    EXPECT_EQ(text(tomorrow).find("Ball valve"), std::string::npos);

    // The digest's link turns every daily alert of the account off.
    const std::string path = unsubscribePath(tomorrow);
    ASSERT_FALSE(path.empty());
    // Sent without a session: the token in the link is all that identifies the account.
    EXPECT_EQ(server->postRaw(path, "List-Unsubscribe=One-Click").status, 200);
    EXPECT_EQ(savedSearch(a.json["data"]["id"])["alert"], "off");
    // The second digest held nothing for the pump search, yet its alert is turned off as well,
    // since the link stands for the daily alerts and not for the searches listed.
    EXPECT_EQ(savedSearch(b.json["data"]["id"])["alert"], "off");
}

TEST_P(AlertMail, TheUnsubscribeLinkAsksFirstAndTakesOnlyItsOwnSignature)
{
    const std::int64_t id = saveId({{"q", "boiler"}}, "instant");
    // A second search with the same words. The listing matches both, and each sends its own
    // message with its own link.
    const std::int64_t kept = saveId({{"q", "boiler"}}, "instant");
    publish({"Steam boiler"});
    server->service().alerts().mailPass();
    ASSERT_TRUE(waitFor(2));
    std::string path;
    for (const auto &m : mails())
        if (text(m).find("/alerts/unsubscribe") != std::string::npos && path.empty())
            path = unsubscribePath(m);
    ASSERT_FALSE(path.empty());
    // Skips the two characters "t=" to leave the bare token, which linkTarget() takes.
    const std::string token = path.substr(path.find("t=") + 2);
    // Which search the first message was about: the one whose alert the link turns off.
    auto target = server->service().alerts().linkTarget(token);
    ASSERT_TRUE(target);

    httplib::Client client("127.0.0.1", server->port());
    // Opening the link only shows a page with a button. Mail programs and scanners may fetch links
    // by themselves, and that must not end an alert.
    auto page = client.Get(path);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<button type=\"submit\">Unsubscribe</button>"), std::string::npos);
    EXPECT_NE(page->body.find("action=\"/alerts/unsubscribe?t=" + token + "\""), std::string::npos);
    EXPECT_EQ(savedSearch(target->id)["alert"], "instant"); // looking changes nothing

    // A token with one character changed, or another search's id, is refused.
    std::string forged = token;
    // Swaps in A, or B where there already is an A, so the token is sure to differ and still
    // consists of characters allowed in it.
    forged[5] = forged[5] == 'A' ? 'B' : 'A';
    auto refused = client.Post("/alerts/unsubscribe?t=" + forged, "List-Unsubscribe=One-Click",
                               "application/x-www-form-urlencoded");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404);
    // The plain id of a search is not accepted in place of a token, even though that search
    // exists.
    EXPECT_EQ(client.Get("/alerts/unsubscribe?t=" + std::to_string(id))->status, 404);

    auto done = client.Post(path, "List-Unsubscribe=One-Click", "application/x-www-form-urlencoded");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200);
    EXPECT_NE(done->body.find("Unsubscribed"), std::string::npos);
    EXPECT_EQ(savedSearch(target->id)["alert"], "off");
    // Whichever of the two searches the link was not for must keep its alert, so the check picks
    // the other one.
    EXPECT_EQ(savedSearch(target->id == id ? kept : id)["alert"], "instant");
}

// GoogleTest does not take over the instances of a base fixture, so this class needs its own list
// of engines.
INSTANTIATE_TEST_SUITE_P(Engines, AlertMail, ::testing::Values(db::Engine::Sqlite, db::Engine::Postgres), engineName);

} // namespace
} // namespace tolvana::test
