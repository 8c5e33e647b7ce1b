// The staff console over raw HTTP on both engines: who gets in, the session cookie's flags and
// lifetime, the security headers, forms refused without their session's token or from another
// origin (nothing changes), escaping, and decisions through the pages.
#include <regex>
#include <sstream>

#include "cli.h"
#include "support.h"

namespace tolvana::test {
namespace {

// Copy of one answer that outlives the client that fetched it. A status of 0 means no answer
// arrived at all, because request() then returns the default value.
struct Http {
    int status = 0;
    std::string body;
    httplib::Headers headers;
    // A missing header and an empty one both come back as an empty string; OnlyStaffSignIn relies
    // on this to show that a refused sign-in sets no cookie.
    std::string header(const std::string &name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Each case gets its own server with one category and four accounts: seller owns the listings,
// moderator and admin hold the roles of their names, and plain holds none. Tests drive the console
// through request(), which sends cookies and origins as given, and prepare or check listings
// through the JSON API as the seller.
class ConsoleTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // A skip in the base SetUp() returns only from that function, so without this check a
        // server would still be built for the skipped engine.
        if (IsSkipped())
            return;
        server = std::make_unique<TestServer>(GetParam());
        category = server->addCategory("Metals", "metals");
        // Only the seller's result is kept, since it goes with every API call made through the
        // server's get() and post(); the other accounts sign in through the console's form.
        seller = server->signUp("seller");
        server->signUp("moderator");
        server->signUp("admin");
        server->signUp("plain");
        setRole("moderator", "moderator");
        setRole("admin", "admin");
    }

    // Acts as the command line, so the first admin needs no earlier admin to grant the role. The
    // ASSERT needs a void function and leaves only this one: SetUp() carries on after a failure.
    void setRole(const std::string &user, const std::string &role)
    {
        ASSERT_TRUE(server->service().moderation().grantRole(Actor::commandLine(), user, role).done);
    }

    // An origin of "self" becomes the server's own loopback address with its port, an empty one
    // sends no Origin header, and anything else goes out unchanged, such as "null". Each call uses
    // a new client that keeps no cookies and does not follow redirects, so tests see the 303
    // itself. Any method but GET is sent as a POST, and a GET ignores the body.
    Http request(const std::string &method, const std::string &path, const std::string &cookie = {},
                 const std::string &body = {}, const std::string &origin = "self")
    {
        httplib::Client c("127.0.0.1", server->port());
        httplib::Headers h;
        if (!cookie.empty())
            h.emplace("Cookie", cookie);
        if (origin == "self")
            h.emplace("Origin", "http://127.0.0.1:" + std::to_string(server->port()));
        else if (!origin.empty())
            h.emplace("Origin", origin);
        auto r = method == "GET" ? c.Get(path, h) : c.Post(path, h, body, "application/x-www-form-urlencoded");
        Http out;
        // Without a response there is nothing to dereference; the caller gets status 0.
        if (!r)
            return out;
        out.status = r->status;
        out.body = r->body;
        out.headers = r->headers;
        return out;
    }

    // Signs in through the page; returns the Set-Cookie header.
    Http signIn(const std::string &user, const std::string &password = "correct horse")
    {
        // The form has no csrf field, as there is no session yet to own a token; the origin is
        // what this post is checked for.
        return request("POST", "/admin/login", {},
                       formBody({{"email", user + "@example.com"}, {"password", password}}));
    }

    // The cookie to send back ("name=value").
    static std::string cookieOf(const Http &signedIn)
    {
        const std::string set = signedIn.header("Set-Cookie");
        // Keeps what stands before the first semicolon: "tolvana-admin=ab; HttpOnly" gives
        // "tolvana-admin=ab". After a failed sign-in the result is empty, and request() then sends
        // no Cookie header.
        return set.substr(0, set.find(';'));
    }

    // Returns the first token on the page, or an empty string if there is none. The pattern needs
    // name directly before value and lowercase hex digits, so a change to the form's markup or to
    // the token's alphabet must be matched here.
    static std::string csrfOf(const std::string &page)
    {
        std::smatch m;
        if (!std::regex_search(page, m, std::regex(R"re(name="csrf" value="([0-9a-f]+)")re")))
            return {};
        return m[1].str();
    }

    // Posts a new listing as the seller and returns its slug. A failure throws because ASSERT
    // macros cannot be used in a function that returns a value; the test framework reports the
    // exception as a failed test.
    std::string waiting(const std::string &name)
    {
        auto r = server->post("/api/products/new",
                              {{"name", name},
                               {"currency", "USD"},
                               {"price", "10"},
                               {"selling", "Sell"},
                               {"unit", "kg"},
                               {"market", "EU"},
                               {"origin", "NO"},
                               {"body", "Scrap."},
                               {"category", std::to_string(category)}},
                              seller);
        if (r.status != 200)
            throw std::runtime_error(r.body);
        return r.json["data"]["slug"];
    }

    // Reads the state through the seller's own listings, independently of the console's pages. An
    // empty string means the slug was not found, which matches none of the states the tests
    // expect.
    std::string stateOf(const std::string &slug)
    {
        auto mine = server->get("/api/products/my-products", seller);
        if (mine.status != 200)
            ADD_FAILURE() << mine.body;
        for (const auto &p : mine.json["data"])
            if (p["slug"] == slug)
                return p["state"];
        return "";
    }

    std::unique_ptr<TestServer> server;
    std::int64_t category = 0;
    std::string seller;
};

// Staff get in; anyone else is refused with the page saying why, and gets no cookie.
TEST_P(ConsoleTest, OnlyStaffSignIn)
{
    struct Case {
        std::string user, password;
        int status;
        std::string says;
    };
    // The ban comes after SetUp() granted the role, so the admin row shows that a suspended
    // account is refused despite its role and a correct password.
    server->service().moderation().ban(Actor::commandLine(), server->userId("admin"), "");
    // An unknown user and a wrong password get the same status and words, while 403 is kept for
    // accounts whose password was right.
    for (const Case &c : {Case {"moderator", "correct horse", 303, ""},
                          Case {"plain", "correct horse", 403, "no access to the console"},
                          Case {"moderator", "wrong horse", 401, "credentials do not match"},
                          Case {"admin", "correct horse", 403, "This account is suspended."},
                          Case {"nobody", "correct horse", 401, "credentials do not match"}}) {
        SCOPED_TRACE(c.user + " " + c.password);
        auto r = signIn(c.user, c.password);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(r.header("Set-Cookie").empty(), c.status != 303);
        if (!c.says.empty())
            EXPECT_NE(r.body.find(c.says), std::string::npos) << r.body;
    }
    // Without a session every page leads to the sign-in page.
    for (const char *page : {"/admin/queue", "/admin/reports", "/admin/overview", "/admin/audit", "/admin/users"}) {
        auto r = request("GET", page);
        EXPECT_EQ(r.status, 303) << page;
        EXPECT_EQ(r.header("Location"), "/admin/login");
    }
}

// The cookie: HttpOnly, SameSite=Strict, Path=/, and on a server reached over https the
// __Host- name and Secure; plain http on loopback (development) gets the plain name. Every
// page has the security headers.
TEST_P(ConsoleTest, TheCookieAndTheHeaders)
{
    auto plain = signIn("moderator");
    ASSERT_EQ(plain.status, 303);
    const std::string local = plain.header("Set-Cookie");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(local.rfind("tolvana-admin=", 0), 0u) << local;
    for (const char *flag : {"; HttpOnly", "; SameSite=Strict", "; Path=/"})
        EXPECT_NE(local.find(flag), std::string::npos) << flag;
    EXPECT_EQ(local.find("Secure"), std::string::npos);
    auto page = request("GET", "/admin/queue", cookieOf(plain));
    EXPECT_EQ(page.status, 200);
    for (const auto &[name, value] : std::vector<std::pair<std::string, std::string>> {
             {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
             {"X-Content-Type-Options", "nosniff"},
             {"Referrer-Policy", "same-origin"}}) {
        EXPECT_EQ(page.header(name), value) << name;
        EXPECT_EQ(request("GET", "/admin/login").header(name), value) << name;
    }

    // From here on the server takes itself to be reached over https, though the test still
    // connects over plain http on loopback.
    server->service().setPublicUrl("https://market.example");
    // signIn() would send the loopback origin, so the form is posted here with the origin of the
    // public address.
    auto secure = request("POST", "/admin/login", {},
                          formBody({{"email", "moderator@example.com"}, {"password", "correct horse"}}),
                          "https://market.example");
    ASSERT_EQ(secure.status, 303) << secure.body;
    const std::string set = secure.header("Set-Cookie");
    EXPECT_EQ(set.rfind("__Host-tolvana-admin=", 0), 0u) << set;
    for (const char *flag : {"; HttpOnly", "; SameSite=Strict", "; Path=/", "; Secure"})
        EXPECT_NE(set.find(flag), std::string::npos) << flag;
    // Browsers accept a __Host- cookie only with Secure, Path=/ and no Domain attribute.
    EXPECT_EQ(set.find("Domain"), std::string::npos);
    // The plain name means nothing to a server reached over https.
    EXPECT_EQ(request("GET", "/admin/queue", "tolvana-admin=" + cookieOf(secure).substr(21)).status, 303);
    EXPECT_EQ(request("GET", "/admin/queue", cookieOf(secure)).status, 200);
}

// A form without its session's token, with another session's, or posted from another origin
// is refused with 403 and changes nothing; with both it goes through.
TEST_P(ConsoleTest, FormsNeedTheirSessionsTokenAndOrigin)
{
    const std::string slug = waiting("Copper");
    auto mod = signIn("moderator");
    auto other = signIn("admin");
    const std::string cookie = cookieOf(mod);
    const std::string csrf = csrfOf(request("GET", "/admin/queue", cookie).body);
    const std::string otherCsrf = csrfOf(request("GET", "/admin/queue", cookieOf(other)).body);
    // Two pages without a token would both give an empty string, and the row for another session's
    // token would then test nothing of its own.
    ASSERT_FALSE(csrf.empty());
    ASSERT_NE(csrf, otherCsrf);
    struct Case {
        std::string what;
        Fields form;
        std::string origin;
    };
    const Fields approve = {{"slug", slug}, {"decision", "approve"}};
    // Takes the fields by value, so approve itself stays without a token for the first row.
    auto with = [&](Fields f, const std::string &token) {
        f.emplace_back("csrf", token);
        return f;
    };
    // Each row is wrong in one respect only: the token rows come from the server's own origin, and
    // the origin rows carry the right token. The state is read after each one, since a 403 alone
    // would not show that the decision was not carried out.
    for (const Case &c :
         {Case {"no token", approve, "self"}, Case {"another session's token", with(approve, otherCsrf), "self"},
          Case {"a wrong token", with(approve, std::string(csrf.size(), '0')), "self"},
          Case {"a foreign origin", with(approve, csrf), "https://evil.example"},
          Case {"a null origin", with(approve, csrf), "null"}}) {
        SCOPED_TRACE(c.what);
        auto r = request("POST", "/admin/queue/decide", cookie, formBody(c.form), c.origin);
        EXPECT_EQ(r.status, 403) << r.body;
        EXPECT_EQ(stateOf(slug), "waiting");
    }
    // Signing in from another origin is refused too.
    EXPECT_EQ(request("POST", "/admin/login", {},
                      formBody({{"email", "moderator@example.com"}, {"password", "correct horse"}}),
                      "https://evil.example")
                  .status,
              403);
    EXPECT_TRUE(server->service().moderation().auditSince(0).size() >= 1);
    // The same form and token as in the origin rows, now from the server's own origin, so those
    // refusals were due to the origin alone.
    auto ok = request("POST", "/admin/queue/decide", cookie, formBody(with(approve, csrf)));
    EXPECT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(stateOf(slug), "published");
}

// A session ends after 30 minutes unused, 12 hours after it started however busy, at Sign out,
// with revoke-sessions and when its account loses the role.
TEST_P(ConsoleTest, SessionsEnd)
{
    // Asking for the page also counts as using the session, so each call restarts its 30 idle
    // minutes. 200 means the session lives, 303 that it has ended.
    auto page = [&](const std::string &cookie) { return request("GET", "/admin/overview", cookie).status; };
    std::string idle = cookieOf(signIn("moderator"));
    server->advance(std::chrono::minutes(29));
    EXPECT_EQ(page(idle), 200);
    // Now 58 minutes after signing in but only 29 after the last use, so the session is still
    // alive; the 31 unused minutes that follow end it.
    server->advance(std::chrono::minutes(29));
    EXPECT_EQ(page(idle), 200); // used a moment ago
    server->advance(std::chrono::minutes(31));
    EXPECT_EQ(page(idle), 303);

    std::string busy = cookieOf(signIn("moderator"));
    // Steps of 29 minutes never reach the idle limit. After 24 steps 696 minutes have passed,
    // under the 720 of 12 hours; the 25th makes 725, so at i = 24 the page must no longer answer
    // 200, or the assertion fails.
    for (int i = 0; i < 25; ++i) {
        server->advance(std::chrono::minutes(29));
        if (page(busy) != 200)
            break;
        ASSERT_LT(i, 24) << "a session outlived 12 hours";
    }
    EXPECT_EQ(page(busy), 303);

    std::string out = cookieOf(signIn("moderator"));
    // Signing out is a form like the others and needs the session's token, so a page is fetched
    // first to read it.
    auto q = request("GET", "/admin/queue", out);
    EXPECT_EQ(request("POST", "/admin/logout", out, formBody({{"csrf", csrfOf(q.body)}})).status, 303);
    EXPECT_EQ(page(out), 303);

    std::string revoked = cookieOf(signIn("moderator"));
    ASSERT_TRUE(server->service().revokeSessions("moderator").has_value());
    EXPECT_EQ(page(revoked), 303);

    // This step comes last because the account has no role afterwards and could not sign in to the
    // console again.
    std::string demoted = cookieOf(signIn("moderator"));
    EXPECT_TRUE(server->service().moderation().revokeRole(Actor::commandLine(), "moderator").done);
    EXPECT_EQ(page(demoted), 303);
}

// Through the pages: values are escaped, the second of two decisions is told who decided,
// moderators are kept off the admins' pages, and the decisions are in the audit log page.
TEST_P(ConsoleTest, WorkingTheQueue)
{
    const std::string slug = waiting("<script>alert(1)</script> & co");
    auto mod = cookieOf(signIn("moderator"));
    auto adm = cookieOf(signIn("admin"));
    auto queue = request("GET", "/admin/queue", mod);
    EXPECT_EQ(queue.body.find("<script>alert"), std::string::npos);
    EXPECT_NE(queue.body.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; co"), std::string::npos);
    const Fields reject = {{"slug", slug}, {"decision", "reject"}, {"reason", "Prohibited item"}, {"note", "No."}};
    auto first = reject;
    first.emplace_back("csrf", csrfOf(queue.body));
    auto second = Fields {{"slug", slug}, {"decision", "approve"}};
    // The admin's token is read before the moderator decides, as when two people have the same
    // queue open. The later decision gets 409 and leaves the first one standing.
    second.emplace_back("csrf", csrfOf(request("GET", "/admin/queue", adm).body));
    EXPECT_EQ(request("POST", "/admin/queue/decide", mod, formBody(first)).status, 200);
    auto late = request("POST", "/admin/queue/decide", adm, formBody(second));
    EXPECT_EQ(late.status, 409);
    EXPECT_NE(late.body.find("Already decided by moderator."), std::string::npos);
    EXPECT_EQ(stateOf(slug), "rejected");

    // 403 and not 303: the session is valid, but the role does not reach these pages.
    EXPECT_EQ(request("GET", "/admin/users?q=seller", mod).status, 403);
    EXPECT_EQ(request("GET", "/admin/payments", mod).status, 403);
    auto users = request("GET", "/admin/users?q=seller", adm);
    EXPECT_EQ(users.status, 200);
    EXPECT_NE(users.body.find("seller@example.com"), std::string::npos);

    // An admin grants tokens with a note; a moderator cannot.
    auto usersCsrf = csrfOf(users.body);
    // The order of the fields matters: below, the token is replaced through back() and the amount
    // through index 2.
    const Fields grant = {{"user", std::to_string(server->userId("seller"))},
                          {"action", "grant_tokens"},
                          {"tokens", "25"},
                          {"note", "Refund of a failed purchase"},
                          {"csrf", usersCsrf}};
    const auto before = server->balance("seller");
    auto modGrant = grant;
    // The moderator's own token is put in, so the refusal comes from the role and not from a token
    // of another session.
    modGrant.back().second = csrfOf(queue.body);
    EXPECT_EQ(request("POST", "/admin/users/act", mod, formBody(modGrant)).status, 403);
    auto granted = request("POST", "/admin/users/act", adm, formBody(grant));
    EXPECT_EQ(granted.status, 200) << granted.body;
    EXPECT_EQ(server->balance("seller"), before + 25);
    auto tooMany = grant;
    tooMany[2].second = "1000001";
    // The balance is checked again after the 409, to show that a refused amount grants nothing,
    // not even a part.
    EXPECT_EQ(request("POST", "/admin/users/act", adm, formBody(tooMany)).status, 409);
    EXPECT_EQ(server->balance("seller"), before + 25);

    // One payment with the provider's ids and what was paid back of it.
    auto bought = server->post("/api/payment/process-transaction",
                               {{"currency", "EUR"}, {"tokens", "10"}, {"title", "Tokens <b>"}}, seller);
    ASSERT_EQ(bought.status, 200) << bought.body;
    const std::int64_t paymentId = bought.json["data"]["id"];
    // The refund is written straight into the table, as nothing in this test pays money back. It
    // covers half of the purchase: 5.00 and 5 tokens out of 10.
    server->database().write([&](db::Connection &c) {
        c.exec("INSERT INTO payment_refunds (refund_id, payment_id, kind, amount, tokens_taken, created_at) "
               "VALUES ('RF-1', $1, 'refund', '5.00', 5, 0)",
               {paymentId});
    });
    auto payment = request("GET", "/admin/payments?id=" + std::to_string(paymentId), adm);
    EXPECT_EQ(payment.status, 200);
    // The title was bought as "Tokens <b>" and must appear escaped; 10 tokens are shown as 10.00
    // EUR.
    for (const std::string &shown : {bought.json["data2"].get<std::string>(), std::string("RF-1"),
                                     std::string("Tokens &lt;b&gt;"), std::string("10.00 EUR")})
        EXPECT_NE(payment.body.find(shown), std::string::npos) << shown;
    EXPECT_EQ(request("GET", "/admin/payments?id=999999", adm).status, 404);

    // The moderator may read the log, including the admin's grant. Each entry joins its parts with
    // a colon: reason and note for the rejection, amount and note for the tokens.
    auto audit = request("GET", "/admin/audit", mod);
    EXPECT_NE(audit.body.find("Prohibited item: No."), std::string::npos);
    EXPECT_NE(audit.body.find("<td>reject</td>"), std::string::npos);
    EXPECT_NE(audit.body.find("25 tokens: Refund of a failed purchase"), std::string::npos);
}

// Every case above runs once on each engine, and engineName supplies the suffix of the test's
// name.
INSTANTIATE_TEST_SUITE_P(Engines, ConsoleTest, ::testing::Values(db::Engine::Sqlite, db::Engine::Postgres), engineName);

} // namespace
} // namespace tolvana::test
