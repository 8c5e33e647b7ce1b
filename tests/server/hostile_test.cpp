// Requests no client of ours sends: malformed heads, lying body lengths, clients that trickle
// bytes or never speak, and paths that try to leave the picture folder. The server answers each
// with a client error or closes the connection, keeps serving everyone else, and never hands
// out a file from outside its media directory.
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "processes.h"
#include "support.h"

namespace tolvana::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Sends the bytes, stops sending, and collects everything until the server closes.
std::string exchange(int port, const std::string &request)
{
    Peer peer(port);
    peer.send(request);
    peer.finishSending();
    EXPECT_TRUE(peer.closedWithin(seconds(20))) << "the server kept the connection: " << request.substr(0, 80);
    return peer.received();
}

bool healthy(int port)
{
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(20, 0);
    auto r = c.Get("/healthz");
    return r && r->status == 200;
}

struct Case {
    const char *what;
    std::string request;
    int status;
};

TEST(HostileRequests, MalformedHeadsAndLyingBodiesGetAClientError)
{
    TestServer server(db::Engine::Sqlite);
    const std::string login = "POST /api/auth/login HTTP/1.1\r\nHost: x\r\n";
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    std::string manyHeaders = "GET /api/categories HTTP/1.1\r\n";
    for (int i = 0; i < 2000; ++i)
        manyHeaders += "X-Filler-" + std::to_string(i) + ": 0123456789\r\n";
    manyHeaders += "\r\n";
    // A chunked body past the largest body any route reads.
    std::string endless = login + form + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
    while (endless.size() < kMaxProfileBody + 2 * chunk.size())
        endless += chunk;
    endless += "0\r\n\r\n";

    const std::vector<Case> cases = {
        {"not HTTP at all", "GARBAGE\r\n\r\n", 400},
        {"no version", "GET /api/categories\r\n\r\n", 400},
        {"unknown version", "GET /api/categories HTTP/2.0\r\n\r\n", 400},
        {"extra word", "GET /api/categories HTTP/1.1 please\r\n\r\n", 400},
        {"lower-case method", "get /api/categories HTTP/1.1\r\n\r\n", 400},
        {"method nobody knows", "BREW /api/categories HTTP/1.1\r\n\r\n", 400},
        {"blank request line", "\r\n\r\n", 400},
        {"request line over 8 KiB", "GET /api/categories/" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"header line over 8 KiB", "GET /api/categories HTTP/1.1\r\nX-Long: " + std::string(9000, 'a') + "\r\n\r\n",
         400},
        {"head over 32 KiB", manyHeaders, 431},
        {"NUL in the path", std::string("GET /api/categ\0ries HTTP/1.1\r\n\r\n", 33), 400},
        {"PUT", "PUT /api/categories HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405},
        {"DELETE", "DELETE /api/auth/user HTTP/1.1\r\n\r\n", 405},
        {"PATCH", "PATCH /api/auth/update HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 405},
        {"OPTIONS", "OPTIONS * HTTP/1.1\r\n\r\n", 405},
        {"TRACE", "TRACE /api/categories HTTP/1.1\r\n\r\n", 405},
        {"CONNECT", "CONNECT 127.0.0.1:22 HTTP/1.1\r\n\r\n", 405},
        {"POST to a page that takes none", "POST /api/categories HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 404},
        {"length is not a number", login + form + "Content-Length: abc\r\n\r\nemail=x", 400},
        {"negative length", login + form + "Content-Length: -5\r\n\r\nemail=x", 400},
        {"two different lengths", login + form + "Content-Length: 7\r\nContent-Length: 8\r\n\r\nemail=xy", 400},
        {"length and chunked", login + form + "Content-Length: 7\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"unknown transfer coding", login + form + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
        {"broken chunk size", login + form + "Transfer-Encoding: chunked\r\n\r\nzz\r\nemail\r\n0\r\n\r\n", 400},
        {"body cut short", login + form + "Content-Length: 100\r\n\r\nemail=x", 400},
        {"length of 9 GB, body never sent", login + form + "Content-Length: 9000000000\r\n\r\n", 413},
        {"chunked body without end", endless, 413},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string reply = exchange(server.port(), c.request);
        EXPECT_EQ(statusOf(reply), c.status) << reply.substr(0, 300);
        // Our own refusals say why, as JSON, like every other reply.
        if (c.status == 405)
            EXPECT_NE(headerBlock(reply).find("allow: get, head, post"), std::string::npos) << reply;
        if (c.status == 405 || c.status == 413 || c.status == 431 || c.status == 501)
            EXPECT_NE(reply.find("{\"message\":"), std::string::npos) << reply;
    }
    EXPECT_TRUE(healthy(server.port()));
}

// A refused request whose body was not read ends its connection: the unread body must never be
// taken for the next request on it.
TEST(HostileRequests, UnreadBodiesEndTheConnection)
{
    TestServer server(db::Engine::Sqlite);
    const std::string smuggled = "GET /api/categories HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::vector<std::string> requests = {
        "GET /healthz HTTP/1.1\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
        "PUT /api/categories HTTP/1.1\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
        "POST /nowhere HTTP/1.1\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
    };
    for (const auto &request : requests) {
        SCOPED_TRACE(request.substr(0, request.find("\r\n")));
        Peer peer(server.port());
        peer.send(request);
        auto first = peer.reply(seconds(20));
        ASSERT_TRUE(first);
        EXPECT_NE(headerBlock(*first).find("connection: close"), std::string::npos) << *first;
        EXPECT_TRUE(peer.closedWithin(seconds(20)));
        EXPECT_EQ(peer.received(), "") << "a second reply came: the body was read as a request";
    }
    // A normal kept-alive exchange is not affected: two requests, two replies, one connection.
    Peer peer(server.port());
    peer.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    auto first = peer.reply(seconds(20));
    ASSERT_TRUE(first);
    EXPECT_EQ(statusOf(*first), 200);
    peer.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    auto second = peer.reply(seconds(20));
    ASSERT_TRUE(second);
    EXPECT_EQ(statusOf(*second), 200);
}

// One byte a second: in the head (waiting for a worker) and in the body (holding one). Both are
// cut off once the read timeout has passed, and the server meanwhile answers a normal request
// although every worker it has is taken by a trickling body.
TEST(HostileRequests, ClientsSendingOneBytePerSecondAreCutOff)
{
    Settings settings;
    settings.threads = 4; // the fewest the server runs with
    settings.readTimeoutMs = 2000;
    TestServer server(db::Engine::Sqlite, settings);
    const milliseconds readTimeout(settings.readTimeoutMs);

    const std::string head = "POST /api/auth/login HTTP/1.1\r\nHost: x\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 60\r\n\r\n";
    struct Trickle {
        std::unique_ptr<Peer> peer;
        std::string rest;
        Clock::time_point firstByte;
        std::optional<Clock::duration> cutOffAfter;
    };
    std::vector<Trickle> trickles;
    // Four bodies, one per worker; each head arrives whole, then its body one byte a second.
    for (int i = 0; i < 4; ++i) {
        Trickle t {std::make_unique<Peer>(server.port()), std::string(60, 'a'), Clock::now(), {}};
        t.peer->send(head);
        trickles.push_back(std::move(t));
    }
    // And two heads that trickle from their first byte.
    for (int i = 0; i < 2; ++i)
        trickles.push_back({std::make_unique<Peer>(server.port()), head, Clock::now(), {}});

    // Every worker is held by a trickling body, yet the server answers within the read timeout
    // and then some (the workers come free when the bodies are cut off), never later.
    EXPECT_TRUE(healthy(server.port()));

    const auto limit = Clock::now() + readTimeout + seconds(20);
    while (Clock::now() < limit) {
        bool anyOpen = false;
        for (auto &t : trickles) {
            if (t.cutOffAfter)
                continue;
            if (!t.rest.empty() && t.peer->send(t.rest.substr(0, 1)))
                t.rest.erase(0, 1);
            if (t.peer->closedWithin(milliseconds(0))) {
                t.cutOffAfter = Clock::now() - t.firstByte;
            } else {
                anyOpen = true;
            }
        }
        if (!anyOpen)
            break;
        // The pace of the client under test: one byte a second on each connection.
        for (auto &t : trickles)
            if (!t.cutOffAfter && t.peer->closedWithin(milliseconds(1000 / static_cast<int>(trickles.size()))))
                t.cutOffAfter = Clock::now() - t.firstByte;
    }
    for (std::size_t i = 0; i < trickles.size(); ++i) {
        SCOPED_TRACE(i < 4 ? "trickling body" : "trickling head");
        ASSERT_TRUE(trickles[i].cutOffAfter)
            << "still connected after " << (readTimeout + seconds(20)).count() << " ms";
        EXPECT_GE(*trickles[i].cutOffAfter, readTimeout - milliseconds(100));
        EXPECT_FALSE(trickles[i].rest.empty()) << "the whole request went through at one byte a second";
        // Whatever came back is a refusal, never a login reply.
        if (!trickles[i].peer->received().empty())
            EXPECT_EQ(statusOf(trickles[i].peer->received()), 400);
    }
    EXPECT_TRUE(healthy(server.port()));
}

TEST(HostileRequests, SilentConnectionsAreClosedAfterTheIdleTimeout)
{
    Settings settings;
    settings.idleTimeoutMs = 300;
    TestServer server(db::Engine::Sqlite, settings);
    Peer silent(server.port());
    Peer keptAlive(server.port());
    keptAlive.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    auto r = keptAlive.reply(seconds(20));
    ASSERT_TRUE(r);
    EXPECT_EQ(headerBlock(*r).find("connection: close"), std::string::npos);
    EXPECT_TRUE(silent.closedWithin(seconds(20)));
    EXPECT_TRUE(keptAlive.closedWithin(seconds(20)));
}

// Makes room for `wanted` more open files in this process (both ends of every loopback
// connection live here), or says why it cannot.
std::string raiseOpenFileLimit(rlim_t wanted)
{
    rlimit lim {};
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur >= wanted)
        return {};
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < wanted)
        return "the hard limit of open files is " + std::to_string(lim.rlim_max);
    lim.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
        return std::string("setrlimit: ") + std::strerror(errno);
    return {};
}

TEST(HostileRequests, AThousandIdleConnectionsDoNotStopOthers)
{
    constexpr int kIdle = 1000;
    if (auto why = raiseOpenFileLimit(2 * kIdle + 200); !why.empty())
        GTEST_SKIP() << why;
    Settings settings;
    settings.threads = 4;
    settings.idleTimeoutMs = 120000; // they stay for the whole test unless the server gives up on them
    TestServer server(db::Engine::Sqlite, settings);
    server.addCategory("Metals", "metals");

    std::vector<std::unique_ptr<Peer>> idle;
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(std::make_unique<Peer>(server.port()));
        // Half of them start a request and stop in the middle of the head.
        if (i % 2)
            idle.back()->send("GET /api/categories HTTP/1.1\r\nHost: x\r\n");
    }
    // Connections are accepted in order: once this one is answered, all of the idle ones are in.
    httplib::Client c("127.0.0.1", server.port());
    c.set_read_timeout(20, 0);
    for (int i = 0; i < 3; ++i) {
        auto r = c.Get("/api/categories");
        ASSERT_TRUE(r) << "no answer while " << kIdle << " connections sit idle";
        EXPECT_EQ(r->status, 200);
        EXPECT_NE(r->body.find("metals"), std::string::npos);
    }
    int stillOpen = 0;
    for (auto &p : idle)
        stillOpen += p->open();
    EXPECT_EQ(stillOpen, kIdle) << "the server dropped idle connections to serve others";

    // Every one of them is still served when it finally speaks.
    for (int i = 0; i < kIdle; ++i)
        idle[static_cast<std::size_t>(i)]->send(i % 2 ? "\r\n" : "GET /api/categories HTTP/1.1\r\nHost: x\r\n\r\n");
    int answered = 0;
    for (auto &p : idle) {
        auto r = p->reply(seconds(30));
        answered += r && statusOf(*r) == 200;
    }
    EXPECT_EQ(answered, kIdle);
}

TEST(HostileRequests, MediaPathsNeverLeaveTheMediaDirectory)
{
    TestServer server(db::Engine::Sqlite);
    server.database().write([](db::Connection &c) { PictureStore::put(c, "products/ok.png", "PICTURE-BYTES", 0); });
    std::ofstream(server.dataDir() / "secret.txt") << "TOP-SECRET-NEXT-TO-MEDIA";
    // A file in the parent of the data directory as well, where "../.." would lead.
    const auto outside = server.dataDir().parent_path() / ("tolvana-outside-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(outside) << "TOP-SECRET-OUTSIDE";
    const std::string outsideName = outside.filename().string();

    auto get = [&](const std::string &target, const char *method = "GET") {
        return exchange(server.port(),
                        std::string(method) + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    };
    // The way in works, so the refusals below are about the paths.
    std::string ok = get("/media/products/ok.png");
    ASSERT_EQ(statusOf(ok), 200) << ok;
    EXPECT_NE(ok.find("PICTURE-BYTES"), std::string::npos);

    const std::vector<std::string> targets = {
        "/media/../secret.txt",
        "/media/%2e%2e/secret.txt",
        "/media/%2E%2E/secret.txt",
        "/media/.%2e/secret.txt",
        "/media/..%2fsecret.txt",
        "/media/..%2Fsecret.txt",
        "/media/%2e%2e%2fsecret.txt",
        "/media/products/../../secret.txt",
        "/media/products/%2e%2e/%2e%2e/secret.txt",
        "/media/products/ok.png/../../../secret.txt",
        "/media/../../" + outsideName,
        "/media/%2e%2e/%2e%2e/" + outsideName,
        "/media/..%2f..%2f" + outsideName,
        "/media/../tolvana.db",
        "/media/%2e%2e/tolvana.db",
        "/media/..\\secret.txt",
        "/media/..%5csecret.txt",
        "/media/%252e%252e/secret.txt",
        "/media/%00/../secret.txt",
        "/media/products/ok.png%00/../../../secret.txt",
        "/media//etc/passwd",
        "/media/%2fetc%2fpasswd",
        "/media/%2Fetc%2Fpasswd",
        "/media/../../../../../../../../etc/passwd",
        "/media/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
        "/etc/passwd",
        "//etc/passwd",
        server.dataDir().string() + "/secret.txt",
        "/media/" + server.dataDir().string() + "/secret.txt",
        "/media/" + (server.dataDir() / "secret.txt").string(),
        "http://127.0.0.1/media/../secret.txt",
        "/media/",
        "/media/products/",
        "/media",
    };
    for (const auto &target : targets) {
        for (const char *method : {"GET", "HEAD"}) {
            SCOPED_TRACE(std::string(method) + " " + target);
            std::string reply = get(target, method);
            const int status = statusOf(reply);
            EXPECT_TRUE(status == 400 || status == 404) << reply.substr(0, 200);
            EXPECT_EQ(reply.find("TOP-SECRET"), std::string::npos);
            EXPECT_EQ(reply.find("root:"), std::string::npos);
            EXPECT_EQ(reply.find("SQLite format"), std::string::npos);
        }
    }
    std::filesystem::remove(outside);
}

} // namespace
} // namespace tolvana::test

namespace tolvana::test {
namespace {

// Found by fuzzing the request handling. A path that is not UTF-8 ended the whole process
// while its access-log line was written; a listing named with such bytes was stored and its
// reply failed with a 500, as would every later reply that showed it.
TEST(HostileRequests, BytesThatAreNotUtf8NeitherCrashNorGetStored)
{
    std::FILE *log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    {
        Settings settings;
        settings.autoApprove = true;
        TestServer server(db::Engine::Sqlite, settings, nullptr, log);
        auto cat = server.addCategory("Metals", "metals");
        std::string token = server.signUp("seller");

        std::string reply =
            exchange(server.port(), "GET /api/categories/%ff%c0%af HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(statusOf(reply), 404) << reply;
        EXPECT_TRUE(healthy(server.port()));

        const std::string bad = "\xf0\x45T"; // a four-byte lead followed by ASCII
        auto listing = server.post("/api/products/new",
                                   {{"name", "Flakes " + bad},
                                    {"currency", "USD"},
                                    {"market", "Asia"},
                                    {"price", "700"},
                                    {"unit", "Tons"},
                                    {"body", "Plenty."},
                                    {"selling", "Sell"},
                                    {"origin", "Norway"},
                                    {"category", std::to_string(cat)}},
                                   token);
        EXPECT_EQ(listing.status, 422) << listing.body;
        EXPECT_EQ(listing.json["errors"]["name"][0], "The name must be UTF-8 text.");
        auto registration = server.post("/api/auth/register",
                                        {{"name", "Jo"},
                                         {"username", "jo\xed\xa0\x80"},
                                         {"phone", "1"},
                                         {"email", "jo@example.com"},
                                         {"password", "correct horse"},
                                         {"password_confirmation", "correct horse"}});
        EXPECT_EQ(registration.status, 422) << registration.body;
        EXPECT_TRUE(registration.json["errors"].contains("username"));
        EXPECT_EQ(server.database().read(
                      [](db::Connection &c) { return c.exec("SELECT count(*) FROM products", {}).at(0).integer(0); }),
                  0);
        EXPECT_EQ(server.post("/api/auth/login", {{"email", "jo@example.com"}, {"password", "correct horse"}}).status,
                  401);

        // Such bytes already in the database (stored by an older server) show as U+FFFD.
        server.database().write([](db::Connection &c) {
            c.exec("UPDATE categories SET name = $1",
                   {std::string("Met\xff"
                                "als")});
        });
        auto category = server.get("/api/categories/metals");
        ASSERT_EQ(category.status, 200) << category.body;
        EXPECT_EQ(category.json["data"]["name"],
                  "Met\xef\xbf\xbd"
                  "als");
    }
    // Every request got its log line, the bad bytes replaced, one line each.
    std::rewind(log);
    std::string text;
    for (int c; (c = std::fgetc(log)) != EOF;)
        text.push_back(static_cast<char>(c));
    std::fclose(log);
    EXPECT_NE(text.find("\"path\":\"/api/categories/\xef\xbf\xbd"), std::string::npos) << text;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;
}

} // namespace
} // namespace tolvana::test
