// Several instances on one database: pictures in the database, the migration lock, the capped
// pool that survives a dropped connection, the health check and the proxy rule.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "cli.h"
#include "client_address.h"
#include "picture_store.h"
#include "pictures.h"
#include "png.h"
#include "support.h"

namespace tolvana::test {
namespace {

using namespace std::chrono_literals;

class ScaleOutTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        if (IsSkipped())
            return;
        server = std::make_unique<TestServer>(GetParam());
    }
    std::unique_ptr<TestServer> server;
};

// A real picture, with NUL and high bytes in it, which must come back untouched.
std::string pngWithEveryByte()
{
    std::string png = makePng(16, 16, 0x00FF80);
    EXPECT_NE(png.find('\0'), std::string::npos);
    return png;
}

// Uploads a profile photo and returns its path under the server ("/media/users/….png").
std::string uploadPhoto(TestServer &server, const std::string &bytes)
{
    std::string token = server.signUp("pat");
    auto r = server.post("/api/auth/update",
                         {{"name", "Pat"},
                          {"username", "pat"},
                          {"email", "pat@example.com"},
                          {"phone", "4912345"},
                          {"photo", dataUrl(bytes)}},
                         token);
    if (r.status != 200)
        throw std::runtime_error("update failed: " + r.body);
    std::string url = r.json["data"]["photo"];
    return url.substr(url.find("/media/"));
}

TEST_P(ScaleOutTest, PicturesAreServedFromTheDatabaseByteForByteAndCachedForGood)
{
    const std::string png = pngWithEveryByte();
    const std::string path = uploadPhoto(*server, png);
    // Nothing is written to the data folder: another instance could not see it there.
    EXPECT_FALSE(std::filesystem::exists(server->dataDir() / "media" / path.substr(7)));

    httplib::Client client("127.0.0.1", server->port());
    auto first = client.Get(path);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    EXPECT_EQ(first->body, png);
    EXPECT_EQ(first->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(first->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(first->get_header_value("X-Content-Type-Options"), "nosniff");
    const std::string tag = first->get_header_value("ETag");
    ASSERT_GE(tag.size(), 3u);
    EXPECT_EQ(tag.front(), '"'); // strong: no W/
    EXPECT_EQ(client.Get(path)->get_header_value("ETag"), tag);

    struct Case {
        std::string ifNoneMatch;
        int status;
    };
    for (const Case &c : {Case {tag, 304}, Case {"\"other\", " + tag, 304}, Case {"W/" + tag, 304}, Case {"*", 304},
                          Case {"\"other\"", 200}, Case {"", 200}}) {
        SCOPED_TRACE(c.ifNoneMatch);
        httplib::Headers h;
        if (!c.ifNoneMatch.empty())
            h.emplace("If-None-Match", c.ifNoneMatch);
        auto r = client.Get(path, h);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->get_header_value("ETag"), tag);
        EXPECT_EQ(r->body, c.status == 304 ? "" : png);
    }

    for (const std::string missing : {"/media/users/nothing.png", "/media/users/%00.png", "/media/users/\xff.png"}) {
        auto r = client.Get(missing);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << missing;
    }
}

TEST_P(ScaleOutTest, APictureStoredThroughOneInstanceIsServedByAnother)
{
    const std::string png = pngWithEveryByte();
    const std::string path = uploadPhoto(*server, png);

    // A second instance: its own data folder and settings, the same database.
    TempDir otherDir;
    Settings settings = server->settings();
    settings.dataDir = otherDir.path().string();
    LocalCheckoutProvider payments;
    Service other(server->database(), settings, payments);
    HttpServer http(other, settings);
    ASSERT_TRUE(http.bind("127.0.0.1", 0));
    std::thread serving([&] { http.run(); });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!http.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    auto r = httplib::Client("127.0.0.1", http.port()).Get(path);
    http.stop();
    serving.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, png);
}

TEST_P(ScaleOutTest, PictureFilesOfEarlierVersionsMoveIntoTheDatabase)
{
    const auto media = server->dataDir() / "old-media";
    std::filesystem::create_directories(media / "products");
    std::filesystem::create_directories(media / "users");
    const std::string png = makePng(8, 8, 0xA0B0C0);
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(20, '\0') + "JFIF";
    std::ofstream(media / "products" / "steel.png", std::ios::binary) << png;
    std::ofstream(media / "users" / "face.jpg", std::ios::binary) << jpeg;
    std::ofstream(media / "users" / "half.jpg.part", std::ios::binary) << "half written";

    EXPECT_EQ(migrate(server->database(), media.string()), 0); // nothing of the schema left to do
    auto rows = [&] {
        return server->database().read([](db::Connection &c) {
            return c.exec("SELECT name, content_type, bytes FROM pictures ORDER BY name", {});
        });
    };
    auto moved = rows();
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0].text(0), "products/steel.png");
    EXPECT_EQ(moved[0].text(1), "image/png");
    EXPECT_EQ(moved[0].text(2), png);
    EXPECT_EQ(moved[1].text(0), "users/face.jpg");
    EXPECT_EQ(moved[1].text(1), "image/jpeg");
    EXPECT_EQ(moved[1].text(2), jpeg);
    // Moved, not copied; a half-written file was never a picture and stays where it is.
    EXPECT_FALSE(std::filesystem::exists(media / "products" / "steel.png"));
    EXPECT_TRUE(std::filesystem::exists(media / "users" / "half.jpg.part"));

    // Running again (as every start does) changes nothing.
    migrate(server->database(), media.string());
    EXPECT_EQ(rows().size(), 2u);
    auto served = httplib::Client("127.0.0.1", server->port()).Get("/media/products/steel.png");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, png);
}

TEST_P(ScaleOutTest, InstancesMigratingAnEmptyDatabaseTogetherMigrateOnce)
{
    TempDir dir;
    ScratchDatabase empty(GetParam(), dir.path());
    constexpr int kInstances = 4;
    std::vector<std::thread> instances;
    std::atomic<int> failures {0}, applied {0};
    for (int i = 0; i < kInstances; ++i)
        instances.emplace_back([&] {
            try {
                auto database = db::Database::open(empty.url());
                applied += migrate(*database);
            } catch (const std::exception &e) {
                ++failures;
                ADD_FAILURE() << e.what();
            }
        });
    for (auto &t : instances)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    auto database = db::Database::open(empty.url());
    auto versions = database->read(
        [](db::Connection &c) { return c.exec("SELECT version FROM schema_migrations ORDER BY version", {}); });
    // Each version applied once, by whichever instance came first.
    EXPECT_EQ(applied.load(), static_cast<int>(versions.size()));
    ASSERT_FALSE(versions.empty());
    EXPECT_EQ(versions.back().integer(0), latestSchemaVersion());
}

TEST_P(ScaleOutTest, ThePoolNeverOpensMoreThanItsCapAndWaitsWithADeadline)
{
    db::Options options;
    options.maxConnections = 2;
    options.acquireTimeout = 300ms;
    TempDir dir;
    ScratchDatabase scratch(GetParam(), dir.path());
    auto database = db::Database::open(scratch.url(), options);
    migrate(*database);

    {
        auto a = database->lease();
        auto b = database->lease();
        EXPECT_EQ(database->openConnections(), 2);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(database->lease(), db::Error);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
        // A connection handed back goes to a request waiting for one.
        std::atomic<bool> got {false};
        std::thread waiter([&] {
            auto c = database->lease(10s);
            got = true;
        });
        {
            auto released = std::move(a);
        }
        waiter.join();
        EXPECT_TRUE(got.load());
        EXPECT_EQ(database->openConnections(), 2);
    }

    // Many requests at once share the two connections.
    std::atomic<int> done {0};
    std::vector<std::thread> requests;
    for (int i = 0; i < 8; ++i)
        requests.emplace_back([&] {
            for (int k = 0; k < 10; ++k)
                database->read([&](db::Connection &c) { c.exec("SELECT COUNT(*) FROM users", {}); });
            ++done;
        });
    for (auto &t : requests)
        t.join();
    EXPECT_EQ(done.load(), 8);
    EXPECT_LE(database->openConnections(), 2);
}

TEST_P(ScaleOutTest, HealthCheckAsksTheDatabase)
{
    auto ok = server->get("/healthz");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.json["status"], "ok");
    if (GetParam() != db::Engine::Postgres)
        return;

    // The database goes away: every connection to it is cut and new ones are refused.
    TempDir dir;
    ScratchDatabase doomed(db::Engine::Postgres, dir.path());
    auto database = db::Database::open(doomed.url());
    migrate(*database);
    Settings settings = server->settings();
    LocalCheckoutProvider payments;
    Service service(*database, settings, payments);
    EXPECT_TRUE(service.databaseAnswers());
    auto admin = db::openPostgres(postgresBase() + "/postgres");
    const std::string name = doomed.url().substr(doomed.url().rfind('/') + 1);
    admin->exec("DROP DATABASE " + name + " WITH (FORCE)", {});
    EXPECT_FALSE(service.databaseAnswers());

    HttpServer http(service, settings);
    ASSERT_TRUE(http.bind("127.0.0.1", 0));
    std::thread serving([&] { http.run(); });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!http.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    auto r = httplib::Client("127.0.0.1", http.port()).Get("/healthz");
    http.stop();
    serving.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
}

class PostgresPoolTest : public EngineTest { };

TEST_P(PostgresPoolTest, ADroppedConnectionIsReplacedBeforeTheRequestFails)
{
    if (GetParam() != db::Engine::Postgres)
        GTEST_SKIP() << "a PostgreSQL session";
    TempDir dir;
    ScratchDatabase scratch(db::Engine::Postgres, dir.path());
    auto database = db::Database::open(scratch.url());
    migrate(*database);
    auto backends = [&] {
        // Three connections in the pool, as after a few requests at once.
        std::vector<std::int64_t> pids;
        std::vector<db::Database::Lease> leases;
        for (int i = 0; i < 3; ++i) {
            leases.push_back(database->lease());
            pids.push_back(leases.back()->exec("SELECT pg_backend_pid()", {}).at(0).integer(0));
        }
        return pids;
    };
    auto pids = backends();
    // What a database restart does to every pooled connection.
    auto admin = db::openPostgres(postgresBase() + "/postgres");
    for (auto pid : pids)
        admin->exec("SELECT pg_terminate_backend($1)", {pid});

    // A read and a write (whose COMMIT was never sent) both go through.
    EXPECT_NO_THROW(database->read([](db::Connection &c) { c.exec("SELECT COUNT(*) FROM users", {}); }));
    for (auto pid : backends())
        admin->exec("SELECT pg_terminate_backend($1)", {pid});
    EXPECT_NO_THROW(database->write([](db::Connection &c) {
        c.exec("INSERT INTO categories (name, slug, position) VALUES ('Glass', 'glass', 0)", {});
    }));
    auto count = database->read(
        [](db::Connection &c) { return c.exec("SELECT COUNT(*) FROM categories WHERE slug = 'glass'", {}); });
    EXPECT_EQ(count.at(0).integer(0), 1);
    EXPECT_TRUE(database->ping(2s));
}

TEST_P(PostgresPoolTest, AStatementOverItsTimeoutFailsAndTheConnectionStaysUsable)
{
    if (GetParam() != db::Engine::Postgres)
        GTEST_SKIP() << "a PostgreSQL setting";
    TempDir dir;
    ScratchDatabase scratch(db::Engine::Postgres, dir.path());
    db::Options options;
    options.statementTimeoutMs = 200;
    options.maxConnections = 1;
    auto database = db::Database::open(scratch.url(), options);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(database->read([](db::Connection &c) { c.exec("SELECT pg_sleep(5)", {}); }), db::Error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_NO_THROW(database->read([](db::Connection &c) { c.exec("SELECT 1", {}); }));
}

INSTANTIATE_TEST_SUITE_P(Engines, ScaleOutTest, ::testing::Values(db::Engine::Sqlite, db::Engine::Postgres),
                         engineName);
INSTANTIATE_TEST_SUITE_P(Engines, PostgresPoolTest, ::testing::Values(db::Engine::Postgres), engineName);

TEST(DatabaseUrl, APasswordInTheUrlIsRefusedAndTheTimeoutsAreAdded)
{
    db::Options options;
    options.sslmode = "require";
    options.password = "p@ss word";
    std::string url = db::postgresConnectionUrl("postgresql://tolvana@db.internal:5432/tolvana", options);
    for (const char *part : {"?connect_timeout=5", "&keepalives=1", "&keepalives_idle=30",
                             "&tcp_user_timeout=", "&sslmode=require", "&password=p%40ss%20word"})
        EXPECT_NE(url.find(part), std::string::npos) << part << " in " << url;
    // What the operator wrote wins.
    url = db::postgresConnectionUrl("postgresql://h/db?connect_timeout=9&sslmode=disable", options);
    EXPECT_EQ(url.find("connect_timeout=5"), std::string::npos) << url;
    EXPECT_EQ(url.find("sslmode=require"), std::string::npos) << url;

    for (const char *bad : {"postgresql://tolvana:secret@db.internal/tolvana", "postgres://u:@h/db",
                            "postgresql://h/db?sslmode=require&password=secret", "postgresql://h/db?password=secret"}) {
        SCOPED_TRACE(bad);
        try {
            db::postgresConnectionUrl(bad, {});
            ADD_FAILURE() << "accepted";
        } catch (const db::Error &e) {
            EXPECT_NE(std::string(e.what()).find("TOLVANA_DATABASE_PASSWORD"), std::string::npos);
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
        }
    }
    // A user name with an @ or a port is not a password.
    EXPECT_NO_THROW(db::postgresConnectionUrl("postgresql://tolvana@127.0.0.1:5432/db", {}));
}

TEST(DatabaseUrl, TheCommandLineRefusesAPasswordBeforeConnecting)
{
    std::istringstream in;
    std::ostringstream out, err;
    int status = runCli({"migrate", "--database", "postgresql://tolvana:hunter2@127.0.0.1:1/tolvana"}, in, out, err);
    EXPECT_NE(status, 0);
    EXPECT_NE(err.str().find("PGPASSFILE"), std::string::npos) << err.str();
    EXPECT_EQ(err.str().find("hunter2"), std::string::npos) << err.str();
}

TEST(ClientAddress, OnlyTrustedProxiesAreBelieved)
{
    const std::vector<std::string> trusted = {"127.0.0.1", "10.0.0.5"};
    struct Case {
        const char *peer, *forwardedFor, *client;
    };
    for (const Case &c : {
             Case {"127.0.0.1", "", "127.0.0.1"},                                 // no header
             Case {"198.51.100.7", "203.0.113.9", "198.51.100.7"},                // not from a proxy
             Case {"127.0.0.1", "203.0.113.9", "203.0.113.9"},                    // nginx appended the client
             Case {"127.0.0.1", "6.6.6.6, 203.0.113.9", "203.0.113.9"},           // the client's own claim ignored
             Case {"127.0.0.1", "6.6.6.6, 203.0.113.9, 10.0.0.5", "203.0.113.9"}, // two proxies
             Case {"::ffff:127.0.0.1", "203.0.113.9", "203.0.113.9"},             // the same proxy over IPv6
             Case {"127.0.0.1", "2001:db8::1", "2001:db8::1"},
             Case {"127.0.0.1", "10.0.0.5", "10.0.0.5"},                     // only proxies: the farthest
             Case {"127.0.0.1", "203.0.113.9, not-an-address", "127.0.0.1"}, // garbage: the nearest proxy
             Case {"127.0.0.1", "not-an-address, 10.0.0.5", "10.0.0.5"},
         }) {
        SCOPED_TRACE(std::string(c.peer) + " / " + c.forwardedFor);
        EXPECT_EQ(clientAddress(c.peer, c.forwardedFor, trusted), c.client);
    }
    EXPECT_EQ(clientAddress("127.0.0.1", "203.0.113.9", {}), "127.0.0.1");
}

TEST(ClientAddress, TheAccessLogNamesTheClientBehindATrustedProxy)
{
    for (bool trust : {true, false}) {
        SCOPED_TRACE(trust ? "trusted" : "not trusted");
        std::FILE *log = std::tmpfile();
        ASSERT_NE(log, nullptr);
        {
            Settings settings;
            if (trust)
                settings.trustedProxies = {"127.0.0.1"};
            TestServer server(db::Engine::Sqlite, settings, nullptr, log);
            httplib::Client client("127.0.0.1", server.port());
            ASSERT_TRUE(client.Get("/api/categories", {{"X-Forwarded-For", "6.6.6.6, 203.0.113.9"}}));
        } // the log is flushed when the server goes
        std::rewind(log);
        std::string text;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, log)) > 0;)
            text.append(buf, n);
        std::fclose(log);
        EXPECT_NE(text.find(trust ? "\"remote\":\"203.0.113.9\"" : "\"remote\":\"127.0.0.1\""), std::string::npos)
            << text;
        EXPECT_EQ(text.find("6.6.6.6"), std::string::npos) << text;
    }
    trustProxies({});
}

} // namespace
} // namespace tolvana::test
