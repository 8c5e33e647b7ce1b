/*
 * Carries out what staff decide about listings and accounts, and takes in the reports of viewers.
 * A staff action does its lookups, its change and its audit entry inside one ctx_.db.write call,
 * so that data and log commit together; banOwner builds on ban and closes the reports in a second
 * write. Where the owner is to be told, tellOwner queues the e-mail in that same transaction and
 * wakeMail runs after it. An expected refusal is an Outcome with done false and a sentence for the
 * person acting, not an exception.
 */
#include "domain/moderation.h"

#include "domain/alerts.h"

#include <algorithm>

#include "domain/listings.h"
#include "domain/notices.h"
#include "domain/outbox.h"
#include "store/payment_store.h"
#include "store/product_store.h"
#include "store/user_store.h"

namespace tolvana {

using nlohmann::json;

namespace {

// Characters, not bytes: what a person typed (valid UTF-8, checked at the form).
std::size_t characters(const std::string &s)
{
    // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 for them
    // and something else for a byte that starts a character. The letter é is C3 A9: C3 leaves C0
    // and is counted, A9 leaves 80 and is not, so the result is 1.
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

// Shared by staff notes and the details of a report. The figure is written out again in the
// messages of badNote and report, which have to change with it.
constexpr std::size_t kMaxNote = 1000;

// The reason and the free text as the owner reads them.
std::optional<std::string> reviewNote(const std::string &reason, const std::string &note)
{
    // Reason "Duplicate" with the note "see your other one" gives "Duplicate: see your other one";
    // either of them alone stands without the colon.
    std::string out = reason;
    if (!note.empty())
        out += (out.empty() ? "" : ": ") + note;
    // Nothing to tell is no value instead of an empty string: takeDown refuses on it, while decide
    // goes on and rejects without a reason.
    if (out.empty())
        return std::nullopt;
    return out;
}

// Gives the complaint to show, or no value when both texts may be used. Empty texts pass, so ban,
// unban and grantTokens, which have no reason to pick, hand in "". Whether a reason is required is
// up to the caller.
std::optional<std::string> badNote(const std::string &reason, const std::string &note)
{
    if (!reason.empty()
        && std::find(rejectionReasons().begin(), rejectionReasons().end(), reason) == rejectionReasons().end())
        return "Pick one of the listed reasons.";
    if (characters(note) > kMaxNote)
        return "The note may not be longer than 1000 characters.";
    if (hasControlCharacters(note, true) || !isValidUtf8(note))
        return "The note may not contain control characters.";
    return std::nullopt;
}

} // namespace

// badNote compares with these texts letter for letter and reviewNote puts them before the owner,
// so rewording one changes both the accepted input and the mails. The static is built on the first
// call, and the reference stays valid afterwards.
const std::vector<std::string> &rejectionReasons()
{
    static const std::vector<std::string> reasons = {"Incomplete or unclear", "Prohibited item", "Wrong category",
                                                     "Duplicate", "Suspected scam"};
    return reasons;
}

// An exact match: "spam" passes, "Spam" and the empty string do not. The codes are listed again in
// the error message of report.
bool isReportReason(const std::string &reason)
{
    for (const char *r : {"spam", "category", "prohibited", "contact", "other"})
        if (reason == r)
            return true;
    return false;
}

// Takes the caller's connection, so that the lookup belongs to the same transaction as the change
// that follows. The e-mail address is tried first and wins if the text is also somebody's
// username.
std::optional<std::int64_t> Moderation::userByName(db::Connection &c, const std::string &user)
{
    UserStore users(c);
    auto id = users.idByEmail(user);
    if (!id)
        id = users.idByUsername(user);
    return id;
}

// Opens a write of its own, for an entry that goes with no other change. The methods here that
// change something call the store's audit on their own connection instead, so that change and
// entry stand or fall together.
void Moderation::audit(const Actor &actor, const std::string &action, const std::string &target,
                       const std::string &note)
{
    ctx_.db.write([&](db::Connection &c) {
        ModerationStore(c).audit({0, actor.id, actor.name, ctx_.now(), action, target, note});
    });
}

Moderation::Outcome Moderation::grantRole(const Actor &actor, const std::string &user, const std::string &role)
{
    if (role != "moderator" && role != "admin")
        return {false, "The role is moderator or admin."};
    return ctx_.db.write([&](db::Connection &c) -> Outcome {
        auto id = userByName(c, user);
        if (!id)
            return {false, "No user " + user + "."};
        ModerationStore store(c);
        // From here on `user` is the stored record and hides the parameter: the refusal above
        // repeats what was typed, the messages and the entry below use the username.
        const User user = UserStore(c).byId(*id).value();
        const std::string &username = user.username;
        // Having the role already counts as done, but nothing is written and nothing is logged.
        if (user.role == role)
            return {true, username + " is " + (role == "admin" ? "an admin" : "a moderator") + " already."};
        store.setRole(*id, role);
        store.audit({0, actor.id, actor.name, ctx_.now(), "grant_role", username, role});
        return {true, username + " is now " + (role == "admin" ? "an admin." : "a moderator.")};
    });
}

Moderation::Outcome Moderation::revokeRole(const Actor &actor, const std::string &user)
{
    return ctx_.db.write([&](db::Connection &c) -> Outcome {
        auto id = userByName(c, user);
        if (!id)
            return {false, "No user " + user + "."};
        ModerationStore store(c);
        // The old role is not looked at, so the call also succeeds, and is logged, for an account
        // that was an ordinary user before.
        store.setRole(*id, "user");
        // The console's sessions end with the role.
        store.removeSessionsOf(*id);
        const std::string username = UserStore(c).byId(*id).value().username;
        store.audit({0, actor.id, actor.name, ctx_.now(), "revoke_role", username, ""});
        return {true, username + " is an ordinary user again."};
    });
}

Moderation::Outcome Moderation::decide(const Actor &actor, const std::string &slug, Decision decision,
                                       const std::string &reason, const std::string &note)
{
    if (auto bad = badNote(reason, note))
        return {false, *bad};
    const bool approve = decision == Decision::Approve;
    // An approval carries no text: a note given with it has to pass badNote, but is neither
    // stored, logged nor mailed.
    const auto text = approve ? std::optional<std::string>() : reviewNote(reason, note);
    Outcome out = ctx_.db.write([&](db::Connection &c) -> Outcome {
        auto product = ProductStore(c).bySlug(slug);
        if (!product)
            return {false, "No listing with the slug " + slug + "."};
        ModerationStore store(c);
        const std::string status = approve ? "published" : "rejected";
        // An actor with an id is staff and may decide only a waiting listing; the command line has
        // no id and may overrule an earlier decision. The answer of this call, not the product
        // read above, settles which of two moderators came first.
        const bool taken = actor.id ? store.decideWaiting(product->id, status, text, actor.name, ctx_.now())
                                    : store.decideAny(product->id, status, text, actor.name, ctx_.now());
        if (!taken) {
            const std::string by = store.decidedBy(product->id);
            return {false, "Already decided by " + (by.empty() ? std::string("someone else") : by) + "."};
        }
        if (approve)
            listingBecameVisible(ctx_, c, product->id, Visible::Approved);
        store.audit({0, actor.id, actor.name, ctx_.now(), approve ? "approve" : "reject", slug, text.value_or("")});
        // A rejection without any text passes an empty reason, and listingRejected then leaves
        // that paragraph out.
        tellOwner(c, *product,
                  approve ? notices::listingApproved(product->owner.name, product->name)
                          : notices::listingRejected(product->owner.name, product->name, text.value_or("")));
        return {true, std::string(approve ? "Approved " : "Rejected ") + product->name + "."};
    });
    // Only after the write has returned: the sender looks for due messages in a transaction of its
    // own and could miss one that is not committed yet.
    wakeMail(out);
    return out;
}

// Without an outbox in the context the decision stands and no mail is queued.
void Moderation::tellOwner(db::Connection &c, const Product &product, const MailContent &content)
{
    if (ctx_.outbox)
        ctx_.outbox->queue(c, product.owner.email, product.userId, "listing_decision", content);
}

// Alerts are woken as well because an approval makes a listing visible. A refused outcome wakes
// nobody. The wake only saves time for mail, since the outbox also polls.
void Moderation::wakeMail(const Outcome &outcome)
{
    if (outcome.done && ctx_.outbox)
        ctx_.outbox->wake();
    if (outcome.done && ctx_.alerts)
        ctx_.alerts->wake();
}

Moderation::Outcome Moderation::takeDown(const Actor &actor, const std::string &slug, const std::string &reason,
                                         const std::string &note)
{
    if (auto bad = badNote(reason, note))
        return {false, *bad};
    const auto text = reviewNote(reason, note);
    // Unlike a rejection, a takedown needs a reason or a note, because listingTakenDown prints its
    // reason paragraph unconditionally.
    if (!text)
        return {false, "Give the reason the owner is shown."};
    Outcome out = ctx_.db.write([&](db::Connection &c) -> Outcome {
        auto product = ProductStore(c).bySlug(slug);
        if (!product)
            return {false, "No listing with the slug " + slug + "."};
        ModerationStore store(c);
        store.decideAny(product->id, "taken_down", text, actor.name, ctx_.now());
        store.resolveReports(product->id, "taken_down", ctx_.now());
        store.audit({0, actor.id, actor.name, ctx_.now(), "take_down", slug, *text});
        tellOwner(c, *product, notices::listingTakenDown(product->owner.name, product->name, *text));
        return {true, "Took down " + product->name + "."};
    });
    wakeMail(out);
    return out;
}

Moderation::Outcome Moderation::dismissReports(const Actor &actor, const std::string &slug)
{
    return ctx_.db.write([&](db::Connection &c) -> Outcome {
        auto product = ProductStore(c).bySlug(slug);
        if (!product)
            return {false, "No listing with the slug " + slug + "."};
        ModerationStore store(c);
        // The count decides: zero means that no report was left to close, for instance because a
        // colleague was faster, and then nothing is logged. With three closed the entry reads "3
        // report(s)". The listing itself is not changed.
        const auto closed = store.resolveReports(product->id, "dismissed", ctx_.now());
        if (closed == 0)
            return {false, "Already handled."};
        store.audit(
            {0, actor.id, actor.name, ctx_.now(), "dismiss_reports", slug, std::to_string(closed) + " report(s)"});
        return {true, "Dismissed the reports of " + product->name + "."};
    });
}

Moderation::Outcome Moderation::ban(const Actor &actor, std::int64_t userId, const std::string &note)
{
    if (auto bad = badNote("", note))
        return {false, *bad};
    return ctx_.db.write([&](db::Connection &c) -> Outcome {
        auto user = UserStore(c).byId(userId);
        if (!user)
            return {false, "No such account."};
        // The command line has no account of its own, so this applies to staff only.
        if (actor.id && *actor.id == userId)
            return {false, "You cannot ban your own account."};
        ModerationStore store(c);
        if (!store.ban(userId, ctx_.now()))
            return {false, user->username + " is banned already."};
        store.audit({0, actor.id, actor.name, ctx_.now(), "ban", user->username, note});
        return {true, "Banned " + user->username + "."};
    });
}

Moderation::Outcome Moderation::unban(const Actor &actor, std::int64_t userId, const std::string &note)
{
    if (auto bad = badNote("", note))
        return {false, *bad};
    return ctx_.db.write([&](db::Connection &c) -> Outcome {
        auto user = UserStore(c).byId(userId);
        if (!user)
            return {false, "No such account."};
        ModerationStore store(c);
        if (!store.unban(userId))
            return {false, user->username + " is not banned."};
        store.audit({0, actor.id, actor.name, ctx_.now(), "unban", user->username, note});
        return {true, "Lifted the ban of " + user->username + "."};
    });
}

Moderation::Outcome Moderation::grantTokens(const Actor &actor, std::int64_t userId, std::int64_t tokens,
                                            const std::string &note)
{
    if (auto bad = badNote("", note))
        return {false, *bad};
    return ctx_.db.write([&](db::Connection &c) -> Outcome {
        UserStore users(c);
        auto user = users.byId(userId);
        if (!user)
            return {false, "No such account."};
        // The new balance, the grant record and the audit entry share one transaction, so tokens
        // cannot appear without a trace of who gave them. Granting 50 to an account with 20
        // answers "(now 70)".
        const auto balance = users.credit(userId, tokens).value();
        PaymentStore(c).addGrant(userId, tokens, ctx_.now());
        ModerationStore(c).audit({0, actor.id, actor.name, ctx_.now(), "grant_tokens", user->username,
                                  std::to_string(tokens) + " tokens: " + note});
        return {true,
                "Granted " + std::to_string(tokens) + " tokens to " + user->username + " (now "
                    + std::to_string(balance) + ")."};
    });
}

Moderation::Outcome Moderation::banOwner(const Actor &actor, const std::string &slug, const std::string &note)
{
    // A read of its own, finished before ban is called, because ban opens its own write.
    auto owner = ctx_.db.read([&](db::Connection &c) -> std::optional<std::int64_t> {
        auto p = ProductStore(c).bySlug(slug);
        if (!p)
            return std::nullopt;
        return p->userId;
    });
    if (!owner)
        return {false, "No listing with the slug " + slug + "."};
    Outcome out = ban(actor, *owner, note);
    if (out.done)
        ctx_.db.write([&](db::Connection &c) {
            // Looked up again since this is a new transaction and the listing may have gone in
            // between. Only the reports of this listing are closed, not those of the owner's
            // others, and none if the ban was refused.
            if (auto p = ProductStore(c).bySlug(slug))
                ModerationStore(c).resolveReports(p->id, "owner_banned", ctx_.now());
        });
    return out;
}

Reply Moderation::report(const Caller &caller, const std::string &slug, const Form &form)
{
    const std::string &reason = form.get("reason");
    const std::string &details = form.get("details");
    return ctx_.db.write([&](db::Connection &c) -> Reply {
        auto p = ProductStore(c).bySlug(slug);
        // A hidden listing is answered just like a missing one, so the reply does not tell that
        // the slug exists.
        if (!p || !p->visibleAt(ctx_.now()))
            return notFound();
        if (p->userId == caller.id)
            return messageReply(403, "You cannot report your own listing.");
        // Problems of both fields are collected, so that the form can show them together.
        FieldErrors errors;
        if (!isReportReason(reason))
            errors.add("reason", "The reason must be one of spam, category, prohibited, contact, other.");
        if (characters(details) > kMaxNote)
            errors.add("details", "The details may not be greater than 1000 characters.");
        else if (hasControlCharacters(details, true))
            errors.add("details", "The details may not contain control characters.");
        if (!errors.empty())
            return errors.reply();
        ModerationStore(c).addReport(p->id, caller.id, reason, details, ctx_.now());
        return jsonReply(200, json {{"data", {{"reported", true}}}});
    });
}

std::vector<AuditEntry> Moderation::auditSince(std::int64_t since)
{
    return ctx_.db.read([&](db::Connection &c) { return ModerationStore(c).auditSince(since); });
}

} // namespace tolvana
