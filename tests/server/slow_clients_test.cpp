// Clients that hold the server with time rather than bytes: replies read slowly, bodies sent
// slowly, many requests from one address, and storms of sign-ins that each take a password hash.
// None of them may keep the catalogue or anyone else waiting for a worker.
#include <cstdio>

#include "connections.h"
#include "passwords.h"
#include "processes.h"
#include "support.h"
#include "store/picture_store.h"

namespace tolvana::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string patterned(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

constexpr std::size_t kLargePicture = 24 * 1024 * 1024;

void storeLargePicture(TestServer &server, std::size_t size = kLargePicture)
{
    const std::string picture = patterned(size);
    server.database().write([&](db::Connection &c) { PictureStore::put(c, "listings/large.png", picture, 0); });
}

// ---- replies ----------------------------------------------------------------------------------

// A client reading a large picture well above the minimum rate, but far too slowly for its size:
// the allowance per byte would keep it going for as long as it reads, the reply timeout does not.
TEST(SlowClients, AReplyReadSlowlyIsCutOffAtTheReplyTimeout)
{
    Settings settings;
    settings.replyTimeoutMs = 1500;
    TestServer server(db::Engine::Sqlite, settings);
    storeLargePicture(server);
    Peer reader(server.port(), 16 * 1024);
    ASSERT_TRUE(reader.send("GET /media/listings/large.png HTTP/1.1\r\nHost: x\r\n\r\n"));
    // About 1.6 MB a second: the whole picture would take some fifteen seconds.
    std::size_t got = 0;
    bool closed = false;
    for (const auto until = Clock::now() + seconds(40); Clock::now() < until;) {
        const long n = reader.readAndDrop(16 * 1024, milliseconds(2000));
        if (n == 0) {
            closed = true;
            break;
        }
        got += static_cast<std::size_t>(std::max(n, 0L));
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_TRUE(closed) << "still open after " << got << " bytes";
    EXPECT_LT(got, kLargePicture) << "the whole picture went out";
}

// Clients that ask for a large picture and never read it: the waiting room holds the rest of
// each reply and sends it as its client reads, so that more of them than there are workers, from
// as many addresses, leave the workers free for another client; each gets its whole picture
// once it reads.
TEST(SlowClients, RepliesReadSlowlyAreSentByTheWaitingRoom)
{
    Settings settings;
    settings.threads = 4;
    TestServer server(db::Engine::Sqlite, settings);
    constexpr std::size_t kSize = 8 * 1024 * 1024;
    storeLargePicture(server, kSize);
    std::vector<std::unique_ptr<Peer>> readers;
    for (int i = 0; i < 6; ++i) {
        const std::string from = "127.0.0." + std::to_string(2 + i);
        readers.push_back(std::make_unique<Peer>(server.port(), 4096, from.c_str()));
        ASSERT_TRUE(readers.back()->send("GET /media/listings/large.png HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    for (auto &r : readers)
        ASSERT_TRUE(r->unreadGrowsWithin(0, seconds(20))) << "a reader was not served";

    Peer other(server.port(), 0, "127.0.0.9");
    ASSERT_TRUE(other.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
    // With the workers sending, each is held by a reader for ten seconds and more.
    auto reply = other.reply(seconds(8));
    ASSERT_TRUE(reply.has_value()) << "another client waited for a worker";
    EXPECT_EQ(statusOf(*reply), 200);

    const std::string picture = patterned(kSize);
    for (auto &r : readers) {
        auto whole = r->reply(seconds(60));
        ASSERT_TRUE(whole.has_value()) << "the rest of the picture never came";
        EXPECT_EQ(statusOf(*whole), 200);
        EXPECT_TRUE(whole->substr(whole->find("\r\n\r\n") + 4) == picture) << "the picture came damaged";
    }
}

// Profile updates whose large bodies come slowly hold a worker each (their token is judged before
// the body, so the worker reads it); from one client address only its share of the workers, so
// another client is answered at once, directly or through a trusted proxy. An IPv6 client is one
// client across its /64. The same address's further requests wait their turn instead of being
// turned away.
TEST(SlowClients, OneClientAddressTakesOnlyItsShareOfTheWorkers)
{
    for (const bool proxied : {false, true}) {
        SCOPED_TRACE(proxied ? "behind a trusted proxy" : "direct");
        Settings settings;
        settings.threads = 4; // the fewest the server runs with
        settings.clientRequests = 2;
        settings.readTimeoutMs = 60000; // the uploads hold their workers for the whole test
        if (proxied)
            settings.trustedProxies = {"127.0.0.1"};
        TestServer server(db::Engine::Sqlite, settings);
        const std::string token = server.signUp("uploader");
        // Behind the proxy, one IPv6 client walking through the addresses of its /64.
        auto greedy = [&](int i) {
            return proxied ? "X-Forwarded-For: 2001:db8:0:7::" + std::to_string(i + 1) + "\r\n" : std::string();
        };
        std::vector<std::unique_ptr<Peer>> uploads;
        for (int i = 0; i < 4; ++i) {
            uploads.push_back(std::make_unique<Peer>(server.port()));
            ASSERT_TRUE(uploads.back()->send("POST /api/auth/update HTTP/1.1\r\nHost: x\r\nauthorization: " + token
                                             + "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                               "Content-Length: 1000000\r\n"
                                             + greedy(i) + "\r\nname=" + std::string(1000, 'a')));
        }

        Peer other(server.port(), 0, proxied ? nullptr : "127.0.0.2");
        ASSERT_TRUE(other.send("GET /healthz HTTP/1.1\r\nHost: x\r\n"
                               + std::string(proxied ? "X-Forwarded-For: 2001:db8:0:8::1\r\n" : "") + "\r\n"));
        // Without the share every worker waits for an upload's body for as long as the test.
        auto reply = other.reply(seconds(8));
        ASSERT_TRUE(reply.has_value()) << "another client waited for a worker";
        EXPECT_EQ(statusOf(*reply), 200);
        for (auto &u : uploads)
            EXPECT_TRUE(u->received().empty()) << "an upload was answered: " << u->received().substr(0, 200);

        // The uploads give up; the address's next request is served once its turn comes.
        uploads.clear();
        Peer same(server.port());
        ASSERT_TRUE(same.send("GET /healthz HTTP/1.1\r\nHost: x\r\n" + greedy(9) + "\r\n"));
        auto later = same.reply(seconds(60));
        ASSERT_TRUE(later.has_value());
        EXPECT_EQ(statusOf(*later), 200) << "the address's next request was turned away";
    }
}

// ---- bodies -----------------------------------------------------------------------------------

// Forms whose bodies come slowly, in every framing the server takes, wait in the waiting room:
// with more of them than there are workers, another request is still answered, and each is
// answered once its body is there (the one that waited for "100 Continue" heard it once).
TEST(SlowClients, BodiesArrivingSlowlyHoldNoWorker)
{
    Settings settings;
    settings.threads = 4;
    settings.readTimeoutMs = 30000; // bodies read by workers would hold them this long
    TestServer server(db::Engine::Sqlite, settings);
    // A purchase without a token: a worker's, answered 401 once the form has come.
    const std::string form = "POST /api/purchases/buy-info HTTP/1.1\r\nHost: x\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\n";
    struct Case {
        const char *what;
        std::string head, rest;
        bool waitsForContinue;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 2; ++i) {
        const std::string body = "product_id=" + std::to_string(1000 + i);
        const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        char size[16];
        std::snprintf(size, sizeof size, "%zx", body.size());
        cases.push_back({"a length", form + length + body.substr(0, 5), body.substr(5), false});
        cases.push_back({"chunked", form + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + body.substr(0, 5),
                         body.substr(5) + "\r\n0\r\n\r\n", false});
        cases.push_back({"100 Continue", form + "Expect: 100-continue\r\n" + length, body, true});
    }
    std::vector<std::unique_ptr<Peer>> peers;
    for (const auto &c : cases) {
        peers.push_back(std::make_unique<Peer>(server.port()));
        ASSERT_TRUE(peers.back()->send(c.head));
    }
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (cases[i].waitsForContinue)
            ASSERT_TRUE(peers[i]->headWithin(seconds(10))) << "no 100 Continue";

    Peer other(server.port());
    ASSERT_TRUE(other.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto reply = other.reply(seconds(8));
    ASSERT_TRUE(reply.has_value()) << "every worker waits for a body";
    EXPECT_EQ(statusOf(*reply), 200);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        Peer &peer = *peers[i];
        ASSERT_TRUE(peer.send(cases[i].rest));
        std::optional<std::string> answer = peer.reply(seconds(20));
        if (cases[i].waitsForContinue) {
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(statusOf(*answer), 100);
            answer = peer.reply(seconds(20));
        }
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(statusOf(*answer), 401) << answer->substr(0, 200);
        EXPECT_TRUE(peer.received().empty()) << "more than one reply: " << peer.received().substr(0, 200);
    }
}

// What the waiting room takes for a whole request, byte by byte as it arrives: never before its
// last byte, always at it, and the worker's for anything it does not read itself.
TEST(SlowClients, TheWaitingRoomFindsTheEndOfEachBody)
{
    const std::string post = "POST /api/auth/login HTTP/1.1\r\nHost: x\r\n";
    const std::string next = "GET /api/categories HTTP/1.1\r\n\r\n";
    using State = BodyScan::State;
    struct Case {
        const char *what;
        std::string head, body;
        std::size_t limit;
        State state;
        bool continues = false;
    };
    const std::vector<Case> cases = {
        {"no body", "GET /api/categories HTTP/1.1\r\nHost: x\r\n\r\n", "", 0, State::Whole},
        {"an empty length", post + "Content-Length: 0\r\n\r\n", "", 100, State::Whole},
        {"a length", post + "Content-Length: 5\r\n\r\n", "hello", 100, State::Whole},
        {"the same length twice", post + "Content-Length: 5\r\ncontent-length: 5\r\n\r\n", "hello", 100, State::Whole},
        {"a length at the limit", post + "Content-Length: 5\r\n\r\n", "hello", 5, State::Whole},
        {"a length over the limit", post + "Content-Length: 6\r\n\r\n", "hello!", 5, State::Worker},
        {"a body the room does not read", post + "Content-Length: 5\r\n\r\n", "hello", 0, State::Worker},
        {"two lengths", post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", "hello", 100, State::Worker},
        {"a length that is no number", post + "Content-Length: 5x\r\n\r\n", "hello", 100, State::Worker},
        {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n", "5\r\nhello\r\n2\r\n, \r\n0\r\n\r\n", 100,
         State::Whole},
        {"chunked, bare line ends", post + "Transfer-Encoding: Chunked\r\n\r\n", "5\nhello\n0\n\n", 100, State::Whole},
        {"chunked with extensions and trailers", post + "Transfer-Encoding: chunked\r\n\r\n",
         "5;name=value\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n", 100, State::Whole},
        {"chunks past the limit", post + "Transfer-Encoding: chunked\r\n\r\n", "3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n", 5,
         State::Worker},
        {"a chunk size that is no number", post + "Transfer-Encoding: chunked\r\n\r\n", "zz\r\nhello\r\n0\r\n\r\n", 100,
         State::Worker},
        {"a chunk size line past a few bytes", post + "Transfer-Encoding: chunked\r\n\r\n",
         std::string(40, '0') + "5\r\nhello\r\n0\r\n\r\n", 100, State::Worker},
        {"a chunk without its line end", post + "Transfer-Encoding: chunked\r\n\r\n", "5\r\nhelloX0\r\n\r\n", 100,
         State::Worker},
        {"a length and chunked", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", "0\r\n\r\n", 100,
         State::Worker},
        {"another transfer coding", post + "Transfer-Encoding: gzip\r\n\r\n", "hello", 100, State::Worker},
        {"waiting for 100 Continue", post + "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n", "hello", 100,
         State::Whole, true},
        {"waiting for 100 Continue, the worker's body", post + "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n",
         "hello", 0, State::Worker},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A next request follows on the connection: it is never taken as part of this one.
        const std::string bytes = c.head + c.body + next;
        const std::size_t end = c.head.size() + c.body.size();
        BodyScan scan;
        scan.start(bytes, c.head.size(), c.limit);
        EXPECT_EQ(scan.expectsContinue(), c.continues);
        State state = State::More;
        std::size_t at = c.head.size();
        for (; at <= bytes.size(); ++at) {
            state = scan.scan(std::string_view(bytes).substr(0, at));
            if (state != State::More)
                break;
        }
        EXPECT_EQ(state, c.state);
        if (c.state == State::Whole) {
            EXPECT_EQ(at, end) << "found the end at the wrong byte";
            EXPECT_EQ(scan.end(), end);
        }
        // All of it at once: the same answer.
        BodyScan whole;
        whole.start(bytes, c.head.size(), c.limit);
        EXPECT_EQ(whole.scan(bytes), c.state);
        if (c.state == State::Whole)
            EXPECT_EQ(whole.end(), end);
    }
}

// ---- sign-in storms ---------------------------------------------------------------------------

// Half the cores check passwords at most, so that a storm of sign-ins leaves the rest to the
// catalogue; a machine of one or two cores still checks one at a time.
TEST(SlowClients, PasswordsAreCheckedOnHalfTheCores)
{
    const std::vector<std::pair<int, int>> cases = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {15, 7}, {16, 8}, {512, 64}};
    for (auto [cores, slots] : cases)
        EXPECT_EQ(defaultHashingSlots(cores), slots) << cores << " cores";
}

// Sign-ins at the real hashing cost, more than there are workers: those waiting for a hashing slot
// hold no worker, so a catalogue page is answered while most of them still wait; those beyond the
// queue are turned away at once with Retry-After.
TEST(SlowClients, SignInsWaitingForAHashingSlotHoldNoWorker)
{
    TempDir dir;
    const std::string data = (dir.path() / "data").string();
    Child seed({"seed", "--data-dir", data, "--password-cost", "interactive", "--demo-email", "storm@example.com",
                "--demo-password", "storm password"},
               dir.path() / "seed.log");
    ASSERT_EQ(seed.waitExit(seconds(120)), 0);
    // Two passwords checked at once and eight waiting, on four workers.
    Child server({"serve", "--data-dir", data, "--listen", "127.0.0.1:0", "--password-cost", "interactive",
                  "--login-attempts", "1000000", "--no-access-log", "--hashing-slots", "2", "--threads", "4"},
                 dir.path() / "serve.log");
    const int port = server.waitForPort();
    {
        // The catalogue page is read once before the storm, so that it is the storm it waits for.
        Peer warm(port);
        ASSERT_TRUE(warm.send("GET /api/categories/steel-metals HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto first = warm.reply(seconds(30));
        ASSERT_TRUE(first.has_value());
        ASSERT_EQ(statusOf(*first), 200) << first->substr(0, 200);
    }

    constexpr int kStorm = 16;
    const std::string body = "email=storm%40example.com&password=wrong+password";
    const std::string login = "POST /api/auth/login HTTP/1.1\r\nHost: x\r\n"
                              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::vector<std::unique_ptr<Peer>> storm;
    for (int i = 0; i < kStorm; ++i)
        storm.push_back(std::make_unique<Peer>(port));
    for (auto &p : storm)
        ASSERT_TRUE(p->send(login));

    Peer catalogue(port);
    ASSERT_TRUE(catalogue.send("GET /api/categories/steel-metals HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto page = catalogue.reply(seconds(60));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(statusOf(*page), 200);
    int pending = 0;
    for (auto &p : storm)
        pending += !p->headWithin(milliseconds(0));
    // With the sign-ins on the workers, the page waits behind every one of them but the four
    // the workers hold at the end.
    EXPECT_GE(pending, 6) << "the catalogue waited for the sign-ins";

    int checked = 0, busy = 0;
    for (auto &p : storm) {
        ASSERT_TRUE(p->headWithin(seconds(60)));
        const std::string &reply = p->received();
        if (statusOf(reply) == 401)
            ++checked;
        else if (statusOf(reply) == 503 && headerBlock(reply).find("retry-after: 1") != std::string::npos)
            ++busy;
    }
    EXPECT_EQ(checked + busy, kStorm) << checked << " checked, " << busy << " turned away";
    EXPECT_GE(busy, 1) << "the queue let every sign-in wait";
    EXPECT_LE(checked, 2 + 8 + 2) << "more sign-ins waited than the queue holds";
    // A sign-in turned away was read whole: its connection stays open for the next try.
    for (auto &p : storm) {
        if (statusOf(p->received()) != 503)
            continue;
        ASSERT_TRUE(p->reply(milliseconds(0)).has_value());
        ASSERT_TRUE(p->send(login));
        auto again = p->reply(seconds(60));
        ASSERT_TRUE(again.has_value()) << "the connection of a sign-in turned away was closed";
        EXPECT_TRUE(statusOf(*again) == 401 || statusOf(*again) == 503) << again->substr(0, 200);
        break;
    }
}

} // namespace
} // namespace tolvana::test
