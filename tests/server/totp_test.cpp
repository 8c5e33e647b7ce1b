// The console's second factor: TOTP codes as RFC 6238 computes them, and the console's sign-in
// with them (enrolment, the code step, used codes, recovery codes, too many wrong codes, and
// --admin-require-totp), on both engines.
#include <regex>

#include "support.h"
#include "user_store.h"
#include "totp.h"

namespace tolvana::test {
namespace {

// RFC 6238, appendix B: the SHA-1 key and its 8-digit codes at the given times.
TEST(Totp, TheCodesOfTheStandard)
{
    const std::string key = "12345678901234567890";
    struct Case {
        std::int64_t time;
        const char *code;
    };
    for (const Case &c :
         {Case {59, "94287082"}, Case {1111111109, "07081804"}, Case {1111111111, "14050471"},
          Case {1234567890, "89005924"}, Case {2000000000, "69279037"}, Case {20000000000, "65353130"}}) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(totp::code(key, c.time / totp::kStep, 8), c.code);
    }
    EXPECT_EQ(totp::base32("12345678901234567890"), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
    // One step either side is taken; further is not, nor a step used already.
    const std::int64_t now = 1234567890, step = now / totp::kStep;
    for (std::int64_t d : {-1, 0, 1})
        EXPECT_EQ(totp::verify(key, totp::code(key, step + d), now, 0), step + d) << d;
    for (std::int64_t d : {-2, 2})
        EXPECT_FALSE(totp::verify(key, totp::code(key, step + d), now, 0)) << d;
    EXPECT_FALSE(totp::verify(key, totp::code(key, step), now, step));
    EXPECT_FALSE(totp::verify(key, "12345", now, 0));
    EXPECT_FALSE(totp::verify(key, "abcdef", now, 0));
    EXPECT_NE(totp::qrSvg(totp::provisioningUri("Tolvana", "mia", key), "QR").find("<svg"), std::string::npos);
}

std::string fromBase32(const std::string &text)
{
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char ch : text) {
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
        buffer = (buffer << 5) | static_cast<std::uint32_t>(std::strchr(alphabet, ch) - alphabet);
        bits += 5;
        if (bits >= 8) {
            out += static_cast<char>((buffer >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    return out;
}

struct Http {
    int status = 0;
    std::string body, location, cookie;
};

class ConsoleTotpTest : public EngineTest {
protected:
    void start(bool requireTotp)
    {
        Settings settings;
        settings.adminRequireTotp = requireTotp;
        server = std::make_unique<TestServer>(GetParam(), settings);
        server->signUp("mia");
        ASSERT_TRUE(server->service().moderation().grantRole(Actor::commandLine(), "mia", "moderator").done);
    }

    Http request(const std::string &method, const std::string &path, const std::string &cookie = {},
                 const Fields &form = {})
    {
        httplib::Client c("127.0.0.1", server->port());
        httplib::Headers h {{"Origin", "http://127.0.0.1:" + std::to_string(server->port())}};
        if (!cookie.empty())
            h.emplace("Cookie", cookie);
        auto r =
            method == "GET" ? c.Get(path, h) : c.Post(path, h, formBody(form), "application/x-www-form-urlencoded");
        Http out;
        if (!r)
            return out;
        out.status = r->status;
        out.body = r->body;
        out.location = r->get_header_value("Location");
        const std::string set = r->get_header_value("Set-Cookie");
        out.cookie = set.substr(0, set.find(';'));
        return out;
    }

    Http signIn()
    {
        return request("POST", "/admin/login", {}, {{"email", "mia@example.com"}, {"password", "correct horse"}});
    }

    static std::string csrfOf(const std::string &page)
    {
        std::smatch m;
        return std::regex_search(page, m, std::regex(R"re(name="csrf" value="([0-9a-f]+)")re")) ? m[1].str() : "";
    }

    std::string codeAt(const std::string &secret, std::int64_t offsetSteps = 0)
    {
        return totp::code(secret, server->now() / totp::kStep + offsetSteps);
    }

    // Turns the second factor on for mia; returns the secret and the recovery codes, and the code
    // that turned it on in `used`.
    std::pair<std::string, std::vector<std::string>> enrol(const std::string &cookie, std::string *used = nullptr)
    {
        auto page = request("GET", "/admin/totp", cookie);
        EXPECT_EQ(page.status, 200);
        std::smatch m;
        EXPECT_TRUE(std::regex_search(page.body, m, std::regex(R"re(id="totp-key">([A-Z2-7]+)<)re"))) << page.body;
        EXPECT_NE(page.body.find("<svg"), std::string::npos);
        const std::string secret = fromBase32(m[1].str());
        auto wrong = request("POST", "/admin/totp", cookie, {{"csrf", csrfOf(page.body)}, {"code", "000000"}});
        EXPECT_EQ(wrong.status, 422);
        const std::string code = codeAt(secret);
        if (used)
            *used = code;
        auto done = request("POST", "/admin/totp", cookie, {{"csrf", csrfOf(page.body)}, {"code", code}});
        EXPECT_EQ(done.status, 200) << done.body;
        std::vector<std::string> codes;
        const std::regex listed(R"re(<li><code>([a-z0-9]{5}-[a-z0-9]{5})</code></li>)re");
        for (auto it = std::sregex_iterator(done.body.begin(), done.body.end(), listed); it != std::sregex_iterator();
             ++it)
            codes.push_back((*it)[1].str());
        EXPECT_EQ(codes.size(), 10u);
        return {secret, codes};
    }

    std::unique_ptr<TestServer> server;
};

// After enrolment a sign-in stops at the code step: the pages wait for it, a wrong or used code
// is refused, the right one lets the staff member in, a recovery code works once, and five wrong
// codes end the half-made session.
TEST_P(ConsoleTotpTest, SigningInTakesTheCode)
{
    start(false);
    auto first = signIn();
    ASSERT_EQ(first.location, "/admin/queue");
    std::string used;
    auto [secret, recovery] = enrol(first.cookie, &used);
    ASSERT_EQ(recovery.size(), 10u);

    auto s = signIn();
    EXPECT_EQ(s.location, "/admin/login/code");
    EXPECT_EQ(request("GET", "/admin/queue", s.cookie).location, "/admin/login/code");
    auto page = request("GET", "/admin/login/code", s.cookie);
    const std::string csrf = csrfOf(page.body);
    // The code of this step was used to turn it on: it does not count twice.
    EXPECT_EQ(request("POST", "/admin/login/code", s.cookie, {{"csrf", csrf}, {"code", used}}).status, 401);
    EXPECT_EQ(request("POST", "/admin/login/code", s.cookie, {{"csrf", csrf}, {"code", "123456"}}).status, 401);
    auto in = request("POST", "/admin/login/code", s.cookie, {{"csrf", csrf}, {"code", codeAt(secret, 1)}});
    EXPECT_EQ(in.status, 303);
    EXPECT_EQ(in.location, "/admin/queue");
    EXPECT_EQ(request("GET", "/admin/queue", s.cookie).status, 200);

    auto r = signIn();
    const std::string rc = csrfOf(request("GET", "/admin/login/code", r.cookie).body);
    EXPECT_EQ(request("POST", "/admin/login/code", r.cookie, {{"csrf", rc}, {"code", recovery[3]}}).status, 303);
    auto again = signIn();
    const std::string ac = csrfOf(request("GET", "/admin/login/code", again.cookie).body);
    EXPECT_EQ(request("POST", "/admin/login/code", again.cookie, {{"csrf", ac}, {"code", recovery[3]}}).status, 401);
    for (int i = 0; i < 3; ++i)
        request("POST", "/admin/login/code", again.cookie, {{"csrf", ac}, {"code", "000000"}});
    auto last = request("POST", "/admin/login/code", again.cookie, {{"csrf", ac}, {"code", "000000"}});
    EXPECT_NE(last.body.find("Too many wrong codes."), std::string::npos) << last.body;
    // The session is gone: even the right code no longer helps.
    EXPECT_EQ(request("POST", "/admin/login/code", again.cookie, {{"csrf", ac}, {"code", codeAt(secret, 1)}}).location,
              "/admin/login");
}

// Turning it off takes a current code; afterwards a sign-in needs the password alone.
TEST_P(ConsoleTotpTest, TurningItOffTakesACode)
{
    start(false);
    auto first = signIn();
    std::string used;
    auto [secret, recovery] = enrol(first.cookie, &used);
    auto page = request("GET", "/admin/totp", first.cookie);
    ASSERT_NE(page.body.find("Turn off two-step sign-in"), std::string::npos);
    const std::string csrf = csrfOf(page.body);
    EXPECT_EQ(request("POST", "/admin/totp/off", first.cookie, {{"csrf", csrf}, {"code", "000000"}}).status, 422);
    EXPECT_EQ(request("POST", "/admin/totp/off", first.cookie, {{"csrf", csrf}, {"code", used}}).status, 422);
    EXPECT_EQ(request("POST", "/admin/totp/off", first.cookie, {{"csrf", csrf}, {"code", recovery[0]}}).status, 422);
    EXPECT_EQ(signIn().location, "/admin/login/code"); // still on
    auto off = request("POST", "/admin/totp/off", first.cookie, {{"csrf", csrf}, {"code", codeAt(secret, 1)}});
    EXPECT_EQ(off.status, 200) << off.body;
    EXPECT_NE(off.body.find("Two-step sign-in is off."), std::string::npos);
    EXPECT_EQ(signIn().location, "/admin/queue");
}

// A deleted account keeps nothing of its second factor.
TEST_P(ConsoleTotpTest, ADeletedAccountLosesItsSecondFactor)
{
    start(false);
    enrol(signIn().cookie);
    const std::int64_t id = server->userId("mia");
    auto left = [&] {
        return server->database().read([&](db::Connection &c) {
            return c.exec("SELECT COUNT(*) FROM totp_recovery WHERE user_id = $1", {id}).at(0).integer(0)
                + c.exec("SELECT COUNT(*) FROM users WHERE id = $1 AND totp_secret IS NOT NULL", {id}).at(0).integer(0);
        });
    };
    ASSERT_EQ(left(), 11);
    server->database().write([&](db::Connection &c) { UserStore(c).forget(id, server->now()); });
    EXPECT_EQ(left(), 0);
}

// Wrong codes count for the account across sessions: signing in again gives no fresh tries.
TEST_P(ConsoleTotpTest, WrongCodesCountAcrossSessions)
{
    start(false);
    auto [secret, recovery] = enrol(signIn().cookie);
    int refused = 0;
    for (int session = 0; session < 4 && refused == 0; ++session) {
        auto s = signIn();
        const std::string csrf = csrfOf(request("GET", "/admin/login/code", s.cookie).body);
        for (int i = 0; i < 2; ++i)
            if (request("POST", "/admin/login/code", s.cookie, {{"csrf", csrf}, {"code", "000000"}}).status == 429)
                ++refused;
    }
    EXPECT_GT(refused, 0) << "eight wrong codes over four sign-ins were all judged";
    // Held back, even the right code waits.
    auto s = signIn();
    const std::string csrf = csrfOf(request("GET", "/admin/login/code", s.cookie).body);
    EXPECT_EQ(request("POST", "/admin/login/code", s.cookie, {{"csrf", csrf}, {"code", codeAt(secret, 1)}}).status,
              429);
    server->advance(std::chrono::seconds(server->settings().loginWindow + 1));
    auto later = signIn();
    const std::string c2 = csrfOf(request("GET", "/admin/login/code", later.cookie).body);
    EXPECT_EQ(request("POST", "/admin/login/code", later.cookie, {{"csrf", c2}, {"code", codeAt(secret)}}).status, 303);
}

// With --admin-require-totp a staff member without a second factor can do nothing but set it up.
TEST_P(ConsoleTotpTest, RequiredTotpComesFirst)
{
    start(true);
    auto s = signIn();
    EXPECT_EQ(s.location, "/admin/totp");
    for (const char *page : {"/admin/queue", "/admin/reports", "/admin/audit"})
        EXPECT_EQ(request("GET", page, s.cookie).location, "/admin/totp") << page;
    enrol(s.cookie);
    EXPECT_EQ(request("GET", "/admin/queue", s.cookie).status, 200);
}

INSTANTIATE_TEST_SUITE_P(Engines, ConsoleTotpTest, ::testing::Values(db::Engine::Sqlite, db::Engine::Postgres),
                         engineName);

} // namespace
} // namespace tolvana::test
