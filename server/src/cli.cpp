#include "cli.h"

#include <arpa/inet.h>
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

#include "domain/paypal_payments.h"
#include "http/http_server.h"
#include "paypal/paypal_client.h"
#include "store/migrations.h"
#include "seed.h"
#include "seed_listings.h"

namespace tolvana {
namespace {

const char *kUsage = "usage: tolvana-server COMMAND [options]\n"
                     "\n"
                     "Commands:\n"
                     "  serve                 run the HTTP service\n"
                     "  migrate               bring the database schema up to date\n"
                     "  seed                  add demo categories, users and listings (idempotent)\n"
                     "  approve SLUG          publish a listing\n"
                     "  reject SLUG           turn a listing down\n"
                     "  grant-tokens USER N   add N tokens to a user (e-mail address or username)\n"
                     "  create-user           create an account (password read from standard input)\n"
                     "  payments list         show token purchases and their states\n"
                     "  payments reconcile    ask PayPal about pending payments and settle them\n"
                     "  revoke-sessions USER  sign a user out everywhere (e-mail address or username)\n"
                     "\n"
                     "Run 'tolvana-server COMMAND --help' for the options of a command.\n";

const char *kCommonOptions =
    "  --database URL        sqlite:PATH or postgresql://USER@HOST:PORT/DB\n"
    "                        (default: sqlite:DATA_DIR/tolvana.db; env TOLVANA_DATABASE)\n"
    "  --data-dir DIR        where pictures (and the default database) live (default: tolvana-data;\n"
    "                        env TOLVANA_DATA_DIR)\n"
    "  --password-cost COST  argon2id cost of new password hashes: min (tests only, with\n"
    "                        --allow-test-settings), interactive (default), moderate\n"
    "                        (env TOLVANA_PASSWORD_COST)\n"
    "PayPal (serve --payments paypal, payments reconcile):\n"
    "  --paypal-client-id ID   the REST app's client id (env TOLVANA_PAYPAL_CLIENT_ID)\n"
    "  --paypal-secret-file F  the app's secret: the first line of F (env TOLVANA_PAYPAL_SECRET_FILE);\n"
    "                          or the secret itself in env TOLVANA_PAYPAL_SECRET. Never on the command line.\n"
    "  --paypal-api-base URL   https://api-m.sandbox.paypal.com (default) or https://api-m.paypal.com\n"
    "                          (env TOLVANA_PAYPAL_API_BASE)\n"
    "  --paypal-webhook-id ID  the webhook's id, to verify PayPal's notifications (env TOLVANA_PAYPAL_WEBHOOK_ID)\n"
    "  --paypal-timeout S      seconds a call to PayPal may take (default 20; env TOLVANA_PAYPAL_TIMEOUT)\n"
    "  --db-connect-timeout S    PostgreSQL: seconds to wait for a connection (default: 5;\n"
    "                        env TOLVANA_DB_CONNECT_TIMEOUT)\n"
    "  --db-statement-timeout S  PostgreSQL: seconds a statement may run (default: 30;\n"
    "                        env TOLVANA_DB_STATEMENT_TIMEOUT)\n"
    "  --db-sslmode MODE     PostgreSQL sslmode: disable, allow, prefer, require, verify-ca,\n"
    "                        verify-full (default: libpq's, prefer; env TOLVANA_DB_SSLMODE)\n"
    "                        The database password goes in TOLVANA_DATABASE_PASSWORD or in a\n"
    "                        password file (PGPASSFILE), never in the URL.\n"
    "\nOptions can also come from the environment: TOLVANA_ and the name in capitals with\n"
    "underscores (--read-timeout is TOLVANA_READ_TIMEOUT; a flag is on with 1). The command line wins.\n";

std::map<std::string, std::string> kHelp = {
    {"serve",
     "usage: tolvana-server serve [options]\n\nRuns the service until SIGTERM or SIGINT. Migrates the schema first.\n\n"
     "Options:\n"
     "  --listen HOST:PORT    address to listen on (default: 127.0.0.1:8080)\n"
     "  --public-url URL      origin used in picture URLs (default: http://HOST:PORT; env TOLVANA_PUBLIC_URL)\n"
     "  --threads N           worker threads: requests answered at once (default: 64); idle\n"
     "                        connections hold none\n"
     "  --read-timeout S      seconds a request's head may take to arrive; its body must then keep\n"
     "                        coming at 4 KiB/s or more on average (default: 10)\n"
     "  --idle-timeout S      seconds a connection may stay silent before it is closed (default: 5)\n"
     "  --contact-days N      how long a bought contact stays visible (default: 30)\n"
     "  --contact-price N     tokens that a new listing's contact costs (default: 10)\n"
     "  --auto-approve        publish new listings at once (demos; env TOLVANA_AUTO_APPROVE=1)\n"
     "  --no-access-log       do not write the access log to standard error\n"
     "  --request-timeout S   seconds a request (head and body together) may take (default: 60)\n"
     "  --shutdown-timeout S  on SIGTERM, seconds requests in flight may take to finish (default: 10)\n"
     "  --allow-test-settings accept settings meant only for tests (--password-cost min)\n"
     "  --payments PROVIDER   local (the local checkout page: tokens are free; development and demos)\n"
     "                        or paypal; none: no tokens are sold (env TOLVANA_PAYMENTS)\n"
     "  --trusted-proxy ADDR  a proxy whose X-Forwarded-For is believed (repeatable; env\n"
     "                        TOLVANA_TRUSTED_PROXY, addresses separated by spaces or commas)\n"
     "  --session-days N      days a sign-in lasts (default: 30; env TOLVANA_SESSION_DAYS)\n"
     "  --login-attempts N    failed sign-ins of one account within the login window before further\n"
     "                        attempts are refused; a client address may have four times as many\n"
     "                        (default: 5; env TOLVANA_LOGIN_ATTEMPTS)\n"
     "  --login-window S      seconds failed sign-ins are remembered (default: 900; env TOLVANA_LOGIN_WINDOW)\n"
     "  --hashing-slots N     passwords checked at once, each taking 64 MiB for a moment; four times as\n"
     "                        many may wait, the rest get 503 (default: one per core; env\n"
     "                        TOLVANA_HASHING_SLOTS)\n"},
    {"payments",
     "usage: tolvana-server payments list [--user USER] [options]\n"
     "       tolvana-server payments reconcile [--older-than MINUTES] [options]\n\n"
     "list shows the token purchases (all, or USER's: e-mail address or username) and their states.\n"
     "reconcile asks PayPal about every PayPal payment still pending that is at least MINUTES old\n"
     "(default 10; 0 takes all) and captures, credits, cancels or fails it.\n\nOptions:\n"
     "  --user USER           only this user's payments (list)\n"
     "  --older-than MINUTES  only payments created at least this long ago (reconcile; default 10)\n"},
    {"migrate", "usage: tolvana-server migrate [options]\n\nBrings the database schema up to date.\n\nOptions:\n"},
    {"seed",
     "usage: tolvana-server seed [options]\n\nAdds demo data; running it again adds only what is missing.\n\n"
     "Options:\n"
     "  --public-url URL      as for serve (not stored; pictures are stored as paths)\n"
     "  --demo-email EMAIL    the demo account's e-mail address (default: demo@tolvana.local;\n"
     "                        env TOLVANA_DEMO_EMAIL)\n"
     "  --demo-password PW    the demo account's password (default: tolvana-demo; env TOLVANA_DEMO_PASSWORD)\n"
     "  --listings N          then add N generated published listings (benchmarks, demos of search);\n"
     "                        progress on a terminal, a one-line summary otherwise\n"},
    {"approve", "usage: tolvana-server approve SLUG [options]\n\nPublishes the listing SLUG.\n\nOptions:\n"},
    {"reject",
     "usage: tolvana-server reject SLUG [options]\n\nTurns the listing SLUG down (it is not shown).\n\nOptions:\n"},
    {"grant-tokens",
     "usage: tolvana-server grant-tokens USER N [options]\n\nAdds N tokens (1 to 1000000) to the account USER, "
     "given by e-mail address or username.\n\nOptions:\n"},
    {"revoke-sessions",
     "usage: tolvana-server revoke-sessions USER [options]\n\nEnds every session of the account USER, given by "
     "e-mail address or username:\nevery device signed in to it has to sign in again.\n\nOptions:\n"},
    {"create-user",
     "usage: tolvana-server create-user --name NAME --username USERNAME --email EMAIL [--phone PHONE] [options]\n\n"
     "Creates an account. The password is read from the first line of standard input, so that it\n"
     "never shows in the process list.\n\nOptions:\n"},
};

struct Parsed {
    std::string command;
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    std::map<std::string, std::vector<std::string>> repeated; // every value of an option, in order
    bool help = false;
};

const std::map<std::string, bool> kOptions = {
    // name -> takes a value
    {"--database", true},
    {"--data-dir", true},
    {"--password-cost", true},
    {"--listen", true},
    {"--public-url", true},
    {"--threads", true},
    {"--contact-days", true},
    {"--contact-price", true},
    {"--read-timeout", true},
    {"--idle-timeout", true},
    {"--auto-approve", false},
    {"--no-access-log", false},
    {"--demo-email", true},
    {"--demo-password", true},
    {"--name", true},
    {"--username", true},
    {"--email", true},
    {"--phone", true},
    // seed: generated listings
    {"--listings", true},
    // Transport and operations.
    {"--request-timeout", true},
    {"--shutdown-timeout", true},
    {"--allow-test-settings", false},
    // payments
    {"--payments", true},
    {"--paypal-client-id", true},
    {"--paypal-secret-file", true},
    {"--paypal-api-base", true},
    {"--paypal-webhook-id", true},
    {"--paypal-timeout", true},
    {"--user", true},
    {"--older-than", true},
    // Several instances behind a proxy, on one PostgreSQL.
    {"--db-connect-timeout", true},
    {"--db-statement-timeout", true},
    {"--db-sslmode", true},
    {"--trusted-proxy", true},
    // sign-ins and sessions
    {"--session-days", true},
    {"--login-attempts", true},
    {"--hashing-slots", true},
    {"--login-window", true},
};

// Options that describe one account rather than the service: never taken from the environment.
const std::set<std::string> kNotFromEnvironment = {"--name", "--username",   "--email",   "--phone",
                                                   "--user", "--older-than", "--listings"};

// Every other option can come from the environment instead: --read-timeout is
// TOLVANA_READ_TIMEOUT. A flag is on when its variable is 1, true or yes; the command line wins.
std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

std::string environmentName(const std::string &option)
{
    std::string name = "TOLVANA_";
    for (char c : option.substr(2))
        name += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

void addEnvironment(std::map<std::string, std::string> &options)
{
    for (const auto &[name, takesValue] : kOptions) {
        if (kNotFromEnvironment.count(name) || options.count(name))
            continue;
        const char *v = std::getenv(environmentName(name).c_str());
        if (!v || !*v)
            continue;
        if (takesValue) {
            options[name] = v;
        } else if (std::string flag = asciiLower(v); flag == "1" || flag == "true" || flag == "yes") {
            options[name] = "";
        }
    }
}

bool parseListen(const std::string &text, Settings &s)
{
    auto colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    auto port = parseInteger(text.substr(colon + 1));
    if (host.empty() || !port || *port < 0 || *port > 65535)
        return false;
    s.listenHost = host;
    s.listenPort = static_cast<int>(*port);
    return true;
}

bool positiveSetting(const std::map<std::string, std::string> &o, const char *name, std::int64_t &out,
                     std::ostream &err)
{
    auto it = o.find(name);
    if (it == o.end())
        return true;
    auto v = parseInteger(it->second);
    if (!v || *v < 1 || *v > 1000000) {
        err << "tolvana-server: " << name << " wants a whole number from 1 to 1000000\n";
        return false;
    }
    out = *v;
    return true;
}

// Every connection, idle ones included, is an open file: allow as many as the system lets this
// process have, not the small default soft limit.
void raiseOpenFileLimit()
{
    rlimit lim {};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

// The PayPal client from the settings and the secret (from TOLVANA_PAYPAL_SECRET or the secret
// file); null after saying what is wrong. The secret goes nowhere but into the client.
std::unique_ptr<paypal::PayPalClient> makePayPalClient(const Settings &s, std::ostream &err)
{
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

std::string utcTime(std::int64_t t)
{
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm {};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

int paymentsCommand(db::Database &database, const Settings &s, const std::string &what, const std::string &user,
                    const std::string &olderThan, std::ostream &out, std::ostream &err)
{
    if (what == "list") {
        Service service(database, s, nullptr);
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
        err << kHelp["payments"];
        return 2;
    }
    std::int64_t minutes = 10;
    if (!olderThan.empty()) {
        auto v = parseInteger(olderThan);
        if (!v || *v < 0 || *v > 1000000) {
            err << "tolvana-server: --older-than wants a whole number of minutes (0 or more)\n";
            return 2;
        }
        minutes = *v;
    }
    auto client = makePayPalClient(s, err);
    if (!client)
        return 2;
    PayPalProvider provider(*client);
    Service service(database, s, &provider);
    auto report = service.paypal()->reconcile(minutes * 60);
    for (const auto &line : report.errors)
        err << "tolvana-server: " << line << "\n";
    out << "reconcile: " << report.examined << " pending payment(s): " << report.credited << " credited, "
        << report.cancelled << " cancelled, " << report.failed << " failed, " << report.pending << " still pending, "
        << report.errors.size() << " not reached\n";
    return report.errors.empty() ? 0 : 1;
}

db::Options databaseOptions(const Settings &s, int maxConnections)
{
    db::Options o;
    o.maxConnections = maxConnections;
    o.connectTimeoutS = s.dbConnectTimeoutS;
    o.statementTimeoutMs = s.dbStatementTimeoutS * 1000;
    o.sslmode = s.dbSslmode;
    o.password = s.databasePassword;
    return o;
}

// Addresses as inet_pton reads them, so that a typing error is caught at start.
bool validAddress(const std::string &a)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, a.c_str(), buf) == 1 || inet_pton(AF_INET6, a.c_str(), buf) == 1;
}

int serve(Settings settings, std::ostream &err)
{
    raiseOpenFileLimit();
    if (settings.hashingSlots > 0)
        setHashingLimits({settings.hashingSlots, 4 * settings.hashingSlots});
    // One connection per worker thread at most: a request waits for a free one rather than
    // opening more than the database was sized for.
    auto database = db::Database::open(settings.databaseUrl(), databaseOptions(settings, settings.threads));
    migrate(*database, settings.mediaDir());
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
    err << "{\"event\":\"listening\",\"address\":\"" << settings.listenHost << ":" << http->port()
        << "\",\"public_url\":\"" << settings.publicUrl << "\",\"database\":\""
        << (database->engine() == db::Engine::Sqlite ? "sqlite" : "postgresql") << "\",\"payments\":\""
        << (settings.payments.empty() ? "none" : settings.payments) << "\"}" << std::endl;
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
    bool ok = http->run();
    done = true;
    waiter.join();
    http.reset();
    err << "{\"event\":\"stopped\"}" << std::endl;
    return ok ? 0 : 1;
}

} // namespace

int runCli(const std::vector<std::string> &args, std::istream &in, std::ostream &out, std::ostream &err)
{
    if (sodium_init() < 0) {
        err << "tolvana-server: libsodium could not start\n";
        return 1;
    }
    Parsed p;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--help" || a == "-h") {
            p.help = true;
        } else if (a.rfind("--", 0) == 0) {
            std::string name = a, value;
            bool inlineValue = false;
            if (auto eq = a.find('='); eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                inlineValue = true;
            }
            if (name == "--paypal-secret") {
                // The command line shows in the process list; the value is not repeated here either.
                err << "tolvana-server: --paypal-secret is refused: the command line is visible to every user of the "
                       "machine. Set TOLVANA_PAYPAL_SECRET or use --paypal-secret-file FILE\n";
                return 2;
            }
            auto known = kOptions.find(name);
            if (known == kOptions.end()) {
                err << "tolvana-server: unknown option " << name << "\n";
                return 2;
            }
            if (known->second && !inlineValue) {
                if (i + 1 >= args.size()) {
                    err << "tolvana-server: " << name << " needs a value\n";
                    return 2;
                }
                value = args[++i];
            }
            p.options[name] = value;
            p.repeated[name].push_back(value);
        } else if (p.command.empty()) {
            p.command = a;
        } else {
            p.positional.push_back(a);
        }
    }
    if (p.command.empty()) {
        (p.help ? out : err) << kUsage;
        return p.help ? 0 : 2;
    }
    auto help = kHelp.find(p.command);
    if (help == kHelp.end()) {
        err << "tolvana-server: unknown command " << p.command << "\n" << kUsage;
        return 2;
    }
    if (p.help) {
        out << help->second << kCommonOptions;
        return 0;
    }

    Settings s;
    addEnvironment(p.options);
    auto option = [&](const char *name, const char *) {
        auto it = p.options.find(name);
        return it != p.options.end() ? it->second : std::string();
    };
    if (auto v = option("--data-dir", "TOLVANA_DATA_DIR"); !v.empty())
        s.dataDir = v;
    s.database = option("--database", "TOLVANA_DATABASE");
    s.publicUrl = option("--public-url", "TOLVANA_PUBLIC_URL");
    if (auto v = option("--password-cost", "TOLVANA_PASSWORD_COST");
        !v.empty() && !parsePasswordCost(v, s.passwordCost)) {
        err << "tolvana-server: --password-cost is min, interactive or moderate\n";
        return 2;
    }
    if (auto v = option("--listen", nullptr); !v.empty() && !parseListen(v, s)) {
        err << "tolvana-server: --listen wants HOST:PORT\n";
        return 2;
    }
    std::int64_t threads = s.threads;
    if (!positiveSetting(p.options, "--threads", threads, err)
        || !positiveSetting(p.options, "--contact-days", s.contactDays, err)
        || !positiveSetting(p.options, "--contact-price", s.contactPrice, err))
        return 2;
    s.threads = static_cast<int>(std::min<std::int64_t>(threads, 4096));
    std::int64_t readTimeout = s.readTimeoutMs / 1000, idleTimeout = s.idleTimeoutMs / 1000;
    if (!positiveSetting(p.options, "--read-timeout", readTimeout, err)
        || !positiveSetting(p.options, "--idle-timeout", idleTimeout, err))
        return 2;
    s.readTimeoutMs = static_cast<int>(std::min<std::int64_t>(readTimeout, 3600) * 1000);
    s.idleTimeoutMs = static_cast<int>(std::min<std::int64_t>(idleTimeout, 3600) * 1000);
    s.autoApprove = p.options.count("--auto-approve") > 0;
    s.accessLog = !p.options.count("--no-access-log");
    std::int64_t requestTimeout = s.requestTimeoutMs / 1000, shutdownTimeout = s.shutdownTimeoutMs / 1000;
    if (!positiveSetting(p.options, "--request-timeout", requestTimeout, err)
        || !positiveSetting(p.options, "--shutdown-timeout", shutdownTimeout, err))
        return 2;
    s.requestTimeoutMs = static_cast<int>(std::min<std::int64_t>(requestTimeout, 86400) * 1000);
    s.shutdownTimeoutMs = static_cast<int>(std::min<std::int64_t>(shutdownTimeout, 3600) * 1000);
    s.allowTestSettings = p.options.count("--allow-test-settings") > 0;
    if (s.passwordCost == PasswordCost::Minimum && !s.allowTestSettings
        && (p.command == "serve" || p.command == "seed")) {
        err << "tolvana-server: --password-cost min makes passwords easy to guess; it is for tests only and "
               "needs --allow-test-settings\n";
        return 2;
    }
    // Sign-ins and sessions: options first, then the environment.
    {
        std::map<std::string, std::string> limits;
        for (auto [name, envName] : {std::pair {"--session-days", "TOLVANA_SESSION_DAYS"},
                                     std::pair {"--login-attempts", "TOLVANA_LOGIN_ATTEMPTS"},
                                     std::pair {"--login-window", "TOLVANA_LOGIN_WINDOW"},
                                     std::pair {"--hashing-slots", "TOLVANA_HASHING_SLOTS"}})
            if (auto v = option(name, envName); !v.empty())
                limits[name] = v;
        std::int64_t attempts = s.loginAttempts, slots = s.hashingSlots;
        if (!positiveSetting(limits, "--session-days", s.sessionDays, err)
            || !positiveSetting(limits, "--login-attempts", attempts, err)
            || !positiveSetting(limits, "--login-window", s.loginWindow, err)
            || !positiveSetting(limits, "--hashing-slots", slots, err))
            return 2;
        s.loginAttempts = static_cast<int>(attempts);
        s.hashingSlots = static_cast<int>(std::min<std::int64_t>(slots, 1024));
    }
    if (auto v = option("--demo-email", "TOLVANA_DEMO_EMAIL"); !v.empty())
        s.demoEmail = v;
    if (auto v = option("--demo-password", "TOLVANA_DEMO_PASSWORD"); !v.empty())
        s.demoPassword = v;
    {
        // Several instances behind a proxy, on one PostgreSQL.
        auto seconds = [&](const char *name, const char *envName, int &out) {
            auto v = option(name, envName);
            if (v.empty())
                return true;
            auto n = parseInteger(v);
            if (!n || *n < 1 || *n > 86400) {
                err << "tolvana-server: " << name << " wants a whole number of seconds from 1 to 86400\n";
                return false;
            }
            out = static_cast<int>(*n);
            return true;
        };
        if (!seconds("--db-connect-timeout", "TOLVANA_DB_CONNECT_TIMEOUT", s.dbConnectTimeoutS)
            || !seconds("--db-statement-timeout", "TOLVANA_DB_STATEMENT_TIMEOUT", s.dbStatementTimeoutS))
            return 2;
        s.dbSslmode = option("--db-sslmode", "TOLVANA_DB_SSLMODE");
        if (!s.dbSslmode.empty() && s.dbSslmode != "disable" && s.dbSslmode != "allow" && s.dbSslmode != "prefer"
            && s.dbSslmode != "require" && s.dbSslmode != "verify-ca" && s.dbSslmode != "verify-full") {
            err << "tolvana-server: --db-sslmode is disable, allow, prefer, require, verify-ca or verify-full\n";
            return 2;
        }
        s.databasePassword = env("TOLVANA_DATABASE_PASSWORD");
        std::vector<std::string> proxies = p.repeated["--trusted-proxy"];
        if (proxies.empty()) {
            std::string list = env("TOLVANA_TRUSTED_PROXY");
            for (char &ch : list)
                if (ch == ',')
                    ch = ' ';
            std::istringstream words(list);
            for (std::string w; words >> w;)
                proxies.push_back(w);
        }
        for (const auto &a : proxies) {
            if (!validAddress(a)) {
                err << "tolvana-server: --trusted-proxy wants an IP address, not " << a << "\n";
                return 2;
            }
        }
        s.trustedProxies = proxies;
    }

    s.payments = option("--payments", "TOLVANA_PAYMENTS");
    if (!s.payments.empty() && s.payments != "local" && s.payments != "paypal") {
        err << "tolvana-server: --payments is local or paypal\n";
        return 2;
    }
    s.paypalClientId = option("--paypal-client-id", "TOLVANA_PAYPAL_CLIENT_ID");
    s.paypalSecretFile = option("--paypal-secret-file", "TOLVANA_PAYPAL_SECRET_FILE");
    if (auto v = option("--paypal-api-base", "TOLVANA_PAYPAL_API_BASE"); !v.empty())
        s.paypalApiBase = v;
    s.paypalWebhookId = option("--paypal-webhook-id", "TOLVANA_PAYPAL_WEBHOOK_ID");
    if (auto v = option("--paypal-timeout", "TOLVANA_PAYPAL_TIMEOUT"); !v.empty()) {
        auto t = parseInteger(v);
        if (!t || *t < 1 || *t > 600) {
            err << "tolvana-server: --paypal-timeout wants a whole number of seconds from 1 to 600\n";
            return 2;
        }
        s.paypalTimeoutSeconds = *t;
    }

    const std::size_t wanted =
        p.command == "approve" || p.command == "reject" || p.command == "payments" || p.command == "revoke-sessions" ? 1
        : p.command == "grant-tokens"                                                                                ? 2
                                      : 0;
    if (p.positional.size() != wanted) {
        err << help->second;
        return 2;
    }

    // The data directory holds the accounts and their pictures: whatever a command creates there
    // (folders, the database and its journal files, pictures) is the service account's alone.
    ::umask(077);
    try {
        if (s.database.empty())
            std::filesystem::create_directories(s.dataDir);
        if (p.command == "serve")
            return serve(s, err);

        auto database = db::Database::open(s.databaseUrl(), databaseOptions(s, 0));
        if (p.command == "migrate") {
            int applied = migrate(*database, s.mediaDir());
            out << "migrate: " << applied << " step(s) applied, schema version " << latestSchemaVersion() << "\n";
            return 0;
        }
        migrate(*database, s.mediaDir());
        if (p.command == "payments")
            return paymentsCommand(*database, s, p.positional[0], option("--user", nullptr),
                                   option("--older-than", nullptr), out, err);
        Service service(*database, s, nullptr);
        if (p.command == "seed") {
            if (!looksLikeEmail(s.demoEmail) || s.demoPassword.size() < static_cast<std::size_t>(s.minPasswordLength)) {
                err << "tolvana-server: the demo e-mail must be valid and the demo password at least "
                    << s.minPasswordLength << " characters\n";
                return 2;
            }
            std::optional<std::int64_t> listings;
            if (auto v = option("--listings", nullptr); !v.empty()) {
                listings = parseInteger(v);
                if (!listings || *listings < 1 || *listings > 100000000) {
                    err << "tolvana-server: --listings wants a whole number from 1 to 100000000\n";
                    return 2;
                }
            }
            seedDemoData(*database, service, s, out);
            if (listings)
                seedListings(*database, s, *listings, service.now(), out, err, isatty(STDERR_FILENO) == 1);
            return 0;
        }
        if (p.command == "approve" || p.command == "reject") {
            bool found = service.review(p.positional[0],
                                        p.command == "approve" ? Service::Review::Approve : Service::Review::Reject);
            if (!found) {
                err << "tolvana-server: no listing with the slug " << p.positional[0] << "\n";
                return 1;
            }
            out << p.command << ": " << p.positional[0]
                << (p.command == "approve" ? " is published\n" : " is rejected\n");
            return 0;
        }
        if (p.command == "grant-tokens") {
            auto n = parseInteger(p.positional[1]);
            if (!n || *n < 1 || *n > 1000000) {
                err << "tolvana-server: N must be a whole number from 1 to 1000000\n";
                return 2;
            }
            auto balance = service.grantTokens(p.positional[0], *n);
            if (!balance) {
                err << "tolvana-server: no user " << p.positional[0] << "\n";
                return 1;
            }
            out << "grant-tokens: " << p.positional[0] << " now has " << *balance << " tokens\n";
            return 0;
        }
        if (p.command == "revoke-sessions") {
            auto ended = service.revokeSessions(p.positional[0]);
            if (!ended) {
                err << "tolvana-server: no user " << p.positional[0] << "\n";
                return 1;
            }
            out << "revoke-sessions: " << p.positional[0] << ": " << *ended << " session(s) ended\n";
            return 0;
        }
        if (p.command == "create-user") {
            std::string password;
            std::getline(in, password);
            if (!password.empty() && password.back() == '\r')
                password.pop_back();
            auto created = service.createUser(option("--name", nullptr), option("--username", nullptr),
                                              option("--email", nullptr), option("--phone", nullptr), password);
            if (auto *errors = std::get_if<FieldErrors>(&created)) {
                err << "tolvana-server: " << errors->reply().body << "\n";
                return 1;
            }
            out << "create-user: user " << std::get<std::int64_t>(created) << " created\n";
            return 0;
        }
    } catch (const std::exception &e) {
        err << "tolvana-server: " << e.what() << "\n";
        return 1;
    }
    return 2;
}

} // namespace tolvana
