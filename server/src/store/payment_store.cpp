/*
 * Runs the SQL that takes a token purchase from pending to its end, then records refunds and token
 * grants. A row starts in insert, gets its checkout token, may be claimed for capture, and leaves
 * 'pending' through complete, completeCaptured, cancel or fail. Those steps test the status inside
 * the UPDATE itself and read the outcome from RETURNING, so of two calls racing for one payment
 * only the first gets a row back. The store keeps no state but the connection and opens no
 * transaction, so grouping several calls is up to the caller.
 */
#include "store/payment_store.h"

namespace tolvana {

namespace {

// fromRow reads these columns by position, so a change of order here needs the same change there.
// The trailing space lets select append a WHERE or an ORDER BY directly.
const char *kColumns =
    "SELECT id, user_id, provider, checkout_token, currency, tokens, amount, title, status, created_at, "
    "completed_at, request_id, capture_id, capture_request_id, note, updated_at, cancel_key_hash FROM payments ";

Payment fromRow(const db::Row &r)
{
    Payment p;
    p.id = r.integer(0);
    p.userId = r.integer(1);
    p.provider = r.text(2);
    p.checkoutToken = r.text(3);
    p.currency = r.text(4);
    p.tokens = r.integer(5);
    p.amount = r.text(6);
    p.title = r.text(7);
    p.status = r.text(8);
    p.createdAt = r.integer(9);
    // NULL until the payment ends; the optional stays empty then instead of holding a number that
    // looks like a time.
    if (!r.isNull(10))
        p.completedAt = r.integer(10);
    p.requestId = r.text(11);
    p.captureId = r.text(12);
    p.captureRequestId = r.text(13);
    p.note = r.text(14);
    if (!r.isNull(15))
        p.updatedAt = r.integer(15);
    p.cancelKeyHash = r.text(16);
    return p;
}

} // namespace

// `where` is joined to the SQL as it stands, so values belong in `params`, numbered from $1.
std::vector<Payment> PaymentStore::select(const std::string &where, const db::Params &params)
{
    std::vector<Payment> out;
    for (const auto &r : c_.exec(kColumns + where, params))
        out.push_back(fromRow(r));
    return out;
}

// The status is written as 'pending' whatever `p.status` says, and $8 fills both created_at and
// updated_at. An empty request id or cancel key hash is stored as NULL, which the IS NOT NULL test
// in waitingFor depends on.
std::int64_t PaymentStore::insert(const Payment &p)
{
    auto rows = c_.exec("INSERT INTO payments (user_id, provider, checkout_token, currency, tokens, amount, title, "
                        "status, created_at, request_id, updated_at, cancel_key_hash) "
                        "VALUES ($1, $2, $3, $4, $5, $6, $7, 'pending', $8, $9, $8, $10) RETURNING id",
                        {p.userId, p.provider, p.checkoutToken, p.currency, p.tokens, p.amount, p.title, p.createdAt,
                         p.requestId.empty() ? db::Param(nullptr) : db::Param(p.requestId),
                         p.cancelKeyHash.empty() ? db::Param(nullptr) : db::Param(p.cancelKeyHash)});
    return rows.at(0).integer(0);
}

// Payments being captured count too, since they stay 'pending' until the capture is settled.
std::int64_t PaymentStore::waitingCount(std::int64_t userId, std::int64_t since)
{
    auto rows = c_.exec("SELECT COUNT(*) FROM payments WHERE user_id = $1 AND status = 'pending' AND created_at >= $2",
                        {userId, since});
    return rows.empty() ? 0 : rows[0].integer(0);
}

// The amount is not compared, so a match may carry another amount than `purchase`.
std::optional<Payment> PaymentStore::waitingFor(const Payment &purchase, std::int64_t since)
{
    // A payment whose provider has not answered yet still has its request id as its checkout
    // token; one being captured is on its way to being paid.
    auto found =
        select("WHERE user_id = $1 AND status = 'pending' AND created_at >= $2 AND provider = $3 "
               "AND currency = $4 AND tokens = $5 AND title = $6 AND capture_request_id IS NULL "
               "AND request_id IS NOT NULL AND checkout_token <> request_id ORDER BY id DESC LIMIT 1",
               {purchase.userId, since, purchase.provider, purchase.currency, purchase.tokens, purchase.title});
    if (found.empty())
        return std::nullopt;
    return found.front();
}

std::optional<Payment> PaymentStore::byCheckoutToken(const std::string &checkoutToken)
{
    auto found = select("WHERE checkout_token = $1", {checkoutToken});
    if (found.empty())
        return std::nullopt;
    return found.front();
}

std::optional<Payment> PaymentStore::byId(std::int64_t id)
{
    auto found = select("WHERE id = $1", {id});
    if (found.empty())
        return std::nullopt;
    return found.front();
}

std::optional<Payment> PaymentStore::byCaptureId(const std::string &captureId)
{
    auto found = select("WHERE capture_id = $1", {captureId});
    if (found.empty())
        return std::nullopt;
    return found.front();
}

// Once this replaces the request id that stood in as checkout token, waitingFor can offer the
// payment again.
void PaymentStore::setCheckoutToken(std::int64_t id, const std::string &checkoutToken)
{
    c_.exec("UPDATE payments SET checkout_token = $1 WHERE id = $2", {checkoutToken, id});
}

// A second call with the same token finds the row no longer pending and returns nullopt, so a
// caller that credits tokens only for a returned payment credits them once.
std::optional<Payment> PaymentStore::complete(const std::string &checkoutToken, std::int64_t at)
{
    auto rows = c_.exec("UPDATE payments SET status = 'completed', completed_at = $1, updated_at = $1 "
                        "WHERE checkout_token = $2 AND status = 'pending' RETURNING id, user_id, tokens",
                        {at, checkoutToken});
    if (rows.empty())
        return std::nullopt;
    // Only the fields set here are filled; currency, amount, title and the others keep their
    // defaults. Use byId for the whole row.
    Payment p;
    p.id = rows[0].integer(0);
    p.userId = rows[0].integer(1);
    p.tokens = rows[0].integer(2);
    p.checkoutToken = checkoutToken;
    p.status = "completed";
    p.completedAt = at;
    return p;
}

std::optional<Payment> PaymentStore::completeCaptured(std::int64_t id, const std::string &captureId, std::int64_t at)
{
    auto rows = c_.exec("UPDATE payments SET status = 'completed', completed_at = $1, updated_at = $1, capture_id = $2 "
                        "WHERE id = $3 AND status = 'pending' RETURNING id",
                        {at, captureId, id});
    if (rows.empty())
        return std::nullopt;
    // Read after the UPDATE, so the result is the full row with its new status and capture id.
    return byId(id);
}

// completed_at is set here as well: it tells when the payment ended, not that it was paid. A claim
// by claimCapture blocks the cancellation until releaseCapture clears it.
bool PaymentStore::cancel(const std::string &checkoutToken, std::int64_t at)
{
    return !c_.exec("UPDATE payments SET status = 'cancelled', completed_at = $1, updated_at = $1 "
                    "WHERE checkout_token = $2 AND status = 'pending' AND capture_request_id IS NULL RETURNING id",
                    {at, checkoutToken})
                .empty();
}

// Unlike cancel, this also ends a payment claimed for capture, and it leaves completed_at unset.
bool PaymentStore::fail(std::int64_t id, const std::string &note, std::int64_t at)
{
    return !c_.exec("UPDATE payments SET status = 'failed', note = $1, updated_at = $2 "
                    "WHERE id = $3 AND status = 'pending' RETURNING id",
                    {note, at, id})
                .empty();
}

std::optional<std::string> PaymentStore::claimCapture(std::int64_t id, const std::string &key, std::int64_t at)
{
    // COALESCE keeps the first key: a call with "k1" stores and returns "k1", and a later one with
    // "k2" gets "k1" back. Repeated attempts thus share one idempotency key.
    auto rows = c_.exec("UPDATE payments SET capture_request_id = COALESCE(capture_request_id, $1), updated_at = $2 "
                        "WHERE id = $3 AND status = 'pending' RETURNING capture_request_id",
                        {key, at, id});
    if (rows.empty())
        return std::nullopt;
    return rows[0].text(0);
}

// Clears the claim only for the key that holds it, and not once a capture id is stored, because
// that capture may still go through.
void PaymentStore::releaseCapture(std::int64_t id, const std::string &key)
{
    c_.exec("UPDATE payments SET capture_request_id = NULL WHERE id = $1 AND capture_request_id = $2 "
            "AND status = 'pending' AND capture_id IS NULL",
            {id, key});
}

// The status stays as it is; from here on releaseCapture leaves the claim in place, and
// byCaptureId finds the payment.
void PaymentStore::setCaptureId(std::int64_t id, const std::string &captureId, std::int64_t at)
{
    c_.exec("UPDATE payments SET capture_id = $1, updated_at = $2 WHERE id = $3", {captureId, at, id});
}

// The bound is inclusive: a payment created exactly at `before` is returned too.
std::vector<Payment> PaymentStore::pendingBefore(const std::string &provider, std::int64_t before)
{
    return select("WHERE status = 'pending' AND provider = $1 AND created_at <= $2 ORDER BY id", {provider, before});
}

std::vector<Payment> PaymentStore::list(std::optional<std::int64_t> userId)
{
    if (userId)
        return select("WHERE user_id = $1 ORDER BY id DESC", {*userId});
    return select("ORDER BY id DESC", {});
}

std::vector<Payment> PaymentStore::newestOf(std::int64_t userId, int limit)
{
    return select("WHERE user_id = $1 ORDER BY id DESC LIMIT $2", {userId, std::int64_t {limit}});
}

// The join supplies both the currency and the owner, neither of which is read from the refund row.
// Ordering by refund_id within the same time keeps the cut made by LIMIT stable.
std::vector<PaymentRefund> PaymentStore::refundsOf(std::int64_t userId, int limit)
{
    std::vector<PaymentRefund> out;
    for (const auto &r : c_.exec("SELECT r.payment_id, r.kind, r.amount, p.currency, r.tokens_taken, r.created_at "
                                 "FROM payment_refunds r JOIN payments p ON p.id = r.payment_id "
                                 "WHERE p.user_id = $1 ORDER BY r.created_at DESC, r.refund_id LIMIT $2",
                                 {userId, std::int64_t {limit}}))
        out.push_back({r.integer(0), r.text(1), r.text(2), r.text(3), r.integer(4), r.integer(5)});
    return out;
}

// Adds the record of the grant only; no balance is changed here.
void PaymentStore::addGrant(std::int64_t userId, std::int64_t tokens, std::int64_t at)
{
    c_.exec("INSERT INTO token_grants (user_id, tokens, created_at) VALUES ($1, $2, $3)", {userId, tokens, at});
}

std::vector<TokenGrant> PaymentStore::grantsOf(std::int64_t userId, int limit)
{
    std::vector<TokenGrant> out;
    for (const auto &r : c_.exec("SELECT tokens, created_at FROM token_grants WHERE user_id = $1 "
                                 "ORDER BY created_at DESC, id DESC LIMIT $2",
                                 {userId, std::int64_t {limit}}))
        out.push_back({r.integer(0), r.integer(1)});
    return out;
}

bool PaymentStore::addRefund(std::int64_t paymentId, const std::string &refundId, const std::string &kind,
                             const std::string &amount, std::int64_t tokensTaken, std::int64_t at)
{
    auto rows = c_.exec("INSERT INTO payment_refunds (refund_id, payment_id, kind, amount, tokens_taken, created_at) "
                        "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (refund_id) DO NOTHING RETURNING refund_id",
                        {refundId, paymentId, kind, amount, tokensTaken, at});
    // A refund id seen before inserts nothing and returns no row, so a repeated notice leaves the
    // payment's status and updated_at untouched.
    if (rows.empty())
        return false;
    c_.exec("UPDATE payments SET status = $1, updated_at = $2 WHERE id = $3", {kind, at, paymentId});
    return true;
}

// Adds up all refunds of the payment: 30 and then 20 tokens taken give 50. SUM over no rows is
// NULL, which COALESCE turns into 0.
std::int64_t PaymentStore::tokensTakenBack(std::int64_t paymentId)
{
    auto rows =
        c_.exec("SELECT COALESCE(SUM(tokens_taken), 0) FROM payment_refunds WHERE payment_id = $1", {paymentId});
    return rows.empty() ? 0 : rows[0].integer(0);
}

} // namespace tolvana
