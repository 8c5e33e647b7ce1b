// The tolvana-server program itself: its commands, a crash in the middle of writing, and
// shutting down on a signal.
#include <signal.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "cli.h"
#include "png.h"
#include "processes.h"
#include "support.h"

namespace tolvana::test {
namespace {

using Clock = std::chrono::steady_clock;

// What one command left behind: its exit status and the full text of both output streams, so that
// a failed assertion can print `err`.
struct CliRun {
    int status;
    std::string out, err;
};

// Runs a command inside the test process through runCli, with string streams in place of the
// standard ones. `input` is what the command reads, such as the password line for create-user.
// `args` starts at the command name, without a program name before it.
CliRun cli(std::vector<std::string> args, const std::string &input = {})
{
    std::istringstream in(input);
    std::ostringstream out, err;
    int status = runCli(args, in, out, err);
    return {status, out.str(), err.str()};
}

// Runs the program against a database engine given as the test parameter. Commands run through
// cli() and servers started as a Child get the same options from with(), so they work on the same
// scratch database and data directory, and a test can check the results through a connection of
// its own.
class ProgramTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be checked here
        // too, or a scratch database would still be made for a skipped engine.
        if (IsSkipped())
            return;
        scratch = std::make_unique<ScratchDatabase>(GetParam(), dir.path());
    }
    // Needs `scratch`, so it can be called once SetUp has run to its end.
    std::vector<std::string> common()
    {
        return {"--database",      scratch->url(), "--data-dir",           dir.path().string(),
                "--password-cost", "min",          "--allow-test-settings"};
    }
    // The shared options go after `head`, which keeps the command name first: {"grant-tokens",
    // "op", "5"} becomes grant-tokens op 5 --database ... and so on.
    std::vector<std::string> with(std::vector<std::string> head)
    {
        for (auto &a : common())
            head.push_back(a);
        return head;
    }
    // Declared before `scratch`, and so destroyed after it: the scratch database is made with this
    // directory's path and must go first.
    TempDir dir;
    std::unique_ptr<ScratchDatabase> scratch;
};

TEST_P(ProgramTest, SeedMakesBrowsableDemoDataAndIsIdempotent)
{
    auto first = cli(with({"seed", "--demo-email", "show@example.com", "--demo-password", "show-password"}));
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("show@example.com"), std::string::npos);
    EXPECT_NE(first.out.find("show-password"), std::string::npos);
    auto second = cli(with({"seed", "--demo-email", "show@example.com", "--demo-password", "show-password"}));
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("seed: 0 records added"), std::string::npos) << second.out;

    // A direct connection beside the commands, so the checks look at stored rows and not at what
    // seed printed.
    auto database = db::Database::open(scratch->url());
    auto counts = database->read([](db::Connection &c) {
        return c.exec("SELECT (SELECT COUNT(*) FROM categories), (SELECT COUNT(*) FROM users), "
                      "(SELECT COUNT(*) FROM products)",
                      {});
    });
    // Lower bounds rather than exact counts, so the demo data can grow without breaking the test.
    EXPECT_GE(counts.at(0).integer(0), 4);
    EXPECT_GE(counts.at(0).integer(1), 3);
    // One row per category: slug, picture name, then its published products with selling = 1 and
    // with selling = 0.
    auto categories = database->read([](db::Connection &c) {
        return c.exec(
            "SELECT c.slug, c.photo, "
            "(SELECT COUNT(*) FROM products p WHERE p.category_id = c.id AND p.status = 'published' AND p.selling = "
            "1), "
            "(SELECT COUNT(*) FROM products p WHERE p.category_id = c.id AND p.status = 'published' AND p.selling = 0) "
            "FROM categories c",
            {});
    });
    for (const auto &row : categories) {
        SCOPED_TRACE(row.text(0));
        auto picture = database->read(
            [&](db::Connection &c) { return c.exec("SELECT bytes FROM pictures WHERE name = $1", {row.text(1)}); });
        // Stops here unless exactly one picture has the name, since the next line reads row 0.
        ASSERT_EQ(picture.size(), 1u);
        EXPECT_EQ(sniffImage(picture[0].text(0)), ImageKind::Png);
        // A category may have listings of one kind alone, so the two counts are added; that both
        // kinds occur somewhere is checked across the whole table below.
        EXPECT_GE(row.integer(2) + row.integer(3), 1);
    }
    auto kinds = database->read([](db::Connection &c) {
        return c.exec("SELECT COUNT(DISTINCT selling) FROM products WHERE status = 'published'", {});
    });
    EXPECT_EQ(kinds.at(0).integer(0), 2);

    // The demo account signs in with the password the settings gave it.
    LocalCheckoutProvider payments;
    Settings s;
    Service service(*database, s, payments);
    auto login = service.login(Form::parse("email=show%40example.com&password=show-password"));
    EXPECT_EQ(login.status, 200) << login.body;

    // Another demo address later gets an account of its own beside the first.
    ASSERT_EQ(cli(with({"seed", "--demo-email", "other@example.com"})).status, 0);
    // No --demo-password was given for this account, so the login shows the password that seed
    // falls back to.
    EXPECT_EQ(service.login(Form::parse("email=other%40example.com&password=tolvana-demo")).status, 200);
}

TEST_P(ProgramTest, OperatorCommandsChangeWhatTheyName)
{
    // Seeding supplies the portland-cement listing that is rejected and approved further down.
    ASSERT_EQ(cli(with({"seed"})).status, 0);
    auto created = cli(with({"create-user", "--name", "Op Erator", "--username", "op", "--email", "op@example.com"}),
                       "a long password\n");
    ASSERT_EQ(created.status, 0) << created.err;
    // The username is new and the email differs from the first account's in letter case alone, so
    // the refusal shows that addresses are compared without regard to case.
    EXPECT_EQ(cli(with({"create-user", "--name", "Again", "--username", "op2", "--email", "OP@example.com"}),
                  "a long password\n")
                  .status,
              1);
    EXPECT_EQ(cli(with({"create-user", "--name", "Short", "--username", "sh", "--email", "sh@example.com"}), "short\n")
                  .status,
              1);

    auto granted = cli(with({"grant-tokens", "op@example.com", "25"}));
    ASSERT_EQ(granted.status, 0) << granted.err;
    EXPECT_NE(granted.out.find("25 tokens"), std::string::npos);
    EXPECT_EQ(cli(with({"grant-tokens", "op", "5"})).status, 0); // by username too
    EXPECT_EQ(cli(with({"grant-tokens", "nobody", "5"})).status, 1);
    // An amount that is not positive counts as wrong usage (2), unlike an unknown account, which
    // is a failed operation (1).
    EXPECT_EQ(cli(with({"grant-tokens", "op", "0"})).status, 2);
    EXPECT_EQ(cli(with({"grant-tokens", "op", "-3"})).status, 2);

    auto database = db::Database::open(scratch->url());
    auto balance = database->read([](db::Connection &c) {
        return c.exec("SELECT tokens FROM users WHERE username = 'op'", {}).at(0).integer(0);
    });
    // 25 granted by email plus 5 by username; the refused grants added nothing.
    EXPECT_EQ(balance, 30);
    LocalCheckoutProvider payments;
    Settings settings;
    Service service(*database, settings, payments);
    // The plus signs decode to spaces. The password matches without the newline that ended the
    // input line, so the line end did not become part of it.
    EXPECT_EQ(service.login(Form::parse("email=op%40example.com&password=a+long+password")).status, 200);

    // Queries afresh on every call, so it sees what the latest command stored. A missing slug
    // makes at(0) throw instead of comparing against nothing.
    auto status = [&](const char *slug) {
        return database->read([&](db::Connection &c) {
            return c.exec("SELECT status FROM products WHERE slug = $1", {std::string(slug)}).at(0).text(0);
        });
    };
    // Rejecting first makes the approval that follows a real change, whatever status the seed gave
    // the listing.
    ASSERT_EQ(cli(with({"reject", "portland-cement"})).status, 0);
    EXPECT_EQ(status("portland-cement"), "rejected");
    ASSERT_EQ(cli(with({"approve", "portland-cement"})).status, 0);
    EXPECT_EQ(status("portland-cement"), "published");
    EXPECT_EQ(cli(with({"approve", "no-such-listing"})).status, 1);
    EXPECT_EQ(cli(with({"approve"})).status, 2);
}

TEST(ProgramHelp, EveryCommandExplainsItself)
{
    for (const char *command : {"serve", "migrate", "seed", "approve", "reject", "grant-tokens", "create-user"}) {
        SCOPED_TRACE(command);
        // No database is named, so help has to work without one.
        auto r = cli({command, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(std::string("tolvana-server ") + command), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("--database"), std::string::npos);
    }
    EXPECT_EQ(cli({"--help"}).status, 0);
    EXPECT_EQ(cli({"frobnicate"}).status, 2);
    EXPECT_EQ(cli({"serve", "--no-such-option"}).status, 2);
    EXPECT_EQ(cli({"serve", "--listen", "nonsense"}).status, 2);
}

// Killed with SIGKILL in the middle of a write load: every write that was answered 200 is
// there afterwards, and the balances agree with the payments that credited them.
TEST_P(ProgramTest, AcknowledgedWritesSurviveSigkill)
{
    // The listings posted below name category 1, so categories must exist first.
    ASSERT_EQ(cli(with({"seed"})).status, 0);
    // Writers post as fast as they can: the hourly quota of new listings is off.
    auto child = std::make_unique<Child>(with({"serve", "--listen", "127.0.0.1:0", "--auto-approve", "--no-access-log",
                                               "--payments", "local", "--new-listings-per-hour", "0"}),
                                         dir.path() / "server.log");
    // The server was told to listen on port 0, so the system picks a free port and the log is
    // where the test learns it.
    const int port = child->waitForPort();

    // Opens a new client for every request, so the writer threads share no connection. The
    // timeouts bound how long a writer can hang once the server is gone, which lets the joins
    // below finish. The result is empty when no reply came.
    auto call = [port](const std::string &path, const std::string &body, const std::string &token) {
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(2, 0);
        c.set_read_timeout(5, 0);
        httplib::Headers h = {{"authorization", token}};
        return c.Post(path, h, body, "application/x-www-form-urlencoded; charset=utf-8");
    };
    auto reg = call("/api/auth/register",
                    "name=W&username=writer&phone=&email=writer%40example.com&password=long+enough&"
                    "password_confirmation=long+enough",
                    "");
    ASSERT_TRUE(reg && reg->status == 200);
    const std::string token = nlohmann::json::parse(reg->body)["token"];

    // Guards `slugs` and `paid` while the writers run; `stop` is atomic and is read without it.
    std::mutex mutex;
    std::vector<std::string> slugs, paid;
    std::atomic<bool> stop {false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&, w] {
            // A failed request does not end the loop, so writers keep trying after the kill until
            // `stop` is set. Names stay distinct through writer and counter, such as Item 2 7.
            for (int n = 0; !stop; ++n) {
                auto r = call("/api/products/new",
                              "name=Item+" + std::to_string(w) + "+" + std::to_string(n)
                                  + "&currency=USD&market=M&price=1&unit=PCS&body=B&selling=Sell&origin=&category=1",
                              token);
                // Records a slug after a 200 and not before. A listing may be stored while its
                // answer is lost in the kill, so the database can hold more than this list.
                if (r && r->status == 200) {
                    std::lock_guard<std::mutex> lock(mutex);
                    slugs.push_back(nlohmann::json::parse(r->body)["data"]["slug"]);
                }
            }
        });
    }
    // Pays in two steps: the first request opens a checkout and returns its token, the second pays
    // it without signing in. The checkout is recorded once the payment itself was answered 200.
    writers.emplace_back([&] {
        while (!stop) {
            auto r = call("/api/payment/process-transaction", "currency=USD&tokens=5&title=T", token);
            if (!r || r->status != 200)
                continue;
            std::string checkout = nlohmann::json::parse(r->body)["data2"];
            auto p = call("/checkoutnow/pay", "token=" + checkout, "");
            if (p && p->status == 200) {
                std::lock_guard<std::mutex> lock(mutex);
                paid.push_back(checkout);
            }
        }
    });

    auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Enough of both kinds of write must be on record before the kill for the later checks
            // to mean something. The lock is released before the sleep so that writers can add to
            // the lists.
            if (slugs.size() >= 150 && paid.size() >= 10)
                break;
        }
        ASSERT_LT(Clock::now(), deadline) << "the write load made too little progress";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child->kill(SIGKILL); // writers are still sending
    // Waits until the process is gone and reaped before the test opens its database.
    ASSERT_TRUE(child->waitExit(std::chrono::seconds(10)).has_value());
    // Set after the server has died, so the kill lands among running writers. Once they are
    // joined, the lists can be read without the lock.
    stop = true;
    for (auto &t : writers)
        t.join();

    auto database = db::Database::open(scratch->url());
    if (GetParam() == db::Engine::Sqlite) {
        auto integrity = database->read([](db::Connection &c) { return c.exec("PRAGMA integrity_check", {}); });
        EXPECT_EQ(integrity.at(0).text(0), "ok");
        auto dangling = database->read([](db::Connection &c) { return c.exec("PRAGMA foreign_key_check", {}); });
        EXPECT_TRUE(dangling.empty());
    }
    std::set<std::string> stored;
    for (const auto &r : database->read([](db::Connection &c) { return c.exec("SELECT slug FROM products", {}); }))
        stored.insert(r.text(0));
    for (const auto &s : slugs)
        EXPECT_TRUE(stored.count(s)) << "lost acknowledged listing " << s;
    auto payments =
        database->read([](db::Connection &c) { return c.exec("SELECT checkout_token, status FROM payments", {}); });
    std::map<std::string, std::string> paymentStatus;
    for (const auto &r : payments)
        paymentStatus[r.text(0)] = r.text(1);
    // A token missing from the map yields an empty string, so a lost payment fails here just as an
    // unfinished one does.
    for (const auto &t : paid)
        EXPECT_EQ(paymentStatus[t], "completed");
    // Compares the writer's balance with the sum of the completed payments; COALESCE makes the sum
    // 0 when there are none.
    auto books = database->read([](db::Connection &c) {
        return c.exec("SELECT u.tokens, (SELECT COALESCE(SUM(tokens), 0) FROM payments p WHERE p.user_id = u.id AND "
                      "p.status = 'completed') FROM users u WHERE u.username = 'writer'",
                      {});
    });
    // Holds for unanswered payments too. With 12 answered and one more completed but unanswered,
    // both sides are 65, while the bound below asks for at least 60.
    EXPECT_EQ(books.at(0).integer(0), books.at(0).integer(1));
    EXPECT_GE(books.at(0).integer(0), static_cast<std::int64_t>(paid.size()) * 5);

    // The server starts again on the same database and serves what was written.
    child.reset();
    // A separate log keeps waitForPort from matching the first server's listening line before the
    // new process has emptied the file.
    Child again(with({"serve", "--listen", "127.0.0.1:0", "--no-access-log"}), dir.path() / "server2.log");
    const int port2 = again.waitForPort();
    httplib::Client c("127.0.0.1", port2);
    // Signs in with the token issued before the kill, so the session must have survived as well.
    auto mine = c.Get("/api/products/my-products", {{"authorization", token}});
    ASSERT_TRUE(mine);
    ASSERT_EQ(mine->status, 200);
    EXPECT_GE(nlohmann::json::parse(mine->body)["data"].size(), slugs.size());
}

TEST_P(ProgramTest, SigtermStopsTheServerCleanly)
{
    // The access log stays on here because its content is checked at the end.
    Child child(with({"serve", "--listen", "127.0.0.1:0"}), dir.path() / "server.log");
    const int port = child.waitForPort();
    httplib::Client c("127.0.0.1", port);
    auto r = c.Get("/api/categories");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    auto reg = c.Post("/api/auth/register",
                      "name=L&username=logged&phone=&email=logged%40example.com&password=secret-pass-123&"
                      "password_confirmation=secret-pass-123",
                      "application/x-www-form-urlencoded");
    ASSERT_TRUE(reg && reg->status == 200);
    const std::string token = nlohmann::json::parse(reg->body)["token"];
    // Sends the token in a header, which gives the log a chance to leak it before the check below.
    ASSERT_EQ(c.Post("/api/auth/user", {{"authorization", token}}, "", "application/x-www-form-urlencoded")->status,
              200);
    child.kill(SIGTERM);
    auto status = child.waitExit(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
    // waitExit reports 128 plus the signal number when a signal ended the process, 143 for
    // SIGTERM, so 0 means the program caught it and exited by itself.
    EXPECT_EQ(*status, 0);
    // Read after the exit, when the log can no longer grow.
    std::string log = child.logText();
    EXPECT_NE(log.find("\"event\":\"stopped\""), std::string::npos);
    // The access log names the request but carries no token, password or body.
    EXPECT_NE(log.find("\"path\":\"/api/categories\""), std::string::npos);
    EXPECT_NE(log.find("\"path\":\"/api/auth/user\""), std::string::npos);
    EXPECT_EQ(log.find("secret-pass-123"), std::string::npos);
    EXPECT_EQ(log.find(token), std::string::npos);
    // Searched in the encoded form in which the request body carried it.
    EXPECT_EQ(log.find("logged%40example.com"), std::string::npos);
}

// Runs every ProgramTest case once per engine; the help test is a plain TEST and runs once.
INSTANTIATE_TEST_SUITE_P(Engines, ProgramTest, ::testing::Values(db::Engine::Sqlite, db::Engine::Postgres), engineName);

} // namespace
} // namespace tolvana::test
