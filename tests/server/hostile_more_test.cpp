// More requests no client of ours sends, each a small exploit that once could take the process
// down, starve it or make it build huge replies: many byte ranges, bodies the server was made
// to read before judging them, forms of a million fields, overlong chunk framing, requests that
// trickle just fast enough; and what the operator relies on: a bounded shutdown, a bounded
// access log, settings from the environment and test-only settings refused in production.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "access_log.h"
#include "cli.h"
#include "processes.h"
#include "support.h"
#include "store/picture_store.h"

namespace tolvana::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string headerOf(const std::string &reply, const std::string &name)
{
    const std::string head = asciiLower(reply.substr(0, reply.find("\r\n\r\n")));
    const auto at = head.find("\r\n" + asciiLower(name) + ": ");
    if (at == std::string::npos)
        return {};
    const auto from = at + name.size() + 4;
    return reply.substr(from, head.find("\r\n", from) - from);
}

std::string bodyOf(const std::string &reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

// `Range: bytes=-,-,-,…` with as many ranges as fit in one header line.
std::string manyRanges()
{
    std::string ranges = "bytes=-";
    while (ranges.size() < 8000)
        ranges += ",-";
    return ranges;
}

void writeFile(const std::filesystem::path &path, const std::string &bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string patterned(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

TEST(HostileRanges, AtMostOneRangeIsHonouredAndNoReplyOutgrowsItsContent)
{
    TestServer server(db::Engine::Sqlite);
    const std::string picture = patterned(28 * 1024);
    // Pictures are served from the database.
    server.database().write([&](db::Connection &c) { PictureStore::put(c, "listings/big.png", picture, 0); });
    const std::string token = server.signUp("ranger");
    const std::string categories = server.get("/api/categories").body;
    ASSERT_FALSE(categories.empty());

    struct Case {
        const char *what;
        std::string path, range, token;
        int status;
        std::string body, contentRange;
    };
    const std::string size = std::to_string(picture.size());
    const std::vector<Case> cases = {
        {"thousands of ranges on a picture", "/media/listings/big.png", manyRanges(), "", 200, picture, ""},
        {"thousands of ranges on JSON", "/api/categories", manyRanges(), "", 200, categories, ""},
        {"two ranges", "/media/listings/big.png", "bytes=0-1,5-9", "", 200, picture, ""},
        {"one range", "/media/listings/big.png", "bytes=10-19", "", 206, picture.substr(10, 10), "bytes 10-19/" + size},
        {"an open range", "/media/listings/big.png", "bytes=28000-", "", 206, picture.substr(28000),
         "bytes 28000-" + std::to_string(picture.size() - 1) + "/" + size},
        {"the last bytes", "/media/listings/big.png", "bytes=-5", "", 206, picture.substr(picture.size() - 5),
         "bytes " + std::to_string(picture.size() - 5) + "-" + std::to_string(picture.size() - 1) + "/" + size},
        {"a range past the end", "/media/listings/big.png", "bytes=" + size + "-", "", 416, "", "bytes */" + size},
        {"a reversed range", "/media/listings/big.png", "bytes=9-5", "", 416, "", ""},
        // A refusal is never cut: the client would read half an error.
        {"a range on a refusal", "/api/purchases", "bytes=0-3", "", 401, "", ""},
        {"a range on JSON", "/api/categories", "bytes=0-0", "", 206, categories.substr(0, 1),
         "bytes 0-0/" + std::to_string(categories.size())},
        {"many ranges, one of them invalid", "/api/purchases", manyRanges() + ",9-5", token, 416, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer(server.port());
        std::string head = "GET " + c.path + " HTTP/1.1\r\nHost: x\r\nRange: " + c.range + "\r\n";
        if (!c.token.empty())
            head += "authorization: " + c.token + "\r\n";
        peer.send(head + "\r\n");
        auto reply = peer.reply(seconds(20));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(statusOf(*reply), c.status) << reply->substr(0, 300);
        if (!c.body.empty())
            EXPECT_EQ(bodyOf(*reply), c.body);
        if (!c.contentRange.empty())
            EXPECT_EQ(headerOf(*reply, "Content-Range"), c.contentRange);
        EXPECT_LE(bodyOf(*reply).size(), std::max(picture.size(), categories.size()));
        if (c.status == 401)
            EXPECT_NE(bodyOf(*reply).find("\"message\""), std::string::npos) << *reply;
    }
}

// --- the real program ----------------------------------------------------------------------

std::vector<std::string> serveArgs(const TempDir &dir, std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {
        "serve",           "--listen", "127.0.0.1:0",           "--data-dir",     dir.path().string(),
        "--password-cost", "min",      "--allow-test-settings", "--no-access-log"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Before, each of these requests made the server copy an 11 MiB picture once per range: tens of
// GiB for one unauthenticated request.
TEST(HostileRanges, ManyRangesOnALargePictureDoNotGrowTheServer)
{
    TempDir dir;
    const std::string picture = patterned(4 * 1024 * 1024);
    writeFile(dir.path() / "media" / "users" / "huge.png", picture);
    Child program(serveArgs(dir), dir.path() / "server.log");
    const int port = program.waitForPort();
    const long before = program.peakMemoryKiB();
    ASSERT_GT(before, 0);
    std::vector<std::thread> clients;
    std::atomic<int> whole {0};
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&] {
            Peer peer(port);
            peer.send("GET /media/users/huge.png HTTP/1.1\r\nHost: x\r\nRange: " + manyRanges() + "\r\n\r\n");
            auto reply = peer.reply(seconds(60));
            if (reply && statusOf(*reply) == 200 && bodyOf(*reply).size() == picture.size())
                ++whole;
        });
    for (auto &t : clients)
        t.join();
    EXPECT_EQ(whole.load(), 4);
    // Four replies of 4 MiB each, and the picture read: well under 64 MiB more. With a copy per
    // range one request alone would need 16 GiB. Under AddressSanitizer freed memory is held in
    // quarantine and every block carries red zones, so the bound there is wider but still far below
    // what a copy per range would take.
#if defined(__SANITIZE_ADDRESS__)
    constexpr long kGrowthKiB = 512 * 1024;
#else
    constexpr long kGrowthKiB = 64 * 1024;
#endif
    const long after = program.peakMemoryKiB();
    EXPECT_LT(after - before, kGrowthKiB) << "peak memory grew from " << before << " KiB to " << after << " KiB";
}

// --- bodies judged before they are read ----------------------------------------------------

TEST(HostileBodies, DeclaredLengthsAndTokensAreJudgedBeforeTheBodyIsRead)
{
    TestServer server(db::Engine::Sqlite);
    const std::string token = server.signUp("uploader");
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    struct Case {
        const char *what;
        std::string head;
        int status;
    };
    const std::vector<Case> cases = {
        {"a login over the form limit", "POST /api/auth/login HTTP/1.1\r\n" + form + "Content-Length: 70000\r\n", 413},
        {"a listing over the form limit",
         "POST /api/products/new HTTP/1.1\r\n" + form + "authorization: " + token + "\r\nContent-Length: 1000000\r\n",
         413},
        {"a profile update without a token",
         "POST /api/auth/update HTTP/1.1\r\n" + form + "Content-Length: 1000000\r\n", 401},
        {"a profile update with an unknown token, over 16 MiB",
         "POST /api/auth/update HTTP/1.1\r\n" + form + "authorization: nope\r\nContent-Length: 20000000\r\n", 401},
        {"a profile update over 16 MiB",
         "POST /api/auth/update HTTP/1.1\r\n" + form + "authorization: " + token + "\r\nContent-Length: 20000000\r\n",
         413},
        {"a chunked profile update without a token",
         "POST /api/auth/update HTTP/1.1\r\n" + form + "Transfer-Encoding: chunked\r\n", 401},
        {"waiting for 100 Continue without a token",
         "POST /api/auth/update HTTP/1.1\r\n" + form + "Expect: 100-continue\r\nContent-Length: 5000000\r\n", 401},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Only the head is sent: the answer must come without the body, and the connection ends.
        Peer peer(server.port());
        peer.send(c.head + "Host: x\r\n\r\n");
        auto reply = peer.reply(seconds(5));
        ASSERT_TRUE(reply.has_value()) << "no answer before the body";
        EXPECT_EQ(statusOf(*reply), c.status) << *reply;
        EXPECT_EQ(asciiLower(headerOf(*reply, "Connection")), "close");
        EXPECT_TRUE(peer.closedWithin(seconds(5)));
    }
}

TEST(HostileBodies, FormsOfTooManyFieldsAndOverlongChunkFramingAreRefused)
{
    TestServer server(db::Engine::Sqlite);
    const std::string login =
        "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    auto fields = [](int n) {
        std::string body = "email=a%40b.cd&password=wrong-password";
        for (int i = 2; i < n; ++i)
            body += "&a";
        return body;
    };
    auto sized = [&](const std::string &body) {
        return login + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    auto chunked = [&](const std::string &chunks) { return login + "Transfer-Encoding: chunked\r\n\r\n" + chunks; };
    const std::string valid = "email=a%40b.cd&password=wrong-password";
    char validSize[16];
    std::snprintf(validSize, sizeof validSize, "%zx", valid.size());
    struct Case {
        const char *what;
        std::string request;
        int status;
        bool closes;
    };
    const std::vector<Case> cases = {
        {"1,000 fields", sized(fields(1000)), 401, false},
        {"1,001 fields", sized(fields(1001)), 413, false},
        {"a&a&a… up to the form limit", sized(fields(30000)), 413, false},
        {"a chunked form", chunked(std::string(validSize) + "\r\n" + valid + "\r\n0\r\n\r\n"), 401, false},
        {"a chunk size with leading zeros past a few bytes",
         chunked(std::string(40, '0') + std::string(validSize) + "\r\n" + valid + "\r\n0\r\n\r\n"), 400, true},
        {"a chunk extension past a few bytes",
         chunked(std::string(validSize) + ";" + std::string(5000, 'x') + "\r\n" + valid + "\r\n0\r\n\r\n"), 400, true},
        {"a chunked body over the form limit", chunked("10001\r\n" + std::string(0x10001, 'a') + "\r\n0\r\n\r\n"), 413,
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer(server.port());
        peer.send(c.request);
        auto reply = peer.reply(seconds(20));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(statusOf(*reply), c.status) << reply->substr(0, 300);
        if (c.closes) {
            EXPECT_TRUE(peer.closedWithin(seconds(5)));
        } else {
            // The connection stays in step: a next request on it is answered.
            peer.send("GET /api/categories HTTP/1.1\r\nHost: x\r\n\r\n");
            auto next = peer.reply(seconds(20));
            ASSERT_TRUE(next.has_value());
            EXPECT_EQ(statusOf(*next), 200);
        }
    }
}

// --- the whole request within --request-timeout ----------------------------------------------

TEST(HostileTiming, RequestsTricklingJustAboveTheMinimumRateAreCutOffAtTheRequestTimeout)
{
    Settings settings;
    settings.requestTimeoutMs = 1500;
    settings.readTimeoutMs = 30000; // the per-rate rule alone would allow hours
    settings.minReadRate = 1;
    TestServer server(db::Engine::Sqlite, settings);
    struct Case {
        const char *what;
        std::string start, trickle;
    };
    const std::vector<Case> cases = {
        {"a head", "GET /api/categories HTTP/1.1\r\n", std::string(400, 'X')},
        {"a body", "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\n", std::string(400, 'a')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer(server.port());
        const auto start = Clock::now();
        ASSERT_TRUE(peer.send(c.start));
        bool closed = false;
        for (char byte : c.trickle) {
            if (peer.closedWithin(milliseconds(50)) || !peer.send(std::string(1, byte))) {
                closed = true;
                break;
            }
        }
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        EXPECT_TRUE(closed) << "still open after " << took.count() << " ms";
        EXPECT_LT(took, seconds(8));
        EXPECT_GE(took, milliseconds(1000));
    }
}

// The end of a head split over two arrivals ("\r\n\r" and "\n") is still found.
TEST(HostileTiming, AHeadWhoseEndArrivesInPiecesIsAnswered)
{
    TestServer server(db::Engine::Sqlite);
    Peer peer(server.port());
    for (std::string part : {"GET /api/categories HTTP/1.1\r\nHost: x\r", "\n\r", "\n"}) {
        peer.send(part);
        std::this_thread::sleep_for(milliseconds(50)); // let each part arrive on its own
    }
    auto reply = peer.reply(seconds(10));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(statusOf(*reply), 200);
}

// After a reply the worker waits a moment for the connection's next request and then leaves it
// to the waiting room with whatever part of it came: a head in pieces, within that moment or
// across it, is still answered; one too long is refused at once; one never finished is cut off.
TEST(HostileTiming, TheNextHeadOnAKeptAliveConnectionIsJudgedLikeTheFirst)
{
    Settings settings;
    settings.readTimeoutMs = 3000;
    TestServer server(db::Engine::Sqlite, settings);
    const std::string request = "GET /api/categories HTTP/1.1\r\nHost: x\r\n\r\n";
    // Exactly the longest head allowed, without its end: nothing is left over on the socket.
    std::string tooLong = "GET /api/categories HTTP/1.1\r\nHost: x\r\nX-Filler: ";
    tooLong += std::string(32 * 1024 - tooLong.size(), 'a');
    struct Case {
        const char *what;
        std::vector<std::string> parts;
        milliseconds gap;
        int status; // 0: no reply, the connection is closed
    };
    const std::vector<Case> cases = {
        {"pieces within the wait", {"GET /api/categories HTTP/1.1\r\nHost: x\r", "\n\r", "\n"}, milliseconds(2), 200},
        {"pieces across the wait", {"GET /api/categories HTTP/1.1\r\nHost: x\r", "\n\r", "\n"}, milliseconds(80), 200},
        {"too long", {tooLong}, milliseconds(0), 431},
        {"never finished", {"GET /api/categories HTTP/1.1\r\nHost"}, milliseconds(0), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer(server.port());
        ASSERT_TRUE(peer.send(request));
        auto first = peer.reply(seconds(10));
        ASSERT_TRUE(first.has_value());
        ASSERT_EQ(statusOf(*first), 200);
        const auto start = Clock::now();
        for (const auto &part : c.parts) {
            ASSERT_TRUE(peer.send(part));
            std::this_thread::sleep_for(c.gap); // let each part arrive on its own
        }
        if (c.status == 0) {
            EXPECT_TRUE(peer.closedWithin(seconds(10)));
            EXPECT_GE(Clock::now() - start, milliseconds(2700)) << "cut off before the read timeout";
            continue;
        }
        auto next = peer.reply(seconds(5));
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(statusOf(*next), c.status);
        // Refused at once, not after the read timeout ran out.
        EXPECT_LT(Clock::now() - start, milliseconds(2500));
    }
}

// --- shutdown ----------------------------------------------------------------------------------

TEST(HostileShutdown, SigtermFinishesRequestsInFlightAndCutsOffTheRestAfterTheTimeout)
{
    TempDir dir;
    Child program(serveArgs(dir, {"--shutdown-timeout", "3"}), dir.path() / "server.log");
    const int port = program.waitForPort();
    const std::string body = "email=a%40b.cd&password=wrong-password";
    const std::string head =
        "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: "
        + std::to_string(body.size()) + "\r\n\r\n";
    // One body still arriving when the signal comes, one that never completes.
    Peer finishing(port), stalled(port);
    finishing.send(head + body.substr(0, 5));
    stalled.send(head + body.substr(0, 5));
    std::this_thread::sleep_for(milliseconds(300)); // both heads reach a worker
    const auto signalled = Clock::now();
    program.kill(SIGTERM);
    std::this_thread::sleep_for(milliseconds(300));
    finishing.send(body.substr(5));
    auto reply = finishing.reply(seconds(10));
    ASSERT_TRUE(reply.has_value()) << "the request in flight was not answered";
    EXPECT_EQ(statusOf(*reply), 401);
    auto status = program.waitExit(milliseconds(15000));
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 0) << program.logText();
    const auto took = Clock::now() - signalled;
    EXPECT_GE(took, milliseconds(2500)) << "the stalled request was not given its time";
    EXPECT_LT(took, seconds(9)) << "the stalled request held the shutdown";
    EXPECT_TRUE(stalled.closedWithin(seconds(1)));
}

// --- the access log ------------------------------------------------------------------------------

// Whatever a request carries, each field of its log line is the JSON string the JSON library
// writes for it: plain text is quoted as it is, the rest escaped or replaced.
TEST(HostileAccessLog, FieldsAreWrittenAsTheJsonLibraryWouldWriteThem)
{
    const std::string cases[] = {
        "",
        "/api/categories",
        "::ffff:127.0.0.1",
        "/a\"b",                 // a quote
        "/a\\b",                 // a backslash
        std::string("/a\0b", 4), // a NUL byte
        "/a\r\n\tb",
        "/a\x1f\x7f",     // the last control character below space, and DEL
        "/z\xC3\xBCrich", // UTF-8
        "/bad\xC3",       // a cut-off UTF-8 sequence
        "/bad\xFF\xFE",
        "~ !#$%&'()*+,-./:;<=>?@[]^_`{|}",
    };
    for (const auto &c : cases) {
        const std::string expected = nlohmann::json(c).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        EXPECT_EQ(jsonEscape(c), expected)
            << nlohmann::json(c).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
        EXPECT_NO_THROW(static_cast<void>(nlohmann::json::parse(jsonEscape(c))));
    }
}

TEST(HostileAccessLog, ABlockedOutputDropsAndCountsLinesInsteadOfGrowing)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const long pipeSize = ::fcntl(fds[0], F_GETPIPE_SZ);
    std::FILE *out = ::fdopen(fds[1], "w");
    ASSERT_NE(out, nullptr);
    std::string read;
    std::thread reader;
    {
        AccessLog log(out, 64 * 1024);
        httplib::Request req;
        req.method = "GET";
        req.path = "/api/categories";
        req.remote_addr = "127.0.0.1";
        httplib::Response res;
        res.status = 200;
        // Nobody reads the pipe: far more lines than it and the log's own limit can hold.
        const auto start = Clock::now();
        for (int i = 0; i < 100000; ++i)
            log.record(req, res);
        EXPECT_LT(Clock::now() - start, seconds(20)) << "recording waited for the blocked output";
        EXPECT_GT(log.dropped(), 90000u);
        // The reader comes back: what waited goes out, then a line with the count of the rest.
        reader = std::thread([&] {
            char buf[65536];
            ssize_t n;
            while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
                read.append(buf, static_cast<std::size_t>(n));
        });
        const auto until = Clock::now() + seconds(10);
        while (log.dropped() != 0 && Clock::now() < until)
            std::this_thread::sleep_for(milliseconds(10));
    }
    std::fclose(out); // the reader then sees the end
    reader.join();
    ::close(fds[0]);
    // Each note counts the lines dropped since the one before.
    const std::regex note(R"re(\{"event":"access_log_dropped","lines":(\d+)\})re");
    long droppedLines = 0;
    for (auto it = std::sregex_iterator(read.begin(), read.end(), note); it != std::sregex_iterator(); ++it)
        droppedLines += std::stol((*it)[1]);
    EXPECT_GT(droppedLines, 0) << read.substr(0, 200);
    long written = 0;
    for (std::size_t at = 0; (at = read.find("\"path\":\"/api/categories\"", at)) != std::string::npos; ++at)
        ++written;
    EXPECT_EQ(written + droppedLines, 100000);
    // What got through is what the pipe held plus what the log may keep waiting (the lines being
    // written and those queued behind them): nowhere near the 100,000 lines recorded.
    EXPECT_LT(static_cast<long>(read.size()), pipeSize + 3 * 64 * 1024) << written << " lines";
}

// --- settings --------------------------------------------------------------------------------

// Sets environment variables for one case and removes them afterwards.
class Environment {
public:
    explicit Environment(std::vector<std::pair<std::string, std::string>> vars) : vars_(std::move(vars))
    {
        for (const auto &[k, v] : vars_)
            ::setenv(k.c_str(), v.c_str(), 1);
    }
    ~Environment()
    {
        for (const auto &[k, v] : vars_)
            ::unsetenv(k.c_str());
    }

private:
    std::vector<std::pair<std::string, std::string>> vars_;
};

TEST(HostileSettings, TestOnlySettingsAreRefusedAndEveryOptionComesFromTheEnvironment)
{
    TempDir dir;
    const std::string data = dir.path().string();
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"serve with the fast password cost",
         {"serve", "--data-dir", data, "--password-cost", "min"},
         {},
         2,
         "--allow-test-settings"},
        {"seed with the fast password cost",
         {"seed", "--data-dir", data, "--password-cost", "min"},
         {},
         2,
         "--allow-test-settings"},
        {"the fast password cost from the environment",
         {"serve", "--data-dir", data},
         {{"TOLVANA_PASSWORD_COST", "min"}},
         2,
         "--allow-test-settings"},
        {"seed allowed from the environment",
         {"seed", "--data-dir", data, "--password-cost", "min"},
         {{"TOLVANA_ALLOW_TEST_SETTINGS", "1"}},
         0,
         "demo"},
        {"a request timeout from the environment",
         {"serve", "--data-dir", data},
         {{"TOLVANA_REQUEST_TIMEOUT", "0"}},
         2,
         "--request-timeout"},
        {"a shutdown timeout from the environment",
         {"serve", "--data-dir", data},
         {{"TOLVANA_SHUTDOWN_TIMEOUT", "x"}},
         2,
         "--shutdown-timeout"},
        {"a listening address from the environment",
         {"serve", "--data-dir", data},
         {{"TOLVANA_LISTEN", "nowhere"}},
         2,
         "--listen"},
        {"threads from the environment", {"serve", "--data-dir", data}, {{"TOLVANA_THREADS", "-1"}}, 2, "--threads"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Environment env(c.env);
        std::istringstream in;
        std::ostringstream out, err;
        EXPECT_EQ(runCli(c.args, in, out, err), c.status) << err.str();
        EXPECT_NE((out.str() + err.str()).find(c.says), std::string::npos) << out.str() << err.str();
    }
}

} // namespace
} // namespace tolvana::test
