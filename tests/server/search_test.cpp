// Listing search (api/search) on SQLite and on PostgreSQL: matching, ranking, filters, sort
// orders, paging while listings are added, what is never found, and the refused parameters.
#include <set>
#include <sstream>

#include "cli.h"
#include "product_store.h"
#include "seed_listings.h"
#include "search.h"
#include "search_store.h"
#include "user_store.h"
#include "support.h"

namespace tolvana::test {
namespace {

using nlohmann::json;

struct Listing {
    std::string name;
    std::string body = "Industrial goods.";
    std::string currency = "USD";
    std::string price = "100";
    std::string selling = "Sell";
    std::string market = "Europe";
    std::string origin = "Norway";
    std::string unit = "Tons";
};

class SearchTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        if (IsSkipped())
            return;
        server = std::make_unique<TestServer>(GetParam());
        metals = server->addCategory("Metals", "metals");
        chemicals = server->addCategory("Chemicals", "chemicals");
        seller = server->signUp("seller");
    }

    // Posts a listing (waiting for review) and returns its slug.
    std::string post(const Listing &l, std::int64_t category = 0)
    {
        auto r = server->post("/api/products/new",
                              {{"name", l.name},
                               {"currency", l.currency},
                               {"market", l.market},
                               {"price", l.price},
                               {"unit", l.unit},
                               {"body", l.body},
                               {"selling", l.selling},
                               {"origin", l.origin},
                               {"category", std::to_string(category ? category : metals)}},
                              seller);
        if (r.status != 200)
            throw std::runtime_error("listing failed: " + r.body);
        return r.json["data"]["slug"];
    }
    std::string publish(const Listing &l, std::int64_t category = 0)
    {
        auto slug = post(l, category);
        approve(slug);
        return slug;
    }
    void approve(const std::string &slug) { server->service().review(slug, Service::Review::Approve); }

    ApiReply search(const std::string &query) { return server->get("/api/search?" + query); }

    // The names of one page, in order; fails the test on anything but 200.
    std::vector<std::string> names(const std::string &query)
    {
        auto r = search(query);
        EXPECT_EQ(r.status, 200) << query << ": " << r.body;
        std::vector<std::string> out;
        if (r.status == 200)
            for (const auto &p : r.json["data"])
                out.push_back(p["name"]);
        return out;
    }

    std::unique_ptr<TestServer> server;
    std::int64_t metals = 0, chemicals = 0;
    std::string seller;
};

using Names = std::vector<std::string>;

TEST_P(SearchTest, WordsMatchAsPrefixesAndWithoutAccentsInEveryField)
{
    publish({.name = "Copper wire", .body = "Bare annealed wire on drums."});
    publish({.name = "Copper cathodes", .body = "Grade A, LME registered.", .origin = "Zürich"});
    publish({.name = "Steel beams", .body = "HEA profiles from a copper-free mill.", .market = "Scandinavia"});
    publish({.name = "Crème of tartar", .origin = "Zurich", .unit = "Kilograms"});

    auto sorted = [&](const std::string &q) {
        auto n = names("sort=newest&q=" + q);
        std::sort(n.begin(), n.end());
        return n;
    };
    EXPECT_EQ(sorted("cop"), (Names {"Copper cathodes", "Copper wire", "Steel beams"})); // prefix, body too
    EXPECT_EQ(sorted("COPPER%20wi"), (Names {"Copper wire"}));                   // every word, the last a prefix
    EXPECT_EQ(sorted("cop%20wire"), Names {});                                   // only the last word is a prefix
    EXPECT_EQ(sorted("zurich"), (Names {"Copper cathodes", "Crème of tartar"})); // accents do not matter
    EXPECT_EQ(sorted("z%C3%BCrich"), (Names {"Copper cathodes", "Crème of tartar"}));
    EXPECT_EQ(sorted("creme"), (Names {"Crème of tartar"}));
    EXPECT_EQ(sorted("scandi"), (Names {"Steel beams"}));           // market
    EXPECT_EQ(sorted("kilogram"), (Names {"Crème of tartar"}));     // unit
    EXPECT_EQ(sorted("annealed%20drums"), (Names {"Copper wire"})); // description
    EXPECT_EQ(sorted("aluminium"), Names {});
    // Punctuation only separates words.
    EXPECT_EQ(sorted("copper-wire"), (Names {"Copper wire"}));
    EXPECT_EQ(sorted("%E2%80%94copper%E2%80%94"), (Names {"Copper cathodes", "Copper wire", "Steel beams"}));
}

TEST_P(SearchTest, RelevanceRanksNamesFirstAndBreaksTiesTheSameWayEveryTime)
{
    publish({.name = "Steel pipes", .body = "Nickel plated."});
    publish({.name = "Nickel", .body = "Nickel briquettes, nickel 99.8%."});
    publish({.name = "Zinc ingots", .body = "Some nickel content."});
    publish({.name = "Nickel plates", .body = "Cut to size."});
    publish({.name = "Nickel plates", .body = "Cut to size."}); // a twin: only the tie-break orders them

    auto first = names("q=nickel&limit=100");
    ASSERT_EQ(first.size(), 5u);
    // The listing named only by the word and full of it leads; body-only matches come last.
    EXPECT_EQ(first[0], "Nickel");
    EXPECT_EQ(std::set<std::string>(first.begin() + 1, first.begin() + 3), std::set<std::string> {"Nickel plates"});
    EXPECT_EQ(std::set<std::string>(first.begin() + 3, first.end()),
              (std::set<std::string> {"Steel pipes", "Zinc ingots"}));
    EXPECT_EQ(names("q=nickel&sort=relevance&limit=100"), first); // the default with words

    // Twins come in one order, on one page as on pages of one.
    auto all = search("q=nickel&limit=100").json["data"];
    std::vector<std::int64_t> ids, paged;
    for (const auto &p : all)
        ids.push_back(p["id"]);
    std::string cursor;
    for (int page = 0; page < 10; ++page) {
        auto r = search("q=nickel&limit=1" + (cursor.empty() ? "" : "&cursor=" + cursor));
        ASSERT_EQ(r.status, 200) << r.body;
        for (const auto &p : r.json["data"])
            paged.push_back(p["id"]);
        if (r.json["next"].is_null())
            break;
        cursor = r.json["next"];
    }
    EXPECT_EQ(paged, ids);
}

TEST_P(SearchTest, EachFilterAndTheirCombination)
{
    publish({.name = "Copper wire A", .currency = "USD", .price = "10", .selling = "Sell"});
    publish({.name = "Copper wire B", .currency = "EUR", .price = "10.5", .selling = "Buy"});
    publish({.name = "Copper wire C", .currency = "EUR", .price = "99.99", .selling = "Sell"}, chemicals);
    publish({.name = "Copper wire D", .currency = "GBP", .price = "100", .selling = "Buy"}, chemicals);

    struct Case {
        std::string query;
        Names expected;
    };
    const std::vector<Case> cases = {
        {"category=chemicals", {"Copper wire C", "Copper wire D"}},
        {"selling=1", {"Copper wire A", "Copper wire C"}},
        {"selling=0", {"Copper wire B", "Copper wire D"}},
        {"currency=EUR", {"Copper wire B", "Copper wire C"}},
        {"min_price=10.5", {"Copper wire B", "Copper wire C", "Copper wire D"}}, // inclusive
        {"max_price=10.5", {"Copper wire A", "Copper wire B"}},
        {"min_price=10.5&max_price=99.99", {"Copper wire B", "Copper wire C"}},
        {"min_price=100&max_price=100", {"Copper wire D"}},
        {"category=chemicals&selling=1&currency=EUR&max_price=100", {"Copper wire C"}},
        {"category=metals&currency=GBP", {}},
        {"q=wire%20d&category=chemicals", {"Copper wire D"}},
        {"q=wire%20d&category=metals", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        auto got = names("sort=price_asc&" + c.query);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_P(SearchTest, SortOrders)
{
    auto first = post({.name = "Brass rods", .price = "100.5"});
    publish({.name = "Brass sheet", .price = "9"});
    publish({.name = "Brass tubes", .price = "10"});
    publish({.name = "Brass wire", .price = "10"});
    approve(first); // approved last: the most recently published, though posted first

    EXPECT_EQ(names("sort=newest"), (Names {"Brass rods", "Brass wire", "Brass tubes", "Brass sheet"}));
    EXPECT_EQ(names(""), names("sort=newest")); // the default without words
    // By value, not by text; equal prices in a stable order.
    auto asc = names("sort=price_asc");
    EXPECT_EQ(asc.front(), "Brass sheet");
    EXPECT_EQ(asc.back(), "Brass rods");
    auto desc = names("sort=price_desc");
    EXPECT_EQ(desc, Names(asc.rbegin(), asc.rend()));
    EXPECT_EQ(names("q=brass&sort=price_asc"), asc);
    EXPECT_EQ(names("q=brass&sort=newest"), names("sort=newest"));
}

// Listings approved while someone pages through a result neither make others repeat nor go
// missing, and show at most once themselves; in every sort order.
TEST_P(SearchTest, PagingWhileListingsAreAddedRepeatsAndMissesNothing)
{
    std::set<std::string> original;
    for (int i = 0; i < 14; ++i) {
        const std::string price = std::to_string(10 + (i * 7) % 5); // repeated prices exercise the tie-break
        original.insert(publish({.name = "Titanium bar " + std::to_string(i), .price = price}));
    }
    int late = 0;
    for (const std::string sort : {"newest", "price_asc", "price_desc", "relevance"}) {
        SCOPED_TRACE(sort);
        // After each of the first pages a listing is posted and approved; its longer name also
        // shifts whole-collection statistics such as the average length.
        int added = 0;
        std::vector<std::string> seen;
        std::string cursor;
        for (int page = 0; page < 50; ++page) {
            auto r = search("q=titanium&limit=3&sort=" + sort + (cursor.empty() ? "" : "&cursor=" + cursor));
            ASSERT_EQ(r.status, 200) << r.body;
            for (const auto &p : r.json["data"])
                seen.push_back(p["slug"]);
            if (added < 4) {
                publish({.name = "Titanium bar arriving late " + std::to_string(late++),
                         .price = std::to_string(5 + late)});
                ++added;
            }
            if (r.json["next"].is_null())
                break;
            cursor = r.json["next"];
        }
        EXPECT_EQ(added, 4);
        std::set<std::string> unique(seen.begin(), seen.end());
        EXPECT_EQ(unique.size(), seen.size()) << "a listing showed twice";
        for (const auto &slug : original)
            EXPECT_TRUE(unique.count(slug)) << slug << " went missing";
    }
}

TEST_P(SearchTest, WaitingAndRejectedListingsAndContactsAreNeverInAResult)
{
    publish({.name = "Cobalt powder"});
    post({.name = "Cobalt waiting"});
    auto rejected = post({.name = "Cobalt rejected"});
    server->service().review(rejected, Service::Review::Reject);
    auto withdrawn = publish({.name = "Cobalt withdrawn"}); // published, then turned down
    server->service().review(withdrawn, Service::Review::Reject);

    for (const std::string q : {"q=cobalt", "", "sort=price_desc", "q=cobalt&sort=relevance"}) {
        SCOPED_TRACE(q);
        auto r = search(q);
        ASSERT_EQ(r.status, 200);
        ASSERT_EQ(r.json["data"].size(), 1u);
        const auto &p = r.json["data"][0];
        EXPECT_EQ(p["name"], "Cobalt powder");
        EXPECT_EQ(p["user"], json::object());
        EXPECT_EQ(p["active"], true);
        // The same record as the category page's.
        auto category = server->get("/api/categories/metals").json["data"]["products"];
        EXPECT_EQ(p, category.at(0));
        EXPECT_EQ(r.body.find("seller@example.com"), std::string::npos);
        EXPECT_EQ(r.body.find("4912345"), std::string::npos);
        EXPECT_TRUE(r.json["next"].is_null());
    }
}

TEST_P(SearchTest, BadParametersAre422NamingTheField)
{
    publish({.name = "Lead ingots", .price = "5"});
    publish({.name = "Lead sheet", .price = "6"});
    const std::string priceCursor = search("sort=price_asc&limit=1").json["next"];
    const std::string newestCursor = search("limit=1").json["next"];
    std::string tampered = priceCursor;
    tampered.back() = tampered.back() == 'A' ? 'B' : 'A';

    struct Case {
        std::string query;
        std::string field;
    };
    const std::vector<Case> cases = {
        {"limit=0", "limit"},
        {"limit=101", "limit"},
        {"limit=ten", "limit"},
        {"limit=1.5", "limit"},
        {"sort=cheapest", "sort"},
        {"sort=NEWEST", "sort"},
        {"min_price=cheap", "min_price"},
        {"min_price=-1", "min_price"},
        {"max_price=1e3", "max_price"},
        {"min_price=20&max_price=10", "max_price"},
        {"selling=Sell", "selling"},
        {"selling=2", "selling"},
        {"currency=usd", "currency"},
        {"currency=XYZ", "currency"},
        {"category=no-such-category", "category"},
        {"cursor=not-a-cursor", "cursor"},
        {"cursor=" + tampered, "cursor"},
        {"cursor=" + priceCursor + "A", "cursor"},
        {"cursor=" + priceCursor, "cursor"}, // a cursor of another sort order
        {"sort=price_desc&cursor=" + priceCursor, "cursor"},
        {"sort=price_asc&cursor=" + newestCursor, "cursor"},
        {"cursor=AQkAAAAAAAAAAQ", "cursor"}, // well-formed, but a sort order that does not exist
        {"cursor=AgEAAAAAAAAAAQ", "cursor"}, // a version we never wrote
        {"q=" + std::string(201, 'a'), "q"},
        {"q=%FF%FE", "q"},
        {"q=lead&q=sheet", "q"},
        {"limit=5&limit=6", "limit"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        auto r = search(c.query);
        EXPECT_EQ(r.status, 422) << r.body;
        EXPECT_TRUE(r.json["message"].is_string());
        ASSERT_TRUE(r.json["errors"].is_object());
        EXPECT_EQ(r.json["errors"].size(), 1u) << r.body;
        EXPECT_TRUE(r.json["errors"][c.field].is_array()) << r.body;
    }
    // The good ones next to them.
    EXPECT_EQ(search("sort=price_asc&cursor=" + priceCursor).status, 200);
    EXPECT_EQ(search("q=" + std::string(200, 'a') + "&limit=100&min_price=0").status, 200);
}

// A word typed many times is looked for once (the same listings, scores and cursors as typed
// once), and more than ten different words are refused naming q.
TEST_P(SearchTest, RepeatedWordsCountOnceAndAtMostTenDifferentOnes)
{
    publish({.name = "Copper wire", .body = "Copper on drums, copper rods."});
    publish({.name = "Copper rods", .body = "A rod of copper."});
    std::string repeated = "rod"; // fifty times: 199 characters
    for (int i = 0; i < 49; ++i)
        repeated += i % 2 ? "%20rod" : "%20ROD";
    auto once = search("q=rod&limit=1"), many = search("q=" + repeated + "&limit=1");
    ASSERT_EQ(once.status, 200) << once.body;
    ASSERT_EQ(many.status, 200) << many.body;
    EXPECT_EQ(many.json["data"][0]["id"], once.json["data"][0]["id"]);
    EXPECT_EQ(many.json["next"], once.json["next"]); // the cursor carries the score
    EXPECT_EQ(search("q=" + repeated + "&limit=1&cursor=" + once.json["next"].get<std::string>()).json["data"],
              search("q=rod&limit=1&cursor=" + once.json["next"].get<std::string>()).json["data"]);

    const std::string ten = "copper%20one%20two%20three%20four%20five%20six%20seven%20eight%20nine";
    struct Case {
        std::string q;
        int status;
    };
    const std::vector<Case> cases = {
        {ten, 200},
        {ten + "%20copper%20ONE%20nine", 200}, // repeats add nothing
        {ten + "%20ten", 422},
        {ten + "%20ten%20copper", 422},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.q);
        auto r = search("q=" + c.q);
        ASSERT_EQ(r.status, c.status) << r.body;
        if (c.status == 422) {
            EXPECT_EQ(r.json["errors"].size(), 1u) << r.body;
            EXPECT_EQ(r.json["errors"]["q"], json::array({"The q may not have more than 10 different words."}));
        }
    }
}

// Quotes, stars, operators and column names typed by a user are text to search for.
TEST_P(SearchTest, QuerySyntaxInTheSearchTextIsHarmless)
{
    publish({.name = "Copper wire", .body = "Near the port."});
    publish({.name = "Tin solder"});
    struct Case {
        std::string text; // percent-encoded
        Names expected;
    };
    const std::vector<Case> cases = {
        {"%22", {"Tin solder", "Copper wire"}}, // nothing but punctuation: no words, every listing
        {"*", {"Tin solder", "Copper wire"}},
        {"copper%22*", {"Copper wire"}},
        {"NEAR(copper%20tin)", {}},
        {"copper%20OR%20tin", {}}, // "or" is a word like any other
        {"-copper", {"Copper wire"}},
        {"name%3Atin", {}}, // "name" is not in the listing
        {"copper%3Awire", {"Copper wire"}},
        {"copper%20NOT%20wire", {}},
        {"near", {"Copper wire"}},
        {"%27%3B%20DROP%20TABLE%20products%3B--", {}},
        {"%5C", {"Tin solder", "Copper wire"}},
        {"tin%5E", {"Tin solder"}},
        {"(tin)", {"Tin solder"}},
        {"t%3A*", {"Tin solder", "Copper wire"}}, // "t" begins "Tin" and "the"
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(names("sort=newest&q=" + c.text), c.expected);
        EXPECT_EQ(search("q=" + c.text).status, 200); // relevance as well
    }
    EXPECT_EQ(names("q=copper"), (Names {"Copper wire"})); // the table is intact
}

// Words that most listings have take another road on SQLite (along the sort order's index);
// the pages are the same as for rare words.
TEST_P(SearchTest, BroadWordsPageInTheSameOrders)
{
    const int count = 2300;
    server->database().write([&](db::Connection &c) {
        std::vector<ProductStore::NewProduct> many;
        const auto owner = server->userId("seller");
        for (int i = 0; i < count; ++i) {
            ProductStore::NewProduct p;
            p.slug = "bulk-" + std::to_string(i);
            p.userId = owner;
            p.categoryId = i % 2 ? chemicals : metals;
            p.name = "Bulk urea lot " + std::to_string(i);
            p.currency = "USD";
            p.price = std::to_string((i * 37) % 101) + ".5";
            p.unit = "Tons";
            p.selling = i % 3 ? 1 : 0;
            p.market = "Europe";
            p.origin = "Peru";
            p.body = "Granular.";
            p.status = i % 10 == 9 ? "pending" : "published";
            many.push_back(p);
        }
        SearchStore(c).insertMany(many);
    });
    struct Row {
        int i;
        double price;
    };
    std::vector<Row> published;
    for (int i = 0; i < count; ++i)
        if (i % 10 != 9 && i % 2 == 1)
            published.push_back({i, (i * 37) % 101 + 0.5});
    // Chemicals only, in price order then id; ids follow i.
    std::stable_sort(published.begin(), published.end(), [](const Row &a, const Row &b) { return a.price < b.price; });

    std::vector<std::string> expected, got;
    for (const auto &r : published)
        expected.push_back("bulk-" + std::to_string(r.i));
    std::string cursor;
    for (int page = 0; page < 20; ++page) {
        auto r =
            search("q=urea&category=chemicals&sort=price_asc&limit=100" + (cursor.empty() ? "" : "&cursor=" + cursor));
        ASSERT_EQ(r.status, 200) << r.body;
        for (const auto &p : r.json["data"])
            got.push_back(p["slug"]);
        if (r.json["next"].is_null())
            break;
        cursor = r.json["next"];
    }
    EXPECT_EQ(got, expected);

    auto newest = search("q=bulk%20ure&limit=3&sort=newest").json["data"];
    ASSERT_EQ(newest.size(), 3u);
    EXPECT_EQ(newest[0]["slug"], "bulk-2298"); // 2299 is waiting
    EXPECT_EQ(newest[1]["slug"], "bulk-2297");
    EXPECT_EQ(newest[2]["slug"], "bulk-2296");
}

// On SQLite the score is the listing's own: the word's weight in each field, lowered by how much
// longer than usual the field is. Long fields are where the stored field lengths take more than
// one byte each, so their exact scores are checked here, in the order the index visits them.
TEST_P(SearchTest, RelevanceScoresOfLongFieldsAreExact)
{
    if (GetParam() != db::Engine::Sqlite)
        GTEST_SKIP() << "PostgreSQL ranks with ts_rank";
    const std::vector<int> bodyWords = {3, 130, 400, 20000};
    server->database().write([&](db::Connection &c) {
        std::vector<ProductStore::NewProduct> listings;
        for (std::size_t i = 0; i < bodyWords.size(); ++i) {
            ProductStore::NewProduct p;
            p.slug = "long-" + std::to_string(i);
            p.userId = server->userId("seller");
            p.categoryId = metals;
            p.name = "Lot " + std::to_string(i);
            p.currency = "USD";
            p.price = "10";
            p.unit = "Tons";
            p.market = "Europe";
            p.origin = "Peru";
            p.body = "zirconium";
            for (int w = 1; w < bodyWords[i]; ++w)
                p.body += " filler";
            p.status = "published";
            listings.push_back(p);
        }
        SearchStore(c).insertMany(listings);
    });
    SearchQuery q;
    q.words = {"zirconium"};
    q.sort = SearchSort::Relevance;
    const auto hits = server->database().read([&](db::Connection &c) { return SearchStore(c).find(q); });
    ASSERT_EQ(hits.size(), bodyWords.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        // Shorter descriptions first; once in the description: weight 1, tf 1, k1 1.2, b 0.75, usual length 20.
        EXPECT_EQ(hits[i].product.slug, "long-" + std::to_string(i));
        const double norm = 1.2 * (1 - 0.75 + 0.75 * bodyWords[i] / 20.0);
        EXPECT_NEAR(std::stod(hits[i].key.value), -(2.2 / (1 + norm)), 1e-6) << bodyWords[i] << " words";
    }
}

// The search step of the schema indexes the listings that were there before it, and the
// listings added after it.
TEST_P(SearchTest, TheSchemaStepIndexesListingsAlreadyThere)
{
    TempDir dir;
    ScratchDatabase scratch(GetParam(), dir.path());
    auto database = db::Database::open(scratch.url());
    // Every step but search's first, then listings, then the search step.
    database->write([](db::Connection &c) {
        c.exec("CREATE TABLE schema_migrations (version BIGINT PRIMARY KEY, applied_at BIGINT NOT NULL)");
        c.exec("INSERT INTO schema_migrations (version, applied_at) VALUES (6, 0)");
    });
    migrate(*database);
    auto addListing = [&](const std::string &slug, const std::string &name, const std::string &status) {
        database->write([&](db::Connection &c) {
            auto users = c.exec("SELECT id FROM users");
            std::int64_t user = 0;
            if (users.empty()) {
                UserStore::NewUser u;
                u.name = u.username = "old";
                u.email = "old@example.com";
                u.passwordHash = "x";
                user = UserStore(c).insert(u);
            } else {
                user = users[0].integer(0);
            }
            auto categories = c.exec("SELECT id FROM categories");
            std::int64_t category =
                categories.empty() ? CategoryStore(c).add("Metals", "metals", "m.png", 0) : categories[0].integer(0);
            ProductStore::NewProduct p;
            p.slug = slug;
            p.userId = user;
            p.categoryId = category;
            p.name = name;
            p.currency = "EUR";
            p.price = "12.5";
            p.unit = "Tons";
            p.market = "Europe";
            p.origin = "Malmö";
            p.body = "From before the search.";
            p.status = status;
            ProductStore(c).insert(p);
        });
    };
    addListing("old-zinc", "Old zinc", "published");
    addListing("old-lead", "Old lead", "published");
    addListing("old-waiting", "Old zinc waiting", "pending");
    database->write([](db::Connection &c) { c.exec("DELETE FROM schema_migrations WHERE version = 6"); });
    EXPECT_EQ(migrate(*database), 1);
    addListing("new-zinc", "New zinc", "published");

    auto find = [&](std::vector<std::string> words, SearchSort sort) {
        SearchQuery q;
        q.words = std::move(words);
        q.sort = sort;
        std::vector<std::string> slugs;
        for (const auto &hit : database->read([&](db::Connection &c) { return SearchStore(c).find(q); }))
            slugs.push_back(hit.product.slug);
        return slugs;
    };
    EXPECT_EQ(find({"zinc"}, SearchSort::Newest), (std::vector<std::string> {"new-zinc", "old-zinc"}));
    EXPECT_EQ(find({"malmo"}, SearchSort::Newest), (std::vector<std::string> {"new-zinc", "old-lead", "old-zinc"}));
    EXPECT_EQ(find({"malmo"}, SearchSort::PriceAsc).size(), 3u);
    EXPECT_EQ(find({"zi"}, SearchSort::Relevance).size(), 2u);
    // An approval after the step puts the listing first among the newest.
    database->write([](db::Connection &c) { ProductStore(c).setStatus("old-waiting", "published"); });
    EXPECT_EQ(find({"zinc"}, SearchSort::Newest), (std::vector<std::string> {"old-waiting", "new-zinc", "old-zinc"}));
}

TEST_P(SearchTest, SeedAddsGeneratedListingsThatSearchFinds)
{
    TempDir dir;
    ScratchDatabase scratch(GetParam(), dir.path());
    auto run = [&](std::vector<std::string> args, std::string &output) {
        std::istringstream in;
        std::ostringstream out, err;
        args.insert(args.end(),
                    {"--database", scratch.url(), "--data-dir", dir.path().string(), "--password-cost", "min",
                     "--allow-test-settings"});
        int rc = runCli(args, in, out, err);
        output = out.str() + err.str();
        return rc;
    };
    std::string output;
    EXPECT_EQ(run({"seed", "--listings", "0"}, output), 2);
    EXPECT_EQ(run({"seed", "--listings", "many"}, output), 2);
    ASSERT_EQ(run({"seed", "--listings", "1234"}, output), 0) << output;
    // Not a terminal: no progress line, one summary line.
    EXPECT_NE(output.find("seed: 1234 generated listings added in "), std::string::npos) << output;
    EXPECT_EQ(output.find('\r'), std::string::npos);
    ASSERT_EQ(run({"seed", "--listings", "10"}, output), 0) << output; // a second run adds, without clashes

    auto database = db::Database::open(scratch.url());
    const auto published = database->read([](db::Connection &c) {
        return c.exec("SELECT count(*) FROM products WHERE status = 'published'").at(0).integer(0);
    });
    EXPECT_EQ(published, 12 + 1234 + 10); // with the demo listings
    // Without words every published listing is found; with a word, accents do not matter.
    SearchQuery q;
    q.limit = 2000;
    std::int64_t found = 0, accented = 0;
    for (const auto &hit : database->read([&](db::Connection &c) { return SearchStore(c).find(q); })) {
        ++found;
        if (hit.product.origin == "Zürich")
            ++accented;
    }
    EXPECT_EQ(found, published);
    q.words = {"zurich"};
    EXPECT_EQ(
        static_cast<std::int64_t>(database->read([&](db::Connection &c) { return SearchStore(c).find(q); }).size()),
        accented);
    EXPECT_GT(accented, 0);
}

// A search for one word may be answered from the stored scores of single words or by scoring
// every match in the full-text index (with any filter, here one that every listing passes): both
// must give the same listings in the same order with the same cursors, also after listings were
// renamed, withdrawn from review or deleted, so that a person paging never notices the switch.
TEST_P(SearchTest, OneWordGivesTheSameOrderWithOrWithoutAFilter)
{
    TempDir dir;
    ScratchDatabase scratch(GetParam(), dir.path());
    std::istringstream in;
    std::ostringstream out, err;
    ASSERT_EQ(runCli({"seed", "--listings", "1500", "--database", scratch.url(), "--data-dir", dir.path().string(),
                      "--password-cost", "min", "--allow-test-settings"},
                     in, out, err),
              0)
        << err.str();
    auto database = db::Database::open(scratch.url());
    database->write([](db::Connection &c) {
        c.exec("UPDATE products SET name = 'Zirconium ' || name WHERE id % 7 = 0");
        c.exec("UPDATE products SET body = body || ' copper copper' WHERE id % 11 = 0");
        c.exec("UPDATE products SET status = 'pending' WHERE id % 13 = 0");
        c.exec("DELETE FROM products WHERE id % 17 = 0");
    });
    auto pages = [&](const std::string &word, bool filtered) {
        std::vector<std::pair<std::int64_t, std::string>> seen;
        SearchQuery q;
        q.words = {word};
        q.sort = SearchSort::Relevance;
        q.limit = 40;
        if (filtered)
            q.minPrice = "0";
        for (int page = 0; page < 100; ++page) {
            auto hits = database->read([&](db::Connection &c) { return SearchStore(c).find(q); });
            for (const auto &h : hits)
                seen.emplace_back(h.product.id, h.key.value);
            if (hits.size() < static_cast<std::size_t>(q.limit))
                break;
            q.after = hits.back().key;
        }
        return seen;
    };
    for (const char *word : {"copper", "zirconium", "zurich", "cop", "stai", "tons", "offering", "sgs"}) {
        const auto stored = pages(word, false);
        EXPECT_FALSE(stored.empty()) << word;
        EXPECT_EQ(stored, pages(word, true)) << word;
    }
}

// The step that stores the scores of single words fills them in for the listings already there.
TEST_P(SearchTest, TheStoredWordsStepScoresListingsAlreadyThere)
{
    if (GetParam() != db::Engine::Sqlite)
        GTEST_SKIP() << "scores of single words are stored on SQLite only";
    for (const auto &name : {"Zinc ingots", "Zinc sheets zinc", "Lead zinc alloy"})
        publish({.name = name});
    auto &database = server->database();
    auto both = [&] {
        SearchQuery q;
        q.words = {"zin"};
        q.sort = SearchSort::Relevance;
        auto stored = database.read([&](db::Connection &c) { return SearchStore(c).find(q); });
        q.selling = 1; // every listing here sells: scored in the full-text index instead
        auto scored = database.read([&](db::Connection &c) { return SearchStore(c).find(q); });
        std::vector<std::string> a, b;
        for (const auto &h : stored)
            a.push_back(h.product.slug + " " + h.key.value);
        for (const auto &h : scored)
            b.push_back(h.product.slug + " " + h.key.value);
        EXPECT_EQ(a, b);
        return a.size();
    };
    ASSERT_EQ(both(), 3u);
    // As a database that had every step before this one: the step finds the listings there.
    database.write([](db::Connection &c) {
        for (const char *sql : {"DROP TRIGGER search_words_insert", "DROP TRIGGER search_words_delete",
                                "DROP TRIGGER search_words_update", "DROP TABLE products_fts_vocabulary",
                                "DROP TABLE search_words", "DELETE FROM schema_migrations WHERE version = 8"})
            c.exec(sql);
    });
    EXPECT_EQ(migrate(database), 1);
    EXPECT_EQ(database.read([](db::Connection &c) {
        return c.exec("SELECT count(*) FROM search_words WHERE word = 'zinc'").at(0).integer(0);
    }),
              3);
    EXPECT_EQ(both(), 3u);
}

// A search that needs more than its budget stops and says so (503 with Retry-After); the
// connection it ran on is as good as before for the searches after it.
class SearchBudgetTest : public EngineTest { };

TEST_P(SearchBudgetTest, ASearchPastItsBudgetIs503WithRetryAfter)
{
    Settings settings;
    settings.searchBudgetMs = 1;
    TestServer server(GetParam(), settings);
    server.addCategory("Metals", "metals");
    server.signUp("owner");
    std::ostringstream out;
    seedListings(server.database(), server.settings(), 5000, server.now(), out, out, false);

    // Every generated listing says "… a month": all 5000 are scored, far beyond a millisecond.
    const std::string costly = "/api/search?q=a%20month&min_price=0&limit=100";
    httplib::Client client("127.0.0.1", server.port());
    auto r = client.Get(costly);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503) << r->body;
    EXPECT_EQ(r->get_header_value("Retry-After"), "1");
    EXPECT_TRUE(json::parse(r->body, nullptr, false)["message"].is_string()) << r->body;
    EXPECT_EQ(server.get("/api/search?limit=0").status, 422); // refusals need no database time
    EXPECT_EQ(server.get("/api/categories").status, 200);

    SearchQuery q;
    q.words = {"a", "month"};
    q.minPrice = "0";
    q.sort = SearchSort::Relevance;
    q.limit = 100;
    auto &database = server.database();
    const auto past = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
    EXPECT_THROW(database.read([&](db::Connection &c) {
        db::DeadlineScope budget(c, past);
        return SearchStore(c).find(q);
    }),
                 db::Timeout);
    // Without a deadline the same connection (the pool hands back the last one returned) finishes it.
    EXPECT_EQ(database.read([&](db::Connection &c) { return SearchStore(c).find(q); }).size(), 100u);
    EXPECT_EQ(database
                  .read([&](db::Connection &c) {
                      db::DeadlineScope budget(c, std::chrono::steady_clock::now() + std::chrono::minutes(5));
                      return SearchStore(c).find(q);
                  })
                  .size(),
              100u);
}

INSTANTIATE_TEST_SUITE_P(Engines, SearchBudgetTest, ::testing::Values(db::Engine::Sqlite, db::Engine::Postgres),
                         engineName);

TEST(SearchWords, RepeatedWordsCountOnceAndTheLastTypedStaysLast)
{
    using W = std::vector<std::string>;
    struct Case {
        W typed, searched;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{"a"}, {"a"}},
        {W(100, "a"), {"a"}},
        {{"Steel", "pipes", "STEEL", "steel"}, {"pipes", "steel"}}, // the last, as typed, is the prefix
        {{"cop", "wire", "cop"}, {"wire", "cop"}},
        {{"wire", "cop", "Wire", "rod"}, {"wire", "cop", "rod"}},
        {{"Zürich", "zürich"}, {"zürich"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Search::distinctWords(c.typed), c.searched);
}

TEST(SearchCursor, ReadsBackOnlyWhatItWrote)
{
    SearchAfter after;
    after.id = 42;
    after.value = "-1.5e-06";
    auto text = Search::encodeCursor(SearchSort::Relevance, after);
    auto back = Search::decodeCursor(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->first, SearchSort::Relevance);
    EXPECT_EQ(back->second.id, 42);
    EXPECT_EQ(back->second.value, "-1.5e-06");

    after.value = "12.50";
    EXPECT_TRUE(Search::decodeCursor(Search::encodeCursor(SearchSort::PriceDesc, after)));
    after.value = "12,50"; // not a price we store
    EXPECT_FALSE(Search::decodeCursor(Search::encodeCursor(SearchSort::PriceDesc, after)));
    after.value = "1); DROP";
    EXPECT_FALSE(Search::decodeCursor(Search::encodeCursor(SearchSort::Relevance, after)));
    SearchAfter newest;
    newest.seq = 7;
    EXPECT_EQ(Search::decodeCursor(Search::encodeCursor(SearchSort::Newest, newest))->second.seq, 7);
    newest.seq = 0;
    EXPECT_FALSE(Search::decodeCursor(Search::encodeCursor(SearchSort::Newest, newest)));
    for (const char *bad : {"", "=", "AQ", "AQMAAAAAAAAAAQ==", "AQMAAAAAAAAAAQ!", "////"})
        EXPECT_FALSE(Search::decodeCursor(bad)) << bad;
}

TEST(SearchWords, SplitOnPunctuationAndKeepLetters)
{
    EXPECT_EQ(Search::words("  Hot-rolled \"steel\"* NEAR(x) "),
              (std::vector<std::string> {"Hot", "rolled", "steel", "NEAR", "x"}));
    EXPECT_EQ(Search::words("Zürich\u2014Basel 12mm"), (std::vector<std::string> {"Zürich", "Basel", "12mm"}));
    EXPECT_EQ(Search::words("\"*:-()"), std::vector<std::string> {});
}

INSTANTIATE_TEST_SUITE_P(Engines, SearchTest, ::testing::Values(db::Engine::Sqlite, db::Engine::Postgres), engineName);

} // namespace
} // namespace tolvana::test
