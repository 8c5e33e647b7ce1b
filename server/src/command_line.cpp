/*
 * Turns the arguments and environment of tolvana-server into a filled CommandLine, and writes the
 * help from the same tables. kCommands lists the commands and how many operands each takes;
 * kOptions says for each option which commands accept it, how the help shows it and, in its Apply
 * function, how a value is checked and stored. parseCommandLine first gathers the options as
 * written, since the command may come after them, then settles the command, and only then applies
 * values in table order, reading a variable where the command line gave nothing. Both tables are
 * constant, so pointers into them stay valid and serve to identify an entry.
 */
#include "command_line.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>

#include "util.h"

namespace tolvana {
namespace {

// Where an option's value goes: the service's settings or the command's own arguments.
struct Target {
    // Both are references into the CommandLine being filled, so a Target can be passed by value
    // and still write to the caller's object, but it must not outlive that object.
    Settings &settings;
    CommandArguments &arguments;
};
// Picks the half of the Target that a member pointer belongs to, so that number, text and flag
// work for fields of either struct. The general template has no body: a field of a third struct
// compiles here but fails to link until it gets its own specialization and its own member in
// Target.
template <class Owner> Owner &part(Target t);
template <> Settings &part<Settings>(Target t) { return t.settings; }
template <> CommandArguments &part<CommandArguments>(Target t) { return t.arguments; }

// Puts a value in place; returns what is wrong with it ("wants …", said after the option's name),
// or nothing.
using Apply = std::function<std::string(Target, const std::string &value)>;

// No marks an option that is taken from the command line alone: environmentName then returns an
// empty name, the help shows no variable and parseCommandLine does not look one up.
enum class FromEnvironment { Yes, No };

// One row of kOptions. The row drives parsing, the help and declaredOptions alike, so a change
// here shows in all three.
struct Option {
    const char *name;      // "--threads"
    // Also decides the parsing: with a name here the option takes the next argument when no "=" is
    // given, with null it leaves the next argument alone, so in "--demo seed" the word seed is
    // still the command.
    const char *value;     // what the value is called in the help ("N"); null for a flag
    // A mask of Command bits joined with |. Given on the command line for a command outside the
    // mask, the option is an error; its environment variable is just skipped.
    unsigned commands;     // the commands it applies to
    // One of the heading constants below, not a fresh literal: helpText compares the pointers, not
    // the characters.
    const char *group;     // the heading it is listed under in the help
    const char *help;      // what it does
    // Text for the help and nothing more. The default that takes effect is whatever the field in
    // Settings or CommandArguments starts with, so the two have to be changed together.
    const char *byDefault; // the default, as the help says it ("" when there is none to say)
    Apply apply;
    FromEnvironment environment = FromEnvironment::Yes;
    // When false, the last value on the command line counts and earlier ones are dropped before
    // they are checked. When true, apply runs once per value, so it has to append rather than
    // assign.
    bool repeatable = false; // every value counts; from the environment, separated by spaces or commas
};

// ---- how values are read ----------------------------------------------------------------------

// A whole number from low to high, kept as at most cap, times scale (seconds kept as milliseconds).
struct Range {
    // Both ends are accepted; a value outside them is refused with a message that names them.
    // Entries set these fields with designated initializers, which must follow the order of
    // declaration here.
    std::int64_t low = 1, high = 1000000;
    // Values above cap but within high are lowered without a message, not refused: with cap 4096,
    // --threads 5000 is kept as 4096, while 1000001 is an error.
    std::int64_t cap = 0; // 0: high
    // Applied after the cap. The product is cast to the field's type unchecked, so the largest
    // kept value times scale must fit there: 86400 seconds at scale 1000 gives 86400000.
    std::int64_t scale = 1;
    // Only words the complaint. Left empty, the message reads "wants a whole number from 1 to
    // 1000000".
    const char *unit = ""; // "seconds": "wants a whole number of seconds from …"
};

// Owner and Field are deduced from the member pointer: &Settings::threads gives a function that
// writes to the settings, &CommandArguments::listings one that writes to the arguments.
template <class Owner, class Field> Apply number(Field Owner::*field, Range r)
{
    // The member pointer and the range are captured by value because the returned function lives
    // on in kOptions, long after this call's parameters are gone.
    return [field, r](Target t, const std::string &v) -> std::string {
        // The range is tested on the number as typed, before cap and scale, so the limits in the
        // complaint are in the unit the user wrote.
        auto n = parseInteger(v);
        if (!n || *n < r.low || *n > r.high)
            return std::string("wants a whole number ") + (*r.unit ? std::string("of ") + r.unit + " " : "") + "from "
                + std::to_string(r.low) + " to " + std::to_string(r.high);
        // For --read-timeout 7200 (cap 3600, scale 1000): 7200 lies within 1 to 1000000, is
        // lowered to 3600 and is stored as 3600000 milliseconds. Without a cap, high takes its
        // place, which changes nothing since the value has already passed that limit.
        part<Owner>(t).*field = static_cast<Field>(std::min(*n, r.cap ? r.cap : r.high) * r.scale);
        return {};
    };
}

// Text as given; an empty value leaves the default.
template <class Owner> Apply text(std::string Owner::*field)
{
    // Nothing is checked here, so text that has a form to keep, such as a URL or a date, has to be
    // checked by whoever uses the field.
    return [field](Target t, const std::string &v) -> std::string {
        // An empty value still counts as given on the command line: "--data-dir=" keeps the
        // default and also keeps TOLVANA_DATA_DIR from being read.
        if (!v.empty())
            part<Owner>(t).*field = v;
        return {};
    };
}

// One of a few words (or empty: the default).
Apply choice(std::string Settings::*field, std::vector<std::string> words, std::string complaint)
{
    // Captures copies of the words and the complaint, which would otherwise be gone by the time
    // the table is used.
    return [=](Target t, const std::string &v) -> std::string {
        // The match is exact, capitals included: "PayPal" is refused where "paypal" is listed.
        if (!v.empty() && std::find(words.begin(), words.end(), v) == words.end())
            return complaint;
        // Unlike text, this stores an empty value too, so the code that reads the field has to
        // take the empty string as "not chosen".
        t.settings.*field = v;
        return {};
    };
}

// Stores a fixed value, so one field can be driven from either side: --auto-approve sets its field
// to true, --no-access-log passes on = false and clears accessLog.
template <class Owner> Apply flag(bool Owner::*field, bool on = true)
{
    // The value is ignored because being applied at all means the flag was given; parseCommandLine
    // passes an empty string for a flag that the environment turns on.
    return [=](Target t, const std::string &) -> std::string {
        part<Owner>(t).*field = on;
        return {};
    };
}

// Reads HOST:PORT and returns false for anything else. The settings are touched only after both
// parts have passed, so a refused value leaves the earlier host and port in place.
bool parseListen(const std::string &text, Settings &s)
{
    // The last colon is the separator, because an IPv6 host has colons of its own: "[::1]:8080"
    // splits into "[::1]" and "8080".
    auto colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string host = text.substr(0, colon);
    // The brackets only keep an IPv6 host apart from the port, so they are dropped and "[::1]" is
    // stored as "::1". The size test keeps front() and back() off an empty string and needs two
    // separate characters for the pair.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    auto port = parseInteger(text.substr(colon + 1));
    // A missing host is an error, so ":8080" is not a short form for every interface. Port 0
    // passes; when bound, it makes the system pick a free port.
    if (host.empty() || !port || *port < 0 || *port > 65535)
        return false;
    s.listenHost = host;
    s.listenPort = static_cast<int>(*port);
    return true;
}

// Addresses as inet_pton reads them, so that a typing error is caught at start.
bool validAddress(const std::string &a)
{
    // 16 bytes is the size of an IPv6 address, the larger of the two that inet_pton may write
    // here. The bytes are thrown away, as only the result of the call matters.
    unsigned char buf[16];
    // inet_pton returns 1 only for a well-formed numeric address, so host names, HOST:PORT and the
    // empty string are all refused.
    return inet_pton(AF_INET, a.c_str(), buf) == 1 || inet_pton(AF_INET6, a.c_str(), buf) == 1;
}

// ---- the commands -------------------------------------------------------------------------------

struct CommandSpec {
    // The word as typed; findCommand compares it whole, so abbreviations are not recognised.
    const char *name;
    // The command's own bit, tested against Option::commands to decide which options it accepts
    // and which its help lists.
    Command bit;
    // Subcommand words count as operands: "payments list" has one, the word list. The parser
    // checks only the number; what the words say is left to the code that runs the command.
    std::size_t positionals;                                   // operands after the command's name
    // Each pair is a synopsis and its explanation. A command with subcommands has one pair for
    // each of them, which is why payments fills two lines of the list and mail three.
    std::vector<std::pair<const char *, const char *>> listed; // lines of the command list
    // Has to end with a newline, since helpText writes the option groups straight after it.
    const char *help;                                          // usage and what it does
    // Used by mail, where "mail list" has one operand and "mail retry 7" has two. It stands last
    // with a default of 0, so the other rows can leave it out.
    std::size_t optionalPositionals = 0;                       // operands that may follow those
};

// The order of the rows is the order of the command list in usageText. A row's name must be
// unique, because findCommand stops at the first match.
const std::vector<CommandSpec> kCommands = {
    {"serve",
     kServe,
     0,
     {{"serve", "run the HTTP service"}},
     "usage: tolvana-server serve [options]\n\nRuns the service until SIGTERM or SIGINT. Migrates the schema first.\n"},
    {"migrate",
     kMigrate,
     0,
     {{"migrate", "bring the database schema up to date"}},
     "usage: tolvana-server migrate [options]\n\nBrings the database schema up to date.\n"},
    {"seed",
     kSeed,
     0,
     {{"seed", "add demo categories, users and listings (idempotent)"}},
     "usage: tolvana-server seed --demo [options]\n"
     "       tolvana-server seed --demo-password PW [options]\n\n"
     "Adds demo data; running it again adds only what is missing. The demo account gets the built-in\n"
     "password only with --demo (or --allow-test-settings); --demo-password gives it another.\n"},
    {"approve",
     kApprove,
     1,
     {{"approve SLUG", "publish a listing"}},
     "usage: tolvana-server approve SLUG [options]\n\nPublishes the listing SLUG.\n"},
    {"reject",
     kReject,
     1,
     {{"reject SLUG", "turn a listing down"}},
     "usage: tolvana-server reject SLUG [options]\n\nTurns the listing SLUG down (it is not shown).\n"},
    {"grant-tokens",
     kGrantTokens,
     2,
     {{"grant-tokens USER N", "add N tokens to a user (e-mail address or username)"}},
     "usage: tolvana-server grant-tokens USER N [options]\n\nAdds N tokens (1 to 1000000) to the account USER, "
     "given by e-mail address or username.\n"},
    {"create-user",
     kCreateUser,
     0,
     {{"create-user", "create an account (password read from standard input)"}},
     "usage: tolvana-server create-user --name NAME --username USERNAME --email EMAIL [--phone PHONE] [options]\n\n"
     "Creates an account. The password is read from the first line of standard input, so that it\n"
     "never shows in the process list.\n"},
    {"payments",
     kPayments,
     1,
     {{"payments list", "show token purchases and their states"},
      {"payments reconcile", "ask PayPal about pending payments and settle them"}},
     "usage: tolvana-server payments list [--user USER] [options]\n"
     "       tolvana-server payments reconcile [--older-than MINUTES] [--parallel N] [--deadline S] [options]\n\n"
     "list shows the token purchases (all, or USER's: e-mail address or username) and their states.\n"
     "reconcile asks PayPal about every PayPal payment still pending that is at least MINUTES old\n"
     "(default 10; 0 takes all), N at once, and captures, credits, cancels or fails it; after S seconds\n"
     "it starts on no further payment and says how many wait for the next run.\n"},
    {"revoke-sessions",
     kRevokeSessions,
     1,
     {{"revoke-sessions USER", "sign a user out everywhere (e-mail address or username)"}},
     "usage: tolvana-server revoke-sessions USER [options]\n\nEnds every session of the account USER, given by "
     "e-mail address or username:\nevery device signed in to it has to sign in again.\n"},
    {"mail",
     kMail,
     1,
     {{"mail list [--failed]", "show the outbox: messages waiting, sent and failed"},
      {"mail retry ID", "send a message again that failed"},
      {"mail test ADDRESS", "send a test message now and say how it went"}},
     "usage: tolvana-server mail list [--failed] [options]\n"
     "       tolvana-server mail retry ID [options]\n"
     "       tolvana-server mail test ADDRESS [options]\n\n"
     "list shows the newest messages of the outbox (only those that failed for good with --failed).\n"
     "retry makes message ID due again now, with another day of retries; a running server sends it.\n"
     "test queues a test message to ADDRESS and sends it at once with the e-mail settings given.\n",
     1},
    {"grant-role",
     kGrantRole,
     2,
     {{"grant-role USER ROLE", "make a user a moderator or an admin of the staff console"}},
     "usage: tolvana-server grant-role USER moderator|admin [options]\n\nGives the account USER (e-mail address or "
     "username) a staff role: moderators work the\nqueue and the reports in the console at /admin/, admins also "
     "manage users and payments.\n"},
    {"revoke-role",
     kRevokeRole,
     1,
     {{"revoke-role USER", "make a staff member an ordinary user again"}},
     "usage: tolvana-server revoke-role USER [options]\n\nTakes the staff role of the account USER away and ends "
     "its console sessions.\n"},
    {"audit",
     kAudit,
     1,
     {{"audit list", "show the staff actions of the audit log"}},
     "usage: tolvana-server audit list [--since DATE] [options]\n\nShows every staff action (who, when, what, on "
     "what, the note), oldest first; with\n--since only those from DATE (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ, UTC) "
     "on.\n"},
};

// ---- the options --------------------------------------------------------------------------------
//
// To add an option: one entry here (and its field in Settings or CommandArguments, and a line in
// server/README.md). Its environment variable is TOLVANA_ and the name in capitals with
// underscores; a command it does not apply to refuses it.

const char *const kOwn = "Options";
// These constants act as keys as well as headings: an option and its line in kGroups belong
// together because both hold the same pointer. A new heading needs a constant here and a row in
// kGroups, or its options are parsed but appear in no help.
const char *const kSignIns = "Sign-ins and sessions";
const char *const kPayPal = "PayPal (serve --payments paypal, payments reconcile)";
const char *const kStorage = "Storage (every command)";
const char *const kPostgres = "PostgreSQL (every command)";
const char *const kEmail = "E-mail (serve, mail)";

// The order of the rows counts twice: parseCommandLine applies values in this order, whatever the
// order of the arguments, and helpText lists the options of a group in it. Where a row stands does
// not decide its heading: --require-verified-email sits among the e-mail options but is listed
// under the sign-ins.
const std::vector<Option> kOptions = {
    // Storage.
    {"--data-dir", "DIR", kEveryCommand, kStorage, "where pictures (and the default database) live", "tolvana-data",
     text(&Settings::dataDir)},
    {"--database", "URL", kEveryCommand, kStorage, "sqlite:PATH or postgresql://USER@HOST:PORT/DB",
     "sqlite:DATA_DIR/tolvana.db", text(&Settings::database)},
    {"--password-cost", "COST", kEveryCommand, kStorage,
     "argon2id cost of new password hashes: min (tests only: serve and seed refuse it without "
     "--allow-test-settings), interactive, moderate",
     "interactive",
     [](Target t, const std::string &v) -> std::string {
         // "min" is accepted here even without --allow-test-settings. That flag stands later in
         // the table and has not been applied yet, so whether the cost may be used can only be
         // decided once parsing is done.
         if (!v.empty() && !parsePasswordCost(v, t.settings.passwordCost))
             return "is min, interactive or moderate";
         return {};
     }},
    {"--allow-test-settings", nullptr, kEveryCommand, kStorage,
     "accept settings meant only for tests (--password-cost min; seed: the demo account's built-in password)", "",
     flag(&Settings::allowTestSettings)},

    // The service.
    {"--listen", "HOST:PORT", kServe, kOwn, "address to listen on", "127.0.0.1:8080",
     [](Target t, const std::string &v) -> std::string { return parseListen(v, t.settings) ? "" : "wants HOST:PORT"; }},
    {"--public-url", "URL", kServe | kSeed, kOwn,
     "origin used in picture URLs (seed: not stored; pictures are stored as paths)", "http://HOST:PORT",
     text(&Settings::publicUrl)},
    {"--threads", "N", kServe, kOwn, "worker threads: requests answered at once; idle connections hold none", "64",
     number(&Settings::threads, {.cap = 4096})},
    {"--contact-days", "N", kServe, kOwn, "how long a bought contact stays visible", "30",
     number(&Settings::contactDays, {})},
    {"--contact-price", "N", kServe | kSeed, kOwn, "tokens that a new listing's contact costs", "10",
     number(&Settings::contactPrice, {})},
    {"--read-timeout", "S", kServe, kOwn,
     "seconds a request's head may take to arrive; its body must then keep coming at 4 KiB/s or more on average", "10",
     number(&Settings::readTimeoutMs, {.cap = 3600, .scale = 1000})},
    {"--idle-timeout", "S", kServe, kOwn, "seconds a connection may stay silent before it is closed", "5",
     number(&Settings::idleTimeoutMs, {.cap = 3600, .scale = 1000})},
    {"--auto-approve", nullptr, kServe, kOwn, "publish new listings at once (demos)", "", flag(&Settings::autoApprove)},
    {"--no-access-log", nullptr, kServe, kOwn, "do not write the access log to standard error", "",
     flag(&Settings::accessLog, false)},
    {"--request-timeout", "S", kServe, kOwn, "seconds a request (head and body together) may take", "60",
     number(&Settings::requestTimeoutMs, {.cap = 86400, .scale = 1000})},
    {"--reply-timeout", "S", kServe, kOwn, "seconds a reply may take to go out whole, however fast the client reads",
     "60", number(&Settings::replyTimeoutMs, {.cap = 86400, .scale = 1000})},
    {"--client-requests", "N", kServe, kOwn,
     "requests of one client address answered at once (behind a trusted proxy, the forwarded address); its "
     "further requests wait their turn, holding no worker",
     "a quarter of --threads, at least 4", number(&Settings::clientRequests, {})},
    {"--shutdown-timeout", "S", kServe, kOwn, "on SIGTERM, seconds requests in flight may take to finish", "10",
     number(&Settings::shutdownTimeoutMs, {.cap = 3600, .scale = 1000})},
    {"--trusted-proxy", "ADDR", kServe, kOwn,
     "a proxy whose X-Forwarded-For is believed (repeatable; in the environment, addresses separated by spaces or "
     "commas)",
     "",
     [](Target t, const std::string &v) -> std::string {
         // Runs once per address. The complaint repeats the value because several may come from
         // one variable, and the option's name alone would not say which of them is wrong.
         if (!validAddress(v))
             return "wants an IP address, not " + v;
         t.settings.trustedProxies.push_back(v);
         return {};
     },
     FromEnvironment::Yes, true},

    {"--integrity-check-interval", "S", kServe, kOwn,
     "SQLite: seconds between two quick integrity checks of the database file in the background; /healthz answers "
     "503 once one finds it damaged (serve also checks it before serving)",
     "600", number(&Settings::integrityCheckSeconds, {.high = 86400})},

    // Sign-ins and sessions.
    {"--admin-require-totp", nullptr, kServe, kSignIns,
     "staff sign in to the console at /admin/ with a second factor (TOTP); those without one set it up first", "",
     flag(&Settings::adminRequireTotp)},
    {"--session-days", "N", kServe, kSignIns, "days a sign-in lasts", "30", number(&Settings::sessionDays, {})},
    {"--login-attempts", "N", kServe, kSignIns,
     "failed sign-ins of one account within the login window before further attempts are refused; a client "
     "address may have four times as many",
     "5", number(&Settings::loginAttempts, {})},
    {"--login-window", "S", kServe, kSignIns, "seconds failed sign-ins are remembered", "900",
     number(&Settings::loginWindow, {})},
    {"--hashing-slots", "N", kServe, kSignIns,
     "passwords checked at once, each taking 64 MiB for a moment; four times as many may wait (holding no worker), "
     "the rest get 503",
     "half the cores", number(&Settings::hashingSlots, {.cap = 1024})},
    {"--picture-decodes", "N", kServe, kOwn,
     "uploaded pictures decoded at once; four times as many may wait, the rest get 503", "one per core, at most 4",
     number(&Settings::pictureDecodes, {.cap = 1024})},
    {"--picture-memory", "MIB", kServe, kOwn,
     "memory one picture's decode may take; a progressive JPEG needs 128 bytes per 8x8 block of each channel", "96",
     number(&Settings::pictureMemoryMiB, {.cap = 4096})},
    {"--picture-timeout", "S", kServe, kOwn, "seconds one picture's decode may take", "5",
     number(&Settings::pictureTimeoutMs, {.cap = 3600, .scale = 1000})},
    {"--search-budget", "MS", kServe, kOwn,
     "milliseconds of database work one search may take before it is stopped with 503", "2000",
     number(&Settings::searchBudgetMs, {.high = 3600000, .unit = "milliseconds"})},

    // Replies a page at a time, and what one account may post.
    {"--category-page", "N", kServe, kOwn, "listings in one page of a category's reply", "500",
     number(&Settings::categoryPage, {.high = 10000})},
    {"--waiting-listings", "N", kServe, kOwn, "listings one account may have waiting for review (0: no limit)", "20",
     number(&Settings::waitingListings, {.low = 0})},
    {"--new-listings-per-hour", "N", kServe, kOwn, "listings one account may post within an hour (0: no limit)", "30",
     number(&Settings::newListingsPerHour, {.low = 0})},
    {"--uploads-per-hour", "N", kServe, kOwn,
     "pictures and documents one account may upload within an hour (0: no limit)", "120",
     number(&Settings::uploadsPerHour, {.low = 0})},
    {"--listing-days", "N", kServe, kOwn, "days a published listing is shown from its approval or renewal", "90",
     number(&Settings::listingDays, {.high = 3650})},
    {"--reapprove-edits", nullptr, kServe, kOwn,
     "an edit of a published, closed or expired listing waits for review again (the default)", "",
     flag(&Settings::reapproveEdits)},
    {"--no-reapprove-edits", nullptr, kServe, kOwn, "an edited listing stays as it was, with its new text", "",
     flag(&Settings::reapproveEdits, false)},
    {"--expiry-notice-days", "N", kServe, kOwn, "days before its end a listing's owner is told (0: never)", "7",
     number(&Settings::expiryNoticeDays, {.low = 0, .high = 365})},
    {"--listing-sweep-interval", "S", kServe, kOwn,
     "seconds between two sweeps for listings that have ended or end soon", "60",
     number(&Settings::listingSweepSeconds, {.high = 86400})},

    // seed
    {"--demo", nullptr, kSeed, kOwn,
     "the demo account may have the built-in password, which anyone can look up (a demo or a developer's "
     "machine); without it seed refuses that password",
     "", flag(&CommandArguments::demo)},
    {"--demo-email", "EMAIL", kSeed, kOwn, "the demo account's e-mail address", "demo@tolvana.local",
     text(&Settings::demoEmail)},
    {"--demo-password", "PW", kSeed, kOwn, "the demo account's password", "the built-in tolvana-demo",
     text(&Settings::demoPassword)},
    {"--listings", "N", kSeed, kOwn,
     "then add N generated published listings (benchmarks, demos of search); progress on a terminal, a "
     "one-line summary otherwise",
     "", number(&CommandArguments::listings, {.high = 100000000}), FromEnvironment::No},

    // create-user: the account, never from the environment.
    {"--name", "NAME", kCreateUser, kOwn, "the person's name", "", text(&CommandArguments::name), FromEnvironment::No},
    {"--username", "USERNAME", kCreateUser, kOwn, "the account's username", "", text(&CommandArguments::username),
     FromEnvironment::No},
    {"--email", "EMAIL", kCreateUser, kOwn, "the account's e-mail address", "", text(&CommandArguments::email),
     FromEnvironment::No},
    {"--phone", "PHONE", kCreateUser, kOwn, "the account's phone number", "", text(&CommandArguments::phone),
     FromEnvironment::No},

    // approve, reject
    {"--note", "TEXT", kApprove | kReject, kOwn, "why: the reason the listing's owner is shown (reject)", "",
     text(&CommandArguments::note), FromEnvironment::No},
    // audit
    {"--since", "DATE", kAudit, kOwn, "only entries from DATE on (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ, UTC)", "",
     text(&CommandArguments::since), FromEnvironment::No},

    // payments
    {"--user", "USER", kPayments, kOwn, "only this user's payments (list)", "", text(&CommandArguments::user),
     FromEnvironment::No},
    {"--older-than", "MINUTES", kPayments, kOwn, "only payments created at least this long ago (reconcile)", "10",
     number(&CommandArguments::olderThanMinutes, {.low = 0, .unit = "minutes"}), FromEnvironment::No},
    {"--parallel", "N", kPayments, kOwn, "payments asked about at PayPal at once (reconcile)", "8",
     number(&CommandArguments::reconcileParallel, {.high = 64}), FromEnvironment::No},
    {"--deadline", "S", kPayments, kOwn,
     "seconds after which reconcile starts on no further payment; those left wait for the next run", "120",
     number(&CommandArguments::reconcileDeadline, {.high = 86400, .unit = "seconds"}), FromEnvironment::No},

    // PayPal.
    {"--payments", "PROVIDER", kServe | kPayments, kPayPal,
     "local (the local checkout page: tokens are free; development and demos) or paypal; without it no tokens "
     "are sold",
     "", choice(&Settings::payments, {"local", "paypal"}, "is local or paypal")},
    {"--paypal-client-id", "ID", kServe | kPayments, kPayPal, "the REST app's client id", "",
     text(&Settings::paypalClientId)},
    {"--paypal-secret-file", "F", kServe | kPayments, kPayPal,
     "the app's secret: the first line of F; or the secret itself in the environment variable "
     "TOLVANA_PAYPAL_SECRET. Never on the command line.",
     "", text(&Settings::paypalSecretFile)},
    {"--paypal-api-base", "URL", kServe | kPayments, kPayPal,
     "https://api-m.sandbox.paypal.com or https://api-m.paypal.com", "https://api-m.sandbox.paypal.com",
     text(&Settings::paypalApiBase)},
    {"--paypal-webhook-id", "ID", kServe | kPayments, kPayPal, "the webhook's id, to verify PayPal's notifications", "",
     text(&Settings::paypalWebhookId)},
    {"--paypal-timeout", "S", kServe | kPayments, kPayPal, "seconds a call to PayPal may take", "20",
     number(&Settings::paypalTimeoutSeconds, {.high = 600, .unit = "seconds"})},
    {"--paypal-verifications", "N", kServe, kPayPal,
     "PayPal notifications handled at once (each is checked with PayPal); one more is answered 503 at once", "4",
     number(&Settings::paypalVerifications, {.high = 1024})},
    {"--pending-payments", "N", kServe, kOwn,
     "payments one account may have waiting at once; at the limit the same purchase gets the waiting one back", "3",
     number(&Settings::maxPendingPayments, {.high = 1000})},

    // E-mail.
    {"--mail-from", "ADDR", kServe | kMail, kEmail,
     "the sender of every message, as in \"Tolvana <no-reply@example.com>\" (required with a transport)", "",
     text(&Settings::mailFrom)},
    {"--smtp-url", "URL", kServe | kMail, kEmail,
     "send through this relay: smtp://HOST:PORT (STARTTLS required) or smtps://HOST:PORT (TLS from the start)", "",
     text(&Settings::smtpUrl)},
    {"--smtp-insecure", nullptr, kServe | kMail, kEmail,
     "let smtp:// go without STARTTLS (a relay on this machine); everything travels in the clear", "",
     flag(&Settings::smtpInsecure)},
    {"--smtp-user", "USER", kServe | kMail, kEmail, "the relay's user name", "", text(&Settings::smtpUser)},
    {"--smtp-password-file", "F", kServe | kMail, kEmail,
     "the relay's password: the first line of F; or the password itself in the environment variable "
     "TOLVANA_SMTP_PASSWORD. Never on the command line.",
     "", text(&Settings::smtpPasswordFile)},
    {"--smtp-ca-file", "F", kServe | kMail, kEmail,
     "trust the certificate authorities in F (PEM) for the relay instead of the system's", "",
     text(&Settings::smtpCaFile)},
    {"--smtp-timeout", "S", kServe | kMail, kEmail, "seconds one message may take to go out", "30",
     number(&Settings::smtpTimeoutS, {.high = 600, .unit = "seconds"})},
    {"--mail-dir", "DIR", kServe | kMail, kEmail,
     "write each message as an .eml file into DIR instead of sending it (development, demos)", "",
     text(&Settings::mailDir)},
    {"--mail-retry", "S", kServe | kMail, kEmail,
     "seconds before a message that could not be sent is tried again; each further wait is twice as long, at most "
     "an hour, and a message still not sent after a day is marked failed",
     "60", number(&Settings::mailRetrySeconds, {.high = 3600, .unit = "seconds"})},
    {"--alert-mail-interval", "S", kServe, kEmail,
     "seconds between two looks for the e-mail alerts of saved searches that are due (a listing published here "
     "wakes it at once)",
     "60", number(&Settings::alertMailIntervalS, {.low = 1, .high = 86400, .unit = "seconds"})},
    {"--require-verified-email", nullptr, kServe, kSignIns,
     "accounts must confirm their e-mail address before they post listings or buy contacts (needs e-mail)", "",
     flag(&Settings::requireVerifiedEmail)},
    {"--code-key-file", "F", kServe, kSignIns,
     "the key of the hashes that reset and confirmation codes are kept as, and of the signatures of unsubscribe "
     "links (64 hex digits; made when missing). "
     "Instances that share a database must share it",
     "DATA_DIR/code.key", text(&Settings::codeKeyFile)},
    {"--failed", nullptr, kMail, kOwn, "only the messages that failed for good (list)", "",
     flag(&CommandArguments::failedOnly), FromEnvironment::No},

    // PostgreSQL.
    {"--db-connect-timeout", "S", kEveryCommand, kPostgres, "seconds to wait for a connection", "5",
     number(&Settings::dbConnectTimeoutS, {.high = 86400, .unit = "seconds"})},
    {"--db-statement-timeout", "S", kEveryCommand, kPostgres, "seconds a statement may run", "30",
     number(&Settings::dbStatementTimeoutS, {.high = 86400, .unit = "seconds"})},
    {"--db-sslmode", "MODE", kEveryCommand, kPostgres,
     "libpq's sslmode: disable, allow, prefer, require, verify-ca, verify-full", "libpq's, prefer",
     choice(&Settings::dbSslmode, {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"},
            "is disable, allow, prefer, require, verify-ca or verify-full")},
    {"--database-replica", "URL", kServe, kPostgres,
     "a hot standby of the PostgreSQL database (postgresql://USER@HOST:PORT/DB) that the catalogue, category pages, "
     "search and pictures are read from (repeatable; in the environment, URLs separated by spaces or commas)",
     "",
     [](Target t, const std::string &v) -> std::
                                            string {
                                                // rfind with position 0 can match only at the very
                                                // start, so this is a prefix test. Both spellings of
                                                // the scheme pass; the rest of the URL is not looked
                                                // at here, and an empty value is refused.
                                                if (v.rfind("postgresql://", 0) != 0 && v.rfind("postgres://", 0) != 0)
                                                    return "wants a postgresql:// URL";
                                                t.settings.databaseReplicas.push_back(v);
                                                return {};
                                            },
     FromEnvironment::Yes, true},
    {"--replica-max-lag", "S", kServe, kPostgres,
     "seconds a replica may be behind the primary before reads leave it out until it catches up", "5",
     number(&Settings::replicaMaxLagS, {.high = 3600, .unit = "seconds"})},
};

// Secrets are never options: the command line shows in the process list. Named here so that the
// refusal says where the secret goes instead (without repeating the value).
const std::vector<std::pair<const char *, const char *>> kRefusedSecrets = {
    {"--paypal-secret", "Set TOLVANA_PAYPAL_SECRET or use --paypal-secret-file FILE"},
    {"--database-password", "Set TOLVANA_DATABASE_PASSWORD or use a password file (PGPASSFILE)"},
    {"--smtp-password", "Set TOLVANA_SMTP_PASSWORD or use --smtp-password-file FILE"},
};

// The headings of the help, in order, with what is said under each.
const char *const kGroups[][2] = {
    {kOwn, ""},
    {kSignIns, ""},
    {kPayPal, ""},
    {kEmail,
     "The relay's password goes in TOLVANA_SMTP_PASSWORD or in --smtp-password-file, never on the\n"
     "command line.\n"},
    {kStorage, ""},
    {kPostgres,
     "The database password goes in TOLVANA_DATABASE_PASSWORD or in a password file (PGPASSFILE),\n"
     "never in the URL or on the command line.\n"},
};

// Describes what environmentName and parseCommandLine do, so it has to change with them. helpText
// puts it at the end of every command's help.
const char *kEnvironmentNote =
    "Options can also come from the environment: TOLVANA_ and the name in capitals with underscores\n"
    "(--read-timeout is TOLVANA_READ_TIMEOUT; a flag is on with 1, true or yes). The command line wins.\n";

// Returns the variable an option is read from, or an empty string when it takes none. The parser,
// the help and declaredOptions all ask here, so the name is the same everywhere.
std::string environmentName(const Option &o)
{
    if (o.environment == FromEnvironment::No)
        return {};
    std::string name = "TOLVANA_";
    // Starts after the two leading dashes: "--read-timeout" gives "read-timeout" and so
    // TOLVANA_READ_TIMEOUT. The cast to unsigned char is there because toupper is undefined for
    // negative values, which a plain char may hold.
    for (const char *c = o.name + 2; *c; ++c)
        name += *c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    return name;
}

// The result points into kCommands and needs no freeing; it is null for an unknown name.
const CommandSpec *findCommand(const std::string &name)
{
    for (const auto &c : kCommands)
        if (name == c.name)
            return &c;
    return nullptr;
}

// Expects the name with its dashes and without "=value", which parseCommandLine has cut off by
// then. The pointer doubles as the option's identity when given values are matched to rows of the
// table.
const Option *findOption(const std::string &name)
{
    for (const auto &o : kOptions)
        if (name == o.name)
            return &o;
    return nullptr;
}

// One option in the help: its name in a column, what it does wrapped beside it.
void describe(std::ostream &out, const Option &o)
{
    // The description starts after 28 characters and a line ends at 100 at most, unless a single
    // word is too long to fit.
    constexpr std::size_t column = 28, width = 100;
    std::string head = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
    std::string text = o.help;
    std::string extra;
    // Builds the closing note, such as "(default: 10; env TOLVANA_READ_TIMEOUT)". An option with
    // no stated default shows the variable alone, and one with neither, such as --name, gets no
    // parentheses.
    if (*o.byDefault)
        extra = std::string("default: ") + o.byDefault;
    if (auto env = environmentName(o); !env.empty())
        extra += (extra.empty() ? "env " : "; env ") + env;
    if (!extra.empty())
        text += " (" + extra + ")";
    std::string line = head;
    // A head that leaves no space before the column goes on a line of its own. "  --threads N" has
    // 13 characters and shares its line; "  --integrity-check-interval S" has 30, so its
    // description starts on the next one.
    if (line.size() + 1 > column) {
        out << line << "\n";
        line.clear();
    }
    // Pads the head up to the column or, if the head has just been written out, makes a line of 28
    // spaces, so the words below start at the same place in both cases.
    line.resize(column, ' ');
    std::istringstream words(text);
    // True while no word has been put on the current line. The first word is placed without a
    // leading space and without the width test, so an overlong word cannot cause a break before
    // every word and leave empty lines behind.
    bool first = true;
    for (std::string w; words >> w;) {
        if (!first && line.size() + 1 + w.size() > width) {
            out << line << "\n";
            line = std::string(column, ' ');
            first = true;
        }
        line += (first ? "" : " ") + w;
        first = false;
    }
    // The loop writes a line only when the next word does not fit, so the last one is always still
    // pending here.
    out << line << "\n";
}

} // namespace

// The short list of commands, shown when no command or an unknown one is given.
std::string usageText()
{
    std::ostringstream out;
    out << "usage: tolvana-server COMMAND [options]\n\nCommands:\n";
    for (const auto &c : kCommands)
        for (const auto &[synopsis, what] : c.listed) {
            std::string line = std::string("  ") + synopsis;
            // Explanations line up at column 24, and a longer synopsis still gets two spaces: "
            // mail list [--failed]" has 22 characters and just fits, while anything longer pushes
            // its own explanation to the right.
            line.resize(std::max<std::size_t>(line.size() + 2, 24), ' ');
            out << line << what << "\n";
        }
    out << "\nRun 'tolvana-server COMMAND --help' for the options of a command.\n";
    return out.str();
}

// The help of one command: its usage, then the options it accepts by heading. An unknown command
// gives an empty string. Also printed to err when the number of operands is wrong.
std::string helpText(const std::string &command)
{
    const CommandSpec *c = findCommand(command);
    if (!c)
        return {};
    std::ostringstream out;
    out << c->help;
    // Walks the headings in the order of kGroups and scans the whole option table for each, so the
    // options of one heading may be scattered over the table.
    for (const auto &[group, note] : kGroups) {
        bool any = false;
        for (const auto &o : kOptions)
            if ((o.commands & c->bit) && o.group == group) {
                // The heading waits for the first matching option, so a heading with nothing for
                // this command is left out along with its note: seed shows no PayPal section.
                if (!any)
                    out << "\n" << group << ":\n";
                any = true;
                describe(out, o);
            }
        if (any)
            out << note;
    }
    out << "\n" << kEnvironmentNote;
    return out.str();
}

// The option table reduced to names, variables and command masks, in table order. An option that
// is not read from the environment has an empty variable name.
std::vector<OptionInfo> declaredOptions()
{
    std::vector<OptionInfo> all;
    for (const auto &o : kOptions)
        all.push_back({o.name, environmentName(o), o.commands});
    return all;
}

// Returns an exit status when the program should stop at once (0 after help, 2 after an error,
// already reported to err) and nothing when the command should run. The caller passes a line with
// empty command and operands, since words are added to them, and with settings that hold the
// defaults, since only given values are written. After an error the line may be partly filled and
// should not be used.
std::optional<int> parseCommandLine(const std::vector<std::string> &args, CommandLine &line, std::ostream &out,
                                    std::ostream &err)
{
    // Only noted during the scan, since the command whose help is wanted may follow: "--help
    // serve" and "serve --help" do the same. A mistake elsewhere in the arguments is still
    // reported first, with status 2.
    bool help = false;
    // Values are kept unchecked until the command is known, so "--threads 8 serve" works as well
    // as "serve --threads 8".
    std::vector<std::pair<const Option *, std::string>> given; // in the order written
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--help" || a == "-h") {
            help = true;
        } else if (a.rfind("--", 0) == 0) {
            std::string name = a, value;
            bool inlineValue = false;
            // Only the first "=" separates, so a value may contain more of them: "--note=a=b"
            // gives the name --note and the value "a=b".
            if (auto eq = a.find('='); eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                inlineValue = true;
            }
            // Has to come before findOption: these names are not in the table, so the lookup would
            // answer with a bare "unknown option" and the hint would be lost. The name has already
            // been cut at "=", so a value written inline is not printed.
            for (const auto &[secret, instead] : kRefusedSecrets)
                if (name == secret) {
                    err << "tolvana-server: " << secret
                        << " is refused: the command line is visible to every user of the machine. " << instead << "\n";
                    return 2;
                }
            const Option *o = findOption(name);
            if (!o) {
                // Prints the name alone, without what followed "=", so a mistyped option does not
                // put its value into the error output.
                err << "tolvana-server: unknown option " << name << "\n";
                return 2;
            }
            // The next argument is taken whatever it looks like, even when it starts with dashes:
            // in "--note --help" the text --help is the note and no help is shown. With "="
            // nothing is taken, so "--note=" gives an empty value.
            if (o->value && !inlineValue) {
                if (i + 1 >= args.size()) {
                    err << "tolvana-server: " << name << " needs a value\n";
                    return 2;
                }
                // Moves i past the value; otherwise the next round would read it again as a
                // command or an operand.
                value = args[++i];
            }
            given.emplace_back(o, value);
        } else if (line.command.empty()) {
            // The first word that is not an option or an option's value is the command, and later
            // ones are its operands, with options allowed anywhere between them.
            line.command = a;
        } else {
            line.positional.push_back(a);
        }
    }
    // Help that was asked for goes to out with status 0. A missing command is an error, so the
    // same text goes to err with status 2.
    if (line.command.empty()) {
        (help ? out : err) << usageText();
        return help ? 0 : 2;
    }
    const CommandSpec *command = findCommand(line.command);
    if (!command) {
        err << "tolvana-server: unknown command " << line.command << "\n" << usageText();
        return 2;
    }
    // Checked before help is shown, so "serve --demo --help" reports that --demo does not apply
    // instead of printing the help of serve.
    for (const auto &[o, value] : given)
        if (!(o->commands & command->bit)) {
            err << "tolvana-server: " << command->name << ": " << o->name << " does not apply to this command\n";
            return 2;
        }
    if (help) {
        out << helpText(command->name);
        return 0;
    }

    // Every option the command takes, in the table's order: the command line's values (the last
    // one, or all of a repeatable option), else the environment's.
    Target target {line.settings, line.arguments};
    // Going through the table rather than the arguments lets one loop serve both sources: for each
    // option it gathers the values first, from one source or the other, and then applies them.
    for (const auto &o : kOptions) {
        // Variables of options that the command does not take are passed over without an error, so
        // one environment can serve several commands: TOLVANA_THREADS may be set while migrate
        // runs.
        if (!(o.commands & command->bit))
            continue;
        std::vector<std::string> values;
        // Compares addresses, which works because given holds the pointers that findOption took
        // from this same table.
        for (const auto &[g, value] : given)
            if (g == &o)
                values.push_back(value);
        // Keeps the last value: "--threads 8 --threads 16" leaves 16. The dropped values never
        // reach apply, so a bad one among them goes unreported.
        if (!o.repeatable && values.size() > 1)
            values.erase(values.begin(), values.end() - 1);
        // One value on the command line is enough to leave the variable unread, for repeatable
        // options too: their two lists are never joined.
        if (values.empty() && o.environment == FromEnvironment::Yes) {
            const char *v = std::getenv(environmentName(o).c_str());
            // A variable that is set but empty counts as not set, so it does not reach apply,
            // where options such as --listen would refuse an empty value.
            if (v && *v) {
                if (!o.value) {
                    // A flag has no text to pass on, so an empty value stands for "on" and makes
                    // the loop below call apply once. Any other word, such as 0 or no, adds
                    // nothing and leaves the field as it is.
                    if (std::string on = asciiLower(v); on == "1" || on == "true" || on == "yes")
                        values.emplace_back();
                } else if (o.repeatable) {
                    // Commas become spaces and the stream splits at white space, so "A, B" gives A
                    // and B and doubled separators add no empty items. This is done for the
                    // environment only: on the command line "A,B" stays one value.
                    std::string list = v;
                    std::replace(list.begin(), list.end(), ',', ' ');
                    std::istringstream words(list);
                    for (std::string w; words >> w;)
                        values.push_back(w);
                } else {
                    values.emplace_back(v);
                }
            }
        }
        // The first complaint ends the parsing. With no values the loop does not run and the field
        // keeps its default.
        for (const auto &v : values)
            if (std::string wrong = o.apply(target, v); !wrong.empty()) {
                err << "tolvana-server: " << o.name << " " << wrong << "\n";
                return 2;
            }
    }

    // The database password only ever comes from the environment, and leaves it once read (as
    // PayPal's secret does), so that nothing this process starts later inherits it.
    if (const char *password = std::getenv("TOLVANA_DATABASE_PASSWORD"))
        line.settings.databasePassword = password;
    ::unsetenv("TOLVANA_DATABASE_PASSWORD");

    // Comes last, so errors in options are reported before a wrong number of operands. For mail
    // the limits are 1 and 2: "mail" alone and "mail retry 7 8" both get the command's help on
    // err.
    if (line.positional.size() < command->positionals
        || line.positional.size() > command->positionals + command->optionalPositionals) {
        err << helpText(command->name);
        return 2;
    }
    // No status means that nothing was wrong and no help was asked for, so the caller goes on to
    // run line.command.
    return std::nullopt;
}

} // namespace tolvana
