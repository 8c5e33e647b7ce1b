// PostgreSQL at scale: what a request costs in round trips, and the sign-in limits that several
// instances on one database share.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "login_throttle.h"
#include "support.h"

namespace tolvana::test {
namespace {

using namespace std::chrono_literals;

class PostgresCostTest : public EngineTest { };

// Round trips a call makes to the database, counted on the pool.
template <class F> std::uint64_t roundTripsOf(db::Database &database, F &&call)
{
    const auto before = database.roundTrips();
    call();
    return database.roundTrips() - before;
}

TEST_P(PostgresCostTest, AListingReadIsOneRoundTripAndAPurchaseFive)
{
    TestServer server(GetParam());
    const std::string seller = server.signUp("seller");
    const std::string buyer = server.signUp("buyer");
    const auto category = server.addCategory("Metals", "metals");
    const std::string slug = server.publishListing(seller, category, "Copper cathodes")["slug"];
    const std::int64_t productId = server.database().read(
        [&](db::Connection &c) { return c.exec("SELECT id FROM products WHERE slug = $1", {slug}).at(0).integer(0); });
    server.setBalance("buyer", 25); // a contact costs 10
    auto &database = server.database();
    // The first use of a statement on a connection prepares it: counted once, not per request.
    ASSERT_EQ(server.get("/api/products/" + slug, buyer).status, 200);

    ApiReply read;
    EXPECT_EQ(roundTripsOf(database, [&] { read = server.get("/api/products/" + slug, buyer); }), 1u);
    ASSERT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(read.json["unusedTokens"], 25);
    EXPECT_EQ(read.json["userHasPurchasedAlready"], false);
    // Unknown listing and unknown caller: still one round trip each, and the same answers.
    EXPECT_EQ(roundTripsOf(database, [&] { read = server.get("/api/products/no-such-listing", buyer); }), 1u);
    EXPECT_EQ(read.status, 404);
    EXPECT_EQ(roundTripsOf(database, [&] { read = server.get("/api/products/" + slug, "not-a-token"); }), 1u);
    EXPECT_EQ(read.status, 401);

    // The caller, then BEGIN, what the purchase decides on with the buyer's row held, the
    // spending and the purchase together, COMMIT.
    auto prepare = server.post("/api/purchases/buy-info", {{"product_id", "999999"}}, buyer);
    ASSERT_EQ(prepare.status, 404);
    ApiReply bought;
    const auto purchaseCost = roundTripsOf(database, [&] {
        bought = server.post("/api/purchases/buy-info", {{"product_id", std::to_string(productId)}}, buyer);
    });
    ASSERT_EQ(bought.status, 200) << bought.body;
    EXPECT_LE(purchaseCost, 5u);
    EXPECT_EQ(bought.json["unusedTokens"], 15);
    EXPECT_EQ(server.balance("buyer"), 15);

    EXPECT_EQ(roundTripsOf(database, [&] { read = server.get("/api/products/" + slug, buyer); }), 1u);
    EXPECT_EQ(read.json["userHasPurchasedAlready"], true);
    EXPECT_EQ(read.json["unusedTokens"], 15);
    // Bought already: nothing charged, the running purchase's end named.
    bought = server.post("/api/purchases/buy-info", {{"product_id", std::to_string(productId)}}, buyer);
    EXPECT_EQ(bought.json["data"]["charged"], 0);
    EXPECT_TRUE(bought.json["data"].contains("expire_date"));
    EXPECT_EQ(server.balance("buyer"), 15);
}

// The throttle kept in the database gives the answers the one in memory gives, step by step.
TEST_P(PostgresCostTest, TheSharedThrottleAnswersAsTheOneInMemory)
{
    TestServer server(GetParam());
    MemoryLoginThrottle memory(3, 5, 60);
    DatabaseLoginThrottle shared(server.database(), "test", 3, 5, 60);
    const std::int64_t t = 1'000'000;
    struct Step {
        char what; // a: admit, s: succeeded, w: withdraw, r: admit address, x: withdraw address
        const char *account, *address;
        std::int64_t at;
    };
    const std::vector<Step> steps = {
        {'a', "ann", "192.0.2.1", t},      {'a', "ann", "192.0.2.1", t + 1},
        {'a', "ann", "192.0.2.1", t + 2},  {'a', "ann", "192.0.2.1", t + 3}, // held: the account's three failures
        {'a', "bob", "192.0.2.1", t + 4},  {'a', "bob", "192.0.2.1", t + 5}, // the address's fifth
        {'a', "cid", "192.0.2.1", t + 6},                                    // held by the address
        {'s', "bob", "192.0.2.1", t + 5}, // one of bob's was right: the address has one back
        {'a', "cid", "192.0.2.1", t + 7},  {'a', "cid", "192.0.2.1", t + 8},
        {'w', "cid", "192.0.2.1", t + 7}, // never judged
        {'a', "dan", "192.0.2.1", t + 9},  {'r', "", "192.0.2.1", t + 10},
        {'x', "", "192.0.2.1", t + 9},     {'r', "", "192.0.2.1", t + 11},
        {'a', "ann", "192.0.2.9", t + 30}, {'a', "ann", "192.0.2.9", t + 61}, // the first failure has left the window
        {'a', "ann", "192.0.2.9", t + 62}, {'a', "ann", "192.0.2.9", t + 63},
        {'r', "", "2001:db8::1", t + 70},  {'r', "", "2001:db8::2", t + 70}, // one /64
    };
    int held = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto &s = steps[i];
        std::optional<std::int64_t> fromMemory, fromDatabase;
        switch (s.what) {
        case 'a':
            fromMemory = memory.admit(s.account, s.address, s.at);
            fromDatabase = shared.admit(s.account, s.address, s.at);
            break;
        case 'r':
            fromMemory = memory.admitAddress(s.address, s.at);
            fromDatabase = shared.admitAddress(s.address, s.at);
            break;
        case 's':
            memory.succeeded(s.account, s.address, s.at);
            shared.succeeded(s.account, s.address, s.at);
            break;
        case 'w':
            memory.withdraw(s.account, s.address, s.at);
            shared.withdraw(s.account, s.address, s.at);
            break;
        case 'x':
            memory.withdrawAddress(s.address, s.at);
            shared.withdrawAddress(s.address, s.at);
            break;
        }
        EXPECT_EQ(fromDatabase, fromMemory) << "step " << i;
        held += fromMemory.has_value();
    }
    EXPECT_GE(held, 4); // the script does reach the limits
}

// Two instances on one database allow together what one allows.
TEST_P(PostgresCostTest, SignInLimitsHoldForTwoInstancesTogether)
{
    Settings settings;
    settings.loginAttempts = 3;
    settings.loginWindow = 60;
    TestServer server(GetParam(), settings);
    server.signUp("alice", "alice password");
    server.signUp("carol", "carol password");

    TempDir otherDir;
    Settings otherSettings = server.settings();
    otherSettings.dataDir = otherDir.path().string();
    LocalCheckoutProvider payments;
    Service other(server.database(), otherSettings, payments);
    HttpServer http(other, otherSettings);
    ASSERT_TRUE(http.bind("127.0.0.1", 0));
    std::thread serving([&] { http.run(); });
    struct Stop {
        HttpServer &http;
        std::thread &serving;
        ~Stop()
        {
            http.stop();
            serving.join();
        }
    } stop {http, serving};
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!http.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    const int ports[2] = {server.port(), http.port()};
    auto login = [](int port, const std::string &email, const std::string &password) {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(60, 0);
        auto r = c.Post("/api/auth/login", formBody({{"email", email}, {"password", password}}),
                        "application/x-www-form-urlencoded; charset=utf-8");
        return r ? r->status : 0;
    };

    // Failures on either instance count against the one limit.
    EXPECT_EQ(login(ports[0], "alice@example.com", "guess"), 401);
    EXPECT_EQ(login(ports[1], "alice@example.com", "guess"), 401);
    EXPECT_EQ(login(ports[0], "alice@example.com", "guess"), 401);
    EXPECT_EQ(login(ports[1], "alice@example.com", "alice password"), 429);
    EXPECT_EQ(login(ports[0], "alice@example.com", "alice password"), 429);

    // Many wrong attempts sent at once to both cannot slip past the limit together.
    std::atomic<int> refused {0}, held {0};
    std::vector<std::thread> burst;
    for (int i = 0; i < 16; ++i)
        burst.emplace_back([&, i] {
            const int status = login(ports[i % 2], "carol@example.com", "guess");
            if (status == 401)
                ++refused;
            else if (status == 429)
                ++held;
        });
    for (auto &t : burst)
        t.join();
    EXPECT_EQ(refused, 3);
    EXPECT_EQ(held, 13);
}

INSTANTIATE_TEST_SUITE_P(Engines, PostgresCostTest, ::testing::Values(db::Engine::Postgres), engineName);

// A server on the throwaway cluster with its streaming replica (with-postgres.sh --replica) as
// read replica: left out after two seconds of lag, checked ten times a second.
class ReplicaTest : public EngineTest {
protected:
    static constexpr auto kMaxLag = 2000ms;

    void SetUp() override
    {
        EngineTest::SetUp();
        if (IsSkipped())
            return;
        const char *replica = std::getenv("TOLVANA_TEST_POSTGRES_REPLICA_URL");
        const char *ctl = std::getenv("TOLVANA_TEST_POSTGRES_REPLICA_CTL");
        if (!replica || !ctl)
            GTEST_SKIP() << "no replica of the throwaway cluster was started (with-postgres.sh --replica)";
        ctl_ = ctl;
        server = std::make_unique<TestServer>(GetParam());
        const std::string &url = server->settings().database;
        replicaUrl_ = std::string(replica) + url.substr(url.rfind('/'));
        // The new database reaches the replica through replication too.
        ASSERT_TRUE(waitFor([&] {
            try {
                replicaConnection_ = db::openPostgres(replicaUrl_);
                return true;
            } catch (const db::Error &) {
                return false;
            }
        })) << "the scratch database never appeared on the replica";
        server->database().addReplica(replicaUrl_);
        server->database().startReplicaChecks(kMaxLag, 100ms);
    }
    void TearDown() override
    {
        if (replicaConnection_) {
            try {
                replicaConnection_->exec("SELECT pg_wal_replay_resume()");
            } catch (...) { }
        }
    }

    static bool waitFor(const std::function<bool()> &condition, std::chrono::seconds limit = 20s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    bool replicaInUse() { return server->get("/healthz").json["replicas"][0]["in_use"] == true; }
    // Whether the replica has replayed everything the primary had written when this was asked.
    bool caughtUp()
    {
        const std::string written = server->database().read(
            [](db::Connection &c) { return c.exec("SELECT CAST(pg_current_wal_lsn() AS TEXT)").at(0).text(0); });
        return waitFor([&] {
            return onReplica("SELECT CAST(pg_last_wal_replay_lsn() >= CAST($1 AS pg_lsn) AS INT)", {written}) == 1;
        });
    }
    std::int64_t onReplica(const std::string &sql, const db::Params &params = {})
    {
        return replicaConnection_->exec(sql, params).at(0).integer(0);
    }
    // Round trips the request made on the primary (the replica checks use connections of their own).
    std::uint64_t primaryCost(const std::function<void()> &request)
    {
        const auto before = server->database().roundTrips();
        request();
        return server->database().roundTrips() - before;
    }
    static bool lists(const ApiReply &page, const std::string &slug)
    {
        for (const auto &p : page.json["data"]["products"])
            if (p["slug"] == slug)
                return true;
        return false;
    }

    std::unique_ptr<TestServer> server;
    std::string ctl_, replicaUrl_;
    std::unique_ptr<db::Connection> replicaConnection_;
};

TEST_P(ReplicaTest, CatalogueReadsGoToTheReplicaAndAuthorsReadTheirOwnWritesFromThePrimary)
{
    const std::string seller = server->signUp("seller");
    const auto category = server->addCategory("Metals", "metals");
    const std::string first = server->publishListing(seller, category, "Copper cathodes")["slug"];
    // In use once caught up to within the maximum lag; the listing is there once all is replayed.
    ASSERT_TRUE(waitFor([&] { return replicaInUse(); }));
    ASSERT_TRUE(caughtUp());
    auto health = server->get("/healthz");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.json["replicas"][0]["answers"], true);
    EXPECT_EQ(health.json["replicas"][0]["name"], replicaUrl_.substr(replicaUrl_.find('@') + 1));

    // Anonymous catalogue reads and searches cost the primary nothing: the replica answers them.
    ApiReply page, found;
    EXPECT_EQ(primaryCost([&] { page = server->get("/api/categories/metals"); }), 0u);
    EXPECT_TRUE(lists(page, first));
    // ... as the replica's own statistics show: a session of the server there last read the page.
    EXPECT_GE(onReplica("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                        "application_name = 'tolvana-server' AND query LIKE '%FROM products%'"),
              1);
    EXPECT_EQ(primaryCost([&] { found = server->get("/api/search?q=copper"); }), 0u);
    ASSERT_EQ(found.status, 200) << found.body;
    EXPECT_EQ(found.json["data"].size(), 1u);

    // Replay paused: what the seller writes now stays on the primary.
    replicaConnection_->exec("SELECT pg_wal_replay_pause()");
    const std::string second = server->publishListing(seller, category, "Zinc ingots")["slug"];
    // The author reads it at once (they wrote lately), from the primary.
    ApiReply own;
    EXPECT_GT(primaryCost([&] { own = server->get("/api/products/" + second, seller); }), 0u);
    EXPECT_EQ(own.status, 200) << own.body;
    EXPECT_EQ(onReplica("SELECT count(*) FROM products WHERE slug = $1", {second}), 0);

    // Left out once it lags more than the maximum; reads carry on from the primary, with the new one.
    ASSERT_TRUE(waitFor([&] { return !replicaInUse(); }));
    health = server->get("/healthz");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.json["replicas"][0]["answers"], true);
    EXPECT_GT(health.json["replicas"][0]["lag_seconds"].get<double>(), 2.0);
    EXPECT_GT(primaryCost([&] { page = server->get("/api/categories/metals"); }), 0u);
    EXPECT_TRUE(lists(page, second));

    // Replay resumed: it catches up, is used again, and holds the listing.
    replicaConnection_->exec("SELECT pg_wal_replay_resume()");
    ASSERT_TRUE(waitFor([&] { return replicaInUse(); }));
    ASSERT_TRUE(caughtUp());
    EXPECT_EQ(primaryCost([&] { page = server->get("/api/categories/metals"); }), 0u);
    EXPECT_TRUE(lists(page, second));
}

TEST_P(ReplicaTest, AStoppedReplicaIsLeftOutAndUsedAgainOnceItIsBack)
{
    const std::string seller = server->signUp("seller");
    const auto category = server->addCategory("Metals", "metals");
    const std::string slug = server->publishListing(seller, category, "Copper cathodes")["slug"];
    ASSERT_TRUE(waitFor([&] { return replicaInUse(); }));

    replicaConnection_.reset();
    ASSERT_EQ(std::system((ctl_ + " stop >/dev/null 2>&1").c_str()), 0);
    // Started again whatever happens, for the tests after this one.
    struct Restart {
        const std::string &ctl;
        bool done = false;
        ~Restart()
        {
            if (!done)
                static_cast<void>(std::system((ctl + " start >/dev/null 2>&1").c_str()));
        }
    } restart {ctl_};
    // Whether the check or a read finds it gone first, every read is answered.
    for (int i = 0; i < 5; ++i) {
        auto page = server->get("/api/categories/metals");
        ASSERT_EQ(page.status, 200) << page.body;
        EXPECT_TRUE(lists(page, slug));
    }
    ASSERT_TRUE(waitFor([&] { return server->get("/healthz").json["replicas"][0]["answers"] == false; }));
    auto health = server->get("/healthz");
    EXPECT_EQ(health.status, 200); // the primary answers: the service is up
    EXPECT_EQ(health.json["replicas"][0]["in_use"], false);
    ApiReply page;
    EXPECT_GT(primaryCost([&] { page = server->get("/api/categories/metals"); }), 0u);
    EXPECT_TRUE(lists(page, slug));

    restart.done = true;
    ASSERT_EQ(std::system((ctl_ + " start >/dev/null 2>&1").c_str()), 0);
    ASSERT_TRUE(waitFor([&] { return replicaInUse(); }));
    replicaConnection_ = db::openPostgres(replicaUrl_);
    ASSERT_TRUE(caughtUp());
    EXPECT_EQ(primaryCost([&] { page = server->get("/api/categories/metals"); }), 0u);
    EXPECT_TRUE(lists(page, slug));
}

INSTANTIATE_TEST_SUITE_P(Engines, ReplicaTest, ::testing::Values(db::Engine::Postgres), engineName);

} // namespace
} // namespace tolvana::test
