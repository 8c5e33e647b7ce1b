/*
 * Runs one server command and turns its outcome into an exit status. runCli() parses the
 * arguments, takes the SMTP password out of the environment, checks the settings and narrows the
 * umask before anything is created. Then serve() opens a database of its own, while the other
 * commands share one that is migrated first. Results go to out and complaints to err. Success is
 * 0; refused settings or usage mostly give 2, other failures 1. An exception that leaves a command
 * is reported by runCli() and also ends in 1.
 */
#include "cli.h"

#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <fstream>
#include <variant>

#include <nlohmann/json.hpp>

#include "command_line.h"
#include "domain/paypal_payments.h"
#include "http/http_server.h"
#include "paypal/paypal_client.h"
#include "png.h"
#include "store/migrations.h"
#include "seed.h"
#include "seed_listings.h"
#include "domain/notices.h"
#include "domain/outbox.h"
#include "store/outbox_store.h"

namespace tolvana {
namespace {

// Every connection, idle ones included, is an open file: allow as many as the system lets this
// process have, not the small default soft limit.
void raiseOpenFileLimit()
{
    rlimit lim {};
    // Only the soft limit moves, up to the hard one, which needs no privilege: soft 1024 with hard
    // 4096 becomes 4096. If the call fails, the old limit stays and the server starts all the
    // same.
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

// The PayPal client from the settings and the secret (from TOLVANA_PAYPAL_SECRET or the secret
// file); null after saying what is wrong. The secret goes nowhere but into the client.
std::unique_ptr<paypal::PayPalClient> makePayPalClient(const Settings &s, std::ostream &err)
{
    // Only SettingsError becomes a message and a null client, which the callers turn into status
    // 2. Other exceptions pass on to runCli() and end in 1.
    try {
        paypal::Settings ps;
        ps.clientId = s.paypalClientId;
        ps.secret = paypal::loadSecret(
            s.paypalSecretFile.empty() ? std::nullopt : std::optional<std::filesystem::path>(s.paypalSecretFile),
            std::getenv("TOLVANA_PAYPAL_SECRET"));
        // Held by the client from here on; nothing started later inherits it.
        unsetenv("TOLVANA_PAYPAL_SECRET");
        ps.apiBase = s.paypalApiBase;
        ps.webhookId = s.paypalWebhookId;
        ps.timeout = std::chrono::seconds(s.paypalTimeoutSeconds);
        if (ps.clientId.empty())
            throw paypal::SettingsError("PayPal needs the app's client id: --paypal-client-id");
        return std::make_unique<paypal::PayPalClient>(std::move(ps));
    } catch (const paypal::SettingsError &e) {
        err << "tolvana-server: " << e.what() << "\n";
        return nullptr;
    }
}

// Seconds since the epoch as UTC text without a zone mark, so the tables name UTC in their
// headings; 0 gives "1970-01-01 00:00:00".
std::string utcTime(std::int64_t t)
{
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm {};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// The relay's password: the first line of --smtp-password-file, or TOLVANA_SMTP_PASSWORD (which
// leaves the environment once read, whatever the command). Nothing when something is wrong,
// after saying what.
std::optional<std::string> smtpPassword(const Settings &s, std::string fromEnvironment, std::ostream &err)
{
    // An empty string is a valid result here and means that no password was given; only nullopt
    // stands for an error.
    if (s.smtpPasswordFile.empty())
        return fromEnvironment;
    if (!fromEnvironment.empty()) {
        err << "tolvana-server: the SMTP password is given twice: TOLVANA_SMTP_PASSWORD and --smtp-password-file\n";
        return std::nullopt;
    }
    std::ifstream in(s.smtpPasswordFile);
    std::string line;
    // A file of no bytes fails here, while one that holds just a line break gives an empty
    // password.
    if (!in || !std::getline(in, line)) {
        err << "tolvana-server: cannot read the SMTP password file " << s.smtpPasswordFile << "\n";
        return std::nullopt;
    }
    // getline() removes the line feed only, so a file with CRLF line ends would otherwise leave a
    // carriage return in the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The transport of the settings, or an exit status after saying what is wrong; a null transport
// with no status: e-mail is off.
std::variant<std::unique_ptr<mail::Transport>, int> transportFor(const Settings &s, std::string password,
                                                                 std::ostream &err)
{
    // An invalid_argument is a fault in the settings, hence status 2. The caller must look for the
    // int first and then for a null transport, since e-mail being off is no error here.
    try {
        return mailTransport(s, std::move(password));
    } catch (const std::invalid_argument &e) {
        err << "tolvana-server: " << e.what() << "\n";
        return 2;
    }
}

// Each subcommand is matched together with its exact number of words, so "mail list extra" or
// "mail retry" without an id falls through to the help text and status 2.
int mailCommand(db::Database &database, const Settings &s, const std::vector<std::string> &positional,
                const CommandArguments &a, std::string password, std::ostream &out, std::ostream &err)
{
    const std::string &what = positional[0];
    if (what == "list" && positional.size() == 1) {
        auto list = database.read([&](db::Connection &c) { return OutboxStore(c).list(a.failedOnly, 200); });
        out << "id\tstatus\tattempts\tcreated (UTC)\tnext attempt (UTC)\tkind\trecipient\tsubject\tlast error\n";
        // The time of the next attempt is shown for pending messages only; the others get "-" so
        // that the columns stay in line.
        for (const auto &m : list)
            out << m.id << "\t" << m.status << "\t" << m.attempts << "\t" << utcTime(m.createdAt) << "\t"
                << (m.status == "pending" ? utcTime(m.nextAttemptAt) : "-") << "\t" << m.kind << "\t" << m.recipient
                << "\t" << m.subject << "\t" << m.lastError << "\n";
        return 0;
    }
    if (what == "retry" && positional.size() == 2) {
        auto id = parseInteger(positional[1]);
        Service service(database, s, nullptr);
        // A text that is no number stops at !id, before a write transaction is opened. It gets the
        // same answer as an id that the store cannot retry. The Service is here just for its
        // clock.
        if (!id || !database.write([&](db::Connection &c) { return OutboxStore(c).retry(*id, service.now()); })) {
            err << "tolvana-server: no message " << positional[1] << " waiting or failed\n";
            return 1;
        }
        out << "mail retry: message " << *id << " is due now; a running server sends it\n";
        return 0;
    }
    if (what == "test" && positional.size() == 2) {
        auto made = transportFor(s, std::move(password), err);
        if (auto *status = std::get_if<int>(&made))
            return *status;
        auto transport = std::move(std::get<0>(made));
        if (!transport) {
            err << "tolvana-server: E-mail is not configured: give --smtp-url or --mail-dir, and --mail-from\n";
            return 2;
        }
        // Checked before queueing, so a mistyped address leaves no message behind in the outbox.
        if (!mail::deliverableAddress(positional[1])) {
            err << "tolvana-server: not an address to send to: " << positional[1] << "\n";
            return 2;
        }
        Service service(database, s, nullptr);
        // The test message takes the same way as real mail: it is committed to the outbox first
        // and then delivered from there. A failed attempt therefore leaves a row that a running
        // server can pick up.
        auto id = database.write([&](db::Connection &c) {
            return service.outbox().queue(c, positional[1], std::nullopt, "test", notices::test());
        });
        service.outbox().deliverDue(*transport, id);
        // The outcome is read back from the stored row, as that is where the delivery leaves its
        // status and last error.
        auto m = database.read([&](db::Connection &c) { return OutboxStore(c).byId(id.value()); });
        if (m && m->status == "sent") {
            out << "mail test: message " << *id << " went to " << positional[1] << " through " << transport->describe()
                << "\n";
            return 0;
        }
        err << "tolvana-server: mail test: message " << *id
            << " did not go out: " << (m ? m->lastError : std::string("not found"))
            << " (it is tried again by a running server)\n";
        return 1;
    }
    err << helpText("mail");
    return 2;
}

int paymentsCommand(db::Database &database, const Settings &s, const std::string &what, const CommandArguments &a,
                    std::ostream &out, std::ostream &err)
{
    const std::string &user = a.user;
    if (what == "list") {
        Service service(database, s, nullptr);
        // No value means that the user is unknown, which is an error; an empty list is not, and
        // prints the heading alone.
        auto list = service.listPayments(user);
        if (!list) {
            err << "tolvana-server: no user " << user << "\n";
            return 1;
        }
        out << "id\tuser\tprovider\tstatus\ttokens\tamount\tcreated (UTC)\tcheckout\tnote\n";
        for (const Payment &p : *list)
            out << p.id << "\t" << p.userId << "\t" << p.provider << "\t" << p.status << "\t" << p.tokens << "\t"
                << p.amount << " " << p.currency << "\t" << utcTime(p.createdAt) << "\t" << p.checkoutToken << "\t"
                << p.note << "\n";
        return 0;
    }
    if (what != "reconcile") {
        err << helpText("payments");
        return 2;
    }
    const std::int64_t minutes = a.olderThanMinutes;
    // Only reconcile needs PayPal, so "payments list" works without a client id or secret.
    auto client = makePayPalClient(s, err);
    if (!client)
        return 2;
    // The provider refers to the client and the Service is given the provider. Declared in this
    // order, they are destroyed in the reverse one, and neither loses what it refers to.
    PayPalProvider provider(*client);
    Service service(database, s, &provider);
    PayPalPayments::ReconcileLimits limits;
    limits.parallel = static_cast<int>(a.reconcileParallel);
    limits.deadline = std::chrono::seconds(a.reconcileDeadline);
    // The option counts minutes and reconcile() takes seconds: 30 becomes 1800.
    auto report = service.paypal()->reconcile(minutes * 60, limits);
    for (const auto &line : report.errors)
        err << "tolvana-server: " << line << "\n";
    out << "reconcile: " << report.examined << " pending payment(s): " << report.credited << " credited, "
        << report.cancelled << " cancelled, " << report.failed << " failed, " << report.pending << " still pending, "
        << report.errors.size() << " not reached";
    if (report.left > 0)
        out << ", " << report.left << " left for the next run (deadline)";
    out << "\n";
    // Payments that could not be reached make the run fail with 1. Those left over at the deadline
    // do not: they are reported, and the status stays 0 if there were no errors.
    return report.errors.empty() ? 0 : 1;
}

// "YYYY-MM-DD" (midnight, UTC) or "YYYY-MM-DDTHH:MM:SSZ" as seconds since the epoch.
std::optional<std::int64_t> parseUtcMoment(const std::string &text)
{
    // Zeroed first, so a date without a time means midnight.
    std::tm tm {};
    // strptime() returns where it stopped reading, which lets the code below tell a bare date from
    // one with a time and turn down trailing text. "2024-03-01" ends at the terminator and gives
    // 1709251200; "2024-03-01x" gives nothing.
    const char *end = strptime(text.c_str(), "%Y-%m-%d", &tm);
    if (!end)
        return std::nullopt;
    // A space is accepted in place of the T, and the final Z may be left out; the time is read as
    // UTC either way.
    if (*end == 'T' || *end == ' ') {
        end = strptime(end + 1, "%H:%M:%S", &tm);
        if (!end)
            return std::nullopt;
        if (*end == 'Z')
            ++end;
    }
    if (*end != '\0')
        return std::nullopt;
    // timegm() reads the fields as UTC, where mktime() would shift them by the machine's time
    // zone.
    return static_cast<std::int64_t>(timegm(&tm));
}

// One line of the audit log: tabs and line breaks in a note would break the columns.
std::string oneLine(std::string s)
{
    for (char &ch : s)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
            ch = ' ';
    return s;
}

db::Options databaseOptions(const Settings &s, int maxConnections)
{
    db::Options o;
    o.maxConnections = maxConnections;
    o.connectTimeoutS = s.dbConnectTimeoutS;
    // The setting is in seconds and the option in milliseconds: 30 becomes 30000.
    o.statementTimeoutMs = s.dbStatementTimeoutS * 1000;
    o.sslmode = s.dbSslmode;
    o.password = s.databasePassword;
    return o;
}

// Start-up goes from what is cheap to refuse to what others can see: mail settings, database
// check, migration, payments, then the listening socket. Background work starts only once the
// socket is bound, so a start that fails earlier sends no mail and runs no sweep.
int serve(Settings settings, std::string password, std::ostream &err)
{
    auto made = transportFor(settings, std::move(password), err);
    if (auto *status = std::get_if<int>(&made))
        return *status;
    std::unique_ptr<mail::Transport> transport = std::move(std::get<0>(made));
    if (settings.requireVerifiedEmail && !transport) {
        err << "tolvana-server: --require-verified-email needs e-mail: --smtp-url or --mail-dir, and --mail-from\n";
        return 2;
    }
    raiseOpenFileLimit();
    // The second figure is four times the first, so 2 slots give {2, 8}. With zero, this function
    // leaves the limits as they are; the picture decodes below work the same way.
    if (settings.hashingSlots > 0)
        setHashingLimits({settings.hashingSlots, 4 * settings.hashingSlots});
    if (settings.pictureDecodes > 0)
        setDecodingLimits({settings.pictureDecodes, 4 * settings.pictureDecodes});
    // One connection per worker thread at most: a request waits for a free one rather than
    // opening more than the database was sized for.
    auto database = db::Database::open(settings.databaseUrl(), databaseOptions(settings, settings.threads));
    // A damaged SQLite file still answers most queries, and writing to it makes matters worse:
    // serve nothing from it (nor migrate it).
    if (auto damage = database->quickCheck()) {
        err << "tolvana-server: the database " << settings.databaseUrl()
            << " is damaged (PRAGMA quick_check: " << *damage
            << "); not serving from it. Restore it from a backup (or recover it with sqlite3's .recover) first\n";
        return 1;
    }
    migrate(*database, settings.mediaDir());
    // Connecting to PostgreSQL takes a few round trips and a server process: a few are opened
    // before the first request instead of during it (more open as the load asks for them, and
    // stay open).
    if (database->engine() == db::Engine::Postgres)
        database->warm(std::min(settings.threads, 4));
    if (!settings.databaseReplicas.empty()) {
        if (database->engine() != db::Engine::Postgres) {
            err << "tolvana-server: --database-replica needs a PostgreSQL --database\n";
            return 2;
        }
        for (const auto &url : settings.databaseReplicas)
            database->addReplica(url);
        database->startReplicaChecks(std::chrono::seconds(settings.replicaMaxLagS));
    }
    // Declared ahead of the Service, so that whichever provider it is given outlives it. For any
    // other payments setting the pointer stays null, and the Service has no provider.
    LocalCheckoutProvider local;
    std::unique_ptr<paypal::PayPalClient> paypalClient;
    std::unique_ptr<PayPalProvider> paypalProvider;
    PaymentProvider *payments = nullptr;
    if (settings.payments == "local") {
        payments = &local;
    } else if (settings.payments == "paypal") {
        paypalClient = makePayPalClient(settings, err);
        if (!paypalClient)
            return 2;
        paypalProvider = std::make_unique<PayPalProvider>(*paypalClient);
        payments = paypalProvider.get();
    }

    // Signals are taken by one waiting thread; every thread started later inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<Service> service;
    std::unique_ptr<HttpServer> http;
    {
        // A working copy, so that settings.publicUrl still tells below whether the user gave an
        // address or this block made one up.
        Settings probe = settings;
        if (probe.publicUrl.empty())
            probe.publicUrl = "http://"
                + (probe.listenHost.find(':') != std::string::npos ? "[" + probe.listenHost + "]" : probe.listenHost)
                + ":" + std::to_string(probe.listenPort);
        service = std::make_unique<Service>(*database, probe, payments);
        http = std::make_unique<HttpServer>(*service, probe);
        if (!http->bind(probe.listenHost, probe.listenPort)) {
            err << "tolvana-server: cannot listen on " << probe.listenHost << ":" << probe.listenPort << "\n";
            return 1;
        }
        if (settings.publicUrl.empty() && probe.listenPort == 0) {
            // Port 0 picks a free port: name the real one in picture URLs.
            probe.publicUrl =
                probe.publicUrl.substr(0, probe.publicUrl.rfind(':')) + ":" + std::to_string(http->port());
            service->setPublicUrl(probe.publicUrl);
        }
        settings = probe;
    }
    // One JSON object on one line, written once the port is bound, with the real port even when 0
    // was asked for. It has to come before startMail(), which takes the transport that is
    // described here.
    err << "{\"event\":\"listening\",\"address\":\"" << settings.listenHost << ":" << http->port()
        << "\",\"public_url\":\"" << settings.publicUrl << "\",\"database\":\""
        << (database->engine() == db::Engine::Sqlite ? "sqlite" : "postgresql") << "\",\"payments\":\""
        << (settings.payments.empty() ? "none" : settings.payments)
        << "\",\"mail\":" << nlohmann::json(transport ? transport->describe() : std::string("off")).dump() << "}"
        << std::endl;
    // Alerts are started only along with mail; without a transport neither of them runs.
    if (transport) {
        service->startMail(std::move(transport));
        service->startAlerts(settings.alertMailIntervalS);
    }
    service->startSweeps();
    if (settings.payments == "local")
        err << "{\"event\":\"warning\",\"message\":\"payments are local: anyone signed in can confirm their own "
               "payment at /checkoutnow, so tokens are free. For development and demos only.\"}"
            << std::endl;
    if (settings.payments == "paypal" && settings.paypalWebhookId.empty())
        err << "{\"event\":\"warning\",\"message\":\"no --paypal-webhook-id: PayPal's notifications are refused; "
               "run 'payments reconcile' regularly\"}"
            << std::endl;

    std::atomic<bool> done {false};
    std::thread waiter([&] {
        // The wait ends every 200 ms to look at done. Without that, a server whose run() returned
        // by itself would hang in join() until somebody sent a signal.
        timespec tick {0, 200 * 1000 * 1000};
        while (!done) {
            int sig = sigtimedwait(&signals, nullptr, &tick);
            if (sig == SIGTERM || sig == SIGINT) {
                // Stop accepting; requests in flight finish and their transactions commit. stop() only
                // acts on a server that is already listening, so keep asking until the loop has ended.
                while (!done) {
                    http->stop();
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                return;
            }
        }
    });
    // Blocks this thread until the server has ended. done must be set before join(), because both
    // loops in the waiter end on nothing else.
    bool ok = http->run();
    done = true;
    waiter.join();
    // The server holds the Service's requests, so it goes first; the remaining locals follow in
    // reverse order of declaration, the database after the Service.
    http.reset();
    err << "{\"event\":\"stopped\"}" << std::endl;
    return ok ? 0 : 1;
}

} // namespace

int runCli(const std::vector<std::string> &args, std::istream &in, std::ostream &out, std::ostream &err)
{
    // sodium_init() returns 1 when the library was already started, which is fine; only a negative
    // value is a failure.
    if (sodium_init() < 0) {
        err << "tolvana-server: libsodium could not start\n";
        return 1;
    }
    CommandLine line;
    // A status means that the run ends here, with nothing opened or created yet.
    if (auto status = parseCommandLine(args, line, out, err))
        return *status;
    Settings &s = line.settings;
    const CommandArguments &a = line.arguments;
    // Held from here on by whoever needs it; nothing this process starts later inherits it.
    std::string smtpFromEnvironment;
    // Copied into a string before the variable is removed, since the pointer from getenv() need
    // not stay valid after that.
    if (const char *p = std::getenv("TOLVANA_SMTP_PASSWORD"))
        smtpFromEnvironment = p;
    ::unsetenv("TOLVANA_SMTP_PASSWORD");
    const std::string &command = line.command;
    const std::vector<std::string> &positional = line.positional;
    if (s.passwordCost == PasswordCost::Minimum && !s.allowTestSettings && (command == "serve" || command == "seed")) {
        err << "tolvana-server: --password-cost min makes passwords easy to guess; it is for tests only and "
               "needs --allow-test-settings\n";
        return 2;
    }
    // Checked ahead of the database, so a refused seed leaves no data directory or half-filled
    // tables behind.
    if (command == "seed"
        && (!looksLikeEmail(s.demoEmail) || s.demoPassword.size() < static_cast<std::size_t>(s.minPasswordLength))) {
        err << "tolvana-server: the demo e-mail must be valid and the demo password at least " << s.minPasswordLength
            << " characters\n";
        return 2;
    }
    // The built-in demo password is in this program and its README for anyone to read: an account
    // with it is an open door on a server others can reach.
    if (command == "seed" && s.demoPassword == Settings {}.demoPassword && !a.demo && !s.allowTestSettings) {
        err << "tolvana-server: seed: the demo account would get the built-in password, which anyone can look up. "
               "Give --demo to create it anyway (a demo or a developer's machine), or another password with "
               "--demo-password or TOLVANA_DEMO_PASSWORD\n";
        return 2;
    }

    // The data directory holds the accounts and their pictures: whatever a command creates there
    // (folders, the database and its journal files, pictures) is the service account's alone.
    ::umask(077);
    try {
        // The data directory is created only when no database is named; with one given, this step
        // makes no folder.
        if (s.database.empty())
            std::filesystem::create_directories(s.dataDir);
        std::optional<std::string> password;
        // The other commands never look at the password file, so one that cannot be read does not
        // stop a migrate or a seed. Every mail subcommand reads it, even list.
        if (command == "serve" || command == "mail") {
            password = smtpPassword(s, std::move(smtpFromEnvironment), err);
            if (!password)
                return 2;
        }
        // Leaves before the shared opening below, because serve() sizes its own connection pool
        // and checks the file for damage before it migrates.
        if (command == "serve")
            return serve(s, std::move(*password), err);

        auto database = db::Database::open(s.databaseUrl(), databaseOptions(s, 0));
        // Handled apart from the others in order to report how many steps it took; run again on a
        // current schema, it has none to apply.
        if (command == "migrate") {
            int applied = migrate(*database, s.mediaDir());
            out << "migrate: " << applied << " step(s) applied, schema version " << latestSchemaVersion() << "\n";
            return 0;
        }
        // Brings the schema up to date before any other command touches the tables, so these work
        // on a database last used by an older program.
        migrate(*database, s.mediaDir());
        // The branches from here on index positional directly, so parseCommandLine() must already
        // have turned down a command with too few words.
        if (command == "payments")
            return paymentsCommand(*database, s, positional[0], a, out, err);
        if (command == "mail")
            return mailCommand(*database, s, positional, a, std::move(*password), out, err);
        // The commands below take no payments, so this Service gets no provider.
        Service service(*database, s, nullptr);
        if (command == "seed") {
            seedDemoData(*database, service, s, out);
            if (a.listings > 0)
                seedListings(*database, s, a.listings, service.now(), out, err, isatty(STDERR_FILENO) == 1);
            return 0;
        }
        if (command == "approve" || command == "reject") {
            auto outcome = service.moderation().decide(
                Actor::commandLine(), positional[0],
                command == "approve" ? Moderation::Decision::Approve : Moderation::Decision::Reject, "", a.note);
            if (!outcome.done) {
                err << "tolvana-server: " << outcome.message << "\n";
                return 1;
            }
            out << command << ": " << positional[0] << (command == "approve" ? " is published\n" : " is rejected\n");
            return 0;
        }
        if (command == "grant-tokens") {
            auto n = parseInteger(positional[1]);
            // Text that is no number, 0, -5 and 1000001 are all usage errors with status 2, while
            // an unknown user below is status 1.
            if (!n || *n < 1 || *n > 1000000) {
                err << "tolvana-server: N must be a whole number from 1 to 1000000\n";
                return 2;
            }
            auto balance = service.grantTokens(positional[0], *n);
            if (!balance) {
                err << "tolvana-server: no user " << positional[0] << "\n";
                return 1;
            }
            out << "grant-tokens: " << positional[0] << " now has " << *balance << " tokens\n";
            return 0;
        }
        if (command == "revoke-sessions") {
            auto ended = service.revokeSessions(positional[0]);
            // Tests whether there is a count, not its size: 0 sessions ended is still a success,
            // no value means an unknown user.
            if (!ended) {
                err << "tolvana-server: no user " << positional[0] << "\n";
                return 1;
            }
            out << "revoke-sessions: " << positional[0] << ": " << *ended << " session(s) ended\n";
            return 0;
        }
        if (command == "grant-role" || command == "revoke-role") {
            auto outcome = command == "grant-role"
                ? service.moderation().grantRole(Actor::commandLine(), positional[0], positional[1])
                : service.moderation().revokeRole(Actor::commandLine(), positional[0]);
            if (!outcome.done) {
                err << "tolvana-server: " << outcome.message << "\n";
                // Status 2 is for a role name that does not exist, as in granting "owner". A
                // refusal for "moderator" or "admin", and any failed revoke-role, gives 1.
                return command == "grant-role" && positional[1] != "moderator" && positional[1] != "admin" ? 2 : 1;
            }
            out << command << ": " << outcome.message << "\n";
            return 0;
        }
        if (command == "audit") {
            if (positional[0] != "list") {
                err << helpText("audit");
                return 2;
            }
            // Without --since the log is listed from the epoch on. A bad date is refused before
            // the heading is printed, so out stays empty.
            std::int64_t since = 0;
            if (!a.since.empty()) {
                auto moment = parseUtcMoment(a.since);
                if (!moment) {
                    err << "tolvana-server: --since wants YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ\n";
                    return 2;
                }
                since = *moment;
            }
            out << "id\twhen (UTC)\twho\twhat\ton\tnote\n";
            for (const AuditEntry &e : service.moderation().auditSince(since))
                out << e.id << "\t" << utcTime(e.at) << "\t" << oneLine(e.actor) << "\t" << e.action << "\t"
                    << oneLine(e.target) << "\t" << oneLine(e.note) << "\n";
            return 0;
        }
        if (command == "create-user") {
            std::string password;
            // The password comes from the input and not from an option, which keeps it out of the
            // process list. Just the first line counts, and with no input it is passed on empty.
            std::getline(in, password);
            if (!password.empty() && password.back() == '\r')
                password.pop_back();
            auto created = service.createUser(a.name, a.username, a.email, a.phone, password);
            // createUser() gives either the errors or the new id. The errors are printed as the
            // body of the reply built from them.
            if (auto *errors = std::get_if<FieldErrors>(&created)) {
                err << "tolvana-server: " << errors->reply().body << "\n";
                return 1;
            }
            out << "create-user: user " << std::get<std::int64_t>(created) << " created\n";
            return 0;
        }
    } catch (const std::exception &e) {
        // Also catches what serve() throws while starting, such as a database that cannot be
        // opened.
        err << "tolvana-server: " << e.what() << "\n";
        return 1;
    }
    // Reached only by a command that no branch above handles.
    return 2;
}

} // namespace tolvana
