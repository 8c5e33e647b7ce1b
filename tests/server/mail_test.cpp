// Outgoing e-mail: the MIME form of a message, the outbox's sender against a real SMTP server
// (aiosmtpd, with and without STARTTLS), retries, several senders on one database, a sender
// killed in the middle of a send, and the mail commands.
#include <sstream>

#include "cli.h"
#include "mail_support.h"
#include "notices.h"
#include "outbox.h"
#include "outbox_store.h"
#include "processes.h"

namespace tolvana::test {
namespace {

// The harness uses this as its default sender, and the child servers and mail commands get it as
// --mail-from, so in-process and command-line sends share one sender.
const char *const kFrom = "Tolvana <no-reply@tolvana.test>";

// A valid message with a fixed id and time, so that what render gives can be compared with
// constants. Tests change just the fields they are about.
mail::Message sample()
{
    mail::Message m;
    m.messageId = "abc123@tolvana.test";
    m.from = {"Tolvana", "no-reply@tolvana.test"};
    m.to = {"", "buyer@example.com"};
    m.subject = "Hello";
    m.text = "Plain words.\n";
    m.html = "<p>Plain words.</p>\n";
    m.createdAt = 1800000000;
    return m;
}

TEST(MailMessage, IsMultipartAlternativeWithEncodedHeadersDateAndMessageId)
{
    auto m = sample();
    m.subject = "Grüße aus Tromsø: Ihr Code";
    m.from.name = "Tolvana Märkte";
    // The lone dot matters because SMTP ends a message with such a line; rendering has to leave it
    // as it is. The bare \n endings must come out as \r\n, as the expectation on the first part
    // shows.
    m.text = "Line one\n.\nLine three ünïcode\n";
    ParsedMail p = parseMail(mail::render(m));
    EXPECT_EQ(decodeHeader(p.header("subject")), m.subject);
    EXPECT_EQ(p.header("subject").find("ü"), std::string::npos) << "raw UTF-8 in a header";
    EXPECT_EQ(decodeHeader(p.header("from")), "Tolvana Märkte <no-reply@tolvana.test>");
    // The recipient in sample() has an empty name, so the address stands alone without angle
    // brackets.
    EXPECT_EQ(p.header("to"), "buyer@example.com");
    // 1800000000 seconds is 20833 days and 28800 seconds after the epoch, hence 08:00:00.
    EXPECT_EQ(p.header("date"), "Fri, 15 Jan 2027 08:00:00 +0000");
    EXPECT_EQ(p.header("message-id"), "<abc123@tolvana.test>");
    EXPECT_EQ(p.header("mime-version"), "1.0");
    // rfind with position 0 can match at the start and nowhere else, so this reads as "starts
    // with"; the boundary that follows is left open.
    EXPECT_EQ(p.header("content-type").rfind("multipart/alternative;", 0), 0u);
    // ASSERT and not EXPECT, because the lines below index the parts. Plain text comes first: in
    // multipart/alternative the later part is the preferred one.
    ASSERT_EQ(p.parts.size(), 2u);
    EXPECT_EQ(p.parts[0].first, "text/plain; charset=utf-8");
    EXPECT_EQ(p.parts[0].second, "Line one\r\n.\r\nLine three ünïcode\r\n");
    EXPECT_EQ(p.parts[1].first, "text/html; charset=utf-8");
    // The same message renders the same bytes each time it is sent.
    EXPECT_EQ(mail::render(m), mail::render(m));
}

TEST(MailMessage, NoFieldCanAddAHeader)
{
    // The ways to break out of a header: CRLF, LF or CR alone, a blank line that would start the
    // body, a folded line and a NUL. The last needs an explicit length, since a plain literal
    // would end at the NUL. Its 22 characters are 2 + 1 + 18 and the literal's own closing NUL, so
    // that text also ends in a control character.
    const std::vector<std::string> hostile = {
        "Hi\r\nBcc: victim@example.com", "Hi\nBcc: victim@example.com",    "Hi\rBcc: victim@example.com",
        "Hi\r\n\r\nInjected body",       "Hi\r\n Bcc: folded@example.com", std::string("Hi\0Bcc: x@example.com", 22),
    };
    for (const auto &text : hostile) {
        SCOPED_TRACE(text);
        auto m = sample();
        m.subject = text;
        // The same text goes into the sender's name, which shares its header with an address and
        // so takes another path through rendering than the subject.
        m.from.name = text;
        const std::string raw = mail::render(m);
        ParsedMail p = parseMail(raw);
        EXPECT_EQ(p.count("bcc"), 0u) << raw;
        // Exactly one of each: a count of 0 would mean the text had swallowed a header, 2 that it
        // had added one.
        for (const char *one : {"from", "to", "subject", "date", "message-id", "content-type"})
            EXPECT_EQ(p.count(one), 1u) << one << "\n" << raw;
        ASSERT_EQ(p.parts.size(), 2u) << raw;
        EXPECT_EQ(p.parts[0].second, "Plain words.\r\n");
        // What was written comes back with the line breaks as spaces.
        std::string flat = text;
        // Each control character becomes one space, so "\r\n" turns into two. The cast matters
        // where char is signed: bytes of UTF-8 text would be negative there and compare as less
        // than a space.
        for (auto &c : flat)
            if (static_cast<unsigned char>(c) < ' ')
                c = ' ';
        EXPECT_EQ(decodeHeader(p.header("subject")), flat);
    }
    // An address that could end the SMTP command or the header is never written.
    for (const std::string to :
         {"a@example.com\r\nRCPT TO:<b@example.com>", "a@example.com>, <b@example.com", "\"a\"@example.com"}) {
        // Names and subjects are flattened and still sent, but an address is refused outright,
        // because changing it could direct the mail to someone else. The quoted local part is
        // refused as well.
        auto m = sample();
        m.to.address = to;
        EXPECT_THROW(mail::render(m), std::invalid_argument) << to;
        EXPECT_FALSE(mail::deliverableAddress(to));
    }
    EXPECT_FALSE(mail::parseMailbox("Tolvana <no-reply@tolvana.test>\r\nBcc: x@example.com"));
}

TEST(MailMessage, UserTextIsEscapedInTheHtmlPart)
{
    auto m = notices::contactBought("<b>Ann</b>", "Steel <script>alert(1)</script>", "Bo & Co", "bo@example.com", "",
                                    "2027-02-01 10:00:00");
    // Absence of the raw tags alone would also hold if the text had been dropped, so the escaped
    // forms are looked for too.
    EXPECT_EQ(m.html.find("<script>"), std::string::npos) << m.html;
    EXPECT_EQ(m.html.find("<b>Ann"), std::string::npos) << m.html;
    EXPECT_NE(m.html.find("&lt;script&gt;"), std::string::npos);
    EXPECT_NE(m.html.find("Bo &amp; Co"), std::string::npos);
    EXPECT_NE(m.text.find("Steel <script>"), std::string::npos); // the plain part is plain
}

// E-mail settings that do not go together are refused before the server starts.
TEST(MailSettings, ServeRefusesSettingsThatDoNotGoTogether)
{
    TempDir dir;
    // says is a fragment of the error text that names the setting at fault. Matching a fragment
    // ties a case to its reason without fixing the whole wording.
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--smtp-url", "smtp://127.0.0.1:25"}, "--mail-from"},
        {{"--mail-dir", "m", "--mail-from", "not an address"}, "--mail-from wants one address"},
        {{"--mail-dir", "m", "--mail-from", "Tolvana <a@example.com>\r\nBcc: b@example.com"}, "--mail-from"},
        {{"--smtp-url", "http://127.0.0.1:25", "--mail-from", "a@example.com"}, "smtp://HOST:PORT"},
        {{"--smtp-url", "smtp://127.0.0.1:25", "--mail-dir", "m", "--mail-from", "a@example.com"},
         "do not go together"},
        {{"--smtp-url", "smtp://127.0.0.1:25", "--smtp-user", "u", "--mail-from", "a@example.com"},
         "TOLVANA_SMTP_PASSWORD"},
        {{"--require-verified-email"}, "--require-verified-email needs e-mail"},
        {{"--smtp-password", "hunter2"}, "TOLVANA_SMTP_PASSWORD"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = {"serve", "--listen", "127.0.0.1:0", "--data-dir", dir.path().string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::ostringstream out, err;
        std::istringstream in;
        // 2 is the status for arguments that are refused; a command that was run and failed gives
        // 1, as the mail command test below shows.
        EXPECT_EQ(runCli(args, in, out, err), 2) << err.str();
        EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
        // Checked for all cases, though just the last one passes this value: a password given by
        // mistake must not be echoed in the error.
        EXPECT_EQ(err.str().find("hunter2"), std::string::npos);
    }
}

// A transport that counts what it was given and can be told to fail.
class CountingTransport : public mail::Transport {
public:
    // May run on several sender threads at once. An attempt is counted before it fails, so
    // perMessage() gives attempts and not successes.
    void send(const mail::Message &m) override
    {
        const int now = ++inFlight_;
        int seen = maxInFlight_.load();
        // Raises the maximum without a lock. When another thread changed it first,
        // compare_exchange_weak loads the new value into seen and the loop decides again: with now
        // 3 and seen 2 it stores 3, but if another thread has stored 4 it stops.
        while (now > seen && !maxInFlight_.compare_exchange_weak(seen, now)) { }
        std::this_thread::sleep_for(pause);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++perMessage_[m.messageId];
        }
        // Lowered before the throw, so a failed send does not count as still in flight.
        --inFlight_;
        if (fail)
            throw mail::SendError("relay refused: 451 try later");
    }
    std::string describe() const override { return "counting"; }
    // Hands out a copy made under the lock, so a test can look through it while senders are still
    // adding.
    std::map<std::string, int> perMessage()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return perMessage_;
    }
    // Atomic because a test may change it while a sender runs. pause is a plain value and has to
    // be set before the transport is handed to a sender.
    std::atomic<bool> fail {false};
    std::chrono::milliseconds pause {0};
    std::atomic<int> maxInFlight_ {0};

private:
    std::atomic<int> inFlight_ {0};
    std::mutex mutex_;
    std::map<std::string, int> perMessage_;
};

// A service on a scratch database with e-mail settings and a clock the test moves.
class MailHarness {
public:
    // Fills in what the test left open: a sender, and a mail folder when no other way of sending
    // is set. A test that is not about SMTP thus needs no settings.
    MailHarness(db::Engine engine, Settings s = {}) : scratch_(engine, dir_.path())
    {
        s.dataDir = dir_.path().string();
        s.database = scratch_.url();
        if (s.mailFrom.empty())
            s.mailFrom = kFrom;
        if (!s.mailEnabled())
            s.mailDir = (dir_.path() / "mail").string();
        s.mailPollMs = 20;
        // Kept after the defaults are filled in, so another() and settings() give the same values
        // the first service got. The tables are then created by migrate before the service is
        // built on them.
        settings_ = s;
        database_ = db::Database::open(s.databaseUrl());
        migrate(*database_);
        // The clock captures this, so the harness has to stay where it is for as long as a service
        // built by it lives.
        service_ = std::make_unique<Service>(*database_, s, nullptr, [this] { return now(); });
    }
    // Another instance on the same database.
    std::unique_ptr<Service> another(std::unique_ptr<db::Database> &database)
    {
        // The database goes back through the parameter because the service is built on a reference
        // to it. The caller must declare it before the service, so that it is destroyed after it.
        // Both instances read the harness's clock.
        database = db::Database::open(settings_.databaseUrl());
        return std::make_unique<Service>(*database, settings_, nullptr, [this] { return now(); });
    }
    std::int64_t queue(const std::string &to, const std::string &subject = "Hello")
    {
        return database_->write([&](db::Connection &c) {
            return service_->outbox()
                .queue(c, to, std::nullopt, "test", {subject, "Plain words.\n", "<p>Plain</p>"})
                .value();
        });
    }
    // Reads the database anew on each call, so it shows what sender threads, other instances or
    // child processes have written meanwhile.
    OutboxMessage row(std::int64_t id)
    {
        return database_->read([&](db::Connection &c) { return OutboxStore(c).byId(id).value(); });
    }
    // Real time at construction plus the offset. It stands still until advance() is called, so a
    // message waiting for its next attempt does not become due by itself. Child processes and
    // commands use the real clock instead.
    std::int64_t now() const { return start_ + offset_.load(); }
    void advance(std::int64_t seconds) { offset_ += seconds; }
    Service &service() { return *service_; }
    db::Database &database() { return *database_; }
    const Settings &settings() const { return settings_; }
    const std::filesystem::path &dir() const { return dir_.path(); }

private:
    // Members are destroyed in reverse order: the service goes first, then the database it uses,
    // then the scratch database, and last the directory that holds their files.
    TempDir dir_;
    ScratchDatabase scratch_;
    Settings settings_;
    std::unique_ptr<db::Database> database_;
    std::unique_ptr<Service> service_;
    const std::int64_t start_ = static_cast<std::int64_t>(std::time(nullptr));
    std::atomic<std::int64_t> offset_ {0};
};

class MailOutbox : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // A skip inside the base class ends just that function, not this one. Without this check
        // the set-up would go on for an engine that is not available.
        if (IsSkipped())
            return;
        if (!haveSmtpSink())
            GTEST_SKIP() << "python3-aiosmtpd is not installed (scripts/install-deps installs it)";
    }
};

TEST_P(MailOutbox, ArrivesThroughStartTlsWithAuthAndTheRightHeadersAndParts)
{
    TempDir certs;
    makeCertificate(certs.path());
    // The options are given by position: certificate, key, 0 for no hold, then user and password.
    SmtpSink sink(certs.path() / "sink", freePort(),
                  {certs.path() / "cert.pem", certs.path() / "key.pem", 0, "relay-user", "relay secret"});
    Settings s;
    s.smtpUrl = sink.url();
    s.smtpUser = "relay-user";
    // A self-signed certificate is its own authority, so the file the relay presents is also the
    // one the client is told to trust.
    s.smtpCaFile = (certs.path() / "cert.pem").string();
    MailHarness h(GetParam(), s);
    const auto id = h.queue("buyer@example.com", "Ihr Code für Tolvana");
    // The password is a separate argument and not part of Settings, which lets the wrong one be
    // tried below with the same settings.
    auto transport = mailTransport(h.settings(), "relay secret");
    // deliverDue works on the calling thread and returns how many messages were sent. No
    // background sender was started, so nothing else can take the message. The row's last error is
    // printed when the count is wrong.
    EXPECT_EQ(h.service().outbox().deliverDue(*transport), 1) << h.row(id).lastError;
    ASSERT_TRUE(sink.waitFor(1));
    const auto envelope = sink.envelopes().at(0);
    EXPECT_EQ(envelope["mail_from"], "no-reply@tolvana.test");
    EXPECT_EQ(envelope["rcpt_tos"], nlohmann::json::array({"buyer@example.com"}));
    EXPECT_TRUE(envelope["tls"].get<bool>());
    EXPECT_TRUE(envelope["authenticated"].get<bool>());
    ParsedMail p = parseMail(sink.messages().at(0));
    EXPECT_EQ(decodeHeader(p.header("subject")), "Ihr Code für Tolvana");
    EXPECT_EQ(p.header("from"), "Tolvana <no-reply@tolvana.test>");
    EXPECT_EQ(p.header("message-id"), "<" + h.row(id).messageId + ">");
    // The harness's clock has not moved since the message was queued, so now() still gives the
    // time it was created.
    EXPECT_EQ(p.header("date"), mail::rfc5322Date(h.now()));
    ASSERT_EQ(p.parts.size(), 2u);
    EXPECT_EQ(p.parts[0].second, "Plain words.\r\n");
    EXPECT_EQ(p.parts[1].second, "<p>Plain</p>");
    EXPECT_EQ(h.row(id).status, "sent");

    // A wrong password is refused by the relay: not sent, and the reason is kept for the operator.
    const auto second = h.queue("buyer@example.com");
    // The first message is already sent, so the second is the one that is due. A count of 0
    // therefore speaks about this message alone.
    auto wrong = mailTransport(h.settings(), "not the secret");
    EXPECT_EQ(h.service().outbox().deliverDue(*wrong), 0);
    EXPECT_EQ(h.row(second).status, "pending");
    EXPECT_FALSE(h.row(second).lastError.empty());
    // Both passwords contain the word "secret", so one search covers the right and the wrong one.
    EXPECT_EQ(h.row(second).lastError.find("secret"), std::string::npos);
}

// smtps:// speaks TLS from the first byte; a subject with line breaks reaches the relay as one
// header, and the certificate is checked (a relay whose authority is not trusted gets nothing).
TEST_P(MailOutbox, SmtpsDeliversAndNoSubjectAddsAHeader)
{
    TempDir certs;
    makeCertificate(certs.path());
    SinkOptions o;
    o.cert = certs.path() / "cert.pem";
    o.key = certs.path() / "key.pem";
    o.implicitTls = true;
    SmtpSink sink(certs.path() / "sink", freePort(), o);
    Settings s;
    s.smtpUrl = "smtps://127.0.0.1:" + std::to_string(sink.port());
    MailHarness h(GetParam(), s);
    const auto id = h.queue("buyer@example.com", "Hi\r\nBcc: victim@example.com\r\n\r\nbody");
    // Not trusted: the system's authorities do not know this certificate.
    EXPECT_EQ(h.service().outbox().deliverDue(*mailTransport(h.settings(), "")), 0);
    EXPECT_TRUE(sink.messages().empty());
    // Only the transport gets the added trust. The service and its queue stay as they were, so the
    // second try sends the same row.
    Settings trusted = h.settings();
    trusted.smtpCaFile = (certs.path() / "cert.pem").string();
    // The refused attempt moved the message's next try forward by the first back-off. Without this
    // step nothing would be due and the count below would be 0.
    h.advance(h.service().outbox().backoff(1));
    EXPECT_EQ(h.service().outbox().deliverDue(*mailTransport(trusted, "")), 1) << h.row(id).lastError;
    ASSERT_TRUE(sink.waitFor(1));
    EXPECT_TRUE(sink.envelopes().at(0)["tls"].get<bool>());
    EXPECT_EQ(sink.envelopes().at(0)["rcpt_tos"], nlohmann::json::array({"buyer@example.com"}));
    ParsedMail p = parseMail(sink.messages().at(0));
    EXPECT_EQ(p.count("bcc"), 0u);
    // Each line-break character became one space: two after "Hi" for \r\n, four before "body" for
    // \r\n\r\n.
    EXPECT_EQ(decodeHeader(p.header("subject")), "Hi  Bcc: victim@example.com    body");
    ASSERT_EQ(p.parts.size(), 2u);
    EXPECT_EQ(p.parts[0].second, "Plain words.\r\n");
}

// smtp:// means STARTTLS or nothing: a relay without it gets no message (and no password)
// unless the operator said --smtp-insecure.
TEST_P(MailOutbox, StartTlsIsRequiredUnlessInsecureIsGiven)
{
    TempDir dir;
    // No certificate is given, so this relay has no STARTTLS to offer.
    SmtpSink sink(dir.path() / "sink", freePort());
    Settings s;
    s.smtpUrl = sink.url();
    MailHarness h(GetParam(), s);
    const auto id = h.queue("buyer@example.com");
    EXPECT_EQ(h.service().outbox().deliverDue(*mailTransport(h.settings(), "")), 0);
    EXPECT_EQ(h.row(id).status, "pending");
    EXPECT_TRUE(sink.messages().empty());

    Settings insecure = h.settings();
    insecure.smtpInsecure = true;
    h.advance(h.service().outbox().backoff(1));
    // The same row goes out once the flag is set, which shows that the first try failed for want
    // of encryption and not for another reason.
    EXPECT_EQ(h.service().outbox().deliverDue(*mailTransport(insecure, "")), 1) << h.row(id).lastError;
    EXPECT_EQ(sink.messages().size(), 1u);
}

// The relay is down when the message is queued; the sender keeps trying, and the message
// arrives once the relay is up.
TEST_P(MailOutbox, ARelayThatIsDownAtFirstGetsTheMessageOnceItIsUp)
{
    TempDir dir;
    // The port is chosen before anything listens on it, because the settings need the address now
    // and the sink takes the same port later.
    const int port = freePort();
    Settings s;
    s.smtpUrl = "smtp://127.0.0.1:" + std::to_string(port);
    s.smtpInsecure = true;
    s.smtpTimeoutS = 5;
    MailHarness h(GetParam(), s);
    // Starts the background sender, unlike the tests that call deliverDue themselves. From here
    // the row changes on another thread, so the test has to poll.
    h.service().startMail(mailTransport(h.settings(), ""));
    const auto id = h.queue("buyer@example.com");
    h.service().outbox().wake();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The attempt is counted when the message is claimed, the error recorded after the try.
    // Waiting for both avoids looking at a row whose attempt is still under way.
    while (h.row(id).attempts < 1 || h.row(id).lastError.empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no attempt was made";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(h.row(id).status, "pending");
    EXPECT_GT(h.row(id).nextAttemptAt, h.now());

    SmtpSink sink(dir.path() / "sink", port);
    // The harness's clock stands still, so the sender could not retry until now however long the
    // sink took to start. That also fixes the number of attempts below at two: one refused, one
    // sent.
    h.advance(h.service().outbox().backoff(1));
    ASSERT_TRUE(sink.waitFor(1));
    // The relay has the message before the sender records the outcome, so the status may lag
    // behind waitFor.
    while (h.row(id).status != "sent") {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(h.row(id).attempts, 2);
    EXPECT_EQ(parseMail(sink.messages().at(0)).header("message-id"), "<" + h.row(id).messageId + ">");
    // The sink is declared after the harness and destroyed before it, so the sender is stopped
    // while its relay still exists.
    h.service().outbox().stop();
}

// Failed attempts wait twice as long each time (capped at an hour), for a day; then the
// message is failed until the operator retries it.
TEST_P(MailOutbox, RetriesBackOffForADayThenTheMessageFailsUntilRetried)
{
    // The harness falls back to a mail folder, but deliverDue uses the transport it is given, so
    // these attempts go to the counting relay.
    MailHarness h(GetParam());
    CountingTransport relay;
    relay.fail = true;
    const auto id = h.queue("buyer@example.com");
    const std::int64_t start = h.now();
    std::vector<std::int64_t> waits;
    // The 40 merely bounds the loop. Waits of 60, 120, 240, 480, 960 and 1920 add up to 3780
    // seconds; 22 more of 3600 reach 82980, and another would pass 86400, so a day holds about 30
    // attempts.
    for (int i = 0; i < 40 && h.row(id).status == "pending"; ++i) {
        EXPECT_EQ(h.service().outbox().deliverDue(relay), 0);
        // Nothing more is tried before the message is due again.
        EXPECT_EQ(h.service().outbox().deliverDue(relay), 0);
        const auto r = h.row(id);
        // Two calls were made at the same time on the clock, yet one attempt was added: the second
        // call found nothing due.
        EXPECT_EQ(r.attempts, i + 1);
        if (r.status != "pending")
            break;
        waits.push_back(r.nextAttemptAt - h.now());
        // Moves exactly to the due time, so the elapsed time at the end is the sum of the waits
        // and can be compared with a day.
        h.advance(r.nextAttemptAt - h.now());
    }
    EXPECT_EQ(h.row(id).status, "failed");
    EXPECT_EQ(h.row(id).lastError, "relay refused: 451 try later");
    ASSERT_GE(waits.size(), 8u);
    EXPECT_EQ(waits[0], 60);
    EXPECT_EQ(waits[1], 120);
    EXPECT_EQ(waits[2], 240);
    EXPECT_EQ(waits.back(), 3600);
    // The last attempt falls within one maximum wait of the full day: the next wait would have
    // gone past the limit.
    EXPECT_GE(h.now() - start, 86400 - 3600);
    EXPECT_LE(h.now() - start, 86400);
    const auto tries = relay.perMessage().at(h.row(id).messageId);
    // The attempts stored in the row match the calls the relay saw, so none was counted without
    // being made or made without being counted.
    EXPECT_EQ(tries, h.row(id).attempts);

    // The operator's retry: due now, with another day.
    std::ostringstream out, err;
    std::istringstream in;
    ASSERT_EQ(runCli({"mail", "retry", std::to_string(id), "--database", h.settings().database, "--data-dir",
                      h.dir().string()},
                     in, out, err),
              0)
        << err.str();
    EXPECT_EQ(h.row(id).status, "pending");
    relay.fail = false;
    h.advance(1); // the command's clock is the real one, behind the test's
    // The command stamped the row with real time, nearly a day behind this clock, so the
    // difference is negative. max turns it into 0 and the clock does not run backwards.
    h.advance(std::max<std::int64_t>(0, h.row(id).nextAttemptAt - h.now()));
    EXPECT_EQ(h.service().outbox().deliverDue(relay), 1);
    EXPECT_EQ(h.row(id).status, "sent");
}

// Two instances on one database: every message is claimed by one sender at a time, so none is
// sent twice.
TEST_P(MailOutbox, TwoInstancesNeverSendOneMessageTwice)
{
    MailHarness h(GetParam());
    // Declared before the service that uses it, so that it outlives it.
    std::unique_ptr<db::Database> otherDb;
    auto other = h.another(otherDb);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 60; ++i)
        ids.push_back(h.queue("buyer" + std::to_string(i) + "@example.com"));
    auto a = std::make_unique<CountingTransport>(), b = std::make_unique<CountingTransport>();
    // With a short pause per message the 60 sends last long enough for both instances to take a
    // share, and claims overlap in time.
    a->pause = b->pause = std::chrono::milliseconds(3);
    // Ownership moves to the services below. These pointers are used after stop(), so the
    // transports have to live as long as their services.
    CountingTransport *ra = a.get(), *rb = b.get();
    h.service().startMail(std::move(a));
    other->startMail(std::move(b));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Asks the database and not the transports: a message counts once its sending is recorded,
    // which comes after the transport returned.
    auto sent = [&] {
        return h.database().read([](db::Connection &c) {
            return c.exec("SELECT COUNT(*) FROM outbox WHERE status = 'sent'").at(0).integer(0);
        });
    };
    while (sent() < 60) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Both senders are stopped before the counts are read, so a late second send could not slip in
    // after the check.
    h.service().outbox().stop();
    other->outbox().stop();
    auto pa = ra->perMessage(), pb = rb->perMessage();
    EXPECT_GT(pa.size(), 0u);
    EXPECT_GT(pb.size(), 0u) << "the second instance sent nothing: the test shows no concurrency";
    for (auto id : ids) {
        const std::string mid = h.row(id).messageId;
        // The sum over both instances must be exactly 1: 0 would be a message recorded as sent
        // that neither relay saw, 2 a double send.
        EXPECT_EQ((pa.count(mid) ? pa[mid] : 0) + (pb.count(mid) ? pb[mid] : 0), 1) << mid;
    }
}

// --mail-dir: one whole .eml file per message; nothing half-written is ever named .eml.
TEST_P(MailOutbox, TheMailFolderGetsOneWholeFilePerMessage)
{
    MailHarness h(GetParam());
    for (int i = 0; i < 3; ++i)
        h.queue("buyer@example.com", "Message " + std::to_string(i));
    auto transport = mailTransport(h.settings(), "");
    EXPECT_EQ(h.service().outbox().deliverDue(*transport), 3);
    std::vector<std::string> subjects;
    for (const auto &e : std::filesystem::directory_iterator(h.settings().mailDir)) {
        // Any leftover under another name, such as a temporary file, fails here.
        ASSERT_EQ(e.path().extension(), ".eml") << e.path();
        ParsedMail p = parseMail(readFile(e.path()));
        EXPECT_EQ(p.parts.size(), 2u);
        subjects.push_back(p.header("subject"));
    }
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string> {"Message 0", "Message 1", "Message 2"}));
}

// The server is killed after it claimed a message and handed it to the relay, before it could
// record the send: the next instance sends it again once the claim runs out, with the same
// Message-ID, and records it.
TEST_P(MailOutbox, ASenderKilledBetweenClaimAndRecordLosesNothing)
{
    TempDir dir;
    // No certificate, and 60 for --hold-first. The hold has to keep the first sender from
    // recording its send until the kill below.
    SmtpSink sink(dir.path() / "sink", freePort(), {{}, {}, 60});
    Settings s;
    s.smtpUrl = sink.url();
    s.smtpInsecure = true;
    // The harness starts no sender of its own. It queues the message and reads the row, while the
    // two child servers do the sending.
    MailHarness h(GetParam(), s);
    const auto id = h.queue("buyer@example.com");
    // Both children get the same arguments and so the same database and relay; the second is a
    // plain restart of the first.
    const std::vector<std::string> args = {
        "serve",          "--listen",   "127.0.0.1:0",    "--database",      h.settings().database, "--data-dir",
        h.dir().string(), "--smtp-url", sink.url(),       "--smtp-insecure", "--mail-from",         kFrom,
        "--smtp-timeout", "2",          "--no-access-log"};
    {
        Child first(args, dir.path() / "first.log");
        first.waitForPort();
        // The relay has the message, so the kill comes after the handover. SIGKILL cannot be
        // caught, and the server gets no chance to tidy up or record anything.
        ASSERT_TRUE(sink.waitFor(1)) << first.logText();
        first.kill(SIGKILL);
        // Waits for the process to be gone, so that the row read next can no longer be changed by
        // it.
        first.waitExit(std::chrono::seconds(10));
    }
    // Claimed, handed over, never recorded.
    EXPECT_EQ(h.row(id).status, "pending");
    // The attempt is counted with the claim, which is why it shows 1 although no outcome was
    // written.
    EXPECT_EQ(h.row(id).attempts, 1);
    Child second(args, dir.path() / "second.log");
    second.waitForPort();
    // Two counts the held first copy and the second server's copy. The longer limit leaves time
    // for the old claim to run out.
    ASSERT_TRUE(sink.waitFor(2, std::chrono::seconds(30))) << second.logText();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (h.row(id).status != "sent") {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto messages = sink.messages();
    EXPECT_EQ(messages.size(), 2u);
    // Delivery is at least once: the relay gets the message twice, and the equal ids let a
    // receiver tell that it is the same one.
    EXPECT_EQ(parseMail(messages[0]).header("message-id"), parseMail(messages[1]).header("message-id"));
    EXPECT_EQ(parseMail(messages[1]).header("message-id"), "<" + h.row(id).messageId + ">");
}

// `mail test` sends at once with the settings given; the relay's password comes from the
// environment, which it then leaves; `mail list --failed` shows what failed.
TEST_P(MailOutbox, TheMailCommandsTestListAndRetry)
{
    TempDir certs;
    makeCertificate(certs.path());
    SmtpSink sink(certs.path() / "sink", freePort(),
                  {certs.path() / "cert.pem", certs.path() / "key.pem", 0, "relay-user", "env secret"});
    // No SMTP settings here; the commands take them from the arguments that run() adds, as an
    // operator would give them.
    MailHarness h(GetParam());
    // Adds the shared options behind the command's own words and gives back status, output and
    // error text. The environment is left to the caller, since the password is what the cases
    // below vary.
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(),
                    {"--database", h.settings().database, "--data-dir", h.dir().string(), "--mail-from", kFrom,
                     "--smtp-url", sink.url(), "--smtp-user", "relay-user", "--smtp-ca-file",
                     (certs.path() / "cert.pem").string()});
        std::ostringstream out, err;
        std::istringstream in;
        int status = runCli(args, in, out, err);
        return std::tuple {status, out.str(), err.str()};
    };
    ::setenv("TOLVANA_SMTP_PASSWORD", "env secret", 1);
    auto [status, out, err] = run({"mail", "test", "ops@example.com"});
    // Read before the unsetenv that follows, which would otherwise hide whether the command itself
    // had removed the variable.
    const char *left = std::getenv("TOLVANA_SMTP_PASSWORD");
    ::unsetenv("TOLVANA_SMTP_PASSWORD");
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(left, nullptr);
    EXPECT_EQ((out + err).find("env secret"), std::string::npos);
    ASSERT_TRUE(sink.waitFor(1));
    EXPECT_EQ(sink.envelopes().at(0)["rcpt_tos"], nlohmann::json::array({"ops@example.com"}));

    // A user without a password is refused before anything is sent; a wrong password by the
    // relay: the command says so and fails.
    auto [noPassword, out1, err1] = run({"mail", "test", "ops@example.com"});
    // The variable is gone by now, so the user name stands without a password. Status 2 marks this
    // as refused settings, against 1 for the relay's refusal further down.
    EXPECT_EQ(noPassword, 2) << out1 << err1;
    EXPECT_NE(err1.find("TOLVANA_SMTP_PASSWORD"), std::string::npos) << err1;
    ::setenv("TOLVANA_SMTP_PASSWORD", "wrong secret", 1);
    auto [refused, out2, err2] = run({"mail", "test", "ops@example.com"});
    EXPECT_EQ(refused, 1) << out2 << err2;
    EXPECT_NE(err2.find("did not go out"), std::string::npos) << err2;
    auto [listed, all, err3] = run({"mail", "list"});
    EXPECT_EQ(listed, 0) << err3;
    EXPECT_NE(all.find("\tsent\t"), std::string::npos) << all;
    // The mail the relay refused stays in the outbox as pending, because it can still be retried.
    // It is not failed yet, which is why the --failed list below must not show it.
    EXPECT_NE(all.find("\tpending\t"), std::string::npos) << all;
    auto [listedFailed, failed, err4] = run({"mail", "list", "--failed"});
    EXPECT_EQ(listedFailed, 0) << err4;
    EXPECT_EQ(failed.find("ops@example.com"), std::string::npos) << failed;
    auto [noSuch, out5, err5] = run({"mail", "retry", "999"});
    // No row has the id 999, so there is nothing to retry: the arguments are in order and the
    // command fails with 1, not 2.
    EXPECT_EQ(noSuch, 1);
    // On the command line the password is refused outright.
    auto [onCommandLine, out6, err6] = run({"mail", "test", "ops@example.com", "--smtp-password", "env secret"});
    EXPECT_EQ(onCommandLine, 2);
    EXPECT_NE(err6.find("TOLVANA_SMTP_PASSWORD"), std::string::npos);
    // The error names the variable to use and must not repeat the password that was typed.
    EXPECT_EQ(err6.find("env secret"), std::string::npos);
}

// Runs each TEST_P above once per engine, with engineName supplying the suffix of the test's name.
// The MailMessage and MailSettings tests use no engine parameter and run once.
INSTANTIATE_TEST_SUITE_P(Engines, MailOutbox, ::testing::Values(db::Engine::Sqlite, db::Engine::Postgres), engineName);

} // namespace
} // namespace tolvana::test
