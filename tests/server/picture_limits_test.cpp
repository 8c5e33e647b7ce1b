// Pictures that are small to send and costly to decode: PNG text chunks that inflate a
// thousandfold, progressive JPEGs of thousands of scans or of a coefficient buffer larger than a
// decode may hold, and more uploads at once than there are decode slots. Each is bounded by the
// work done (chunks, scans, rows, bytes held), never by the clock. And what a server that is
// stopping does with an upload still waiting past its shutdown deadline.
#include <atomic>
#include <thread>

#include "deadline.h"
#include "pictures.h"
#include "png.h"
#include "processes.h"
#include "support.h"

namespace tolvana::test {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Restores the decode slots a test changed.
struct SlotLimits {
    explicit SlotLimits(DecodingLimits limits) : before(setDecodingLimits(limits)) { }
    ~SlotLimits() { setDecodingLimits(before); }
    DecodingLimits before;
};

Fields profileForm(const std::string &username, const std::string &name, const std::string &photo)
{
    return {{"name", name},   {"username", username}, {"email", username + "@example.com"},
            {"phone", "491"}, {"password", ""},       {"confirm_password", ""},
            {"about", ""},    {"latitude", ""},       {"longitude", ""},
            {"country", ""},  {"photo", photo},       {"cover", ""}};
}

std::int64_t storedPictures(TestServer &server)
{
    return server.database().read([](db::Connection &c) {
        return c.exec("SELECT COUNT(*) FROM pictures WHERE name LIKE 'users/%'", {})[0].integer(0);
    });
}

// ---- the decode's own limits ------------------------------------------------------------------

TEST(PictureLimits, HostilePicturesAreRefusedBeforeTheWorkIsDone)
{
    PictureLimits small;
    small.memoryBytes = 4u << 20;
    PictureLimits outOfTime;
    outOfTime.timeBudget = milliseconds(0);
    const PictureLimits defaults;
    // 1024 x 1024 CMYK, progressive: the decoder holds 8 MiB of coefficients.
    const std::string progressive = makeProgressiveJpeg(1024, 1024, 4);
    struct Case {
        const char *why;
        std::string bytes;
        const PictureLimits &limits;
        PictureFault fault;
        int maxScans;        // scans read at most
        long maxRows;        // rows decoded at most (-1: any)
        std::size_t maxHeld; // bytes libpng held at most (0: not looked at)
    };
    const std::vector<Case> cases = {
        // Each chunk's text inflates to 1 MB: read, they would be 300 MB of work.
        {"PNG of 300 text chunks", makePngWithText(300, 1000000), defaults, PictureFault::TooCostly, 0, 0, 1u << 20},
        // Few enough to pass, but their text is never inflated: libpng would hold 8 MB for each.
        {"PNG of a few large text chunks", makePngWithText(4, 8000000), defaults, PictureFault::None, 0, 1, 1u << 20},
        // Each chunk is 8 KB as sent; sixteen of them would cost every viewer 128 MB of inflating.
        {"PNG of 16 large text chunks", makePngWithText(16, 8000000), defaults, PictureFault::TooCostly, 0, 0,
         1u << 20},
        {"PNG of 16 large international text chunks", makePngWithText(16, 8000000, "iTXt"), defaults,
         PictureFault::TooCostly, 0, 0, 1u << 20},
        // Plain text costs its viewer no more than its own bytes.
        {"PNG of 16 plain international text chunks", makePngWithText(16, 8000, "iTXt", false), defaults,
         PictureFault::None, 0, 1, 1u << 20},
        {"JPEG of 192 scans", makeProgressiveJpeg(64, 64, 1, 2), defaults, PictureFault::TooCostly,
         defaults.maxScans + 1, 0, 0},
        {"progressive JPEG past the memory limit", progressive, small, PictureFault::TooCostly, 1, 0, 0},
        {"the same within the default limit", progressive, defaults, PictureFault::None, 100, -1, 0},
        {"PNG out of time", makePng(64, 64, 0x336699), outOfTime, PictureFault::TooCostly, 0, 0, 0},
        {"JPEG out of time", makeJpeg(64, 64), outOfTime, PictureFault::TooCostly, 1, 0, 0},
        {"ordinary PNG", makePng(64, 64, 0x336699), defaults, PictureFault::None, 0, 64, 1u << 20},
        {"ordinary JPEG", makeJpeg(64, 64), defaults, PictureFault::None, 1, 8, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const PictureCheck check = checkPicture(c.bytes, c.limits);
        EXPECT_EQ(static_cast<int>(check.fault), static_cast<int>(c.fault));
        EXPECT_LE(check.scans, c.maxScans);
        if (c.maxRows >= 0)
            EXPECT_LE(check.rows, c.maxRows);
        if (c.maxHeld > 0)
            EXPECT_LE(check.peakBytes, c.maxHeld);
    }
}

// A decode on a thread whose server is past its shutdown deadline does not start; neither does
// a transaction commit there, while undoing what was stored still can.
TEST(PictureLimits, WorkPastTheShutdownDeadlineStopsAndCommitsNothing)
{
    ShutdownDeadline passed;
    passed.set(SteadyClock::now() - milliseconds(1));
    TempDir dir;
    auto database = db::Database::open("sqlite:" + (dir.path() / "t.db").string());
    database->write([](db::Connection &c) { c.exec("CREATE TABLE t (v INTEGER)", {}); });
    auto rows = [&] { return database->read([](db::Connection &c) { return c.exec("SELECT v FROM t", {}).size(); }); };
    {
        UnderDeadline bound(passed);
        const PictureCheck check = checkPicture(makePng(64, 64, 0x336699), PictureLimits {});
        EXPECT_EQ(check.fault, PictureFault::Stopped);
        EXPECT_EQ(check.rows, 0);
        EXPECT_THROW(database->write([](db::Connection &c) { c.exec("INSERT INTO t VALUES (1)", {}); }),
                     DeadlinePassed);
        EXPECT_EQ(rows(), 0u); // reading is still allowed
        {
            UnderDeadline undo(ShutdownDeadline::never());
            database->write([](db::Connection &c) { c.exec("INSERT INTO t VALUES (2)", {}); });
        }
    }
    EXPECT_EQ(rows(), 1u);
    database->write([](db::Connection &c) { c.exec("INSERT INTO t VALUES (3)", {}); });
    EXPECT_EQ(rows(), 2u);
}

// ---- through the server -----------------------------------------------------------------------

TEST(PictureLimits, UploadsPastTheDecodeSlotsAre503AndStoreNothing)
{
    TestServer server(db::Engine::Sqlite);
    const std::string token = server.signUp("painter");
    const std::string photo = dataUrl(makePng(32, 32, 0x884422));
    SlotLimits limits({1, 0});
    {
        DecodingSlot held; // a decode of another upload
        auto r = server.post("/api/auth/update", profileForm("painter", "Busy Painter", photo), token);
        EXPECT_EQ(r.status, 503) << r.body;
        httplib::Client c("127.0.0.1", server.port());
        auto raw = c.Post("/api/auth/update", {{"authorization", token}},
                          formBody(profileForm("painter", "Busy Painter", photo)),
                          "application/x-www-form-urlencoded; charset=utf-8");
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->status, 503);
        EXPECT_EQ(raw->get_header_value("Retry-After"), "1");
        EXPECT_EQ(storedPictures(server), 0);
        EXPECT_EQ(server.post("/api/auth/user", {}, token).json["data"]["name"], "User painter");
    }
    auto r = server.post("/api/auth/update", profileForm("painter", "Free Painter", photo), token);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(storedPictures(server), 1);
}

TEST(PictureLimits, HostileUploadsAreRefusedWithTheirReason)
{
    TestServer server(db::Engine::Sqlite);
    const std::string token = server.signUp("painter");
    for (const std::string &bytes : {makePngWithText(300, 1000000), makeProgressiveJpeg(64, 64, 1, 2)}) {
        auto r = server.post("/api/auth/update", profileForm("painter", "Hostile", dataUrl(bytes)), token);
        ASSERT_EQ(r.status, 422) << r.body;
        EXPECT_EQ(r.json["errors"]["photo"],
                  json::array({"The photo takes too much work to decode. Save it again as an ordinary PNG or JPEG."}));
    }
    EXPECT_EQ(storedPictures(server), 0);

    // The decode's time budget is the server's setting: with none left, an ordinary picture is
    // refused the same way.
    Settings hurried;
    hurried.pictureTimeoutMs = 0;
    TestServer other(db::Engine::Sqlite, hurried);
    const std::string otherToken = other.signUp("painter");
    auto r = other.post("/api/auth/update", profileForm("painter", "Hurried", dataUrl(makeJpeg(64, 64))), otherToken);
    EXPECT_EQ(r.status, 422) << r.body;
    EXPECT_EQ(storedPictures(other), 0);
}

// An upload still waiting for a decode slot when the shutdown deadline passes gives up: the
// server stops within its shutdown timeout (before the slot is free), and the update that its
// cut-off client sent is not committed.
TEST(PictureLimits, AnUploadPastTheShutdownDeadlineStopsAndCommitsNothing)
{
    Settings settings;
    settings.shutdownTimeoutMs = 200;
    TestServer server(db::Engine::Sqlite, settings);
    const std::string token = server.signUp("painter");
    SlotLimits limits({1, 1});
    std::optional<DecodingSlot> held;
    held.emplace();
    std::thread upload([&] {
        server.post("/api/auth/update", profileForm("painter", "Late Painter", dataUrl(makePng(32, 32, 0x884422))),
                    token);
    });
    const auto until = SteadyClock::now() + seconds(20);
    while (decodesWaiting() < 1 && SteadyClock::now() < until)
        std::this_thread::sleep_for(milliseconds(2));
    ASSERT_EQ(decodesWaiting(), 1);
    std::atomic<bool> stopped {false};
    std::thread stopping([&] {
        server.stop();
        stopped = true;
    });
    while (!stopped && SteadyClock::now() < until)
        std::this_thread::sleep_for(milliseconds(5));
    EXPECT_TRUE(stopped.load()) << "the server waited for the upload past its shutdown timeout";
    held.reset(); // lets a server that is still waiting go on
    stopping.join();
    upload.join();
    EXPECT_EQ(storedPictures(server), 0);
    const auto name = server.database().read(
        [](db::Connection &c) { return c.exec("SELECT name FROM users WHERE username = 'painter'", {})[0].text(0); });
    EXPECT_EQ(name, "User painter");
}

// The real program: a progressive JPEG of 66 KB whose decoder would hold 32 MiB of coefficients
// (within the default limit), uploaded to a server whose decodes may take 16 MiB, is refused
// without that memory ever being taken.
TEST(PictureLimits, AProgressiveJpegPastTheMemoryLimitDoesNotGrowTheServer)
{
    TempDir dir;
    const std::string picture = makeProgressiveJpeg(4096, 1024, 4);
    ASSERT_LT(picture.size(), 100u * 1024);
    Child program({"serve", "--listen", "127.0.0.1:0", "--data-dir", dir.path().string(), "--password-cost", "min",
                   "--allow-test-settings", "--no-access-log", "--picture-memory", "16"},
                  dir.path() / "server.log");
    const int port = program.waitForPort();
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    auto reg = c.Post("/api/auth/register",
                      formBody({{"name", "P"},
                                {"username", "painter"},
                                {"email", "painter@example.com"},
                                {"password", "long enough"},
                                {"password_confirmation", "long enough"}}),
                      "application/x-www-form-urlencoded");
    ASSERT_TRUE(reg && reg->status == 200);
    const std::string token = json::parse(reg->body)["token"];
    const long before = program.peakMemoryKiB();
    ASSERT_GT(before, 0);
    auto r = c.Post("/api/auth/update", {{"authorization", token}},
                    formBody(profileForm("painter", "Painter", dataUrl(picture))), "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 422) << r->body;
    // The request itself takes a few copies of its body; the coefficients would be 32 MiB.
#if defined(__SANITIZE_ADDRESS__)
    constexpr long kGrowthKiB = 48 * 1024;
#else
    constexpr long kGrowthKiB = 16 * 1024;
#endif
    const long after = program.peakMemoryKiB();
    EXPECT_LT(after - before, kGrowthKiB) << "peak memory grew from " << before << " KiB to " << after << " KiB";
}

} // namespace
} // namespace tolvana::test
