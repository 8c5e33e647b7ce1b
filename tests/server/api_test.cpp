// The REST interface as the client uses it, on SQLite and on PostgreSQL.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <latch>
#include <set>

#include "payment_store.h"
#include "pictures.h"
#include "png.h"
#include "support.h"

namespace tolvana::test {
namespace {

using nlohmann::json;

// Fixture for REST tests that run against a live server. Each test gets its own server on the
// database engine named by the test parameter, and talks to it over HTTP, reaching into the
// service or the database only where the interface offers no way to set something up or check it.
class ApiTest : public EngineTest {
protected:
    void SetUp() override
    {
        // The base class goes first because it may skip the test. After a skip, server stays null,
        // which does no harm, since GoogleTest does not run the test body then.
        EngineTest::SetUp();
        if (IsSkipped())
            return;
        // Tests use fixed names such as "seller" and "buyer" and count whole tables, so they rely
        // on every server starting with empty data. A server shared between tests would break
        // both.
        server = std::make_unique<TestServer>(GetParam());
    }
    std::unique_ptr<TestServer> server;
};

// Collects the member names of a JSON object so that they can be compared with an expected set for
// equality. A missing member and an additional one both fail such a check. On a non-empty array
// it.key() throws, so a reply of the wrong shape is noticed too.
std::set<std::string> keys(const json &object)
{
    std::set<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.insert(it.key());
    return out;
}

// Exact member set of a listing in a reply. The comparison is for equality, so a member added to
// or dropped from the listing JSON has to be changed here as well.
const std::set<std::string> kProductMembers = {
    "id",   "slug",        "name",   "photo",        "cover",      "currency",        "price",
    "unit", "selling",     "market", "origin",       "body",       "required_tokens", "active",
    "user", "category_id", "state",  "published_at", "expires_at", "pictures",        "documents"};
// Members of a listing's "user" object while the caller may see the contact. When the caller may
// not, the object is still there but empty.
const std::set<std::string> kContactMembers = {"name", "email", "phone", "country", "about"};

// Every endpoint that needs a token: no token, a revoked token and an unknown one all get 401;
// the valid token gets 200 with the members the client reads.
TEST_P(ApiTest, EveryAuthenticatedEndpointChecksTheToken)
{
    auto cat = server->addCategory("Metals", "metals");
    std::string seller = server->signUp("seller");
    auto listing = server->publishListing(seller, cat, "Copper wire");
    std::string token = server->signUp("buyer");
    // A second login yields a token of its own, which is then logged out. The token from signUp
    // stays valid, so the test holds a revoked and a working token of the same user at once.
    std::string revoked =
        server->post("/api/auth/login", {{"email", "buyer@example.com"}, {"password", "correct horse"}})
            .json.at("token");
    ASSERT_EQ(server->get("/api/auth/logout", revoked).status, 200);
    // The buy-info case below spends tokens and would get 422 on an empty balance, so the buyer
    // needs some before the loop starts.
    server->setBalance("buyer", 100);

    struct Case {
        const char *method;
        std::string path;
        Fields fields;
        std::set<std::string> topLevel; // members beside "data" that the client reads
    };
    // The cases run in this order with one shared token and leave their effects behind. The
    // profile update therefore keeps the username and sends empty password fields, and a new case
    // belongs before the logout.
    const std::vector<Case> cases = {
        {"POST", "/api/auth/user", {}, {"data", "unusedTokens"}},
        {"POST",
         "/api/auth/update",
         {{"name", "Buyer"},
          {"username", "buyer"},
          {"email", "buyer@example.com"},
          {"phone", ""},
          {"password", ""},
          {"confirm_password", ""},
          {"about", ""},
          {"latitude", ""},
          {"longitude", ""},
          {"country", ""},
          {"photo", ""},
          {"cover", ""}},
         {"data"}},
        {"GET",
         "/api/products/" + listing["slug"].get<std::string>(),
         {},
         {"data", "unusedTokens", "userHasPurchasedAlready"}},
        {"GET", "/api/products/my-products", {}, {"data"}},
        {"GET", "/api/auth/tokens", {}, {"data"}},
        {"POST",
         "/api/products/new",
         {{"name", "Brass"},
          {"currency", "EUR"},
          {"market", "EU"},
          {"price", "3.5"},
          {"unit", "kg"},
          {"body", "b"},
          {"selling", "Buy"},
          {"origin", "Chile"},
          {"category", std::to_string(cat)}},
         {"data"}},
        {"GET", "/api/purchases", {}, {"data"}},
        {"POST", "/api/purchases/buy-info", {{"product_id", std::to_string(listing["id"].get<int>())}}, {"data"}},
        {"POST",
         "/api/payment/process-transaction",
         {{"currency", "USD"}, {"tokens", "10"}, {"title", "Copper wire"}},
         {"data", "data2"}},
        {"GET", "/api/auth/logout", {}, {"data"}}, // last: it revokes the token
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method + std::string(" ") + c.path);
        // Sends the case with the given token. Fields are used for POST only, so a GET case leaves
        // them empty.
        auto call = [&](const std::string &t) {
            return std::string(c.method) == "GET" ? server->get(c.path, t) : server->post(c.path, c.fields, t);
        };
        // The refused tokens come before the valid one, so a listing, purchase or payment wrongly
        // made by them would already show up as a status other than 401. The 64 letters match the
        // length of an issued token, so length alone cannot tell the unknown token from a real
        // one.
        for (const std::string &bad : {std::string(), revoked, std::string(64, 'a')}) {
            auto r = call(bad);
            EXPECT_EQ(r.status, 401) << r.body;
            EXPECT_TRUE(r.json.contains("message"));
        }
        auto ok = call(token);
        // ASSERT ends the whole test here, since later cases depend on the same token and on the
        // state left by earlier ones.
        ASSERT_EQ(ok.status, 200) << ok.body;
        for (const auto &member : c.topLevel)
            EXPECT_TRUE(ok.json.contains(member)) << member;
    }
    // The logout above revoked the buyer's token for good.
    EXPECT_EQ(server->get("/api/purchases", token).status, 401);
}

// Follows one account from registration through a second login to logout, checking that the two
// sessions have separate tokens and that values come back exactly as they were sent.
TEST_P(ApiTest, RegistrationAndLoginHandOutWorkingTokens)
{
    // The username holds characters with a meaning in form encoding (&, = and /) and a two-byte
    // UTF-8 letter, and the password holds a space and an &. A slip in encoding or decoding would
    // cut or alter them, and the comparisons below would fail.
    auto reg = server->post("/api/auth/register",
                            {{"name", "Jo Ann"},
                             {"username", "a&b=c/\xC3\xA9"},
                             {"phone", "123"},
                             {"email", "Jo@Example.com"},
                             {"password", "pass word&1"},
                             {"password_confirmation", "pass word&1"}});
    ASSERT_EQ(reg.status, 200) << reg.body;
    EXPECT_EQ(reg.json["data"]["username"], "a&b=c/\xC3\xA9");
    EXPECT_EQ(reg.json["data"]["name"], "Jo Ann");
    ASSERT_TRUE(reg.json["token"].is_string());
    EXPECT_EQ(reg.json["token"].get<std::string>().size(), 64u);

    // The address is matched without regard to case; the password exactly.
    auto login = server->post("/api/auth/login", {{"email", "jo@example.com"}, {"password", "pass word&1"}});
    ASSERT_EQ(login.status, 200) << login.body;
    EXPECT_NE(login.json["token"], reg.json["token"]);
    // Login used the address in lower case, yet the profile still shows it as typed at
    // registration. Case is ignored for matching only, not removed from the stored value.
    EXPECT_EQ(server->post("/api/auth/user", {}, login.json["token"]).json["data"]["email"], "Jo@Example.com");
    EXPECT_EQ(server->post("/api/auth/login", {{"email", "jo@example.com"}, {"password", "pass word&2"}}).status, 401);
    EXPECT_EQ(server->post("/api/auth/login", {{"email", "nobody@example.com"}, {"password", "pass word&1"}}).status,
              401);

    // Logging out revokes only the token it was called with.
    ASSERT_EQ(server->get("/api/auth/logout", login.json["token"]).status, 200);
    EXPECT_EQ(server->post("/api/auth/user", {}, login.json["token"]).status, 401);
    EXPECT_EQ(server->post("/api/auth/user", {}, reg.json["token"]).status, 200);

    // Tokens are stored only as hashes.
    auto stored =
        server->database().read([](db::Connection &c) { return c.exec("SELECT token_hash FROM auth_tokens", {}); });
    for (const auto &row : stored)
        EXPECT_NE(row.text(0), reg.json["token"].get<std::string>());
}

// Starts each case from a form that would be accepted and spoils it in one respect, so that the
// 422 and the entry under "errors" can be traced to that one rule.
TEST_P(ApiTest, RegistrationRefusesInvalidInputWith422)
{
    server->signUp("taken");
    struct Case {
        const char *why;
        Fields changes;
        const char *field;
    };
    // The short password is put into both password fields. Otherwise the confirmation would differ
    // too, and the case would no longer test the length rule alone. The name of two spaces shows
    // that blanks do not count as a name.
    const std::vector<Case> cases = {
        {"empty e-mail", {{"email", ""}}, "email"},
        {"malformed e-mail", {{"email", "not-an-address"}}, "email"},
        {"duplicate e-mail, other case", {{"email", "TAKEN@example.com"}}, "email"},
        {"duplicate username", {{"username", "taken"}}, "username"},
        {"confirmation differs", {{"password_confirmation", "something else"}}, "password_confirmation"},
        {"password too short", {{"password", "short"}, {"password_confirmation", "short"}}, "password"},
        {"empty name", {{"name", "  "}}, "name"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        Fields form = {{"name", "New"},
                       {"username", "new"},
                       {"phone", ""},
                       {"email", "new@example.com"},
                       {"password", "long enough"},
                       {"password_confirmation", "long enough"}};
        // Overwrites the fields of the form by name. A change whose name is not in the form has no
        // effect, so a new case has to use one of the names listed above.
        for (const auto &[k, v] : c.changes)
            for (auto &f : form)
                if (f.first == k)
                    f.second = v;
        auto r = server->post("/api/auth/register", form);
        EXPECT_EQ(r.status, 422) << r.body;
        EXPECT_TRUE(r.json["message"].is_string());
        EXPECT_TRUE(r.json["errors"][c.field].is_array()) << r.body;
    }
    // Only "taken" from the start of the test may exist. A higher count would mean that a refused
    // registration had still left a row behind.
    EXPECT_EQ(server->database().read(
                  [](db::Connection &c) { return c.exec("SELECT COUNT(*) FROM users", {}).at(0).integer(0); }),
              1);
}

// Takes one user through a valid update with pictures, a series of refused updates, and a real
// password change. Logins between these steps show which password is in force, because the profile
// itself never tells.
TEST_P(ApiTest, ProfileUpdateKeepsPasswordWhenLeftEmptyAndStoresPictures)
{
    std::string token = server->signUp("maria", "first password");
    server->signUp("other");
    server->setBalance("maria", 42);
    auto user = server->post("/api/auth/user", {}, token);
    ASSERT_EQ(user.status, 200);
    EXPECT_EQ(user.json["unusedTokens"], 42);
    // The balance is not part of this set: it is returned beside "data" as unusedTokens. Equality
    // also makes sure that no further account column slips into the reply.
    EXPECT_EQ(keys(user.json["data"]),
              (std::set<std::string> {"id", "name", "username", "email", "phone", "about", "latitude", "longitude",
                                      "country", "photo", "cover", "email_verified"}));
    EXPECT_TRUE(user.json["data"]["about"].is_null());

    // The encoded bytes are kept because the picture is fetched again below and compared with them
    // byte for byte, so a server that re-encoded uploads would fail the test.
    std::string png = makePng(8, 8, 0x336699);
    std::string jpeg = makeJpeg(16, 16);
    Fields form = {
        {"name", "Maria"},     {"username", "maria"},    {"email", "maria@example.com"}, {"phone", "4930123"},
        {"password", ""},      {"confirm_password", ""}, {"about", "Buyer of metals"},   {"latitude", "52.5"},
        {"longitude", "13.4"}, {"country", "Germany"},   {"photo", dataUrl(png)},        {"cover", dataUrl(jpeg)}};
    auto updated = server->post("/api/auth/update", form, token);
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_EQ(updated.json["data"]["country"], "Germany");
    std::string photo = updated.json["data"]["photo"], cover = updated.json["data"]["cover"];
    std::string prefix = "http://127.0.0.1:" + std::to_string(server->port()) + "/media/";
    ASSERT_EQ(photo.rfind(prefix, 0), 0u) << photo;
    EXPECT_EQ(cover.substr(cover.size() - 4), ".jpg");
    // Get wants a path, not a full URL. The prefix ends in "/media/", which is 7 characters long,
    // so cutting at prefix.size() - 7 drops scheme, host and port but keeps that part. With port
    // 8080 the prefix has 28 characters and the path starts at index 21.
    auto served = httplib::Client("127.0.0.1", server->port()).Get(photo.substr(prefix.size() - 7));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, png);

    // Empty password fields left the password as it was.
    EXPECT_EQ(server->post("/api/auth/login", {{"email", "maria@example.com"}, {"password", "first password"}}).status,
              200);

    struct Case {
        const char *why;
        const char *field;
        std::string value;
    };
    // Each entry names the one field to spoil and the key expected under "errors". The data URLs
    // cover two separate failures: text that cannot be decoded, and text that decodes but is no
    // picture.
    const std::vector<Case> bad = {
        {"not a picture", "photo", "data:image/png;base64,aGVsbG8gd29ybGQ="},
        {"not base64", "cover", "data:image/png;base64,@@@"},
        {"not a data URL", "photo", "http://example.com/a.png"},
        {"username of another user", "username", "other"},
        {"e-mail of another user", "email", "other@example.com"},
        {"confirmation differs", "confirm_password", "a different password"},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.why);
        // Works on a copy, since the original form is used again for the successful password
        // change after the loop.
        Fields f = form;
        for (auto &[k, v] : f) {
            // The pictures are emptied so that a picture error can only come from the case itself.
            // An empty string is accepted for both fields, as the password change below shows.
            if (k == "photo" || k == "cover")
                v = "";
            if (k == "password")
                v = "second password";
            if (k == "confirm_password")
                v = "second password";
            // Has to come last: it replaces the valid value set just above. In the case of the
            // differing confirmation, the field first gets "second password" and then the
            // deviating text.
            if (k == c.field)
                v = c.value;
        }
        f.push_back({"current_password", "first password"});
        auto r = server->post("/api/auth/update", f, token);
        EXPECT_EQ(r.status, 422) << r.body;
        EXPECT_TRUE(r.json["errors"].contains(c.field)) << r.body;
    }
    // All the refused updates carried "second password". That the first password still works shows
    // that a refused update is dropped as a whole, even when its password part was acceptable and
    // another field was at fault.
    EXPECT_EQ(server->post("/api/auth/login", {{"email", "maria@example.com"}, {"password", "first password"}}).status,
              200);

    // A new password with its confirmation (and the current one) replaces the old one.
    for (auto &[k, v] : form) {
        if (k == "password" || k == "confirm_password")
            v = "second password";
        if (k == "photo" || k == "cover")
            v = "";
    }
    form.push_back({"current_password", "first password"});
    ASSERT_EQ(server->post("/api/auth/update", form, token).status, 200);
    EXPECT_EQ(server->post("/api/auth/login", {{"email", "maria@example.com"}, {"password", "first password"}}).status,
              401);
    EXPECT_EQ(server->post("/api/auth/login", {{"email", "maria@example.com"}, {"password", "second password"}}).status,
              200);
}

// Checks that the body limit depends on the endpoint: 100 KiB is too much for a login but is read
// in full by the profile update, which has a limit of its own in kMaxProfileBody.
TEST_P(ApiTest, OversizedBodiesGet413AndTheConnectionStaysUsable)
{
    std::string token = server->signUp("big");
    std::string big(100 * 1024, 'x');
    httplib::Client c("127.0.0.1", server->port());
    // Without this, cpp-httplib closes the connection after each request, and the next call would
    // open a new one and say nothing about the state of the old.
    c.set_keep_alive(true);
    httplib::Headers h = {{"authorization", token}};
    auto r = c.Post("/api/auth/login", h, "email=" + big, "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    // The same kept-alive connection goes on with the next request.
    auto next = c.Post("/api/auth/user", h, "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    // The profile update takes pictures, so it accepts far more.
    auto update = c.Post("/api/auth/update", h, "name=Big&username=big&email=big%40example.com&about=" + big,
                         "application/x-www-form-urlencoded");
    ASSERT_TRUE(update);
    EXPECT_EQ(update->status, 422); // too long an "about", but read and judged
    // One byte above the limit, so this also catches a comparison that is off by one. The content
    // does not matter, because the size is judged before any field.
    auto huge =
        c.Post("/api/auth/update", h, std::string(kMaxProfileBody + 1, 'x'), "application/x-www-form-urlencoded");
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->status, 413);
}

// Raw bytes over one TCP connection, read until the server closes it (or 10 s pass).
std::string rawExchange(int port, const std::string &request)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout {10, 0};
    // The timeout applies to each recv on its own, so a server that sends nothing cannot hang the
    // test run.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
        && ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        // recv returns 0 when the server closes the connection and -1 on an error or a timeout.
        // Both end the loop, and what arrived before is kept.
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

// The profile is loaded with a POST that has no body at all; it must be answered at once, not
// after the read timeout.
TEST_P(ApiTest, PostWithoutAnyBodyIsAnsweredAtOnce)
{
    std::string token = server->signUp("bare");
    auto started = std::chrono::steady_clock::now();
    // Written by hand so that it has neither Content-Length nor Transfer-Encoding. "Connection:
    // close" is needed as well: rawExchange reads until the server closes, and on a connection
    // kept alive it would sit waiting for its timeout.
    std::string reply = rawExchange(server->port(),
                                    "POST /api/auth/user HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "authorization: "
                                        + token
                                        + "\r\naccept: application/json\r\n"
                                          "Connection: close\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_NE(reply.find("\"unusedTokens\""), std::string::npos);
    // The bound lies well below the 10 seconds rawExchange waits for data. A reply that came in
    // time on a connection the server left open would therefore fail here too.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    // Multipart bodies are not what the client sends: refused, and the body is consumed.
    httplib::Client c("127.0.0.1", server->port());
    // The two empty strings are the file name and the content type, which makes this an ordinary
    // form field inside a multipart body.
    httplib::MultipartFormDataItems items = {{"email", "bare@example.com", "", ""}};
    auto r = c.Post("/api/auth/login", items);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 415);
}

// Sends the same form twice, then takes the first listing through approval and rejection while
// looking at it as owner, as another user and through its category. The second listing stays
// unapproved throughout and serves as the control.
TEST_P(ApiTest, ListingsWaitForApprovalAndGetUniqueSlugs)
{
    auto cat = server->addCategory("Plastics & Polymers", "plastics");
    std::string seller = server->signUp("seller");
    std::string other = server->signUp("other");
    Fields form = {{"name", "PET Flakes!"}, {"currency", "USD"},   {"market", "Asia"},
                   {"price", "700"},        {"unit", "Tons"},      {"body", "Clear"},
                   {"selling", "Buy"},      {"origin", "Vietnam"}, {"category", std::to_string(cat)}};
    auto first = server->post("/api/products/new", form, seller);
    ASSERT_EQ(first.status, 200) << first.body;
    auto second = server->post("/api/products/new", form, seller);
    ASSERT_EQ(second.status, 200) << second.body;
    // The slug is the name in lower case with the space turned into a hyphen and the exclamation
    // mark dropped. Since the second listing has the same name, it gets the suffix -2.
    EXPECT_EQ(first.json["data"]["slug"], "pet-flakes");
    EXPECT_EQ(second.json["data"]["slug"], "pet-flakes-2");
    const json &p = first.json["data"];
    EXPECT_EQ(keys(p), kProductMembers);
    EXPECT_EQ(p["active"], false);
    // The form carries words and strings, the reply typed values: "Buy" comes back as 0 and the
    // price "700" as a number.
    EXPECT_EQ(p["selling"], 0);
    EXPECT_EQ(p["price"], 700);
    EXPECT_EQ(p["origin"], "Vietnam");
    EXPECT_TRUE(p["photo"].is_null());

    // Unpublished: only the owner sees it, the category does not list it.
    EXPECT_EQ(server->get("/api/categories/plastics").json["data"]["products"].size(), 0u);
    EXPECT_EQ(server->get("/api/products/pet-flakes", other).status, 404);
    EXPECT_EQ(server->get("/api/products/pet-flakes", seller).status, 200);
    auto mine = server->get("/api/products/my-products", seller);
    ASSERT_EQ(mine.status, 200);
    ASSERT_EQ(mine.json["data"].size(), 2u);
    EXPECT_EQ(mine.json["data"][0]["active"], false);
    EXPECT_EQ(server->get("/api/products/my-products", other).json["data"].size(), 0u);

    // Approval is given through the service object directly. The return value tells whether the
    // slug was found, which is why the unknown slug further down yields false.
    ASSERT_TRUE(server->service().review("pet-flakes", Service::Review::Approve));
    auto listed = server->get("/api/categories/plastics");
    ASSERT_EQ(listed.status, 200);
    EXPECT_EQ(listed.json["data"]["name"], "Plastics & Polymers");
    // Two listings exist in this category, but only the approved one may appear. The twin
    // pet-flakes-2 would make the size 2.
    ASSERT_EQ(listed.json["data"]["products"].size(), 1u);
    EXPECT_EQ(listed.json["data"]["products"][0]["slug"], "pet-flakes");
    EXPECT_EQ(server->get("/api/products/pet-flakes", other).status, 200);
    // Slugs arrive percent-encoded as one path segment.
    EXPECT_EQ(server->get("/api/products/pet%2Dflakes", other).status, 200);
    EXPECT_EQ(server->get("/api/categories/pl%61stics").status, 200);

    // Rejecting a listing that is already published takes it offline again: the other user, who
    // got 200 a moment ago, now gets 404.
    ASSERT_TRUE(server->service().review("pet-flakes", Service::Review::Reject));
    EXPECT_EQ(server->get("/api/products/pet-flakes", other).status, 404);
    EXPECT_FALSE(server->service().review("no-such-listing", Service::Review::Approve));
    EXPECT_EQ(server->get("/api/categories/no-such-category").status, 404);
    EXPECT_EQ(server->get("/api/products/no-such-listing", other).status, 404);

    auto cats = server->get("/api/categories");
    ASSERT_EQ(cats.json["data"].size(), 1u);
    EXPECT_EQ(keys(cats.json["data"][0]), (std::set<std::string> {"id", "name", "slug", "photo"}));
    EXPECT_EQ(cats.json["data"][0]["photo"],
              "http://127.0.0.1:" + std::to_string(server->port()) + "/media/categories/plastics.png");
}

// Spoils one field of a valid listing form at a time and expects an error under that field's name,
// then checks that no attempt left a listing behind.
TEST_P(ApiTest, NewListingRefusesInvalidInputWith422)
{
    auto cat = server->addCategory("Metals", "metals");
    std::string token = server->signUp("seller");
    struct Case {
        const char *field;
        std::string value;
    };
    // "sell" differs from the accepted "Sell" only in case, so the word is matched exactly. "-5"
    // is a proper number and is refused for its sign, unlike "twelve", which is no number. Only
    // one category exists, so 9999 is well formed but unknown.
    const std::vector<Case> cases = {
        {"category", "9999"}, {"category", ""}, {"category", "abc"}, {"selling", "Rent"}, {"selling", "sell"},
        {"price", "twelve"},  {"price", ""},    {"price", "-5"},     {"name", ""},        {"currency", "BTC"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.value);
        Fields form = {{"name", "Rebar"},   {"currency", "USD"}, {"market", "EU"},
                       {"price", "12.5"},   {"unit", "Tons"},    {"body", ""},
                       {"selling", "Sell"}, {"origin", ""},      {"category", std::to_string(cat)}};
        for (auto &[k, v] : form)
            if (k == c.field)
                v = c.value;
        auto r = server->post("/api/products/new", form, token);
        EXPECT_EQ(r.status, 422) << r.body;
        EXPECT_TRUE(r.json["errors"].contains(c.field)) << r.body;
    }
    EXPECT_EQ(server->get("/api/products/my-products", token).json["data"].size(), 0u);
}

// The owner's contact is the thing sold: absent before a purchase, present while it is held,
// absent again once it expired.
TEST_P(ApiTest, PaywallShowsTheContactOnlyWhileItIsHeld)
{
    auto cat = server->addCategory("Metals", "metals");
    std::string seller = server->signUp("seller");
    auto listing = server->publishListing(seller, cat, "Copper cathodes");
    const std::string path = "/api/products/" + listing["slug"].get<std::string>();
    std::string buyer = server->signUp("buyer");
    // Enough for two contacts at 10 tokens each but not for a third. The balance goes from 25 to
    // 15, after expiry to 5, and the last attempt then fails for lack of tokens.
    server->setBalance("buyer", 25);

    auto before = server->get(path, buyer);
    ASSERT_EQ(before.status, 200);
    EXPECT_EQ(before.json["userHasPurchasedAlready"], false);
    EXPECT_EQ(before.json["unusedTokens"], 25);
    EXPECT_EQ(before.json["data"]["required_tokens"], 10);
    // The reply keeps an empty object rather than null or a missing member, so the client can read
    // "user" the same way in both states.
    EXPECT_TRUE(before.json["data"]["user"].is_object());
    EXPECT_TRUE(before.json["data"]["user"].empty()) << before.body;
    // Held in a variable of its own, because a reply used directly in the loop header could be
    // destroyed before the loop body reads its members. The request has no token: the category is
    // public, and the contact must be absent there as well.
    const auto listed = server->get("/api/categories/metals");
    for (const auto &r : listed.json["data"]["products"])
        EXPECT_TRUE(r["user"].empty());

    const std::string id = std::to_string(listing["id"].get<int>());
    auto bought = server->post("/api/purchases/buy-info", {{"product_id", id}}, buyer);
    ASSERT_EQ(bought.status, 200) << bought.body;
    EXPECT_EQ(server->balance("buyer"), 15);

    auto after = server->get(path, buyer);
    EXPECT_EQ(after.json["userHasPurchasedAlready"], true);
    EXPECT_EQ(after.json["unusedTokens"], 15);
    EXPECT_EQ(keys(after.json["data"]["user"]), kContactMembers);
    EXPECT_EQ(after.json["data"]["user"]["email"], "seller@example.com");
    EXPECT_EQ(after.json["data"]["user"]["phone"], "4912345");

    // Holding the contact already: no second charge.
    ASSERT_EQ(server->post("/api/purchases/buy-info", {{"product_id", id}}, buyer).status, 200);
    EXPECT_EQ(server->balance("buyer"), 15);

    auto orders = server->get("/api/purchases", buyer);
    ASSERT_EQ(orders.json["data"].size(), 1u);
    EXPECT_EQ(orders.json["data"][0]["product"]["slug"], listing["slug"]);
    EXPECT_TRUE(orders.json["data"][0]["expire_date"].is_string());
    EXPECT_EQ(keys(orders.json["data"][0]["product"]["user"]), kContactMembers);

    // The owner always sees the own contact; others still do not.
    EXPECT_EQ(keys(server->get(path, seller).json["data"]["user"]), kContactMembers);
    std::string third = server->signUp("third");
    EXPECT_TRUE(server->get(path, third).json["data"]["user"].empty());

    // One second beyond the 30 days for which a contact is held. The server's clock is moved
    // instead of waiting.
    server->advance(std::chrono::hours(24 * 30) + std::chrono::seconds(1));
    // Sessions last as long as a contact: both sign in again.
    auto signIn = [&](const std::string &name) {
        // Yields an empty string if the login reply has no token, so a failed login shows up in
        // the checks that follow instead of throwing here.
        return server->post("/api/auth/login", {{"email", name + "@example.com"}, {"password", "correct horse"}})
            .json.value("token", std::string());
    };
    buyer = signIn("buyer");
    // The seller's session has run out as well, and a valid one is needed below to publish another
    // listing.
    seller = signIn("seller");
    auto expired = server->get(path, buyer);
    EXPECT_EQ(expired.json["userHasPurchasedAlready"], false);
    EXPECT_TRUE(expired.json["data"]["user"].empty()) << expired.body;
    auto oldOrders = server->get("/api/purchases", buyer);
    ASSERT_EQ(oldOrders.json["data"].size(), 1u); // expired purchases stay listed
    EXPECT_TRUE(oldOrders.json["data"][0]["product"]["user"].empty());

    // Buying again after expiry charges again; too few tokens is a 422 and charges nothing.
    ASSERT_EQ(server->post("/api/purchases/buy-info", {{"product_id", id}}, buyer).status, 200);
    EXPECT_EQ(server->balance("buyer"), 5);
    auto second = server->publishListing(seller, cat, "Zinc");
    auto poor =
        server->post("/api/purchases/buy-info", {{"product_id", std::to_string(second["id"].get<int>())}}, buyer);
    EXPECT_EQ(poor.status, 422) << poor.body;
    EXPECT_EQ(server->balance("buyer"), 5);
    // An id that is a number but belongs to no listing is a 404, while text that is no number at
    // all is invalid input and a 422.
    EXPECT_EQ(server->post("/api/purchases/buy-info", {{"product_id", "99999"}}, buyer).status, 404);
    EXPECT_EQ(server->post("/api/purchases/buy-info", {{"product_id", "x"}}, buyer).status, 422);
}

// Many simultaneous purchases by one buyer whose balance covers exactly one: one purchase,
// never a negative balance.
TEST_P(ApiTest, ConcurrentPurchasesNeverSpendTheSameTokensTwice)
{
    auto cat = server->addCategory("Metals", "metals");
    std::string seller = server->signUp("seller");
    std::vector<int> ids;
    for (const char *name : {"Nickel", "Tin", "Lead", "Cobalt"})
        ids.push_back(server->publishListing(seller, cat, name)["id"].get<int>());
    std::string buyer = server->signUp("buyer");
    server->setBalance("buyer", 10); // every listing costs 10

    constexpr int kCalls = 200;
    // Holds back every thread until all have been started, so that the requests really overlap.
    // The count must equal the number of threads; with fewer arrivals all of them would wait for
    // ever.
    std::latch start(kCalls);
    std::vector<int> statuses(kCalls, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i) {
        // The index is captured by value because the loop changes it while threads start. Each
        // thread writes only its own element of statuses, which needs no lock, and the vector is
        // read after the joins. The server helper itself is called from all threads at once.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            statuses[i] =
                server->post("/api/purchases/buy-info", {{"product_id", std::to_string(ids[i % ids.size()])}}, buyer)
                    .status;
        });
    }
    for (auto &t : threads)
        t.join();

    auto [purchases, spent] = server->database().read([](db::Connection &c) {
        // SUM over no rows is NULL, and COALESCE turns it into 0, so a run without any purchase
        // fails on the numbers and not on reading the value. There is a single buyer, so the whole
        // table can be counted.
        auto r = c.exec("SELECT COUNT(*), COALESCE(SUM(tokens_spent), 0) FROM purchases", {});
        return std::pair(r.at(0).integer(0), r.at(0).integer(1));
    });
    EXPECT_EQ(purchases, 1);
    EXPECT_EQ(spent, 10);
    EXPECT_EQ(server->balance("buyer"), 0);
    int ok = 0, refused = 0;
    for (int s : statuses) {
        if (s == 200)
            ++ok;
        if (s == 422)
            ++refused;
    }
    // The first call to run buys; later calls for the same listing find it held (200, free),
    // calls for the other listings find no tokens left (422).
    EXPECT_EQ(ok, kCalls / static_cast<int>(ids.size()));
    EXPECT_EQ(refused, kCalls - ok);
}

// Payment provider that fails whenever a checkout is to be created, to drive the error path of
// process-transaction.
class FailingProvider : public PaymentProvider {
public:
    std::string name() const override { return "failing"; }
    std::string createCheckout(const CheckoutRequest &) override { throw PaymentError("provider unreachable"); }
};

// Covers the checkout from the order to the page in the browser. Tokens are credited on payment,
// not on ordering, and once a payment is paid or cancelled, later requests cannot change its
// outcome.
TEST_P(ApiTest, CheckoutCreditsTokensExactlyOnce)
{
    std::string token = server->signUp("payer");
    struct Case {
        Fields form;
        const char *field;
    };
    // Together with the order below this pins the minimum: 4 tokens are refused, 5 are accepted.
    const std::vector<Case> bad = {
        {{{"currency", "USD"}, {"tokens", "4"}, {"title", "x"}}, "tokens"},
        {{{"currency", "USD"}, {"tokens", ""}, {"title", "x"}}, "tokens"},
        {{{"currency", "USD"}, {"tokens", "ten"}, {"title", "x"}}, "tokens"},
        {{{"currency", "XYZ"}, {"tokens", "10"}, {"title", "x"}}, "currency"},
    };
    for (const auto &c : bad) {
        auto r = server->post("/api/payment/process-transaction", c.form, token);
        EXPECT_EQ(r.status, 422) << r.body;
        EXPECT_TRUE(r.json["errors"].contains(c.field)) << r.body;
    }

    // "05" is read as the number 5, and the page then asks for 5.00 EUR. The title contains angle
    // brackets so that the escaping on the page can be checked.
    auto pending = server->post("/api/payment/process-transaction",
                                {{"currency", "EUR"}, {"tokens", "05"}, {"title", "Copper <wire>"}}, token);
    ASSERT_EQ(pending.status, 200) << pending.body;
    ASSERT_TRUE(pending.json["data2"].is_string());
    const std::string checkout = pending.json["data2"];
    // Ordering alone credits nothing; the balance moves only when the checkout page confirms.
    EXPECT_EQ(server->balance("payer"), 0);

    // Stands for the user's browser, which has no session token. The checkout pages identify the
    // payment by the checkout token alone.
    httplib::Client browser("127.0.0.1", server->port());
    auto page = browser.Get("/checkoutnow?token=" + formEncode(checkout));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find(">Pay<"), std::string::npos);
    EXPECT_NE(page->body.find(">Cancel<"), std::string::npos);
    EXPECT_NE(page->body.find("5.00 EUR"), std::string::npos);
    EXPECT_NE(page->body.find("Copper &lt;wire&gt;"), std::string::npos); // the title is escaped
    EXPECT_EQ(browser.Get("/checkoutnow?token=unknown")->status, 404);

    auto pay = [&](const std::string &t) {
        return browser.Post("/checkoutnow/pay", "token=" + formEncode(t), "application/x-www-form-urlencoded")->status;
    };
    EXPECT_EQ(pay(checkout), 200);
    EXPECT_EQ(server->balance("payer"), 5);
    EXPECT_EQ(pay(checkout), 200); // a second confirmation changes nothing
    EXPECT_EQ(server->balance("payer"), 5);
    // Cancelling after payment conflicts with the completed state. The balance check that follows
    // shows that the refused cancellation did not take the credited tokens back.
    EXPECT_EQ(browser.Post("/checkoutnow/cancel", "token=" + checkout, "application/x-www-form-urlencoded")->status,
              409);
    EXPECT_EQ(server->balance("payer"), 5);
    EXPECT_EQ(server->post("/api/auth/user", {}, token).json["unusedTokens"], 5);

    // A cancelled payment can no longer be paid.
    auto other =
        server->post("/api/payment/process-transaction", {{"currency", "USD"}, {"tokens", "7"}, {"title", "t"}}, token);
    ASSERT_EQ(other.status, 200);
    EXPECT_EQ(browser
                  .Post("/checkoutnow/cancel", "token=" + other.json["data2"].get<std::string>(),
                        "application/x-www-form-urlencoded")
                  ->status,
              200);
    EXPECT_EQ(pay(other.json["data2"]), 409);
    EXPECT_EQ(pay("unknown"), 404);
    EXPECT_EQ(server->balance("payer"), 5);
}

// The wallet: the balance, and every token purchase (in its state), refund and bought contact of
// the caller alone, newest first, bounded.
TEST_P(ApiTest, TokenHistoryListsWhatMovedTheBalanceNewestFirst)
{
    auto cat = server->addCategory("Metals", "metals");
    std::string seller = server->signUp("seller");
    auto listing = server->publishListing(seller, cat, "Copper wire");
    std::string buyer = server->signUp("buyer");
    std::string other = server->signUp("other");

    auto wallet = [&](const std::string &token) { return server->get("/api/auth/tokens", token); };
    auto empty = wallet(buyer);
    ASSERT_EQ(empty.status, 200) << empty.body;
    EXPECT_EQ(empty.json["data"]["balance"], 0);
    EXPECT_EQ(empty.json["data"]["history"], json::array());

    // Tokens given from the command line (the console's grants take the same path into the
    // history), then a purchase paid on the checkout page, one cancelled, a contact bought, a refund.
    httplib::Client browser("127.0.0.1", server->port());
    // Orders tokens as the buyer and finishes the order by posting to the path in outcome, either
    // pay or cancel. Both answer 200 for a pending payment.
    auto checkout = [&](const char *currency, const char *tokens, const char *outcome) {
        auto r = server->post("/api/payment/process-transaction",
                              {{"currency", currency}, {"tokens", tokens}, {"title", "Tokens"}}, buyer);
        EXPECT_EQ(r.status, 200) << r.body;
        const std::string t = r.json["data2"];
        EXPECT_EQ(browser.Post(outcome, "token=" + formEncode(t), "application/x-www-form-urlencoded")->status, 200);
    };
    ASSERT_EQ(server->service().grantTokens("buyer", 3), std::optional<std::int64_t> {3});
    // The clock moves between all steps so that each entry has a time of its own. Otherwise the
    // order would be undefined, and the strict comparison of neighbouring times below would fail.
    server->advance(std::chrono::seconds(10));
    checkout("EUR", "25", "/checkoutnow/pay");
    server->advance(std::chrono::seconds(10));
    checkout("USD", "7", "/checkoutnow/cancel");
    server->advance(std::chrono::seconds(10));
    const std::string id = std::to_string(listing["id"].get<int>());
    ASSERT_EQ(server->post("/api/purchases/buy-info", {{"product_id", id}}, buyer).status, 200);
    server->advance(std::chrono::seconds(10));
    const std::int64_t refundedAt = server->now();
    server->database().write([&](db::Connection &c) {
        // Only the payment of 25 tokens was completed, the one of 7 was cancelled, so the first
        // row is the right one. The refund is written straight into the store, which records it
        // without touching the balance.
        const auto paid = c.exec("SELECT id FROM payments WHERE status = 'completed'", {}).at(0).integer(0);
        return PaymentStore(c).addRefund(paid, "refund-1", "refunded", "5.00", 5, refundedAt);
    });

    auto full = wallet(buyer);
    ASSERT_EQ(full.status, 200) << full.body;
    EXPECT_EQ(full.json["data"]["balance"], 18); // 3 given, 25 bought, 10 spent (the refund moved no balance)
    const json &history = full.json["data"]["history"];
    ASSERT_EQ(history.size(), 5u) << full.body;
    struct Expected {
        const char *kind;
        int tokens;
        json amount, currency;
        const char *state;
    };
    // Newest first, the reverse of the steps above. Tokens carry a sign, negative when they left
    // the buyer, while a refund's amount is stated without one. The nullptr values become JSON
    // null, for entries in which no money changed hands.
    const std::vector<Expected> expected = {
        {"refund", -5, "5.00", "EUR", "refunded"},
        {"contact", -10, nullptr, nullptr, "active"},
        {"purchase", 7, "7.00", "USD", "cancelled"},
        {"purchase", 25, "25.00", "EUR", "refunded"}, // the payment itself now reads refunded
        {"grant", 3, nullptr, nullptr, "granted"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const json &e = history[i];
        EXPECT_EQ(keys(e), (std::set<std::string> {"kind", "tokens", "amount", "currency", "state", "listing", "at"}));
        EXPECT_EQ(e["kind"], expected[i].kind);
        EXPECT_EQ(e["tokens"], expected[i].tokens);
        EXPECT_EQ(e["amount"], expected[i].amount);
        EXPECT_EQ(e["currency"], expected[i].currency);
        EXPECT_EQ(e["state"], expected[i].state);
        EXPECT_TRUE(e["at"].is_string());
        // The times are compared as text, so this also requires a format whose alphabetical order
        // is the order in time.
        if (i > 0)
            EXPECT_GT(history[i - 1]["at"].get<std::string>(), e["at"].get<std::string>());
    }
    EXPECT_EQ(history[1]["listing"], (json {{"slug", listing["slug"]}, {"name", "Copper wire"}}));
    EXPECT_TRUE(history[0]["listing"].is_null());

    // Nobody else's entries; a contact once its time is up reads expired.
    EXPECT_EQ(wallet(other).json["data"]["history"], json::array());
    server->advance(std::chrono::hours(24 * 30) + std::chrono::seconds(1));
    auto signIn = [&](const std::string &name) {
        return server->post("/api/auth/login", {{"email", name + "@example.com"}, {"password", "correct horse"}})
            .json.value("token", std::string());
    };
    buyer = signIn("buyer");
    other = signIn("other");
    // No newer entry has been added, so the contact is still at index 1. Only the passing of time
    // has changed its state from active to expired.
    EXPECT_EQ(wallet(buyer).json["data"]["history"][1]["state"], "expired");

    // Bounded: the newest entries only.
    const int many = Purchases::kTokenHistory + 5;
    const std::int64_t base = server->now();
    server->database().write([&](db::Connection &c) {
        const auto id = c.exec("SELECT id FROM users WHERE username = 'other'", {}).at(0).integer(0);
        PaymentStore store(c);
        for (int i = 0; i < many; ++i) {
            Payment p;
            p.userId = id;
            p.provider = "local";
            p.checkoutToken = "many-" + std::to_string(i);
            p.currency = "USD";
            // The token count marks the row, and createdAt rises with it, so the numbers at both
            // ends of the reply tell which rows were kept.
            p.tokens = 5 + i;
            p.amount = "1.00";
            p.title = "Tokens";
            p.createdAt = base + i;
            p.requestId = p.checkoutToken;
            store.insert(p);
        }
        return 0;
    });
    auto bounded = wallet(other).json["data"]["history"];
    ASSERT_EQ(bounded.size(), static_cast<std::size_t>(Purchases::kTokenHistory));
    // The newest row has i = many - 1. The oldest one kept has i = many - kTokenHistory, which is
    // 5, and so shows 10 tokens; the rows with 5 to 9 tokens are cut off.
    EXPECT_EQ(bounded.front()["tokens"], 5 + many - 1);
    EXPECT_EQ(bounded.back()["tokens"], 5 + many - Purchases::kTokenHistory);
}

// The pages that end a checkout lead back to the App with the payment's id, and the App learns what
// came of it from the service alone: the buyer's own payments, with the balance.
TEST_P(ApiTest, CheckoutPagesLeadBackToTheAppWhichAsksForThePayment)
{
    std::string token = server->signUp("payer");
    std::string stranger = server->signUp("stranger");
    // Returns both handles of a new payment. The numeric id is for the status endpoint and the
    // link back, the checkout token is for the checkout pages.
    auto start = [&] {
        auto r = server->post("/api/payment/process-transaction",
                              {{"currency", "USD"}, {"tokens", "12"}, {"title", "Tokens"}}, token);
        EXPECT_EQ(r.status, 200) << r.body;
        return std::pair {r.json["data"]["id"].get<std::int64_t>(), r.json["data2"].get<std::string>()};
    };
    const auto [paidId, paidToken] = start();
    const std::string paidPath = "/api/payment/" + std::to_string(paidId);
    auto state = server->get(paidPath, token);
    ASSERT_EQ(state.status, 200) << state.body;
    EXPECT_EQ(state.json["data"]["status"], "pending");

    httplib::Client browser("127.0.0.1", server->port());
    // The exact link expected in the page. The id in it is the one that process-transaction
    // returned to the App, so the App can ask for the same payment.
    auto back = [](std::int64_t id) {
        return "<a class=\"back\" href=\"tolvana://payment/" + std::to_string(id) + "\">Back to Tolvana</a>";
    };
    auto paid = browser.Post("/checkoutnow/pay", "token=" + formEncode(paidToken), "application/x-www-form-urlencoded");
    ASSERT_TRUE(paid);
    EXPECT_NE(paid->body.find(back(paidId)), std::string::npos) << paid->body;
    state = server->get(paidPath, token);
    EXPECT_EQ(state.json["data"]["status"], "completed");
    EXPECT_EQ(state.json["data"]["tokens"], 12);
    EXPECT_EQ(state.json["unusedTokens"], 12);

    const auto [cancelledId, cancelledToken] = start();
    auto cancelled =
        browser.Post("/checkoutnow/cancel", "token=" + formEncode(cancelledToken), "application/x-www-form-urlencoded");
    ASSERT_TRUE(cancelled);
    EXPECT_NE(cancelled->body.find(back(cancelledId)), std::string::npos) << cancelled->body;
    EXPECT_EQ(server->get("/api/payment/" + std::to_string(cancelledId), token).json["data"]["status"], "cancelled");
    // An unknown payment's page has no way back.
    auto unknown = browser.Post("/checkoutnow/pay", "token=unknown", "application/x-www-form-urlencoded");
    EXPECT_EQ(unknown->body.find("tolvana://"), std::string::npos);

    // Someone else's payment is as unknown as one that does not exist; the token is required.
    EXPECT_EQ(server->get(paidPath, stranger).status, 404);
    EXPECT_EQ(server->get(paidPath).status, 401);
    // Zero, text, an unused number and a negative number all end in the same 404, so a malformed
    // id is treated as an unknown payment and not as invalid input.
    for (const char *path : {"/api/payment/0", "/api/payment/abc", "/api/payment/999999", "/api/payment/-1"})
        EXPECT_EQ(server->get(path, token).status, 404) << path;
}

TEST_P(ApiTest, PaymentProviderFailureIsA500)
{
    // Declared before the server that is given a pointer to it. Locals are destroyed in reverse
    // order, so the provider outlives the server.
    FailingProvider failing;
    TestServer broken(GetParam(), Settings {}, &failing);
    std::string token = broken.signUp("payer");
    auto r =
        broken.post("/api/payment/process-transaction", {{"currency", "USD"}, {"tokens", "10"}, {"title", "t"}}, token);
    // The exception from the provider must arrive as an ordinary JSON error with a message, not as
    // a dropped connection.
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(r.json["message"].is_string());
}

// Runs every test of the suite once per engine, with engineName supplying the suffix of the test
// name. A new engine is added to this list.
INSTANTIATE_TEST_SUITE_P(Engines, ApiTest, ::testing::Values(db::Engine::Sqlite, db::Engine::Postgres), engineName);

} // namespace
} // namespace tolvana::test
