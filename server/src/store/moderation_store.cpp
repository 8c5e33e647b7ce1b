/*
 * Runs the SQL behind staff moderation over one borrowed connection; the only state between calls
 * is in the database. Writes that can lose a race or miss their row carry the condition in WHERE
 * and add RETURNING, so an empty result means nothing changed and no separate read is needed
 * first. A console session starts with addSession, is raised by passSecondFactor and is looked up
 * by session, which reads role and ban from users each time. No method here begins a transaction
 * or writes to the audit log by itself, so a caller that wants a change and its audit entry to
 * stand together has to arrange both.
 */
#include "store/moderation_store.h"

#include "store/product_store.h"
#include "store/user_store.h"

namespace tolvana {

namespace {

// The column order is what auditFrom reads by index, so change both together. The trailing space
// lets callers append their WHERE directly.
constexpr const char *kAuditColumns = "SELECT id, actor_id, actor, at, action, target, note FROM audit_log ";

// Reads a row selected with kAuditColumns. A NULL actor_id leaves actorId empty rather than
// turning into account 0.
AuditEntry auditFrom(const db::Row &r)
{
    AuditEntry e;
    e.id = r.integer(0);
    if (!r.isNull(1))
        e.actorId = r.integer(1);
    e.actor = r.text(2);
    e.at = r.integer(3);
    e.action = r.text(4);
    e.target = r.text(5);
    e.note = r.text(6);
    return e;
}

// Binds a missing value as SQL NULL. A decision without a note therefore clears the note an
// earlier decision left in review_note.
db::Param optional(const std::optional<std::string> &s) { return s ? db::Param(*s) : db::Param(nullptr); }

} // namespace

// The role is stored as given, without a check against known names. Because session() reads the
// role from users, a demotion shuts out open console sessions at their next lookup without
// deleting them.
bool ModerationStore::setRole(std::int64_t userId, const std::string &role)
{
    return !c_.exec("UPDATE users SET role = $1 WHERE id = $2 RETURNING id", {role, userId}).empty();
}

void ModerationStore::audit(const AuditEntry &e)
{
    // The entry's own id is not written: the INSERT leaves that column out, and auditPage pages by
    // the id the table holds.
    c_.exec("INSERT INTO audit_log (actor_id, actor, at, action, target, note) VALUES ($1, $2, $3, $4, $5, $6)",
            {e.actorId ? db::Param(*e.actorId) : db::Param(nullptr), e.actor, e.at, e.action, e.target, e.note});
}

// There is no limit here, so the result grows with the period asked for. Entries with the same
// time are ordered by id.
std::vector<AuditEntry> ModerationStore::auditSince(std::int64_t since)
{
    std::vector<AuditEntry> out;
    for (const auto &r : c_.exec(std::string(kAuditColumns) + "WHERE at >= $1 ORDER BY at, id", {since}))
        out.push_back(auditFrom(r));
    return out;
}

std::vector<AuditEntry> ModerationStore::auditPage(std::optional<std::int64_t> beforeId, int limit)
{
    std::vector<AuditEntry> out;
    // Without beforeId the bound is the largest 64-bit value, so the one statement also serves the
    // first page. The comparison is strict: with ids 1 to 5 and a limit of 2, the first page is 5,
    // 4, and passing 4 gives 3, 2 with no entry repeated.
    for (const auto &r : c_.exec(std::string(kAuditColumns) + "WHERE id < $1 ORDER BY id DESC LIMIT $2",
                                 {beforeId.value_or(INT64_MAX), std::int64_t {limit}}))
        out.push_back(auditFrom(r));
    return out;
}

bool ModerationStore::decideWaiting(std::int64_t productId, const std::string &status,
                                    const std::optional<std::string> &note, const std::string &by, std::int64_t at)
{
    // The state is part of the condition: of two moderators deciding at once, the second finds
    // the listing decided and changes nothing (on both engines the row's write lock orders them).
    return !c_.exec("UPDATE products SET status = $1, review_note = $2, reviewed_by = $3, reviewed_at = $4 "
                    "WHERE id = $5 AND status = 'pending' RETURNING id",
                    {status, optional(note), by, at, productId})
                .empty();
}

// Has no condition on the status, unlike decideWaiting, so it replaces an earlier decision along
// with its note, reviewer and time.
bool ModerationStore::decideAny(std::int64_t productId, const std::string &status,
                                const std::optional<std::string> &note, const std::string &by, std::int64_t at)
{
    return !c_.exec("UPDATE products SET status = $1, review_note = $2, reviewed_by = $3, reviewed_at = $4 "
                    "WHERE id = $5 RETURNING id",
                    {status, optional(note), by, at, productId})
                .empty();
}

// An unknown listing also gives "", so the result cannot tell it from an undecided one.
std::string ModerationStore::decidedBy(std::int64_t productId)
{
    auto rows = c_.exec("SELECT reviewed_by FROM products WHERE id = $1", {productId});
    return rows.empty() ? std::string() : rows[0].text(0);
}

std::vector<QueueItem> ModerationStore::queue(int limit)
{
    std::vector<QueueItem> out;
    // The product columns come first so that ProductStore::fromRow can read them from index 0; the
    // five extra columns follow from index b on. A column added to the product list moves them
    // along through kColumnCount.
    constexpr std::size_t b = ProductStore::kColumnCount;
    // The two subqueries run over all the owner's listings. The first includes the waiting one
    // itself, so a first-time poster shows 1, not 0. The second goes by the current status: a
    // listing once rejected and later published no longer counts.
    const std::string sql = std::string("SELECT ") + ProductStore::kColumns
        + ", p.created_at, u.username, u.created_at, "
          "(SELECT COUNT(*) FROM products o WHERE o.user_id = p.user_id), "
          "(SELECT COUNT(*) FROM products o WHERE o.user_id = p.user_id AND o.status IN ('rejected', 'taken_down')) "
          "FROM products p JOIN users u ON u.id = p.user_id WHERE p.status = 'pending' ORDER BY p.id LIMIT $1";
    for (const auto &r : c_.exec(sql, {std::int64_t {limit}})) {
        QueueItem item;
        item.product = ProductStore::fromRow(r);
        item.postedAt = r.integer(b);
        item.ownerUsername = r.text(b + 1);
        item.ownerCreatedAt = r.integer(b + 2);
        item.ownerListings = r.integer(b + 3);
        item.ownerRejections = r.integer(b + 4);
        out.push_back(std::move(item));
    }
    return out;
}

// On a conflict DO NOTHING returns no row, which is how a repeat is recognised. resolveReports
// keeps the rows it closes, so a user's closed report still blocks a second one on the same
// listing.
bool ModerationStore::addReport(std::int64_t productId, std::int64_t userId, const std::string &reason,
                                const std::string &details, std::int64_t at)
{
    return !c_.exec("INSERT INTO reports (product_id, user_id, reason, details, created_at) "
                    "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (product_id, user_id) DO NOTHING RETURNING id",
                    {productId, userId, reason, details, at})
                .empty();
}

std::vector<ReportedListing> ModerationStore::openReports(int limit)
{
    std::vector<ReportedListing> out;
    // Grouping gives one row per listing; the other selected columns are in GROUP BY because they
    // are not aggregated. Only unresolved reports enter the count and the latest time, so a
    // listing drops out once resolveReports has closed them.
    for (const auto &r :
         c_.exec("SELECT p.id, p.slug, p.name, p.status, p.user_id, u.username, COUNT(*), MAX(r.created_at) "
                 "FROM reports r JOIN products p ON p.id = r.product_id JOIN users u ON u.id = p.user_id "
                 "WHERE r.resolved_at IS NULL "
                 "GROUP BY p.id, p.slug, p.name, p.status, p.user_id, u.username "
                 "ORDER BY MAX(r.created_at) DESC, p.id DESC LIMIT $1",
                 {std::int64_t {limit}})) {
        ReportedListing l;
        l.productId = r.integer(0);
        l.slug = r.text(1);
        l.name = r.text(2);
        l.status = r.text(3);
        l.ownerId = r.integer(4);
        l.ownerUsername = r.text(5);
        l.count = r.integer(6);
        l.latestAt = r.integer(7);
        // Only the 20 newest reasons are loaded, while count covers every open report: with 35
        // open, count is 35 and reasons holds 20.
        for (const auto &d : c_.exec("SELECT reason, details FROM reports WHERE product_id = $1 AND resolved_at IS "
                                     "NULL ORDER BY created_at DESC, id DESC LIMIT 20",
                                     {l.productId}))
            l.reasons.emplace_back(d.text(0), d.text(1));
        out.push_back(std::move(l));
    }
    return out;
}

// Counts the rows RETURNING hands back. Reports closed earlier keep their resolution and time, and
// a second call returns 0.
std::int64_t ModerationStore::resolveReports(std::int64_t productId, const std::string &resolution, std::int64_t at)
{
    return static_cast<std::int64_t>(
        c_.exec("UPDATE reports SET resolved_at = $1, resolution = $2 WHERE product_id = $3 AND resolved_at IS NULL "
                "RETURNING id",
                {at, resolution, productId})
            .size());
}

// Counts listings, not reports: three open reports on one listing add 1. COUNT yields a row even
// for an empty table, so at(0) holds.
std::int64_t ModerationStore::openReportCount()
{
    return c_.exec("SELECT COUNT(DISTINCT product_id) FROM reports WHERE resolved_at IS NULL").at(0).integer(0);
}

bool ModerationStore::ban(std::int64_t userId, std::int64_t at)
{
    // The NULL condition keeps the time of the first ban and lets a repeated call stop before it
    // touches listings or sessions.
    if (c_.exec("UPDATE users SET banned_at = $1 WHERE id = $2 AND banned_at IS NULL RETURNING id", {at, userId})
            .empty())
        return false;
    // Only published listings become 'suspended'. Pending and rejected ones keep their status,
    // which lets unban turn back exactly the suspended ones without publishing anything that was
    // never approved.
    c_.exec("UPDATE products SET status = 'suspended' WHERE user_id = $1 AND status = 'published'", {userId});
    // Both kinds of sign-in end here: the account's API tokens, then its console sessions.
    TokenStore(c_).removeAll(userId);
    removeSessionsOf(userId);
    return true;
}

// Restores the listings but not the tokens and sessions that ban deleted, so the account has to
// sign in again.
bool ModerationStore::unban(std::int64_t userId)
{
    if (c_.exec("UPDATE users SET banned_at = NULL WHERE id = $1 AND banned_at IS NOT NULL RETURNING id", {userId})
            .empty())
        return false;
    c_.exec("UPDATE products SET status = 'published' WHERE user_id = $1 AND status = 'suspended'", {userId});
    return true;
}

void ModerationStore::addSession(const std::string &tokenHash, std::int64_t userId, const std::string &csrf,
                                 std::int64_t at, bool secondFactor)
{
    // $4 fills both created_at and last_seen, so the age limit and the idle limit in session()
    // start from the same moment. The flag is stored as 0 or 1.
    c_.exec("INSERT INTO admin_sessions (token_hash, user_id, csrf, created_at, last_seen, second_factor) "
            "VALUES ($1, $2, $3, $4, $4, $5)",
            {tokenHash, userId, csrf, at, std::int64_t {secondFactor ? 1 : 0}});
}

void ModerationStore::passSecondFactor(const std::string &tokenHash)
{
    // The pending secret is dropped in the same statement, since it serves only while a factor is
    // being enrolled.
    c_.exec("UPDATE admin_sessions SET second_factor = 1, pending_secret = NULL WHERE token_hash = $1", {tokenHash});
}

// The increment happens inside the UPDATE, so two wrong codes sent at once both count. An unknown
// session gives 0. Nothing is locked or ended here; acting on the number is left to the caller.
std::int64_t ModerationStore::failSecondFactor(const std::string &tokenHash)
{
    auto rows = c_.exec("UPDATE admin_sessions SET factor_failures = factor_failures + 1 WHERE token_hash = $1 "
                        "RETURNING factor_failures",
                        {tokenHash});
    return rows.empty() ? 0 : rows[0].integer(0);
}

// Replaces any secret still pending, so only the latest enrolment in a session can be completed.
// session() hands it back.
void ModerationStore::setPendingSecret(const std::string &tokenHash, const std::string &sealed)
{
    c_.exec("UPDATE admin_sessions SET pending_secret = $1 WHERE token_hash = $2", {sealed, tokenHash});
}

// An unknown account gives the same empty secret as one without a second factor.
std::pair<std::string, std::int64_t> ModerationStore::totp(std::int64_t userId)
{
    auto rows = c_.exec("SELECT totp_secret, totp_last_step FROM users WHERE id = $1", {userId});
    if (rows.empty())
        return {"", 0};
    return {rows[0].text(0), rows[0].integer(1)};
}

// Comparing and storing in one statement stops a code from being used twice, even by simultaneous
// requests. With 100 stored, step 100 is refused, 101 is accepted, and 100 or 101 is refused from
// then on.
bool ModerationStore::useTotpStep(std::int64_t userId, std::int64_t step)
{
    return !c_.exec("UPDATE users SET totp_last_step = $1 WHERE id = $2 AND totp_last_step < $1 RETURNING id",
                    {step, userId})
                .empty();
}

void ModerationStore::enableTotp(std::int64_t userId, const std::string &sealed,
                                 const std::vector<std::string> &recoveryHashes)
{
    // The last step goes back to 0 so that useTotpStep accepts the first positive step of the new
    // secret.
    c_.exec("UPDATE users SET totp_secret = $1, totp_last_step = 0 WHERE id = $2", {sealed, userId});
    // Old recovery codes go before the new ones are added; otherwise codes from an earlier
    // enrolment would still work.
    c_.exec("DELETE FROM totp_recovery WHERE user_id = $1", {userId});
    for (const auto &h : recoveryHashes)
        c_.exec("INSERT INTO totp_recovery (user_id, code_hash) VALUES ($1, $2)", {userId, h});
}

// Leaves totp_last_step as it is, since enableTotp resets it. The recovery codes go too, as they
// belong to the factor being removed.
void ModerationStore::disableTotp(std::int64_t userId)
{
    c_.exec("UPDATE users SET totp_secret = NULL WHERE id = $1", {userId});
    c_.exec("DELETE FROM totp_recovery WHERE user_id = $1", {userId});
}

// The row stays and is marked with the time of use. As used_at must still be NULL, only one of two
// simultaneous uses gets a row back.
bool ModerationStore::useRecoveryCode(std::int64_t userId, const std::string &hash, std::int64_t at)
{
    return !c_.exec("UPDATE totp_recovery SET used_at = $1 WHERE user_id = $2 AND code_hash = $3 AND used_at IS NULL "
                    "RETURNING user_id",
                    {at, userId, hash})
                .empty();
}

std::optional<StaffSession> ModerationStore::session(const std::string &tokenHash, std::int64_t startedAfter,
                                                     std::int64_t seenAfter)
{
    // Every condition for a valid session is in this query, so an unknown, too old, idle, banned
    // or demoted one looks the same to the caller. Both time bounds are strict: a session last
    // seen exactly at seenAfter is refused. An unpassed second factor does not exclude the
    // session; the caller must check that flag.
    auto rows = c_.exec("SELECT u.id, u.username, u.name, u.role, s.csrf, s.second_factor, "
                        "u.totp_secret IS NOT NULL, s.pending_secret FROM admin_sessions s "
                        "JOIN users u ON u.id = s.user_id WHERE s.token_hash = $1 AND s.created_at > $2 "
                        "AND s.last_seen > $3 AND u.banned_at IS NULL AND u.role IN ('moderator', 'admin')",
                        {tokenHash, startedAfter, seenAfter});
    if (rows.empty())
        return std::nullopt;
    const auto &r = rows[0];
    // The values fill StaffSession by position, so the SELECT list, these indices and the struct's
    // field order must stay in step.
    return StaffSession {r.integer(0), r.text(1),    r.text(2),    r.text(3),
                         r.text(4),    r.boolean(5), r.boolean(6), r.text(7)};
}

// session() only reads, so the idle limit moves forward only when this is called.
void ModerationStore::touchSession(const std::string &tokenHash, std::int64_t at)
{
    c_.exec("UPDATE admin_sessions SET last_seen = $1 WHERE token_hash = $2", {at, tokenHash});
}

void ModerationStore::removeSession(const std::string &tokenHash)
{
    c_.exec("DELETE FROM admin_sessions WHERE token_hash = $1", {tokenHash});
}

std::int64_t ModerationStore::removeSessionsOf(std::int64_t userId)
{
    return static_cast<std::int64_t>(
        c_.exec("DELETE FROM admin_sessions WHERE user_id = $1 RETURNING token_hash", {userId}).size());
}

std::int64_t ModerationStore::waitingCount()
{
    return c_.exec("SELECT COUNT(*) FROM products WHERE status = 'pending'").at(0).integer(0);
}

// The bound is inclusive: an account created exactly at `since` counts.
std::int64_t ModerationStore::accountsSince(std::int64_t since)
{
    return c_.exec("SELECT COUNT(*) FROM users WHERE created_at >= $1", {since}).at(0).integer(0);
}

// SUM over no rows is NULL, which COALESCE turns into 0. Tokens taken back through payment_refunds
// are not subtracted.
std::int64_t ModerationStore::tokensSoldSince(std::int64_t since)
{
    return c_
        .exec("SELECT COALESCE(SUM(tokens), 0) FROM payments WHERE status = 'completed' AND completed_at >= $1",
              {since})
        .at(0)
        .integer(0);
}

std::vector<User> ModerationStore::findUsers(const std::string &text, int limit)
{
    // The text is matched literally: LIKE's wildcards in it stand for themselves.
    std::string pattern = "%";
    // Puts a backslash before each wildcard and each backslash, matching the ESCAPE clauses below:
    // "50%_a" becomes "%50\%\_a%". An empty text becomes "%%", which matches any value, so the
    // limit alone bounds the result.
    for (char ch : text) {
        if (ch == '%' || ch == '_' || ch == '\\')
            pattern += '\\';
        pattern += ch;
    }
    pattern += "%";
    std::vector<User> out;
    UserStore users(c_);
    // Selects ids only and loads each account through UserStore, so the mapping of user columns
    // stays in one place. That costs one more query per match, which `limit` keeps in bounds.
    for (const auto &r : c_.exec("SELECT id FROM users WHERE LOWER(email) LIKE LOWER($1) ESCAPE '\\' "
                                 "OR LOWER(username) LIKE LOWER($1) ESCAPE '\\' OR LOWER(name) LIKE LOWER($1) "
                                 "ESCAPE '\\' ORDER BY id LIMIT $2",
                                 {pattern, std::int64_t {limit}}))
        if (auto u = users.byId(r.integer(0)))
            out.push_back(std::move(*u));
    return out;
}

std::vector<ModerationStore::Refund> ModerationStore::refunds(std::int64_t paymentId)
{
    std::vector<Refund> out;
    // refund_id settles the order of refunds with the same time. The amount is passed on as text,
    // not parsed.
    for (const auto &r : c_.exec("SELECT refund_id, kind, amount, tokens_taken, created_at FROM payment_refunds "
                                 "WHERE payment_id = $1 ORDER BY created_at, refund_id",
                                 {paymentId}))
        out.push_back({r.text(0), r.text(1), r.text(2), r.integer(3), r.integer(4)});
    return out;
}

std::pair<std::int64_t, std::int64_t> ModerationStore::sessionCounts(std::int64_t userId)
{
    // Rows are counted whatever their age, so console sessions that session() would refuse as too
    // old are still included.
    return {c_.exec("SELECT COUNT(*) FROM auth_tokens WHERE user_id = $1", {userId}).at(0).integer(0),
            c_.exec("SELECT COUNT(*) FROM admin_sessions WHERE user_id = $1", {userId}).at(0).integer(0)};
}

std::optional<std::int64_t> ModerationStore::createdAt(std::int64_t userId)
{
    auto rows = c_.exec("SELECT created_at FROM users WHERE id = $1", {userId});
    if (rows.empty())
        return std::nullopt;
    return rows[0].integer(0);
}

} // namespace tolvana
