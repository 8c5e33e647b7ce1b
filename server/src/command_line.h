// The command line of tolvana-server: its commands and options, declared once in
// command_line.cpp. The help of every command, the environment variables, the checks of the
// values and which command takes which option all come from that one table.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "settings.h"

namespace tolvana {

// The commands, as bits: an option names the commands it applies to.
enum Command : unsigned {
    kServe = 1u << 0,
    kMigrate = 1u << 1,
    kSeed = 1u << 2,
    kApprove = 1u << 3,
    kReject = 1u << 4,
    kGrantTokens = 1u << 5,
    kCreateUser = 1u << 6,
    kPayments = 1u << 7,
    kRevokeSessions = 1u << 8,
    kMail = 1u << 9,
    kGrantRole = 1u << 10,
    kRevokeRole = 1u << 11,
    kAudit = 1u << 12,
};
constexpr unsigned kEveryCommand = (1u << 13) - 1;

// What one command is told besides the service's settings: whom or what it acts on.
struct CommandArguments {
    std::string name, username, email, phone; // create-user
    std::string user;                         // payments list: only this account's payments
    std::int64_t olderThanMinutes = 10;       // payments reconcile
    std::int64_t reconcileParallel = 8;       // payments reconcile: payments asked about at once
    std::int64_t reconcileDeadline = 120;     // payments reconcile: seconds before it starts no more
    std::int64_t listings = 0;                // seed: generated listings to add afterwards
    // seed: the demo account may be created with the built-in password, which anyone can look
    // up (a demo, a developer's machine).
    bool demo = false;
    bool failedOnly = false; // mail list: only the messages that failed for good
    std::string note;        // approve, reject: the reason the owner is shown
    std::string since;       // audit list: from this day (YYYY-MM-DD, UTC) or moment on
};

struct CommandLine {
    std::string command;
    std::vector<std::string> positional;
    Settings settings;
    CommandArguments arguments;
};

// Reads the arguments (without the program name) and then the environment for what they leave
// out. Returns nothing when the command is to run; otherwise the exit status, after writing the
// help (to out) or what is wrong (to err).
std::optional<int> parseCommandLine(const std::vector<std::string> &args, CommandLine &line, std::ostream &out,
                                    std::ostream &err);

// The list of commands, and the help of one command ("" for a command that does not exist).
std::string usageText();
std::string helpText(const std::string &command);

// The options as the table declares them, for checks over all of them (the README names each).
struct OptionInfo {
    std::string name;        // "--threads"
    std::string environment; // "TOLVANA_THREADS"; empty when never taken from the environment
    unsigned commands;
};
std::vector<OptionInfo> declaredOptions();

} // namespace tolvana
