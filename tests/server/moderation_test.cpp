// Moderation on both engines: staff roles and the audit log (the command line's too), the
// states a seller reads on their own listings, two moderators deciding one listing at once,
// reports of listings, and bans.
#include <algorithm>
#include <barrier>
#include <sstream>
#include <thread>

#include "cli.h"
#include "moderation_store.h"
#include "outbox_store.h"
#include "support.h"

namespace tolvana::test {
namespace {

using nlohmann::json;

struct CliRun {
    int status;
    std::string out, err;
};

class ModerationTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        if (IsSkipped())
            return;
        server = std::make_unique<TestServer>(GetParam());
        category = server->addCategory("Metals", "metals");
        seller = server->signUp("seller");
        buyer = server->signUp("buyer");
    }

    CliRun cli(std::vector<std::string> args)
    {
        args.insert(args.end(), {"--database", server->settings().database, "--data-dir", server->dataDir().string()});
        std::istringstream in;
        std::ostringstream out, err;
        int status = runCli(args, in, out, err);
        return {status, out.str(), err.str()};
    }

    // A listing of the seller's waiting for review; returns its slug.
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

    json mine(const std::string &slug)
    {
        auto r = server->get("/api/products/my-products", seller);
        for (const auto &p : r.json["data"])
            if (p["slug"] == slug)
                return p;
        return nullptr;
    }

    Actor staff(const std::string &username) { return Actor {server->userId(username), username}; }

    std::unique_ptr<TestServer> server;
    std::int64_t category = 0;
    std::string seller, buyer;
};

// The command line grants and takes back roles, approves and rejects with a note, and every one
// of those is in the audit log, which --since cuts and which nothing can change afterwards.
TEST_P(ModerationTest, TheCommandLineWritesTheAuditLog)
{
    const std::string a = waiting("Copper wire"), b = waiting("Brass rods");
    EXPECT_EQ(cli({"grant-role", "buyer", "moderator"}).status, 0);
    EXPECT_EQ(cli({"grant-role", "buyer@example.com", "admin"}).status, 0);
    auto wrong = cli({"grant-role", "buyer", "owner"});
    EXPECT_EQ(wrong.status, 2) << wrong.err;
    EXPECT_EQ(cli({"grant-role", "nobody", "admin"}).status, 1);
    EXPECT_EQ(cli({"revoke-role", "buyer"}).status, 0);
    EXPECT_EQ(cli({"approve", a}).status, 0);
    auto rejected = cli({"reject", b, "--note", "Photos missing"});
    EXPECT_EQ(rejected.status, 0) << rejected.err;
    EXPECT_EQ(cli({"approve", "no-such-listing"}).status, 1);

    auto list = cli({"audit", "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    std::istringstream lines(list.out);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    ASSERT_EQ(rows.size(), 6u) << list.out; // the heading, then five actions in order
    EXPECT_NE(rows[1].find("\tcommand line\tgrant_role\tbuyer\tmoderator"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find("\tgrant_role\tbuyer\tadmin"), std::string::npos) << rows[2];
    EXPECT_NE(rows[3].find("\trevoke_role\tbuyer\t"), std::string::npos) << rows[3];
    EXPECT_NE(rows[4].find("\tapprove\t" + a + "\t"), std::string::npos) << rows[4];
    EXPECT_NE(rows[5].find("\treject\t" + b + "\tPhotos missing"), std::string::npos) << rows[5];

    EXPECT_EQ(cli({"audit", "list", "--since", "2999-01-01"}).out, "id\twhen (UTC)\twho\twhat\ton\tnote\n");
    EXPECT_EQ(cli({"audit", "list", "--since", "2000-01-01T00:00:00Z"}).out, list.out);
    EXPECT_EQ(cli({"audit", "list", "--since", "yesterday"}).status, 2);

    // Append-only on the engine itself, whatever writes to it.
    EXPECT_THROW(server->database().write([](db::Connection &c) { c.exec("UPDATE audit_log SET note = 'x'"); }),
                 db::Error);
    EXPECT_THROW(server->database().write([](db::Connection &c) { c.exec("DELETE FROM audit_log"); }), db::Error);
    EXPECT_EQ(cli({"audit", "list"}).out, list.out);
}

// A seller reads each listing's state and why it was turned down; the members listings had
// before stay as they were.
TEST_P(ModerationTest, MyProductsTellsTheStateAndTheReason)
{
    const std::string w = waiting("Zinc"), r = waiting("Lead"), p = waiting("Tin"), t = waiting("Nickel");
    const json before = mine(w);
    auto &m = server->service().moderation();
    ASSERT_TRUE(m.decide(staff("buyer"), r, Moderation::Decision::Reject, "Wrong category", "Try Chemicals.").done);
    ASSERT_TRUE(m.decide(staff("buyer"), p, Moderation::Decision::Approve, "", "").done);
    ASSERT_TRUE(m.decide(staff("buyer"), t, Moderation::Decision::Approve, "", "").done);
    ASSERT_TRUE(m.takeDown(staff("buyer"), t, "Suspected scam", "").done);

    struct Case {
        std::string slug, state;
        json note;
    };
    for (const Case &c : {Case {w, "waiting", nullptr}, Case {r, "rejected", "Wrong category: Try Chemicals."},
                          Case {p, "published", nullptr}, Case {t, "taken_down", "Suspected scam"}}) {
        SCOPED_TRACE(c.slug);
        json got = mine(c.slug);
        EXPECT_EQ(got["state"], c.state);
        EXPECT_EQ(got["review_note"], c.note);
    }
    json after = mine(w);
    for (const auto &[key, value] : before.items())
        EXPECT_EQ(after[key], value) << key;
    EXPECT_EQ(mine(p)["active"], true);
    EXPECT_EQ(mine(t)["active"], false);
    // Taken down means gone for everyone else.
    EXPECT_EQ(server->get("/api/products/" + t, buyer).status, 404);
    // A reason that is not on the list, or a note too long, changes nothing.
    const std::string x = waiting("Iron");
    EXPECT_FALSE(m.decide(staff("buyer"), x, Moderation::Decision::Reject, "I do not like it", "").done);
    EXPECT_FALSE(m.decide(staff("buyer"), x, Moderation::Decision::Reject, "", std::string(1001, 'n')).done);
    EXPECT_EQ(mine(x)["state"], "waiting");
}

// Two moderators deciding the same listings at the same moment: each listing gets exactly one
// decision, and whoever comes second is told who decided it.
TEST_P(ModerationTest, OfTwoModeratorsDecidingAtOnceOneWins)
{
    server->signUp("mod_one");
    server->signUp("mod_two");
    auto &m = server->service().moderation();
    constexpr int kListings = 12;
    std::vector<std::string> slugs;
    for (int i = 0; i < kListings; ++i)
        slugs.push_back(waiting("Scrap lot " + std::to_string(i)));
    std::vector<Moderation::Outcome> first(kListings), second(kListings);
    std::barrier start(2);
    auto work = [&](const std::string &who, Moderation::Decision d, std::vector<Moderation::Outcome> &out) {
        const Actor actor = staff(who);
        for (int i = 0; i < kListings; ++i) {
            start.arrive_and_wait();
            out[i] = m.decide(actor, slugs[i], d, d == Moderation::Decision::Reject ? "Duplicate" : "", "");
        }
    };
    std::thread one(work, "mod_one", Moderation::Decision::Approve, std::ref(first));
    std::thread two(work, "mod_two", Moderation::Decision::Reject, std::ref(second));
    one.join();
    two.join();
    for (int i = 0; i < kListings; ++i) {
        SCOPED_TRACE(slugs[i]);
        ASSERT_NE(first[i].done, second[i].done) << first[i].message << " / " << second[i].message;
        const auto &lost = first[i].done ? second[i] : first[i];
        EXPECT_EQ(lost.message, std::string("Already decided by ") + (first[i].done ? "mod_one" : "mod_two") + ".");
        EXPECT_EQ(mine(slugs[i])["state"], first[i].done ? "published" : "rejected");
    }
    // One audit entry per listing.
    EXPECT_EQ(m.auditSince(0).size(), static_cast<std::size_t>(kListings));
}

// POST api/products/SLUG/report: the reasons, the details' length, whose listing, and once per
// viewer.
TEST_P(ModerationTest, ReportsOfAListing)
{
    const std::string slug = server->publishListing(seller, category, "Aluminium")["slug"];
    const std::string hidden = waiting("Magnesium");
    const std::string third = server->signUp("third");
    struct Case {
        std::string slug, token;
        Fields form;
        int status;
        std::string errorField;
    };
    const std::vector<Case> cases = {
        {slug, buyer, {{"reason", "scam"}}, 422, "reason"},
        {slug, buyer, {}, 422, "reason"},
        {slug, buyer, {{"reason", "other"}, {"details", std::string(1001, 'd')}}, 422, "details"},
        {slug, buyer, {{"reason", "other"}, {"details", "line\x01"}}, 422, "details"},
        {"no-such-listing", buyer, {{"reason", "spam"}}, 404, ""},
        {hidden, buyer, {{"reason", "spam"}}, 404, ""},
        {slug, seller, {{"reason", "spam"}}, 403, ""},
        {slug, "", {{"reason", "spam"}}, 401, ""},
        // 1000 characters of two bytes each is within the limit.
        {slug,
         buyer,
         {{"reason", "prohibited"},
          {"details",
           [] {
               std::string s;
               for (int i = 0; i < 1000; ++i)
                   s += "\xc3\xa9";
               return s;
           }()}},
         200,
         ""},
        {slug, buyer, {{"reason", "spam"}, {"details", "again"}}, 200, ""},
        {slug, third, {{"reason", "contact"}, {"details", "Asks for payment by gift card."}}, 200, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slug + " " + std::to_string(c.status) + " " + c.errorField);
        auto r = server->post("/api/products/" + c.slug + "/report", c.form, c.token);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status == 200)
            EXPECT_EQ(r.json, json::parse(R"({"data":{"reported":true}})"));
        if (!c.errorField.empty())
            EXPECT_TRUE(r.json["errors"].contains(c.errorField)) << r.body;
    }
    auto open = server->database().read([](db::Connection &c) { return ModerationStore(c).openReports(10); });
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].slug, slug);
    EXPECT_EQ(open[0].count, 2); // the buyer's second report counts once
    ASSERT_EQ(open[0].reasons.size(), 2u);
    EXPECT_EQ(open[0].reasons[0].first, "contact");
    EXPECT_EQ(open[0].reasons[1].first, "prohibited");

    auto &m = server->service().moderation();
    EXPECT_TRUE(m.dismissReports(staff("third"), slug).done);
    EXPECT_FALSE(m.dismissReports(staff("third"), slug).done);
    EXPECT_TRUE(server->database().read([](db::Connection &c) { return ModerationStore(c).openReports(10); }).empty());
}

// A banned account is refused at sign-in with its own answer, its sessions end, and its
// listings are hidden from everyone until the ban is lifted.
TEST_P(ModerationTest, ABannedAccountIsSuspended)
{
    const std::string slug = server->publishListing(seller, category, "Chrome")["slug"];
    auto &m = server->service().moderation();
    const Actor admin = staff("buyer");
    ASSERT_TRUE(m.ban(admin, server->userId("seller"), "Scams").done);
    EXPECT_FALSE(m.ban(admin, server->userId("seller"), "").done);
    EXPECT_FALSE(m.ban(admin, server->userId("buyer"), "").done); // not oneself

    EXPECT_EQ(server->get("/api/products/my-products", seller).status, 401);
    auto login = server->post("/api/auth/login", {{"email", "seller@example.com"}, {"password", "correct horse"}});
    EXPECT_EQ(login.status, 403);
    EXPECT_EQ(login.json["message"], "This account is suspended.");
    // A wrong password is told nothing more than for anyone else.
    EXPECT_EQ(server->post("/api/auth/login", {{"email", "seller@example.com"}, {"password", "wrong horse"}}).status,
              401);
    EXPECT_EQ(server->get("/api/products/" + slug, buyer).status, 404);
    EXPECT_EQ(server->get("/api/categories/metals").json["data"]["products"].size(), 0u);

    ASSERT_TRUE(m.unban(admin, server->userId("seller"), "Appeal upheld").done);
    EXPECT_EQ(server->get("/api/products/" + slug, buyer).status, 200);
    EXPECT_EQ(server->post("/api/auth/login", {{"email", "seller@example.com"}, {"password", "correct horse"}}).status,
              200);
    auto log = m.auditSince(0);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].action, "ban");
    EXPECT_EQ(log[log.size() - 2].note, "Scams");
    EXPECT_EQ(log.back().action, "unban");
}

// With e-mail on, the owner is written to about each decision, with the reason; a decision that
// lost to another one writes nothing.
TEST_P(ModerationTest, TheOwnerIsToldOfEachDecision)
{
    TempDir mail;
    Settings settings;
    settings.mailDir = mail.path().string();
    settings.mailFrom = "Tolvana <noreply@example.com>";
    server = std::make_unique<TestServer>(GetParam(), settings);
    // The messages are read from the outbox as queued: a message sent is emptied there, so the
    // server's sender must not take them first.
    server->service().outbox().stop();
    category = server->addCategory("Metals", "metals");
    seller = server->signUp("seller");
    server->signUp("buyer");
    const std::string a = waiting("Copper"), b = waiting("Brass"), c = waiting("Zinc");
    auto &m = server->service().moderation();
    ASSERT_TRUE(m.decide(staff("buyer"), a, Moderation::Decision::Approve, "", "").done);
    ASSERT_TRUE(m.decide(staff("buyer"), b, Moderation::Decision::Reject, "Duplicate", "Posted twice.").done);
    ASSERT_FALSE(m.decide(staff("buyer"), b, Moderation::Decision::Approve, "", "").done);
    ASSERT_TRUE(m.decide(staff("buyer"), c, Moderation::Decision::Approve, "", "").done);
    ASSERT_TRUE(m.takeDown(staff("buyer"), c, "Prohibited item", "").done);
    auto sent = server->database().read(
        [&](db::Connection &conn) { return OutboxStore(conn).ofUser(server->userId("seller")); });
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto &msg : sent) {
        if (msg.kind != "listing_decision")
            continue; // the confirmation of the address, say
        EXPECT_EQ(msg.recipient, "seller@example.com");
        got.emplace_back(msg.subject, server->service().outbox().opened(msg.text).value_or(""));
    }
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].first, "Your listing is published: Copper");
    EXPECT_EQ(got[1].first, "Your listing is published: Zinc");
    EXPECT_EQ(got[2].first, "Your listing was not approved: Brass");
    EXPECT_NE(got[2].second.find("The reason: Duplicate: Posted twice."), std::string::npos) << got[2].second;
    EXPECT_EQ(got[3].first, "Your listing was taken down: Zinc");
    EXPECT_NE(got[3].second.find("The reason: Prohibited item"), std::string::npos) << got[3].second;
}

INSTANTIATE_TEST_SUITE_P(Engines, ModerationTest, ::testing::Values(db::Engine::Sqlite, db::Engine::Postgres),
                         engineName);

} // namespace
} // namespace tolvana::test
