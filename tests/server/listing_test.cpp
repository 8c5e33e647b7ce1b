// A listing's life after it is posted, on both engines: its state in every reply, edits and
// their review, closing, reopening, renewal, expiry by the clock and the notice before it,
// deletion that leaves buyers their copy, the owner's rights, and the hourly rates.
#include <algorithm>
#include <set>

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
        return {{"name", name},      {"currency", "USD"},   {"market", "Europe"},
                {"price", price},    {"unit", "Tons"},      {"body", "Plenty of it."},
                {"selling", "Sell"}, {"origin", "Norway"},  {"category", std::to_string(category)}};
    }

    // A listing of the seller's, approved; its slug.
    std::string published(const std::string &name)
    {
        return server->publishListing(seller, category, name)["slug"];
    }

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

INSTANTIATE_TEST_SUITE_P(Engines, ListingTest, ::testing::Values(db::Engine::Sqlite, db::Engine::Postgres),
                         engineName);

} // namespace
} // namespace tolvana::test
