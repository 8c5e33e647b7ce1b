// The category list is answered by the waiting room itself while it is in memory. Its reply must
// be the one a worker gives, byte for byte; the connection goes on as after any reply; and a
// client that never reads what it asked for must not hold up anyone else.
#include <optional>
#include <sstream>

#include "processes.h"
#include "support.h"

namespace tolvana::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kCategories[] = "GET /api/categories HTTP/1.1\r\nHost: x\r\n\r\n";
// An unknown header sends the same request to a worker.
constexpr char kCategoriesByWorker[] = "GET /api/categories HTTP/1.1\r\nHost: x\r\nX-Trace: 1\r\n\r\n";

std::string readAll(std::FILE *f)
{
    std::fflush(f);
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;)
        text.push_back(static_cast<char>(c));
    return text;
}

// An access log line without its time and duration, which differ from request to request.
std::string withoutTiming(const std::string &line)
{
    auto j = nlohmann::json::parse(line);
    j.erase("time");
    j.erase("ms");
    return j.dump();
}

TEST(QuickReplies, TheCategoryListIsTheWorkersReplyByteForByteAndLoggedTheSame)
{
    std::FILE *log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    {
        TestServer server(db::Engine::Sqlite, {}, nullptr, log);
        server.addCategory("Metals", "metals");
        server.addCategory("Timber", "timber");
        Peer conn(server.port());
        // A worker reads the list into memory (and answers the plain request right after it on the
        // same connection); the plain requests after those are answered by the waiting room.
        ASSERT_TRUE(conn.send(kCategoriesByWorker));
        const auto byWorker = conn.reply(seconds(10));
        ASSERT_TRUE(byWorker);
        EXPECT_NE(byWorker->find("\"slug\":\"timber\""), std::string::npos) << *byWorker;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(conn.send(kCategories));
            const auto quick = conn.reply(seconds(10));
            ASSERT_TRUE(quick) << "request " << i;
            EXPECT_EQ(*quick, *byWorker) << "request " << i;
        }
        // Headers that change nothing in the reply, in any case and spacing, still get the same bytes.
        ASSERT_TRUE(conn.send("GET /api/categories HTTP/1.1\r\nhost:x\r\nUSER-AGENT:  probe/1 \r\naccept: */*\r\n"
                              "Accept-Encoding: gzip\r\nX-Forwarded-For: 203.0.113.9\r\n\r\n"));
        const auto withHeaders = conn.reply(seconds(10));
        ASSERT_TRUE(withHeaders);
        EXPECT_EQ(*withHeaders, *byWorker);
    }
    const std::string text = readAll(log);
    std::fclose(log);
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.find("\"/api/categories\"") != std::string::npos)
            lines.push_back(withoutTiming(line));
    ASSERT_EQ(lines.size(), 5u) << text;
    for (const auto &line : lines)
        EXPECT_EQ(line, lines.front());
    EXPECT_NE(lines.front().find("\"status\":200"), std::string::npos) << lines.front();
}

// Requests the waiting room leaves to the workers still get what they always got, on a
// connection that was answered quickly before.
TEST(QuickReplies, RequestsThatAreNotPlainGoTheNormalWay)
{
    TestServer server(db::Engine::Sqlite);
    server.addCategory("Metals", "metals");
    struct Case {
        const char *what;
        std::string request;
        std::string statusLine;
        std::string inHead; // lower case
        bool closes;
    } cases[] = {
        {"one range", "GET /api/categories HTTP/1.1\r\nHost: x\r\nRange: bytes=0-7\r\n\r\n", "HTTP/1.1 206",
         "content-range: bytes 0-7/", false},
        {"close asked for", "GET /api/categories HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200",
         "connection: close", true},
        {"a body sent along", "GET /api/categories HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab", "HTTP/1.1 200",
         "connection: close", true},
        {"HTTP/1.0", "GET /api/categories HTTP/1.0\r\nHost: x\r\n\r\n", "HTTP/1.1 200", "content-length:", true},
        {"a query", "GET /api/categories?page=2 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200", "keep-alive:", false},
    };
    for (const auto &c : cases) {
        Peer conn(server.port());
        ASSERT_TRUE(conn.send(kCategories));
        const auto quick = conn.reply(seconds(10));
        ASSERT_TRUE(quick) << c.what;
        ASSERT_TRUE(conn.send(c.request)) << c.what;
        const auto reply = conn.reply(seconds(10));
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->rfind(c.statusLine, 0), 0u) << c.what << "\n" << *reply;
        EXPECT_NE(asciiLower(reply->substr(0, reply->find("\r\n\r\n"))).find(c.inHead), std::string::npos)
            << c.what << "\n"
            << *reply;
        EXPECT_EQ(conn.closedWithin(milliseconds(c.closes ? 10000 : 300)), c.closes) << c.what;
    }
}

// Several requests sent at once are answered in the order sent, or the connection closes after
// the replies it gave (the client sends the rest again): never one reply for another.
TEST(QuickReplies, PipelinedRequestsAreAnsweredInOrder)
{
    TestServer server(db::Engine::Sqlite);
    server.addCategory("Metals", "metals");
    Peer conn(server.port());
    ASSERT_TRUE(conn.send(kCategories));
    const auto list = conn.reply(seconds(10));
    ASSERT_TRUE(list);
    ASSERT_TRUE(
        conn.send(std::string(kCategories) + "GET /api/categories/metals HTTP/1.1\r\nHost: x\r\n\r\n" + kCategories));
    const auto first = conn.reply(seconds(10));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, *list);
    if (const auto second = conn.reply(seconds(10))) {
        EXPECT_NE(second->find("\"products\""), std::string::npos) << *second;
        if (const auto third = conn.reply(seconds(10)))
            EXPECT_EQ(*third, *list);
    } else {
        EXPECT_TRUE(conn.closedWithin(seconds(10)));
    }
}

// Once the list in memory is due to be read again, it is still served while one worker reads it
// again in the background, and a category added meanwhile shows within a few seconds, on the same
// kept-alive connection, without any request waiting for the database.
TEST(QuickReplies, AListDueToBeReadAgainIsServedAndReadAgainInTheBackground)
{
    TestServer server(db::Engine::Sqlite);
    server.addCategory("Metals", "metals");
    Peer conn(server.port());
    ASSERT_TRUE(conn.send(kCategories));
    const auto before = conn.reply(seconds(10));
    ASSERT_TRUE(before);
    server.addCategory("Polymers", "polymers");
    const auto deadline = Clock::now() + seconds(20);
    std::optional<std::string> now;
    do {
        ASSERT_TRUE(conn.send(kCategories));
        now = conn.reply(seconds(10));
        ASSERT_TRUE(now) << "no reply on the kept-alive connection";
        EXPECT_NE(now->find("\"Metals\""), std::string::npos);
    } while (now->find("\"Polymers\"") == std::string::npos && Clock::now() < deadline
             && (std::this_thread::sleep_for(std::chrono::milliseconds(50)), true));
    EXPECT_NE(now->find("\"Polymers\""), std::string::npos) << "the list was never read again";
}

// A category list of some 6 MB: more than the sockets between the server and a client hold.
void addLongCategoryList(TestServer &server)
{
    server.database().write([](db::Connection &c) {
        for (int i = 0; i < 600; ++i) {
            const std::string slug = "c" + std::to_string(i);
            c.exec("INSERT INTO categories (name, slug, photo, position) VALUES ($1, $2, $3, 0)",
                   {std::string(10000, 'n') + slug, slug, "categories/" + slug + ".png"});
        }
    });
}

// Clients that ask for the list and never read it: each reply waits for its client, and everyone
// else is answered meanwhile, with more such clients than there are workers. The list is made
// larger than what the sockets between the server and a client hold, so that no reply can be
// given whole.
TEST(QuickReplies, ClientsThatNeverReadDoNotStallTheCategoryListForOthers)
{
    Settings settings;
    settings.threads = 4;
    TestServer server(db::Engine::Sqlite, settings);
    addLongCategoryList(server);
    // Read into memory first: the requests below are then answered from there.
    const auto primed = server.get("/api/categories");
    ASSERT_EQ(primed.status, 200);
    ASSERT_GT(primed.body.size(), 6'000'000u);
    std::vector<std::unique_ptr<Peer>> stuck;
    for (int i = 0; i < 8; ++i) {
        stuck.push_back(std::make_unique<Peer>(server.port(), 4096));
        ASSERT_TRUE(stuck.back()->send(kCategories));
    }
    // Every one of them is being answered (and its reply is stuck half-way).
    for (auto &conn : stuck)
        ASSERT_TRUE(conn->unreadGrowsWithin(0, seconds(10)));
    for (int i = 0; i < 3; ++i) {
        Peer other(server.port());
        ASSERT_TRUE(other.send(kCategories));
        const auto reply = other.reply(seconds(5));
        ASSERT_TRUE(reply) << "request " << i << " waited for the clients that do not read";
        EXPECT_EQ(reply->substr(reply->find("\r\n\r\n") + 4), primed.body);
    }
    EXPECT_EQ(server.get("/healthz").status, 200);
}

// A reply still going out when the server is told to stop is a request in flight: it is finished
// within the shutdown timeout, while idle connections close at once.
TEST(QuickReplies, AReplyGoingOutWhenTheServerStopsIsFinished)
{
    auto server = std::make_unique<TestServer>(db::Engine::Sqlite);
    addLongCategoryList(*server);
    const auto primed = server->get("/api/categories");
    ASSERT_EQ(primed.status, 200);
    Peer slow(server->port(), 4096);
    Peer idle(server->port());
    ASSERT_TRUE(slow.send(kCategories));
    ASSERT_TRUE(slow.unreadGrowsWithin(0, seconds(10)));
    std::thread stopper([&server] { server.reset(); });
    EXPECT_TRUE(idle.closedWithin(seconds(5)));
    const auto reply = slow.reply(seconds(10));
    stopper.join();
    ASSERT_TRUE(reply) << "cut off half-way";
    EXPECT_EQ(reply->substr(reply->find("\r\n\r\n") + 4), primed.body);
}

} // namespace
} // namespace tolvana::test
