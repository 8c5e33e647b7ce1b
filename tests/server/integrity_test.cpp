// A damaged SQLite file: serve refuses it at start, and the health check finds damage that
// happens while the server runs, checking the file at most once per interval.
#include <fstream>
#include <sstream>

#include "cli.h"
#include "http_server.h"
#include "integrity_watch.h"
#include "processes.h"
#include "support.h"

namespace tolvana::test {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kFastHashes = {"--password-cost", "min", "--allow-test-settings"};

// The demo data in an SQLite file of `dir`; returns the file.
std::filesystem::path seeded(const TempDir &dir)
{
    const auto file = dir.path() / "tolvana.db";
    std::vector<std::string> args = {"seed", "--database", "sqlite:" + file.string(), "--data-dir",
                                     dir.path().string()};
    args.insert(args.end(), kFastHashes.begin(), kFastHashes.end());
    std::istringstream in;
    std::ostringstream out, err;
    if (runCli(args, in, out, err) != 0)
        throw std::runtime_error("seed failed: " + err.str());
    return file;
}

// Overwrites the first page of `table` with bytes no page holds, as a failing disk or a stray
// write would. The write-ahead log is folded into the file first, so that the page read next is
// the damaged one.
void damage(const std::filesystem::path &file, const std::string &table)
{
    auto c = db::openSqlite(file.string());
    c->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const auto root = c->exec("SELECT rootpage FROM sqlite_master WHERE name = $1", {table}).at(0).integer(0);
    const auto pageSize = c->exec("PRAGMA page_size").at(0).integer(0);
    c.reset();
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((root - 1) * pageSize);
    const std::string garbage(static_cast<std::size_t>(pageSize), '\xAB');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    ASSERT_TRUE(f.good());
}

TEST(DatabaseIntegrity, ADamagedFileIsRefusedAtStart)
{
    TempDir dir;
    const auto file = seeded(dir);
    EXPECT_EQ(db::sqliteQuickCheck(file.string()), std::nullopt);
    damage(file, "products");
    const auto found = db::sqliteQuickCheck(file.string());
    ASSERT_TRUE(found.has_value());

    std::vector<std::string> args = {
        "serve",      "--listen",          "127.0.0.1:0",    "--database", "sqlite:" + file.string(),
        "--data-dir", dir.path().string(), "--no-access-log"};
    args.insert(args.end(), kFastHashes.begin(), kFastHashes.end());
    Child server(args, dir.path() / "server.log");
    const auto status = server.waitExit(30s);
    ASSERT_TRUE(status.has_value()) << "serve started on a damaged file: " << server.logText();
    EXPECT_EQ(*status, 1);
    const std::string log = server.logText();
    EXPECT_NE(log.find("is damaged (PRAGMA quick_check: "), std::string::npos) << log;
    EXPECT_EQ(log.find("\"listening\""), std::string::npos) << log;
}

TEST(DatabaseIntegrity, TheHealthCheckFindsDamageWithinItsInterval)
{
    TempDir dir;
    const auto file = seeded(dir);
    auto database = db::Database::open("sqlite:" + file.string());

    // Within the interval the file is checked no more than once, however often it is asked.
    {
        IntegrityWatch watch(*database, 3600s);
        for (int i = 0; i < 200; ++i)
            EXPECT_EQ(watch.problem(), std::nullopt);
        EXPECT_EQ(watch.checks(), 0);
    }

    Settings settings;
    settings.integrityCheckSeconds = 1;
    settings.accessLog = false;
    LocalCheckoutProvider payments;
    Service service(*database, settings, payments);
    HttpServer http(service, settings);
    ASSERT_TRUE(http.bind("127.0.0.1", 0));
    std::thread serving([&] { http.run(); });
    const auto started = std::chrono::steady_clock::now() + 10s;
    while (!http.running() && std::chrono::steady_clock::now() < started)
        std::this_thread::sleep_for(2ms);
    httplib::Client client("127.0.0.1", http.port());
    auto before = client.Get("/healthz");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, 200);

    damage(file, "products");
    std::optional<httplib::Result> after;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto r = client.Get("/healthz");
        if (r && r->status == 503) {
            after = std::move(r);
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    http.stop();
    serving.join();
    ASSERT_TRUE(after.has_value()) << "/healthz still answers 200 on a damaged file";
    EXPECT_NE((*after)->body.find("damaged"), std::string::npos) << (*after)->body;
}

} // namespace
} // namespace tolvana::test
