#include "cli.h"

#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

#include "http/http_server.h"
#include "store/migrations.h"
#include "seed.h"

namespace tolvana {
namespace {

const char *kUsage =
    "usage: tolvana-server COMMAND [options]\n"
    "\n"
    "Commands:\n"
    "  serve                 run the HTTP service\n"
    "  migrate               bring the database schema up to date\n"
    "  seed                  add demo categories, users and listings (idempotent)\n"
    "  approve SLUG          publish a listing\n"
    "  reject SLUG           turn a listing down\n"
    "  grant-tokens USER N   add N tokens to a user (e-mail address or username)\n"
    "  create-user           create an account (password read from standard input)\n"
    "  revoke-sessions USER  sign a user out everywhere (e-mail address or username)\n"
    "\n"
    "Run 'tolvana-server COMMAND --help' for the options of a command.\n";

const char *kCommonOptions =
    "  --database URL        sqlite:PATH or postgresql://USER@HOST:PORT/DB\n"
    "                        (default: sqlite:DATA_DIR/tolvana.db; env TOLVANA_DATABASE)\n"
    "  --data-dir DIR        where pictures (and the default database) live (default: tolvana-data;\n"
    "                        env TOLVANA_DATA_DIR)\n"
    "  --password-cost COST  argon2id cost of new password hashes: min, interactive (default),\n"
    "                        moderate (env TOLVANA_PASSWORD_COST)\n";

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
     "  --session-days N      days a sign-in lasts (default: 30; env TOLVANA_SESSION_DAYS)\n"
     "  --login-attempts N    failed sign-ins of one account within the login window before further\n"
     "                        attempts are refused; a client address may have four times as many\n"
     "                        (default: 5; env TOLVANA_LOGIN_ATTEMPTS)\n"
     "  --login-window S      seconds failed sign-ins are remembered (default: 900; env TOLVANA_LOGIN_WINDOW)\n"},
    {"migrate", "usage: tolvana-server migrate [options]\n\nBrings the database schema up to date.\n\nOptions:\n"},
    {"seed",
     "usage: tolvana-server seed [options]\n\nAdds demo data; running it again adds only what is missing.\n\n"
     "Options:\n"
     "  --public-url URL      as for serve (not stored; pictures are stored as paths)\n"
     "  --demo-email EMAIL    the demo account's e-mail address (default: demo@tolvana.local;\n"
     "                        env TOLVANA_DEMO_EMAIL)\n"
     "  --demo-password PW    the demo account's password (default: tolvana-demo; env TOLVANA_DEMO_PASSWORD)\n"},
    {"approve", "usage: tolvana-server approve SLUG [options]\n\nPublishes the listing SLUG.\n\nOptions:\n"},
    {"reject", "usage: tolvana-server reject SLUG [options]\n\nTurns the listing SLUG down (it is not shown).\n\nOptions:\n"},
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
  bool help = false;
};

const std::map<std::string, bool> kOptions = {  // name -> takes a value
    {"--database", true},  {"--data-dir", true},      {"--password-cost", true}, {"--listen", true},
    {"--public-url", true}, {"--threads", true},      {"--contact-days", true},  {"--contact-price", true},
    {"--read-timeout", true}, {"--idle-timeout", true},
    {"--auto-approve", false}, {"--no-access-log", false}, {"--demo-email", true}, {"--demo-password", true},
    {"--name", true},      {"--username", true},      {"--email", true},         {"--phone", true},
    // sign-ins and sessions
    {"--session-days", true}, {"--login-attempts", true}, {"--login-window", true},
};

std::string env(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

bool parseListen(const std::string &text, Settings &s) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto port = parseInteger(text.substr(colon + 1));
  if (host.empty() || !port || *port < 0 || *port > 65535) return false;
  s.listenHost = host;
  s.listenPort = static_cast<int>(*port);
  return true;
}

bool positiveSetting(const std::map<std::string, std::string> &o, const char *name, std::int64_t &out,
                     std::ostream &err) {
  auto it = o.find(name);
  if (it == o.end()) return true;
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
void raiseOpenFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

int serve(Settings settings, std::ostream &err) {
  raiseOpenFileLimit();
  auto database = db::Database::open(settings.databaseUrl());
  migrate(*database);
  LocalCheckoutProvider payments;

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
      probe.publicUrl = "http://" + (probe.listenHost.find(':') != std::string::npos ? "[" + probe.listenHost + "]"
                                                                                      : probe.listenHost) +
                        ":" + std::to_string(probe.listenPort);
    service = std::make_unique<Service>(*database, probe, payments);
    http = std::make_unique<HttpServer>(*service, probe);
    if (!http->bind(probe.listenHost, probe.listenPort)) {
      err << "tolvana-server: cannot listen on " << probe.listenHost << ":" << probe.listenPort << "\n";
      return 1;
    }
    if (settings.publicUrl.empty() && probe.listenPort == 0) {
      // Port 0 picks a free port: name the real one in picture URLs.
      probe.publicUrl = probe.publicUrl.substr(0, probe.publicUrl.rfind(':')) + ":" + std::to_string(http->port());
      service->setPublicUrl(probe.publicUrl);
    }
    settings = probe;
  }
  err << "{\"event\":\"listening\",\"address\":\"" << settings.listenHost << ":" << http->port()
      << "\",\"public_url\":\"" << settings.publicUrl << "\",\"database\":\""
      << (database->engine() == db::Engine::Sqlite ? "sqlite" : "postgresql") << "\"}" << std::endl;

  std::atomic<bool> done{false};
  std::thread waiter([&] {
    timespec tick{0, 200 * 1000 * 1000};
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

}  // namespace

int runCli(const std::vector<std::string> &args, std::istream &in, std::ostream &out, std::ostream &err) {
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
  auto option = [&](const char *name, const char *envName) {
    auto it = p.options.find(name);
    if (it != p.options.end()) return it->second;
    return envName ? env(envName) : std::string();
  };
  if (auto v = option("--data-dir", "TOLVANA_DATA_DIR"); !v.empty()) s.dataDir = v;
  s.database = option("--database", "TOLVANA_DATABASE");
  s.publicUrl = option("--public-url", "TOLVANA_PUBLIC_URL");
  if (auto v = option("--password-cost", "TOLVANA_PASSWORD_COST"); !v.empty() && !parsePasswordCost(v, s.passwordCost)) {
    err << "tolvana-server: --password-cost is min, interactive or moderate\n";
    return 2;
  }
  if (auto v = option("--listen", nullptr); !v.empty() && !parseListen(v, s)) {
    err << "tolvana-server: --listen wants HOST:PORT\n";
    return 2;
  }
  std::int64_t threads = s.threads;
  if (!positiveSetting(p.options, "--threads", threads, err) ||
      !positiveSetting(p.options, "--contact-days", s.contactDays, err) ||
      !positiveSetting(p.options, "--contact-price", s.contactPrice, err))
    return 2;
  s.threads = static_cast<int>(std::min<std::int64_t>(threads, 4096));
  std::int64_t readTimeout = s.readTimeoutMs / 1000, idleTimeout = s.idleTimeoutMs / 1000;
  if (!positiveSetting(p.options, "--read-timeout", readTimeout, err) ||
      !positiveSetting(p.options, "--idle-timeout", idleTimeout, err))
    return 2;
  s.readTimeoutMs = static_cast<int>(std::min<std::int64_t>(readTimeout, 3600) * 1000);
  s.idleTimeoutMs = static_cast<int>(std::min<std::int64_t>(idleTimeout, 3600) * 1000);
  s.autoApprove = p.options.count("--auto-approve") || env("TOLVANA_AUTO_APPROVE") == "1";
  s.accessLog = !p.options.count("--no-access-log");
  // Sign-ins and sessions: options first, then the environment.
  {
    std::map<std::string, std::string> limits;
    for (auto [name, envName] : {std::pair{"--session-days", "TOLVANA_SESSION_DAYS"},
                                 std::pair{"--login-attempts", "TOLVANA_LOGIN_ATTEMPTS"},
                                 std::pair{"--login-window", "TOLVANA_LOGIN_WINDOW"}})
      if (auto v = option(name, envName); !v.empty()) limits[name] = v;
    std::int64_t attempts = s.loginAttempts;
    if (!positiveSetting(limits, "--session-days", s.sessionDays, err) ||
        !positiveSetting(limits, "--login-attempts", attempts, err) ||
        !positiveSetting(limits, "--login-window", s.loginWindow, err))
      return 2;
    s.loginAttempts = static_cast<int>(attempts);
  }
  if (auto v = option("--demo-email", "TOLVANA_DEMO_EMAIL"); !v.empty()) s.demoEmail = v;
  if (auto v = option("--demo-password", "TOLVANA_DEMO_PASSWORD"); !v.empty()) s.demoPassword = v;

  const std::size_t wanted = p.command == "approve" || p.command == "reject" || p.command == "revoke-sessions" ? 1
                             : p.command == "grant-tokens"                    ? 2
                                                                              : 0;
  if (p.positional.size() != wanted) {
    err << help->second;
    return 2;
  }

  // The data directory holds the accounts and their pictures: whatever a command creates there
  // (folders, the database and its journal files, pictures) is the service account's alone.
  ::umask(077);
  try {
    if (s.database.empty()) std::filesystem::create_directories(s.dataDir);
    if (p.command == "serve") return serve(s, err);

    auto database = db::Database::open(s.databaseUrl());
    if (p.command == "migrate") {
      int applied = migrate(*database);
      out << "migrate: " << applied << " step(s) applied, schema version " << latestSchemaVersion() << "\n";
      return 0;
    }
    migrate(*database);
    LocalCheckoutProvider payments;
    Service service(*database, s, payments);
    if (p.command == "seed") {
      if (!looksLikeEmail(s.demoEmail) || s.demoPassword.size() < static_cast<std::size_t>(s.minPasswordLength)) {
        err << "tolvana-server: the demo e-mail must be valid and the demo password at least "
            << s.minPasswordLength << " characters\n";
        return 2;
      }
      seedDemoData(*database, service, s, out);
      return 0;
    }
    if (p.command == "approve" || p.command == "reject") {
      bool found = service.review(p.positional[0],
                                  p.command == "approve" ? Service::Review::Approve : Service::Review::Reject);
      if (!found) {
        err << "tolvana-server: no listing with the slug " << p.positional[0] << "\n";
        return 1;
      }
      out << p.command << ": " << p.positional[0] << (p.command == "approve" ? " is published\n" : " is rejected\n");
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
      if (!password.empty() && password.back() == '\r') password.pop_back();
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

}  // namespace tolvana
