// The account features that go through e-mail, on both engines: a new password by code, the
// address confirmed by code, the notices, deleting an account and exporting its data.
#include "account_codes.h"
#include "mail_support.h"
#include "outbox_store.h"

namespace tolvana::test {
namespace {

// Takes the settings by value and turns mail on over them, so a test can prepare its own values
// first, or change the result before it calls start().
Settings withMail(Settings s = {})
{
    s.mailDir = "unused"; // replaced below: the folder is in the server's data directory
    s.mailFrom = "Tolvana <no-reply@tolvana.test>";
    // The tests wait for real deliveries, so a long pause between the sender's rounds would be
    // added to the waits in delivered() and in the notices test.
    s.mailPollMs = 20;
    return s;
}

// The fixture has no SetUp of its own: `server` is null until the test calls start(), because the
// tests need different settings. A test that uses a helper before start() would dereference a null
// pointer.
class AccountMail : public EngineTest {
protected:
    void start(Settings s = withMail())
    {
        // Settings without mail pass through unchanged and no folder is made, which is what the
        // test for the 503 answers relies on.
        if (s.mailEnabled()) {
            folder_ = std::make_unique<TempDir>();
            // This names a subfolder that is not created here, so delivered() has to allow for it
            // not existing yet.
            s.mailDir = (folder_->path() / "mail").string();
        }
        server = std::make_unique<TestServer>(GetParam(), s);
    }
    // The newest message of `kind` to `to`, as queued.
    std::optional<OutboxMessage> lastMessage(const std::string &to, const std::string &kind)
    {
        return server->database().read([&](db::Connection &c) -> std::optional<OutboxMessage> {
            // Ids serve as the order of queueing, so the first row is the newest. The recipient is
            // compared exactly as given, and callers pass the lower-case address.
            auto rows = c.exec("SELECT id FROM outbox WHERE recipient = $1 AND kind = $2 ORDER BY id DESC", {to, kind});
            if (rows.empty())
                return std::nullopt;
            return OutboxStore(c).byId(rows[0].integer(0));
        });
    }
    // Counts the rows whatever their status, sent or still waiting.
    std::int64_t messages()
    {
        return server->database().read(
            [](db::Connection &c) { return c.exec("SELECT COUNT(*) FROM outbox").at(0).integer(0); });
    }
    // The newest message of `kind` to `to` as it arrived in the mail folder (the server's sender
    // writes it there): its subject, plain text and HTML. Empty when there is none.
    struct Delivered {
        std::string subject, text, html;
    };
    Delivered delivered(const std::string &to, const std::string &kind)
    {
        // The queued row supplies the Message-ID, and the files are then searched for that id. An
        // older message of the same kind to the same address, such as the first of two
        // confirmation codes, is therefore not mistaken for the newest one.
        auto m = lastMessage(to, kind);
        // A message that was not queued gives empty strings at once instead of waiting out the
        // deadline. codeIn() then returns an empty string, which the callers' checks for a size of
        // 8 catch.
        if (!m)
            return {};
        // The limit runs on the real steady clock, so server->advance() neither shortens nor
        // lengthens it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            // Until the folder exists there is nothing to iterate over, and directory_iterator
            // would throw on the missing path.
            if (std::filesystem::exists(server->settings().mailDir))
                for (const auto &e : std::filesystem::directory_iterator(server->settings().mailDir)) {
                    if (e.path().extension() != ".eml")
                        continue;
                    ParsedMail p = parseMail(readFile(e.path()));
                    // The header holds the id in angle brackets and the row holds it without them.
                    // The check for two parts comes before parts[0] and parts[1] are read, and a
                    // file that does not pass it is looked at again in the next round.
                    if (p.header("message-id") == "<" + m->messageId + ">" && p.parts.size() == 2)
                        return {decodeHeader(p.header("subject")), p.parts[0].second, p.parts[1].second};
                }
            // A message that was queued but never arrived throws, which keeps it apart from the
            // empty result for one that was not queued. The exception ends the test with the
            // message id in its output.
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("message " + m->messageId + " was not delivered");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The eight digits in the newest message of `kind` to `to`.
    std::string codeIn(const std::string &to, const std::string &kind)
    {
        // The code is read from the delivered text, not from the outbox row, because the row does
        // not hold it in the clear.
        const std::string text = delivered(to, kind).text;
        // A window of eight characters slides over the text and the first one made up of digits
        // wins: in "Code: 12345678." that is the window at i = 6. Writing the bound as i + 8 <=
        // size also covers texts shorter than eight characters, where size - 8 would wrap round. A
        // longer run of digits earlier in the text would give its first eight.
        for (std::size_t i = 0; i + 8 <= text.size(); ++i)
            if (std::all_of(text.begin() + i, text.begin() + i + 8, ::isdigit))
                return text.substr(i, 8);
        return {};
    }
    // Sends the same password in both fields, so a refusal does not come from a confirmation that
    // differs.
    ApiReply reset(const std::string &email, const std::string &code, const std::string &password)
    {
        return server->post(
            "/api/auth/reset",
            {{"email", email}, {"code", code}, {"password", password}, {"password_confirmation", password}});
    }
    ApiReply login(const std::string &email, const std::string &password)
    {
        return server->post("/api/auth/login", {{"email", email}, {"password", password}});
    }

    // Declared before `server` and so destroyed after it: the folder is still there while the
    // server and its sender shut down.
    std::unique_ptr<TempDir> folder_;
    std::unique_ptr<TestServer> server;
};

TEST_P(AccountMail, ANewPasswordByCodeSignsInEndsOtherSessionsAndIsUsedOnce)
{
    start();
    // The token of the session from signing up. It is kept to show further down that the reset
    // ends this session.
    const std::string old = server->signUp("alice", "first password");
    // The address is typed with capitals, while the message is looked up under the lower-case one,
    // so this also covers the matching of addresses regardless of case.
    auto sent = server->post("/api/auth/forgot", {{"email", "Alice@Example.com"}});
    ASSERT_EQ(sent.status, 200) << sent.body;
    EXPECT_EQ(sent.json, nlohmann::json::parse(R"({"data":{"sent":true}})"));
    const std::string code = codeIn("alice@example.com", "reset");
    ASSERT_EQ(code.size(), 8u);
    // Neither the code's row nor its message hold the code in the clear.
    for (const char *sql : {"SELECT COUNT(*) FROM account_codes WHERE code_hash LIKE $1",
                            "SELECT COUNT(*) FROM outbox WHERE body_text LIKE $1 OR body_html LIKE $1"})
        EXPECT_EQ(server->database().read(
                      [&](db::Connection &c) { return c.exec(sql, {"%" + code + "%"}).at(0).integer(0); }),
                  0)
            << sql;

    std::string wrong = code;
    // Changes the first digit to another digit, so the wrong code keeps its length and form:
    // "12345678" becomes "22345678" and "91234567" becomes "01234567". It can't equal the real
    // code by chance.
    wrong[0] = wrong[0] == '9' ? '0' : static_cast<char>(wrong[0] + 1);
    // The wrong try comes before the right one on purpose of order: the reset after it succeeds,
    // which shows that a single wrong code does not use up the real one.
    auto refused = reset("alice@example.com", wrong, "second password");
    EXPECT_EQ(refused.status, 422);
    EXPECT_TRUE(refused.json["errors"].contains("code")) << refused.body;

    auto done = reset("alice@example.com", code, "second password");
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(done.json["data"]["username"], "alice");
    EXPECT_TRUE(done.json["data"]["email_verified"].get<bool>()); // the code reached the address
    // The reply to the reset carries a token of its own, which works without a separate login.
    EXPECT_EQ(server->post("/api/auth/user", {}, done.json["token"]).status, 200);
    EXPECT_EQ(server->post("/api/auth/user", {}, old).status, 401); // every other session ended
    EXPECT_EQ(login("alice@example.com", "first password").status, 401);
    EXPECT_EQ(login("alice@example.com", "second password").status, 200);
    // Looks at the queue alone. That such a notice also gets sent is covered by the test of the
    // notices.
    EXPECT_TRUE(lastMessage("alice@example.com", "password-changed"));
    // Used once.
    EXPECT_EQ(reset("alice@example.com", code, "third password").status, 422);
    // The refused third reset must not have touched the password set by the second.
    EXPECT_EQ(login("alice@example.com", "second password").status, 200);
}

// The three cases share one account and run in order. Each asks for a new code, tries to spoil it
// by waiting or by wrong tries, and then uses the right code.
TEST_P(AccountMail, CodesExpireAfterThirtyMinutesAndDieAfterFiveWrongTries)
{
    start();
    server->signUp("alice", "first password");
    struct Case {
        const char *what;
        // In seconds on the server's clock.
        std::int64_t wait;
        int wrongTries;
    };
    // The first case waits 31 * 60 = 1860 seconds, one minute past the half hour. The surviving
    // case has to stay last: once it has set "new password 1", that login would succeed in later
    // cases too, and their expected 401 would fail.
    for (const Case c : {Case {"expired", 31 * 60, 0}, Case {"five wrong tries", 0, 5}, Case {"four wrong", 0, 4}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(server->post("/api/auth/forgot", {{"email", "alice@example.com"}}).status, 200);
        const std::string code = codeIn("alice@example.com", "reset");
        server->advance(std::chrono::seconds(c.wait));
        // The guess is eight zeros, or eight ones in the rare case that the real code is all
        // zeros, so it is wrong for certain.
        for (int i = 0; i < c.wrongTries; ++i)
            EXPECT_EQ(reset("alice@example.com", code == "00000000" ? "11111111" : "00000000", "new password 1").status,
                      422);
        // True for the last case alone: "expired" fails on the wait, "five wrong tries" on 5 < 5,
        // and "four wrong" passes with 0 and 4 < 5.
        const bool alive = c.wait == 0 && c.wrongTries < 5;
        EXPECT_EQ(reset("alice@example.com", code, "new password 1").status, alive ? 200 : 422);
        // Checks the password itself besides the reply: a refused reset must leave it unchanged,
        // so the login with the new one gives 401.
        EXPECT_EQ(login("alice@example.com", "new password 1").status, alive ? 200 : 401);
        server->advance(std::chrono::hours(2)); // out of the request and wrong-code windows
    }
}

// Whether an address has an account is told neither by the answer nor by the work done for it:
// the same reply, the same number of keyed hashes and no password hash either way.
TEST_P(AccountMail, ForgotAnswersTheSameWithTheSameWorkForUnknownAddresses)
{
    start();
    server->signUp("alice");
    // Adds up the counters of password hashes made and checked. They are running totals, so one
    // value says nothing by itself and ask() takes the difference around a request.
    auto passwordWork = [] {
        std::uint64_t n = 0;
        for (auto c : hashingCounts().made)
            n += c;
        for (auto c : hashingCounts().checked)
            n += c;
        return n;
    };
    auto ask = [&](const std::string &email) {
        // Both counters are read right before the request, so the hash made by the sign-up is not
        // charged to it.
        const auto codes = CodeKeeper::hashesMade();
        const auto passwords = passwordWork();
        auto r = server->post("/api/auth/forgot", {{"email", email}});
        // Returns status, body and the two amounts of work together, so the known and the unknown
        // address go through exactly the same measurement.
        return std::tuple {r.status, r.body, CodeKeeper::hashesMade() - codes, passwordWork() - passwords};
    };
    auto [knownStatus, knownBody, knownCodes, knownPasswords] = ask("alice@example.com");
    auto [unknownStatus, unknownBody, unknownCodes, unknownPasswords] = ask("nobody@example.com");
    EXPECT_EQ(knownStatus, 200);
    EXPECT_EQ(unknownStatus, knownStatus);
    EXPECT_EQ(unknownBody, knownBody);
    // Pinning the number for the known address gives the next comparison its meaning: two counts
    // of zero would also be equal, but would show that nothing was measured.
    EXPECT_EQ(knownCodes, 2);
    EXPECT_EQ(unknownCodes, knownCodes);
    EXPECT_EQ(unknownPasswords, knownPasswords);
    // The one difference allowed: nothing is queued for the unknown address.
    EXPECT_FALSE(lastMessage("nobody@example.com", "reset"));
    // A reset for an unknown address is refused like a wrong code.
    auto r = reset("nobody@example.com", "12345678", "new password 1");
    EXPECT_EQ(r.status, 422);
    // The error sits under "code", the same field as for a wrong code, and not under "email",
    // which would tell that the address is unknown.
    EXPECT_TRUE(r.json["errors"].contains("code"));
}

TEST_P(AccountMail, CodeRequestsAreThrottledPerAddressAndPerClientAddress)
{
    start();
    server->signUp("alice");
    // The unknown address is held back after the same number of requests as the known one, so the
    // throttle does not tell them apart either.
    for (const std::string email : {"alice@example.com", "nobody@example.com"}) {
        SCOPED_TRACE(email);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(server->post("/api/auth/forgot", {{"email", email}}).status, 200);
        // The fourth request goes through a plain HTTP client because the response headers are
        // checked here as well as the status.
        httplib::Client c("127.0.0.1", server->port());
        auto held = c.Post("/api/auth/forgot", formBody({{"email", email}}), "application/x-www-form-urlencoded");
        ASSERT_TRUE(held);
        EXPECT_EQ(held->status, 429);
        ASSERT_TRUE(held->has_header("Retry-After"));
        // std::stoi throws on text that does not start with a number, so a date in this header
        // would fail the test too.
        EXPECT_GT(std::stoi(held->get_header_value("Retry-After")), 0);
    }
    EXPECT_EQ(codeIn("alice@example.com", "reset").size(), 8u);
    // Many addresses from one client: held back past its share.
    int held = 0;
    // Forty different addresses, x0 to x39, are asked for once each. None comes near the three
    // requests an address may make, so a 429 here can only come from the limit per client.
    for (int i = 0; i < 40; ++i)
        held += server->post("/api/auth/forgot", {{"email", "x" + std::to_string(i) + "@example.com"}}).status == 429;
    // Only that the limit takes effect is checked, not at which request, because the requests made
    // above count towards the same client.
    EXPECT_GT(held, 0);
    // After the hour, the address may ask again.
    server->advance(std::chrono::hours(2));
    EXPECT_EQ(server->post("/api/auth/forgot", {{"email", "alice@example.com"}}).status, 200);
}

TEST_P(AccountMail, RegistrationSendsAConfirmationCodeAndAnUnconfirmedAccountMayNotPostOrBuy)
{
    Settings s = withMail();
    // Registration sends a code in any case here. This setting is what the refusals below depend
    // on, and it has to be set before start() hands the settings to the server.
    s.requireVerifiedEmail = true;
    start(s);
    auto reg = server->post("/api/auth/register",
                            {{"name", "Alice"},
                             {"username", "alice"},
                             {"email", "alice@example.com"},
                             {"password", "first password"},
                             {"password_confirmation", "first password"}});
    ASSERT_EQ(reg.status, 200) << reg.body;
    EXPECT_FALSE(reg.json["data"]["email_verified"].get<bool>());
    // Registering signs the user in although the address is unconfirmed. The token is needed to
    // ask for another code and to confirm.
    const std::string token = reg.json["token"];
    const auto category = server->addCategory("Metals", "metals");
    const Fields listing = {{"name", "Steel"},   {"currency", "USD"}, {"market", "EU"},
                            {"price", "1"},      {"unit", "t"},       {"body", "b"},
                            {"selling", "Sell"}, {"origin", "NO"},    {"category", std::to_string(category)}};
    auto blocked = server->post("/api/products/new", listing, token);
    EXPECT_EQ(blocked.status, 422);
    EXPECT_EQ(blocked.json["message"], "Please confirm your e-mail address first.");
    // No listing has been accepted yet, so there is no product to buy. Getting the message about
    // the address shows that this check answers before the product matters.
    EXPECT_EQ(server->post("/api/purchases/buy-info", {{"product_id", "1"}}, token).json["message"],
              "Please confirm your e-mail address first.");

    const std::string first = codeIn("alice@example.com", "verify");
    ASSERT_EQ(first.size(), 8u);
    // Sent again: a new code, and the first is dead.
    EXPECT_EQ(server->post("/api/auth/resend-verification", {}, token).status, 200);
    const std::string second = codeIn("alice@example.com", "verify");
    ASSERT_EQ(second.size(), 8u);
    // Two codes drawn independently can be equal. The first one would then be valid as well and
    // would confirm the address here, so the check is left out in that case.
    if (first != second)
        EXPECT_EQ(server->post("/api/auth/verify-email", {{"code", first}}, token).status, 422);
    auto confirmed = server->post("/api/auth/verify-email", {{"code", second}}, token);
    ASSERT_EQ(confirmed.status, 200) << confirmed.body;
    EXPECT_TRUE(confirmed.json["data"]["email_verified"].get<bool>());
    // The same fields and the same token as in the refused request above: the confirmed address is
    // the one thing that has changed.
    EXPECT_EQ(server->post("/api/products/new", listing, token).status, 200);
    // With the address confirmed there is nothing left to send, and the request is refused instead
    // of being ignored.
    EXPECT_EQ(server->post("/api/auth/resend-verification", {}, token).status, 422);

    // A new address is unconfirmed again; the old one is told.
    auto changed = server->post("/api/auth/update",
                                {{"name", "Alice"},
                                 {"username", "alice"},
                                 {"email", "alice.new@example.com"},
                                 {"current_password", "first password"}},
                                token);
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_FALSE(changed.json["data"]["email_verified"].get<bool>());
    // The notice goes to the former address and names the new one, so the holder of the old
    // mailbox learns of the change.
    auto told = delivered("alice@example.com", "email-changed");
    EXPECT_NE(told.text.find("alice.new@example.com"), std::string::npos) << told.text;
    EXPECT_EQ(codeIn("alice.new@example.com", "verify").size(), 8u);
    // Posting is blocked again by the change of address, although the account had been confirmed
    // before.
    EXPECT_EQ(server->post("/api/products/new", listing, token).status, 422);
}

// The queued messages reach the mail folder as whole .eml files, sent by the server's own sender.
TEST_P(AccountMail, NoticesGoOutForPurchasesAndPasswordChanges)
{
    start();
    const std::string seller = server->signUp("seller");
    const std::string buyer = server->signUp("buyer", "first password");
    // The name contains markup characters. The HTML part must escape them, as "Copper
    // &lt;wire&gt;", while the subject must carry them as typed.
    auto listing = server->publishListing(seller, server->addCategory("Metals", "metals"), "Copper <wire>");
    // Buying contact details costs tokens, so the buyer needs a balance first.
    server->setBalance("buyer", 50);
    ASSERT_EQ(server->post("/api/purchases/buy-info", {{"product_id", std::to_string(listing["id"].get<int>())}}, buyer)
                  .status,
              200);
    auto contact = delivered("buyer@example.com", "contact");
    EXPECT_NE(contact.text.find("seller@example.com"), std::string::npos) << contact.text;
    EXPECT_NE(contact.html.find("Copper &lt;wire&gt;"), std::string::npos) << contact.html;
    EXPECT_EQ(contact.subject, "Contact details: Copper <wire>");

    auto pending = server->post("/api/payment/process-transaction",
                                {{"currency", "EUR"}, {"tokens", "7"}, {"title", "Tokens"}}, buyer);
    ASSERT_EQ(pending.status, 200) << pending.body;
    // The checkout is confirmed directly on the service, using the value the reply returned in
    // data2. The receipt depends on this step, not on the request that opened the payment.
    ASSERT_EQ(server->service().payments().confirmCheckout(pending.json["data2"]), CheckoutOutcome::Credited);
    auto receipt = delivered("buyer@example.com", "receipt");
    EXPECT_NE(receipt.text.find("7 tokens"), std::string::npos) << receipt.text;
    EXPECT_NE(receipt.text.find("7.00 EUR"), std::string::npos) << receipt.text;

    // Name, username and address are sent unchanged, so the password is the only thing that
    // differs. This route takes the repeated password as confirm_password, unlike the reset and
    // registration routes.
    ASSERT_EQ(server
                  ->post("/api/auth/update",
                         {{"name", "User buyer"},
                          {"username", "buyer"},
                          {"email", "buyer@example.com"},
                          {"password", "second password"},
                          {"confirm_password", "second password"},
                          {"current_password", "first password"}},
                         buyer)
                  .status,
              200);
    EXPECT_TRUE(lastMessage("buyer@example.com", "password-changed"));

    // Everything queued goes out through the server's sender.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Counts the messages not yet sent, so the loop below ends when it reaches zero.
    auto sent = [&] {
        return server->database().read([](db::Connection &c) {
            return c.exec("SELECT COUNT(*) FROM outbox WHERE status <> 'sent'").at(0).integer(0);
        });
    };
    while (sent() > 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Counted after the queue has drained, since files could still appear before that. An equal
    // count means one file for each queued message, including those caused by the sign-ups.
    std::size_t files = 0;
    for (const auto &e : std::filesystem::directory_iterator(server->settings().mailDir)) {
        EXPECT_EQ(e.path().extension(), ".eml");
        EXPECT_EQ(parseMail(readFile(e.path())).parts.size(), 2u);
        ++files;
    }
    EXPECT_EQ(static_cast<std::int64_t>(files), messages());
}

TEST_P(AccountMail, WithoutATransportTheRoutesThatNeedOneAnswer503)
{
    // Default settings, without withMail(), so the server has no way to send mail.
    start(Settings {});
    const std::string token = server->signUp("alice");
    // The requests in the braces are all made, in this order, before the loop looks at the first
    // reply. The reset with a made-up code must also give 503, and not the 422 of a wrong code.
    for (auto r : {server->post("/api/auth/forgot", {{"email", "alice@example.com"}}),
                   server->post("/api/auth/reset",
                                {{"email", "alice@example.com"},
                                 {"code", "12345678"},
                                 {"password", "new password 1"},
                                 {"password_confirmation", "new password 1"}}),
                   server->post("/api/auth/resend-verification", {}, token)}) {
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.json["message"], "E-mail is not configured.");
    }
    EXPECT_EQ(messages(), 0); // notices are not queued either: nothing would send them
}

// Every text column of every table, for a value holding `needle`: "table.column" of each.
std::vector<std::string> holders(db::Database &database, const std::string &needle)
{
    return database.read([&](db::Connection &c) {
        std::vector<std::pair<std::string, std::string>> columns;
        if (c.engine() == db::Engine::Sqlite) {
            // SQLite's own tables and the fts5vocab tables are left out. Column types in SQLite
            // are mostly hints and text can sit in a column of another type, so every column not
            // declared as blob is scanned, not just the text ones.
            for (const auto &t : c.exec("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                        "'sqlite_%' AND sql NOT LIKE '%fts5vocab%'"))
                for (const auto &col : c.exec("SELECT name, type FROM pragma_table_info($1)", {t.text(0)}))
                    if (asciiLower(col.text(1)) != "blob")
                        columns.emplace_back(t.text(0), col.text(0));
        } else {
            // Column types are enforced in Postgres, so asking its catalogue for the two text
            // types is enough here.
            for (const auto &r : c.exec("SELECT table_name, column_name FROM information_schema.columns WHERE "
                                        "table_schema = 'public' AND data_type IN ('text', 'character varying')"))
                columns.emplace_back(r.text(0), r.text(1));
        }
        std::vector<std::string> found;
        for (const auto &[table, column] : columns) {
            // Table and column names can't be bound as parameters, so they are quoted into the
            // statement; they come from the database's own catalogue. The cast lets LIKE work on
            // columns that are not text.
            const std::string sql =
                "SELECT COUNT(*) FROM \"" + table + "\" WHERE lower(CAST(\"" + column + "\" AS TEXT)) LIKE $1";
            // Both sides are lowered, so the case of a value does not hide it. A % or _ in the
            // needle would act as a wildcard; the needles used below contain neither.
            if (c.exec(sql, {"%" + asciiLower(needle) + "%"}).at(0).integer(0) > 0)
                found.push_back(table + "." + column);
        }
        return found;
    });
}

TEST_P(AccountMail, DeletingAnAccountLeavesNoPersonalFieldInAnyTable)
{
    start();
    const std::string token = server->signUp("zeldaq", "zelda password");
    const std::string buyer = server->signUp("bob");
    // Fills the profile with values that are easy to recognise, so that a hit in the scan can
    // hardly come from anything else.
    ASSERT_EQ(server
                  ->post("/api/auth/update",
                         {{"name", "Zelda Quokka-Finch"},
                          {"username", "zeldaq"},
                          {"email", "zeldaq@example.com"},
                          {"phone", "+47 555 0199"},
                          {"about", "Breeds alpacas near Lillehammer"}},
                         token)
                  .status,
              200);
    const auto category = server->addCategory("Metals", "metals");
    auto bought = server->publishListing(token, category, "Copper wire");
    server->publishListing(token, category, "Zinc plate");
    server->setBalance("bob", 50);
    ASSERT_EQ(server->post("/api/purchases/buy-info", {{"product_id", std::to_string(bought["id"].get<int>())}}, buyer)
                  .status,
              200);
    // Her name goes into the payment's title on purpose of the scan: the payment itself must
    // survive the deletion, but this text must not.
    auto pending =
        server->post("/api/payment/process-transaction",
                     {{"currency", "EUR"}, {"tokens", "7"}, {"title", "Tokens for Zelda Quokka-Finch"}}, token);
    ASSERT_EQ(pending.status, 200) << pending.body;
    ASSERT_EQ(server->service().payments().confirmCheckout(pending.json["data2"]), CheckoutOutcome::Credited);
    // Leaves an unused reset code and its message behind, so the deletion has those to clear as
    // well.
    ASSERT_EQ(server->post("/api/auth/forgot", {{"email", "zeldaq@example.com"}}).status, 200);

    // The export first: everything stored about her.
    auto exported = server->get("/api/auth/export", token);
    ASSERT_EQ(exported.status, 200) << exported.body;
    const auto &doc = exported.json["data"];
    EXPECT_EQ(doc["profile"]["name"], "Zelda Quokka-Finch");
    EXPECT_EQ(doc["profile"]["about"], "Breeds alpacas near Lillehammer");
    EXPECT_EQ(doc["listings"].size(), 2u);
    EXPECT_EQ(doc["payments"].size(), 1u);
    EXPECT_EQ(doc["sessions"].size(), 1u);
    EXPECT_GE(doc["messages"].size(), 2u); // the confirmation code, the receipt, the reset code
    EXPECT_EQ(exported.body.find("password_hash"), std::string::npos);
    EXPECT_EQ(exported.body.find("token_hash"), std::string::npos);
    // The purchase belongs to the buyer's export, although the listing was hers.
    EXPECT_EQ(server->get("/api/auth/export", buyer).json["data"]["purchases"].size(), 1u);

    // Proves that the scan can find these values while the account exists. Otherwise the empty
    // results after the deletion could just mean that it looks in the wrong place.
    for (const std::string needle : {"Zelda Quokka-Finch", "zeldaq", "+47 555 0199", "alpacas"})
        ASSERT_FALSE(holders(server->database(), needle).empty()) << needle << ": the scan finds nothing before";

    auto wrong = server->post("/api/auth/delete", {{"password", "not hers"}}, token);
    EXPECT_EQ(wrong.status, 422);
    EXPECT_TRUE(wrong.json["errors"].contains("password"));
    // Has to be read now: after the deletion no row carries this username any more, and the
    // placeholder address below is built from the id.
    const std::int64_t id = server->userId("zeldaq");
    auto deleted = server->post("/api/auth/delete", {{"password", "zelda password"}}, token);
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    // The placeholder address of the emptied row names no account: no code goes to it.
    const std::string placeholder = "deleted-" + std::to_string(id) + "@deleted.invalid";
    EXPECT_EQ(server->post("/api/auth/forgot", {{"email", placeholder}}).status, 200);
    EXPECT_FALSE(lastMessage(placeholder, "reset"));

    // "Quokka" is searched for on its own as well, which catches a place that kept only a part of
    // the name.
    for (const std::string needle : {"Zelda Quokka-Finch", "zeldaq", "+47 555 0199", "alpacas", "Quokka"})
        EXPECT_EQ(holders(server->database(), needle), std::vector<std::string> {}) << needle;
    EXPECT_EQ(server->post("/api/auth/user", {}, token).status, 401);
    EXPECT_EQ(login("zeldaq@example.com", "zelda password").status, 401);
    // Her listings are gone from the catalogue; the contact Bob bought stays in his orders
    // without her details; the payment keeps its amount.
    auto category_ = server->get("/api/categories/metals");
    // Both listings must be gone, the sold one and the one nobody bought.
    EXPECT_EQ(category_.json["data"]["products"].size(), 0u) << category_.body;
    auto orders = server->get("/api/purchases", buyer);
    ASSERT_EQ(orders.json["data"].size(), 1u) << orders.body;
    EXPECT_EQ(orders.json["data"][0]["product"]["name"], "Copper wire");
    // There is a single payment in this test, so the first row is hers.
    EXPECT_EQ(
        server->database().read([](db::Connection &c) { return c.exec("SELECT amount FROM payments").at(0).text(0); }),
        "7.00");
    // The address is free for a new account.
    EXPECT_NO_THROW(server->signUp("zeldaq"));
}

// Runs each test above once for each engine; start() gets the engine from GetParam().
INSTANTIATE_TEST_SUITE_P(Engines, AccountMail, ::testing::Values(db::Engine::Sqlite, db::Engine::Postgres), engineName);

} // namespace
} // namespace tolvana::test
