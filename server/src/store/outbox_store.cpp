/*
 * Keeps outgoing mail in a table that several senders can work from at once. add queues a message,
 * claim leases due ones to a named sender for a limited time, and the sender then reports through
 * markSent or markAttemptFailed. A lease that runs out makes the message claimable again, so one
 * whose sender died is not stuck. Methods that return messages go through select, whose statements
 * must yield kColumns in order.
 */
#include "store/outbox_store.h"

namespace tolvana {
namespace {

// The order is tied to the indices in fromRow. The list also serves as claim's RETURNING clause,
// so it carries no table alias.
const char *kColumns = "id, message_id, recipient, subject, body_text, body_html, kind, user_id, status, attempts, "
                       "created_at, window_start, next_attempt_at, sent_at, last_error, headers";

// user_id and sent_at are tested for NULL so that a message without an account, or not yet sent,
// leaves the optional empty instead of holding 0.
OutboxMessage fromRow(const db::Row &r)
{
    OutboxMessage m;
    m.id = r.integer(0);
    m.messageId = r.text(1);
    m.recipient = r.text(2);
    m.subject = r.text(3);
    m.text = r.text(4);
    m.html = r.text(5);
    m.kind = r.text(6);
    if (!r.isNull(7))
        m.userId = r.integer(7);
    m.status = r.text(8);
    m.attempts = r.integer(9);
    m.createdAt = r.integer(10);
    m.windowStart = r.integer(11);
    m.nextAttemptAt = r.integer(12);
    if (!r.isNull(13))
        m.sentAt = r.integer(13);
    m.lastError = r.text(14);
    m.headers = r.text(15);
    return m;
}

} // namespace

std::vector<OutboxMessage> OutboxStore::select(const std::string &sql, const db::Params &params)
{
    std::vector<OutboxMessage> out;
    for (const auto &r : c_.exec(sql, params))
        out.push_back(fromRow(r));
    return out;
}

// Status, attempts and the schedule in `m` are ignored: a new message is pending with 0 attempts,
// and $8 sets created_at, window_start and next_attempt_at alike, so it is due at its creation
// time.
std::int64_t OutboxStore::add(const OutboxMessage &m)
{
    return c_
        .exec("INSERT INTO outbox (message_id, recipient, subject, body_text, body_html, kind, user_id, status, "
              "attempts, created_at, window_start, next_attempt_at, headers) "
              "VALUES ($1, $2, $3, $4, $5, $6, $7, 'pending', 0, $8, $8, $8, $9) RETURNING id",
              {m.messageId, m.recipient, m.subject, m.text, m.html, m.kind,
               m.userId ? db::Param(*m.userId) : db::Param(nullptr), m.createdAt, m.headers})
        .at(0)
        .integer(0);
}

// The attempt is counted on claiming, so a sender that dies midway has still used one. With now
// 1000 and until 1060, others pass the message over until 1060, when `claimed_until <= $3` holds
// again. `only` narrows the claim to one id, which must still be due; -1 stands for no such
// filter. RETURNING promises no order, so the inner ORDER BY decides which messages are taken, not
// how they are listed.
std::vector<OutboxMessage> OutboxStore::claim(const std::string &claimant, std::int64_t now, std::int64_t until,
                                              int limit, std::optional<std::int64_t> only)
{
    // On PostgreSQL, senders claiming at the same moment skip each other's locked rows instead of
    // waiting for them. The clause is left out for the other engine.
    const bool postgres = c_.engine() == db::Engine::Postgres;
    return select(std::string("UPDATE outbox SET claimant = $1, claimed_until = $2, attempts = attempts + 1 "
                              "WHERE id IN (SELECT id FROM outbox WHERE status = 'pending' AND next_attempt_at <= $3 "
                              "AND (claimed_until IS NULL OR claimed_until <= $3) AND ($5 < 0 OR id = $5) "
                              "ORDER BY next_attempt_at, id LIMIT $4")
                      + (postgres ? " FOR UPDATE SKIP LOCKED" : "") + ") RETURNING " + kColumns,
                  {claimant, until, now, std::int64_t {limit}, only.value_or(-1)});
}

// Uses the same conditions as claim and must change with it. It reserves nothing, so a later claim
// may still come back empty.
bool OutboxStore::anyDue(std::int64_t now)
{
    return !c_.exec(
                  "SELECT id FROM outbox WHERE status = 'pending' AND next_attempt_at <= $1 AND (claimed_until IS NULL "
                  "OR claimed_until <= $1) LIMIT 1",
                  {now})
                .empty();
}

// The condition on the status keeps the first sent_at if the message is reported twice. Recipient
// and subject stay in the row.
void OutboxStore::markSent(std::int64_t id, std::int64_t at)
{
    // Sent is sent, whoever holds the claim by now.
    // Once out, the bodies go: the outbox is no archive of codes and contacts.
    c_.exec(
        "UPDATE outbox SET status = 'sent', sent_at = $2, claimant = NULL, claimed_until = NULL, last_error = NULL, "
        "body_text = '', body_html = '', headers = '' "
        "WHERE id = $1 AND status <> 'sent'",
        {id, at});
}

// Takes effect only while `claimant` still holds the message, so a late report from a sender whose
// lease has passed to another cannot disturb the new one. Without `next` the message becomes
// 'failed' and COALESCE keeps its old next_attempt_at; with it, the message stays pending until
// that time. The error is cut to 500 bytes.
void OutboxStore::markAttemptFailed(std::int64_t id, const std::string &claimant, std::optional<std::int64_t> next,
                                    const std::string &error)
{
    c_.exec("UPDATE outbox SET status = $3, next_attempt_at = COALESCE($4, next_attempt_at), claimant = NULL, "
            "claimed_until = NULL, last_error = $5 WHERE id = $1 AND claimant = $2 AND status = 'pending'",
            {id, claimant, std::string(next ? "pending" : "failed"), next ? db::Param(*next) : db::Param(nullptr),
             error.substr(0, 500)});
}

std::vector<OutboxMessage> OutboxStore::list(bool failedOnly, int limit)
{
    return select(std::string("SELECT ") + kColumns + " FROM outbox" + (failedOnly ? " WHERE status = 'failed'" : "")
                      + " ORDER BY id DESC LIMIT $1",
                  {std::int64_t {limit}});
}

std::optional<OutboxMessage> OutboxStore::byId(std::int64_t id)
{
    auto rows = select(std::string("SELECT ") + kColumns + " FROM outbox WHERE id = $1", {id});
    if (rows.empty())
        return std::nullopt;
    return rows.front();
}

// Opens a new window and makes the message due at once, but leaves attempts as counted so far.
// Sent messages are excluded because markSent has emptied their bodies. A pending message
// qualifies too, and loses its current claim.
bool OutboxStore::retry(std::int64_t id, std::int64_t now)
{
    return !c_.exec("UPDATE outbox SET status = 'pending', window_start = $2, next_attempt_at = $2, claimant = NULL, "
                    "claimed_until = NULL WHERE id = $1 AND status <> 'sent' RETURNING id",
                    {id, now})
                .empty();
}

std::vector<OutboxMessage> OutboxStore::ofUser(std::int64_t userId)
{
    return select(std::string("SELECT ") + kColumns + " FROM outbox WHERE user_id = $1 ORDER BY id", {userId});
}

// Also matches the address, ignoring case, because messages can be queued without a user_id.
void OutboxStore::removeOfUser(std::int64_t userId, const std::string &email)
{
    c_.exec("DELETE FROM outbox WHERE user_id = $1 OR lower(recipient) = lower($2)", {userId, email});
}

} // namespace tolvana
