// tolvana-server's command line: which command takes which option, from the command line and
// from the environment, and what each command's help lists.
#include <cstdlib>
#include <sstream>

#include "cli.h"
#include "command_line.h"
#include "support.h"

namespace tolvana::test {
namespace {

struct CliRun {
    int status;
    std::string out, err;
};

CliRun cli(const std::vector<std::string> &args)
{
    std::istringstream in;
    std::ostringstream out, err;
    int status = runCli(args, in, out, err);
    return {status, out.str(), err.str()};
}

// Sets environment variables for one case and removes them afterwards.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::vector<std::pair<std::string, std::string>> vars) : vars_(std::move(vars))
    {
        for (const auto &[k, v] : vars_)
            ::setenv(k.c_str(), v.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        for (const auto &[k, v] : vars_)
            ::unsetenv(k.c_str());
    }

private:
    std::vector<std::pair<std::string, std::string>> vars_;
};

TEST(CommandLine, ACommandRefusesAnOptionThatDoesNotApplyToIt)
{
    TempDir dir;
    const std::string data = (dir.path() / "data").string();
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"migrate", "--threads", "4"}, "migrate: --threads does not apply to this command"},
        {{"migrate", "--threads=4"}, "migrate: --threads does not apply to this command"},
        {{"seed", "--listen", "127.0.0.1:9"}, "seed: --listen does not apply to this command"},
        {{"approve", "some-slug", "--demo-email", "a@example.com"}, "approve: --demo-email does not apply"},
        {{"create-user", "--listings", "5"}, "create-user: --listings does not apply"},
        {{"payments", "list", "--auto-approve"}, "payments: --auto-approve does not apply"},
        {{"serve", "--user", "someone"}, "serve: --user does not apply"},
        {{"revoke-sessions", "someone", "--paypal-client-id", "x"}, "revoke-sessions: --paypal-client-id does not"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--data-dir", data});
        auto r = cli(args);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Refused before anything was done: not even the data directory was made.
        EXPECT_FALSE(std::filesystem::exists(data));
    }
}

// One environment serves every command (a deployment's environment file): a variable of an
// option that a command does not take is no concern of that command.
TEST(CommandLine, TheEnvironmentOfAnotherCommandsOptionIsLeftAlone)
{
    TempDir dir;
    ScopedEnvironment env({{"TOLVANA_THREADS", "-1"}, {"TOLVANA_DEMO_EMAIL", "bad"}});
    auto migrated = cli({"migrate", "--data-dir", dir.path().string()});
    EXPECT_EQ(migrated.status, 0) << migrated.err;
    EXPECT_NE(migrated.out.find("migrate: "), std::string::npos);
    // The command that takes them still checks them.
    auto served = cli({"serve", "--data-dir", dir.path().string()});
    EXPECT_EQ(served.status, 2);
    EXPECT_NE(served.err.find("--threads"), std::string::npos) << served.err;
}

// Each command's help lists exactly the options it takes, each with its environment variable.
TEST(CommandLine, EachCommandsHelpListsTheOptionsItTakes)
{
    const std::vector<std::pair<std::string, unsigned>> commands = {
        {"serve", kServe},
        {"migrate", kMigrate},
        {"seed", kSeed},
        {"approve", kApprove},
        {"reject", kReject},
        {"grant-tokens", kGrantTokens},
        {"create-user", kCreateUser},
        {"payments", kPayments},
        {"revoke-sessions", kRevokeSessions},
        {"grant-role", kGrantRole},
        {"revoke-role", kRevokeRole},
        {"audit", kAudit},
    };
    const auto options = declaredOptions();
    ASSERT_GT(options.size(), 30u);
    for (const auto &[command, bit] : commands) {
        SCOPED_TRACE(command);
        auto r = cli({command, "--help"});
        ASSERT_EQ(r.status, 0);
        for (const auto &o : options) {
            SCOPED_TRACE(o.name);
            const bool listed = r.out.find("  " + o.name + " ") != std::string::npos
                || r.out.find("  " + o.name + "\n") != std::string::npos;
            EXPECT_EQ(listed, (o.commands & bit) != 0) << r.out;
            if ((o.commands & bit) && !o.environment.empty())
                EXPECT_NE(r.out.find(o.environment), std::string::npos) << r.out;
        }
    }
    // A few that the help of the commands must name, as operators look for them.
    EXPECT_NE(cli({"serve", "--help"}).out.find("TOLVANA_THREADS"), std::string::npos);
    EXPECT_EQ(cli({"migrate", "--help"}).out.find("--paypal-client-id"), std::string::npos);
    EXPECT_NE(cli({"payments", "--help"}).out.find("--paypal-client-id"), std::string::npos);
}

// Secrets are not options: a password on the command line shows in the process list.
TEST(CommandLine, TheDatabasePasswordIsRefusedOnTheCommandLine)
{
    for (std::vector<std::string> args : {std::vector<std::string> {"migrate", "--database-password", "hunter22-db"},
                                          std::vector<std::string> {"migrate", "--database-password=hunter22-db"}}) {
        auto r = cli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("TOLVANA_DATABASE_PASSWORD"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("hunter22"), std::string::npos) << r.err;
    }
}

class CommandLineOnEngines : public EngineTest { };

// The database password is read from the environment and then taken out of it, so that no
// program the server starts later (nor a look at /proc/PID/environ) finds it there.
TEST_P(CommandLineOnEngines, TheDatabasePasswordLeavesTheEnvironmentOnceRead)
{
    TempDir dir;
    ScratchDatabase scratch(GetParam(), dir.path());
    ::setenv("TOLVANA_DATABASE_PASSWORD", "hunter22-db", 1);
    auto r = cli({"migrate", "--database", scratch.url(), "--data-dir", dir.path().string()});
    const char *left = std::getenv("TOLVANA_DATABASE_PASSWORD");
    ::unsetenv("TOLVANA_DATABASE_PASSWORD");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(left, nullptr);
    EXPECT_EQ((r.out + r.err).find("hunter22"), std::string::npos);
}

// The built-in demo password is public: seed gives it to an account only when told that this is a
// demo (--demo) or a test (--allow-test-settings); another password needs neither.
TEST_P(CommandLineOnEngines, SeedGivesTheBuiltInDemoPasswordOnlyWhenToldTo)
{
    TempDir dir;
    ScratchDatabase scratch(GetParam(), dir.path());
    const std::vector<std::string> storage = {"--database", scratch.url(), "--data-dir", dir.path().string()};
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), storage.begin(), storage.end());
        return cli(args);
    };
    auto refused = run({"seed"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--demo"), std::string::npos) << refused.err;
    {
        // The same password, named: still the built-in one.
        ScopedEnvironment builtIn(
            std::vector<std::pair<std::string, std::string>> {{"TOLVANA_DEMO_PASSWORD", "tolvana-demo"}});
        EXPECT_EQ(run({"seed", "--demo-email", "again@example.com"}).status, 2);
    }
    ASSERT_EQ(run({"migrate"}).status, 0);
    auto database = db::Database::open(scratch.url());
    auto users = [&] {
        return database->read([](db::Connection &c) { return c.exec("SELECT COUNT(*) FROM users").at(0).integer(0); });
    };
    EXPECT_EQ(users(), 0); // refused before anything was written

    auto demo = run({"seed", "--demo"});
    ASSERT_EQ(demo.status, 0) << demo.err;
    auto own = run({"seed", "--demo-email", "own@example.com", "--demo-password", "a password of its own"});
    ASSERT_EQ(own.status, 0) << own.err;
    LocalCheckoutProvider payments;
    Settings settings;
    Service service(*database, settings, payments);
    EXPECT_EQ(service.login(Form::parse("email=demo%40tolvana.local&password=tolvana-demo")).status, 200);
    EXPECT_EQ(service.login(Form::parse("email=own%40example.com&password=a+password+of+its+own")).status, 200);
}

INSTANTIATE_TEST_SUITE_P(Engines, CommandLineOnEngines, ::testing::Values(db::Engine::Sqlite, db::Engine::Postgres),
                         engineName);

} // namespace
} // namespace tolvana::test
