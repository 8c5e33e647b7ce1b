// Clients that abuse sign-in, sessions and stored data: password guessing, floods of sign-ins,
// stolen or stale tokens, control characters, damaged or huge pictures, listing names that
// collide with fixed addresses, and data files that other users of the machine could read.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "cli.h"
#include "login_throttle.h"
#include "passwords.h"
#include "pictures.h"
#include "png.h"
#include "processes.h"
#include "support.h"

namespace tolvana::test {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using std::chrono::seconds;

struct RawReply {
    int status = -1;
    std::string retryAfter;
    json body;
};

RawReply postLogin(int port, const std::string &email, const std::string &password)
{
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    auto r = c.Post("/api/auth/login", formBody({{"email", email}, {"password", password}}),
                    "application/x-www-form-urlencoded; charset=utf-8");
    RawReply out;
    if (!r)
        return out;
    out.status = r->status;
    out.retryAfter = r->get_header_value("Retry-After");
    out.body = json::parse(r->body, nullptr, false);
    return out;
}

Fields profileForm(const std::string &username)
{
    return {{"name", "User " + username},
            {"username", username},
            {"email", username + "@example.com"},
            {"phone", "4912345"},
            {"password", ""},
            {"confirm_password", ""},
            {"about", ""},
            {"latitude", ""},
            {"longitude", ""},
            {"country", ""},
            {"photo", ""},
            {"cover", ""}};
}

Fields with(Fields form, const std::string &field, const std::string &value)
{
    for (auto &[k, v] : form)
        if (k == field)
            v = value;
    return form;
}

// ---- password hashing -------------------------------------------------------------------------

// With every hashing slot taken and no room to wait, sign-ins and registrations are answered 503
// with Retry-After at once instead of holding a worker; the refused attempt does not count as a
// failed sign-in.
TEST(AbusedAccounts, FullHashingQueueAnswers503AtOnce)
{
    TestServer server(db::Engine::Sqlite);
    server.signUp("hasher");
    const HashingLimits before = setHashingLimits({1, 0});
    struct Restore {
        HashingLimits limits;
        ~Restore() { setHashingLimits(limits); }
    } restore {before};
    {
        HashingSlot taken;
        auto login = postLogin(server.port(), "hasher@example.com", "correct horse");
        EXPECT_EQ(login.status, 503);
        EXPECT_EQ(login.retryAfter, "1");
        auto reg = server.post("/api/auth/register",
                               {{"name", "N"},
                                {"username", "late"},
                                {"email", "late@example.com"},
                                {"password", "long enough"},
                                {"password_confirmation", "long enough"}});
        EXPECT_EQ(reg.status, 503) << reg.body;
        // A taken address is no way around the queue.
        auto takenReg = server.post("/api/auth/register",
                                    {{"name", "N"},
                                     {"username", "hasher"},
                                     {"email", "hasher@example.com"},
                                     {"password", "long enough"},
                                     {"password_confirmation", "long enough"}});
        EXPECT_EQ(takenReg.status, 503) << takenReg.body;
        EXPECT_EQ(server.get("/api/categories").status, 200);
    }
    // Far more refusals than the sign-in limit allows failures: none of them counted.
    for (int i = 0; i < 10; ++i) {
        HashingSlot taken;
        ASSERT_EQ(postLogin(server.port(), "hasher@example.com", "wrong").status, 503);
    }
    EXPECT_EQ(postLogin(server.port(), "hasher@example.com", "correct horse").status, 200);
}

// Registrations, which anyone may send, take at most half of the hashing slots and never wait
// for one: with that half busy a registration is turned away at once, while a sign-in still finds
// a slot; with every slot busy a registration is turned away even where a sign-in would wait.
TEST(AbusedAccounts, RegistrationsLeaveHalfTheHashingSlotsToSignIns)
{
    TestServer server(db::Engine::Sqlite);
    server.signUp("member");
    const HashingLimits before = setHashingLimits({2, 4});
    struct Restore {
        HashingLimits limits;
        ~Restore() { setHashingLimits(limits); }
    } restore {before};
    HashingSlot registering(HashingShare::Half);
    auto reg = server.post("/api/auth/register",
                           {{"name", "N"},
                            {"username", "newcomer"},
                            {"email", "newcomer@example.com"},
                            {"password", "long enough"},
                            {"password_confirmation", "long enough"}});
    EXPECT_EQ(reg.status, 503) << reg.body;
    EXPECT_EQ(postLogin(server.port(), "member@example.com", "correct horse").status, 200);
    HashingSlot signingIn;
    auto waiting = server.post("/api/auth/register",
                               {{"name", "N"},
                                {"username", "patient"},
                                {"email", "patient@example.com"},
                                {"password", "long enough"},
                                {"password_confirmation", "long enough"}});
    EXPECT_EQ(waiting.status, 503) << waiting.body;
}

// ---- sign-in throttling -----------------------------------------------------------------------

TEST(AbusedAccounts, FailedSignInsAreThrottledPerAccountAndPerAddress)
{
    Settings settings;
    settings.loginAttempts = 3;
    settings.loginWindow = 60;
    // The burst below is about the throttle, not the hashing slots: enough slots that all 24 are
    // answered on a machine of two cores too, where the default (one slot, four waiting) turns
    // most of them away with 503. The server sizes its sign-in queue from them when it starts.
    const HashingLimits before = setHashingLimits({8, 32});
    struct Restore {
        HashingLimits limits;
        ~Restore() { setHashingLimits(limits); }
    } restore {before};
    TestServer server(db::Engine::Sqlite, settings);
    server.signUp("alice", "alice password");
    server.signUp("bob", "bob password");
    const int port = server.port();

    // Per account: three failures are 401, then every attempt is 429 while the window lasts, the
    // right password included.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(postLogin(port, "alice@example.com", "guess").status, 401);
    auto held = postLogin(port, "ALICE@example.com", "guess");
    EXPECT_EQ(held.status, 429);
    ASSERT_FALSE(held.retryAfter.empty());
    EXPECT_GE(std::stoi(held.retryAfter), 1);
    EXPECT_LE(std::stoi(held.retryAfter), 60);
    EXPECT_EQ(postLogin(port, "alice@example.com", "alice password").status, 429);
    // Another account from the same address signs in as usual.
    EXPECT_EQ(postLogin(port, "bob@example.com", "bob password").status, 200);
    // An unknown address is counted like a known one: the answers do not tell them apart.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(postLogin(port, "nobody@example.com", "guess").status, 401);
    EXPECT_EQ(postLogin(port, "nobody@example.com", "guess").status, 429);

    // Many wrong attempts sent at once cannot slip past the limit together.
    server.signUp("carol", "carol password");
    std::atomic<int> refused {0}, held429 {0};
    std::vector<std::thread> burst;
    for (int i = 0; i < 24; ++i)
        burst.emplace_back([&] {
            int status = postLogin(port, "carol@example.com", "guess").status;
            if (status == 401)
                ++refused;
            else if (status == 429)
                ++held429;
        });
    for (auto &t : burst)
        t.join();
    EXPECT_EQ(refused, 3);
    EXPECT_EQ(held429, 21);

    // Once the window has passed, the right password works again.
    server.advance(seconds(61));
    EXPECT_EQ(postLogin(port, "alice@example.com", "alice password").status, 200);

    // Per client address: four times the account limit, over many addresses, unknown ones included.
    Accounts &accounts = server.service().accounts();
    auto login = [&](const std::string &email, const std::string &password, const std::string &from) {
        return accounts.login(Form::parse(formBody({{"email", email}, {"password", password}})), from);
    };
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(login("guess" + std::to_string(i) + "@example.com", "guess", "192.0.2.7").status, 401) << i;
    Reply blocked = login("bob@example.com", "bob password", "192.0.2.7");
    EXPECT_EQ(blocked.status, 429);
    EXPECT_GT(blocked.retryAfter, 0);
    EXPECT_EQ(login("bob@example.com", "bob password", "192.0.2.8").status, 200);
    server.advance(seconds(61));
    EXPECT_EQ(login("bob@example.com", "bob password", "192.0.2.7").status, 200);
}

// Registrations count against the client address together with its sign-ins: made accounts,
// taken addresses and invalid forms alike; other addresses are unaffected; the window frees it.
TEST(AbusedAccounts, RegistrationsAreThrottledPerAddressWithTheSignIns)
{
    Settings settings;
    settings.loginAttempts = 2; // eight per address
    settings.loginWindow = 60;
    TestServer server(db::Engine::Sqlite, settings);
    Accounts &accounts = server.service().accounts();
    auto form = [](const std::string &name, const std::string &password = "long enough") {
        return Form::parse(formBody({{"name", "N"},
                                     {"username", name},
                                     {"phone", ""},
                                     {"email", name + "@example.com"},
                                     {"password", password},
                                     {"password_confirmation", password}}));
    };
    const std::string from = "192.0.2.7";
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(accounts.registerUser(form("r" + std::to_string(i)), from).status, 200) << i;
    ASSERT_EQ(accounts.registerUser(form("r0"), from).status, 422);          // taken
    ASSERT_EQ(accounts.registerUser(form("r6", "short"), from).status, 422); // invalid
    Reply held = accounts.registerUser(form("r6"), from);
    EXPECT_EQ(held.status, 429) << held.body;
    EXPECT_GT(held.retryAfter, 0);
    EXPECT_LE(held.retryAfter, 60);
    // The sign-ins of that address are held back with them.
    EXPECT_EQ(
        accounts.login(Form::parse(formBody({{"email", "r1@example.com"}, {"password", "long enough"}})), from).status,
        429);
    EXPECT_EQ(accounts.registerUser(form("r6"), "192.0.2.8").status, 200);
    server.advance(seconds(61));
    EXPECT_EQ(accounts.registerUser(form("r7"), from).status, 200);

    // Failed sign-ins count against the registrations of their address.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(accounts
                      .login(Form::parse(formBody(
                                 {{"email", "g" + std::to_string(i) + "@example.com"}, {"password", "guess"}})),
                             "192.0.2.9")
                      .status,
                  401);
    EXPECT_EQ(accounts.registerUser(form("r8"), "192.0.2.9").status, 429);

    // Over HTTP the refusal carries Retry-After.
    httplib::Client c("127.0.0.1", server.port());
    int status = 0;
    std::string retryAfter;
    for (int i = 0; i < 9 && status != 429; ++i) {
        auto r = c.Post("/api/auth/register",
                        formBody({{"name", "N"},
                                  {"username", "h" + std::to_string(i)},
                                  {"email", "h" + std::to_string(i) + "@example.com"},
                                  {"password", "long enough"},
                                  {"password_confirmation", "long enough"}}),
                        "application/x-www-form-urlencoded");
        ASSERT_TRUE(r);
        status = r->status;
        retryAfter = r->get_header_value("Retry-After");
    }
    EXPECT_EQ(status, 429);
    EXPECT_FALSE(retryAfter.empty());
}

// Thirty addresses of one IPv6 /64 are one client to the throttle; the next /64 is another.
TEST(AbusedAccounts, IPv6ClientsAreCountedByTheirSlash64)
{
    TestServer server(db::Engine::Sqlite); // five per account, twenty per address
    server.signUp("bob", "bob password");
    Accounts &accounts = server.service().accounts();
    auto login = [&](const std::string &email, const std::string &password, const std::string &from) {
        return accounts.login(Form::parse(formBody({{"email", email}, {"password", password}})), from).status;
    };
    int wrong = 0, held = 0;
    for (int i = 1; i <= 30; ++i) {
        char address[64];
        std::snprintf(address, sizeof address, "2001:db8:7:1:%x::%x", i * 7, i);
        const int status = login("guess" + std::to_string(i) + "@example.com", "guess", address);
        wrong += status == 401;
        held += status == 429;
    }
    EXPECT_EQ(wrong, 20);
    EXPECT_EQ(held, 10);
    EXPECT_EQ(login("bob@example.com", "bob password", "2001:db8:7:1:ffff:ffff:ffff:ffff"), 429);
    EXPECT_EQ(login("bob@example.com", "bob password", "[2001:db8:7:1::99]"), 429);
    EXPECT_EQ(login("bob@example.com", "bob password", "2001:db8:7:2::1"), 200);

    struct Case {
        const char *address, *key;
    };
    const Case cases[] = {
        {"2001:db8:7:1:2:3:4:5", "2001:db8:7:1::/64"},
        {"2001:DB8:7:1::", "2001:db8:7:1::/64"},
        {"[2001:db8::1]", "2001:db8::/64"},
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"}, // IPv4 seen through an IPv6 socket
        {"unknown", "unknown"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(throttledAddress(c.address), c.key) << c.address;
}

// ---- a flood of sign-ins ----------------------------------------------------------------------

// 200 wrong sign-ins sent at once, at the real hashing cost, with the sign-in limit out of the
// way: the hashing queue turns the excess away at once, and the category list still answers
// while the rest are being checked (no timing goal, only a generous deadline).
TEST(AbusedAccounts, TwoHundredConcurrentWrongSignInsLeaveTheCatalogueAnswering)
{
    TempDir dir;
    const std::string data = (dir.path() / "data").string();
    // The stored hash decides what checking a password costs: the server's default.
    Child seed({"seed", "--data-dir", data, "--password-cost", "interactive", "--demo-email", "flood@example.com",
                "--demo-password", "flood password"},
               dir.path() / "seed.log");
    ASSERT_EQ(seed.waitExit(seconds(120)), 0);
    // Two passwords checked at once and eight waiting, as on a small machine, whatever this one's size.
    Child server({"serve", "--data-dir", data, "--listen", "127.0.0.1:0", "--password-cost", "interactive",
                  "--login-attempts", "1000000", "--no-access-log", "--hashing-slots", "2"},
                 dir.path() / "serve.log");
    const int port = server.waitForPort();

    constexpr int kFlood = 200;
    const std::string body = "email=flood%40example.com&password=wrong+password";
    const std::string login = "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // Each whole request is written at once and its reply read later, so that many requests are in
    // the server at the same time.
    std::vector<std::unique_ptr<Peer>> flood;
    for (int i = 0; i < kFlood; ++i)
        flood.push_back(std::make_unique<Peer>(port));
    for (auto &c : flood)
        ASSERT_TRUE(c->send(login));

    Peer catalogue(port);
    ASSERT_TRUE(catalogue.send("GET /api/categories HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(catalogue.headWithin(std::chrono::milliseconds(60000)));
    EXPECT_EQ(statusOf(catalogue.received()), 200);
    int pending = 0;
    for (auto &c : flood)
        pending += !c->headWithin(std::chrono::milliseconds(0));
    EXPECT_GT(pending, 0) << "every sign-in was answered before the catalogue";

    int wrong = 0, busy = 0;
    for (auto &c : flood) {
        ASSERT_TRUE(c->headWithin(std::chrono::milliseconds(60000)));
        const std::string &reply = c->received();
        if (statusOf(reply) == 401)
            ++wrong;
        else if (statusOf(reply) == 503 && headerBlock(reply).find("retry-after: 1") != std::string::npos)
            ++busy;
    }
    EXPECT_EQ(wrong + busy, kFlood) << wrong << " wrong, " << busy << " busy";
    EXPECT_GT(busy, 0) << "no sign-in was turned away";
    EXPECT_GT(wrong, 0) << "no sign-in was checked";
    std::cout << "[ flood    ] " << wrong << " checked, " << busy << " turned away\n";
}

// ---- what a sign-in or a registration costs --------------------------------------------------

// The hashes made and the passwords checked while `f` runs, by cost (minimum, interactive,
// moderate, other).
template <class F> HashingCounts hashingWork(F &&f)
{
    const HashingCounts before = hashingCounts();
    f();
    HashingCounts after = hashingCounts();
    for (std::size_t i = 0; i < after.made.size(); ++i) {
        after.made[i] -= before.made[i];
        after.checked[i] -= before.checked[i];
    }
    return after;
}

using Counts = std::array<std::uint64_t, 4>;
const Counts kNone = {0, 0, 0, 0}, kOneAtMinimum = {1, 0, 0, 0};

class HashingCostTest : public EngineTest { };

// The test server hashes at the minimum cost; an account whose hash is of another cost stands for
// one made before the setting changed.
TEST_P(HashingCostTest, EverySignInChecksOneHashOfTheCurrentCostAndOlderHashesAreReplaced)
{
    TestServer server(GetParam());
    server.signUp("current", "current password");
    server.signUp("older", "older password");
    server.database().write([](db::Connection &c) {
        c.exec("UPDATE users SET password_hash = $1 WHERE username = 'older'",
               {hashPassword("older password", PasswordCost::Interactive)});
    });
    auto storedCost = [&] {
        return server.database().read([](db::Connection &c) {
            return costOf(c.exec("SELECT password_hash FROM users WHERE username = 'older'").at(0).text(0));
        });
    };
    struct Case {
        const char *why, *email, *password;
        int status;
        Counts made, checked;
    };
    const Counts olderAndCurrent = {1, 1, 0, 0}, older = {0, 1, 0, 0};
    const std::vector<Case> cases = {
        {"unknown address", "nobody@example.com", "guess", 401, kNone, kOneAtMinimum},
        {"known, wrong", "current@example.com", "guess", 401, kNone, kOneAtMinimum},
        {"known, right", "current@example.com", "current password", 200, kNone, kOneAtMinimum},
        {"older hash, wrong", "older@example.com", "guess", 401, kNone, olderAndCurrent},
        {"older hash, right: replaced", "older@example.com", "older password", 200, kOneAtMinimum, older},
        {"replaced hash, right", "older@example.com", "older password", 200, kNone, kOneAtMinimum},
        {"replaced hash, wrong", "older@example.com", "guess", 401, kNone, kOneAtMinimum},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        ApiReply r;
        const HashingCounts work = hashingWork([&] {
            r = server.post("/api/auth/login", {{"email", c.email}, {"password", c.password}});
        });
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(work.made, c.made);
        EXPECT_EQ(work.checked, c.checked);
    }
    EXPECT_EQ(storedCost(), PasswordCost::Minimum);
}

// Whether the address or the name is taken or not, and whatever else is wrong with the form, a
// registration costs one hash of the current cost, made before anything is looked up.
TEST_P(HashingCostTest, EveryRegistrationMakesOneHashWhetherOrNotTheAddressIsTaken)
{
    TestServer server(GetParam());
    server.signUp("taken");
    struct Case {
        const char *why;
        Fields changes;
        int status;
    };
    const std::vector<Case> cases = {
        {"free", {}, 200},
        {"e-mail address taken", {{"email", "taken@example.com"}}, 422},
        {"e-mail address taken, other case", {{"email", "TAKEN@example.com"}}, 422},
        {"username taken", {{"username", "taken"}}, 422},
        {"password too short", {{"password", "short"}, {"password_confirmation", "short"}}, 422},
        {"confirmation differs", {{"password_confirmation", "something else"}}, 422},
        {"e-mail address malformed", {{"email", "not-an-address"}}, 422},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        Fields form = {{"name", "New"},
                       {"username", "new"},
                       {"phone", ""},
                       {"email", "new@example.com"},
                       {"password", "long enough"},
                       {"password_confirmation", "long enough"}};
        for (const auto &[k, v] : c.changes)
            form = with(form, k, v);
        ApiReply r;
        const HashingCounts work = hashingWork([&] { r = server.post("/api/auth/register", form); });
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(work.made, kOneAtMinimum);
        EXPECT_EQ(work.checked, kNone);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, HashingCostTest, ::testing::Values(db::Engine::Sqlite, db::Engine::Postgres),
                         engineName);

TEST(AbusedAccounts, TheDummyHashHasTheCurrentCostAndMatchesNothing)
{
    for (PasswordCost cost : {PasswordCost::Minimum, PasswordCost::Interactive, PasswordCost::Moderate}) {
        const std::string dummy = unmatchableHash(cost);
        EXPECT_EQ(costOf(dummy), cost) << dummy;
        EXPECT_NE(dummy, unmatchableHash(cost));
    }
    const std::string dummy = unmatchableHash(PasswordCost::Minimum);
    const HashingCounts work = hashingWork([&] {
        EXPECT_FALSE(verifyPassword("", dummy));
        EXPECT_FALSE(verifyPassword("long enough", dummy));
    });
    EXPECT_EQ(work.checked, (Counts {2, 0, 0, 0}));
    EXPECT_EQ(costOf(hashPassword("x", PasswordCost::Minimum)), PasswordCost::Minimum);
    EXPECT_EQ(costOf("not a hash"), std::nullopt);
}

// ---- sessions ---------------------------------------------------------------------------------

class SessionTest : public EngineTest { };

TEST_P(SessionTest, TokensExpireAndAreRevokedByPasswordChangeAndByTheOperator)
{
    Settings settings;
    settings.sessionDays = 30;
    TestServer server(GetParam(), settings);
    const std::string first = server.signUp("sam", "first password");
    server.advance(seconds(29 * 86400));
    EXPECT_EQ(server.post("/api/auth/user", {}, first).status, 200);
    server.advance(seconds(86400));
    EXPECT_EQ(server.post("/api/auth/user", {}, first).status, 401) << "thirty days after it was issued";

    // Two devices; the password changed on one signs the other out.
    auto signIn = [&](const std::string &password) {
        auto r = server.post("/api/auth/login", {{"email", "sam@example.com"}, {"password", password}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json.value("token", std::string());
    };
    const std::string laptop = signIn("first password"), phone = signIn("first password");
    Fields newPassword =
        with(with(profileForm("sam"), "password", "second password"), "confirm_password", "second password");
    newPassword.push_back({"current_password", "first password"});
    auto changed = server.post("/api/auth/update", newPassword, laptop);
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(server.post("/api/auth/user", {}, laptop).status, 200);
    EXPECT_EQ(server.post("/api/auth/user", {}, phone).status, 401);
    // A profile change without a new password signs no one out.
    const std::string tablet = signIn("second password");
    ASSERT_EQ(server.post("/api/auth/update", with(profileForm("sam"), "country", "Chile"), laptop).status, 200);
    EXPECT_EQ(server.post("/api/auth/user", {}, tablet).status, 200);

    // The operator ends every session, by username or e-mail address.
    std::istringstream in;
    std::ostringstream out, err;
    const std::vector<std::string> common = {"--database", server.settings().database, "--data-dir",
                                             server.dataDir().string()};
    auto revoke = [&](const std::string &user) {
        std::vector<std::string> args = {"revoke-sessions", user};
        args.insert(args.end(), common.begin(), common.end());
        out.str("");
        err.str("");
        return runCli(args, in, out, err);
    };
    ASSERT_EQ(revoke("sam"), 0) << err.str();
    EXPECT_EQ(out.str(), "revoke-sessions: sam: 2 session(s) ended\n");
    EXPECT_EQ(server.post("/api/auth/user", {}, laptop).status, 401);
    EXPECT_EQ(server.post("/api/auth/user", {}, tablet).status, 401);
    const std::string again = signIn("second password");
    ASSERT_EQ(revoke("SAM@example.com"), 0) << err.str();
    EXPECT_EQ(server.post("/api/auth/user", {}, again).status, 401);
    EXPECT_EQ(revoke("nobody"), 1);
    EXPECT_NE(err.str().find("no user nobody"), std::string::npos);
}

// A token alone (a stolen one, say) edits the profile but cannot change the sign-in address or
// the password: both take the current password, checked like a sign-in.
TEST_P(SessionTest, ChangingTheEmailOrPasswordTakesTheCurrentPassword)
{
    Settings settings;
    settings.loginAttempts = 3;
    TestServer server(GetParam(), settings);
    const std::string owner = server.signUp("kim", "first password");
    auto signIn = [&](const std::string &email, const std::string &password) {
        return server.post("/api/auth/login", {{"email", email}, {"password", password}}).status;
    };
    const std::string thief = [&] {
        auto r = server.post("/api/auth/login", {{"email", "kim@example.com"}, {"password", "first password"}});
        return r.json.value("token", std::string());
    }();
    auto withCurrent = [](Fields f, const std::string &current) {
        f.push_back({"current_password", current});
        return f;
    };
    const Fields newEmail = with(profileForm("kim"), "email", "thief@example.com");
    const Fields newPassword =
        with(with(profileForm("kim"), "password", "thief password"), "confirm_password", "thief password");

    struct Case {
        const char *why;
        Fields form;
        const char *message;
    };
    const std::vector<Case> refused = {
        {"new e-mail, no current password", newEmail,
         "The current password is required to change the email or the password."},
        {"new password, no current password", newPassword,
         "The current password is required to change the email or the password."},
        {"new e-mail, wrong current password", withCurrent(newEmail, "guess"), "The current password is not correct."},
        {"new password, wrong current password", withCurrent(newPassword, "guess"),
         "The current password is not correct."},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.why);
        auto r = server.post("/api/auth/update", c.form, thief);
        ASSERT_EQ(r.status, 422) << r.body;
        EXPECT_EQ(r.json["errors"]["current_password"], nlohmann::json::array({c.message})) << r.body;
    }
    EXPECT_EQ(signIn("kim@example.com", "first password"), 200);
    EXPECT_EQ(signIn("thief@example.com", "thief password"), 401);

    // Other edits need no password; an e-mail address differing only in case is the same address.
    EXPECT_EQ(server.post("/api/auth/update", with(profileForm("kim"), "country", "Peru"), thief).status, 200);
    EXPECT_EQ(server.post("/api/auth/update", with(profileForm("kim"), "email", "KIM@example.com"), thief).status, 200);

    // Wrong current passwords count as failed sign-ins: guessing is held back like at the login.
    for (int i = 0; i < 3; ++i)
        server.post("/api/auth/update", withCurrent(newPassword, "guess " + std::to_string(i)), thief);
    auto held = server.post("/api/auth/update", withCurrent(newPassword, "first password"), thief);
    EXPECT_EQ(held.status, 429) << held.body;
    EXPECT_EQ(signIn("kim@example.com", "first password"), 429);
    server.advance(seconds(settings.loginWindow + 1));

    // With the current password the owner changes both; the session that proved it stays, the other ends.
    auto changed = server.post("/api/auth/update",
                               withCurrent(with(newPassword, "email", "kim.new@example.com"), "first password"), owner);
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(server.post("/api/auth/user", {}, owner).status, 200);
    EXPECT_EQ(server.post("/api/auth/user", {}, thief).status, 401);
    EXPECT_EQ(signIn("kim.new@example.com", "thief password"), 200);
}

INSTANTIATE_TEST_SUITE_P(Engines, SessionTest, ::testing::Values(db::Engine::Sqlite, db::Engine::Postgres), engineName);

// ---- stored data ------------------------------------------------------------------------------

TEST(AbusedAccounts, ListingsNamedLikeFixedAddressesGetAnotherSlug)
{
    TestServer server(db::Engine::Sqlite);
    const std::string token = server.signUp("seller");
    const auto category = server.addCategory("Metals", "metals");
    auto mine = server.publishListing(token, category, "My Products");
    auto fresh = server.publishListing(token, category, "New");
    EXPECT_EQ(mine["slug"], "my-products-2");
    EXPECT_EQ(fresh["slug"], "new-2");
    auto own = server.get("/api/products/my-products", token);
    ASSERT_EQ(own.status, 200);
    EXPECT_TRUE(own.json["data"].is_array()) << own.body;
    EXPECT_EQ(own.json["data"].size(), 2u);
    auto listing = server.get("/api/products/new-2", token);
    ASSERT_EQ(listing.status, 200);
    EXPECT_EQ(listing.json["data"]["name"], "New");
}

TEST(AbusedAccounts, ControlCharactersAreRefusedNamingTheField)
{
    TestServer server(db::Engine::Sqlite);
    const std::string token = server.signUp("typist");
    const auto category = server.addCategory("Metals", "metals");
    const Fields listing = {{"name", "Copper"},  {"currency", "USD"}, {"market", "Europe"},
                            {"price", "120"},    {"unit", "Tons"},    {"body", "Plenty."},
                            {"selling", "Sell"}, {"origin", "Chile"}, {"category", std::to_string(category)}};
    const Fields registration = {
        {"name", "N"},        {"username", "fresh"},       {"email", "fresh@example.com"},
        {"phone", "4912345"}, {"password", "long enough"}, {"password_confirmation", "long enough"}};
    struct Case {
        const char *path;
        Fields form;
        const char *field;
        std::string value;
        int status;
    };
    const std::vector<Case> cases = {
        {"/api/auth/register", registration, "name", std::string("Ann\0Lee", 7), 422},
        {"/api/auth/register", registration, "username", "ann\x7f", 422},
        {"/api/auth/register", registration, "phone", "49\r\n123", 422},
        {"/api/auth/update", profileForm("typist"), "name", "Line\nbreak", 422},
        {"/api/auth/update", profileForm("typist"), "country", "Chile\t", 422},
        {"/api/auth/update", profileForm("typist"), "about", std::string("cut\0here", 8), 422},
        {"/api/auth/update", profileForm("typist"), "about", "carriage\rreturn", 422},
        {"/api/auth/update", profileForm("typist"), "about", "Two lines\nand\ta tab", 200},
        {"/api/products/new", listing, "name", "Copper\x1b[31m", 422},
        {"/api/products/new", listing, "origin", "Chile\n", 422},
        {"/api/products/new", listing, "body", std::string("bell\x07", 5), 422},
        {"/api/products/new", listing, "body", "First line\nSecond\tline", 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.field);
        auto r = server.post(c.path, with(c.form, c.field, c.value), token);
        ASSERT_EQ(r.status, c.status) << r.body;
        if (c.status == 422) {
            EXPECT_EQ(r.json["errors"].size(), 1u) << r.body;
            EXPECT_TRUE(r.json["errors"].contains(c.field)) << r.body;
        }
    }
    auto profile = server.post("/api/auth/user", {}, token);
    EXPECT_EQ(profile.json["data"]["about"], "Two lines\nand\ta tab");
}

TEST(AbusedAccounts, PicturesMustDecodeCompletelyAndStayWithinTheirSize)
{
    TestServer server(db::Engine::Sqlite);
    const std::string token = server.signUp("painter");
    const std::string png = makePng(64, 64, 0x884422), jpeg = makeJpeg(64, 64);
    std::string badCrc = png;
    badCrc[png.size() - 20] ^= 0x55; // a byte inside the picture data: its checksum no longer holds
    struct Case {
        const char *why;
        std::string bytes;
        const char *message; // empty: accepted
    };
    const std::vector<Case> cases = {
        {"whole PNG", png, ""},
        {"whole JPEG", jpeg, ""},
        {"largest allowed", makePng(kMaxPictureSide, 1, 0x112233), ""},
        {"PNG cut short", png.substr(0, png.size() / 2), "The photo is damaged or incomplete."},
        {"PNG without its end", png.substr(0, png.size() - 12), "The photo is damaged or incomplete."},
        {"PNG with a damaged chunk", badCrc, "The photo is damaged or incomplete."},
        {"JPEG cut short", jpeg.substr(0, jpeg.size() * 2 / 3), "The photo is damaged or incomplete."},
        {"JPEG header only", jpeg.substr(0, 200), "The photo is damaged or incomplete."},
        {"PNG too wide", makePng(kMaxPictureSide + 1, 1, 0x112233),
         "The photo may not be larger than 4096 by 4096 pixels."},
        {"JPEG too tall", makeJpeg(8, kMaxPictureSide + 1), "The photo may not be larger than 4096 by 4096 pixels."},
        {"not a picture", "GIF89a and some more bytes to look at", "The photo must be a PNG or JPEG image."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        auto r = server.post("/api/auth/update", with(profileForm("painter"), "photo", dataUrl(c.bytes)), token);
        if (std::string(c.message).empty()) {
            EXPECT_EQ(r.status, 200) << r.body;
        } else {
            ASSERT_EQ(r.status, 422) << r.body;
            EXPECT_EQ(r.json["errors"]["photo"], json::array({c.message})) << r.body;
        }
    }
    // What was refused left no picture behind: only the accepted pictures were stored, and each
    // replaced the one before.
    const auto stored = server.database().read([](db::Connection &c) {
        return c.exec("SELECT COUNT(*) FROM pictures WHERE name LIKE 'users/%'")[0].integer(0);
    });
    EXPECT_EQ(stored, 1);
}

// ---- file modes -------------------------------------------------------------------------------

// Every folder under the data directory is 0700 and every file 0600, whatever the umask.
void expectPrivate(const std::filesystem::path &dataDir)
{
    auto modeOf = [](const std::filesystem::path &p) {
        struct stat st { };
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    EXPECT_EQ(modeOf(dataDir), 0700u) << dataDir;
    int files = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dataDir)) {
        if (e.is_directory())
            EXPECT_EQ(modeOf(e.path()), 0700u) << e.path();
        if (e.is_regular_file()) {
            EXPECT_EQ(modeOf(e.path()), 0600u) << e.path();
            ++files;
        }
    }
    EXPECT_GT(files, 0);
}

TEST(AbusedAccounts, DataDirectoryDatabaseAndPicturesAreTheServiceAccountsAlone)
{
    TempDir dir;
    {
        // migrate alone creates the directory and the database.
        const auto data = dir.path() / "migrated";
        Child migrate({"migrate", "--data-dir", data.string()}, dir.path() / "migrate.log");
        ASSERT_EQ(migrate.waitExit(seconds(60)), 0);
        expectPrivate(data);
    }
    const auto data = dir.path() / "data";
    Child seed({"seed", "--data-dir", data.string(), "--password-cost", "min", "--allow-test-settings", "--demo-email",
                "modes@example.com", "--demo-password", "modes password"},
               dir.path() / "seed.log");
    ASSERT_EQ(seed.waitExit(seconds(60)), 0);
    // The server, started with a lax umask, writes an uploaded picture into a new folder.
    Child server({"serve", "--data-dir", data.string(), "--listen", "127.0.0.1:0", "--password-cost", "min",
                  "--allow-test-settings", "--no-access-log"},
                 dir.path() / "serve.log", 0);
    const int port = server.waitForPort();
    auto login = postLogin(port, "modes@example.com", "modes password");
    ASSERT_EQ(login.status, 200);
    httplib::Client c("127.0.0.1", port);
    httplib::Headers h = {{"authorization", login.body["token"].get<std::string>()}};
    Fields form = profileForm("demo");
    for (auto &[k, v] : form) {
        if (login.body["data"].contains(k) && login.body["data"][k].is_string())
            v = login.body["data"][k];
        if (k == "photo")
            v = dataUrl(makePng(8, 8, 0x123456));
    }
    auto r = c.Post("/api/auth/update", h, formBody(form), "application/x-www-form-urlencoded; charset=utf-8");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    expectPrivate(data);
}

} // namespace
} // namespace tolvana::test
