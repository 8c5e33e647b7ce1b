// Moderation: staff roles, decisions on waiting listings, reports of listings by their viewers,
// taking listings down, bans, and the audit log every staff action is written to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/context.h"
#include "domain/reply.h"
#include "domain/views.h"
#include "store/moderation_store.h"
#include "util.h"

namespace tolvana {

struct MailContent;

// Who acts: a staff member (by id and username), or the operator's command line.
struct Actor {
    std::optional<std::int64_t> id;
    std::string name;
    static Actor commandLine() { return Actor {std::nullopt, "command line"}; }
};

// The reasons a moderator picks from when turning a listing down or taking it down.
const std::vector<std::string> &rejectionReasons();
// The reasons a viewer picks from when reporting a listing, by their code.
bool isReportReason(const std::string &reason);

class Moderation {
public:
    Moderation(Context &context, const Views &views) : ctx_(context), views_(views) { }

    struct Outcome {
        bool done = false;
        std::string message; // what the staff member is told
    };

    // Roles: "moderator" or "admin" (grantRole), back to "user" (revokeRole). USER is an e-mail
    // address or a username.
    Outcome grantRole(const Actor &actor, const std::string &user, const std::string &role);
    Outcome revokeRole(const Actor &actor, const std::string &user);

    enum class Decision { Approve, Reject };
    // A staff member decides only a waiting listing, and of two deciding at once the second is
    // told who decided it ("Already decided by NAME"); the command line decides whatever the
    // listing's state. `reason` is the reason picked, `note` the free text (either may be empty).
    Outcome decide(const Actor &actor, const std::string &slug, Decision decision, const std::string &reason,
                   const std::string &note);
    // A published listing unpublished because of reports, with a reason its owner sees.
    Outcome takeDown(const Actor &actor, const std::string &slug, const std::string &reason, const std::string &note);
    Outcome dismissReports(const Actor &actor, const std::string &slug);
    // Bans and unbans an account by id.
    Outcome ban(const Actor &actor, std::int64_t userId, const std::string &note);
    Outcome unban(const Actor &actor, std::int64_t userId, const std::string &note);
    // Tokens an admin gives an account, with why (in the audit log).
    Outcome grantTokens(const Actor &actor, std::int64_t userId, std::int64_t tokens, const std::string &note);
    // The ban of a listing's owner, from a report.
    Outcome banOwner(const Actor &actor, const std::string &slug, const std::string &note);

    // POST api/products/SLUG/report: a signed-in viewer reports a published listing of someone
    // else's, once (a second report of the same viewer is answered alike and not counted).
    Reply report(const Caller &caller, const std::string &slug, const Form &form);

    // Entries written at or after `since`, oldest first.
    std::vector<AuditEntry> auditSince(std::int64_t since);
    // Writes an entry of the actor's at the current time.
    void audit(const Actor &actor, const std::string &action, const std::string &target, const std::string &note);

private:
    std::optional<std::int64_t> userByName(db::Connection &c, const std::string &user);
    // The owner's e-mail about a decision, queued in the decision's transaction; the sender is
    // woken once it is committed.
    void tellOwner(db::Connection &c, const Product &product, const MailContent &content);
    void wakeMail(const Outcome &outcome);

    Context &ctx_;
    const Views &views_;
};

} // namespace tolvana
