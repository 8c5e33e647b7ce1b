// Token purchases through a payment provider: the columns of `payments` (and of the refunds
// recorded against them) and the statements that record them and move them on from "pending".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"
#include "store/records.h"

namespace tolvana {

// A refund or reversal recorded against one of a user's payments, with that payment's currency.
// Tokens given to an account by staff or from the command line.
struct TokenGrant {
    std::int64_t tokens = 0;
    std::int64_t createdAt = 0;
};

struct PaymentRefund {
    std::int64_t paymentId = 0;
    std::string kind; // "refunded" or "reversed"
    std::string amount;
    std::string currency;
    std::int64_t tokensTaken = 0;
    std::int64_t createdAt = 0;
};

class PaymentStore {
public:
    explicit PaymentStore(db::Connection &c) : c_(c) { }

    // Records a pending payment; returns its id.
    std::int64_t insert(const Payment &payment);
    // The user's pending payments created at or after `since`.
    std::int64_t waitingCount(std::int64_t userId, std::int64_t since);
    // The newest of them for the same purchase (provider, currency, tokens, title) whose checkout
    // exists and is not being captured.
    std::optional<Payment> waitingFor(const Payment &purchase, std::int64_t since);
    std::optional<Payment> byCheckoutToken(const std::string &checkoutToken);
    std::optional<Payment> byId(std::int64_t id);
    std::optional<Payment> byCaptureId(const std::string &captureId);
    void setCheckoutToken(std::int64_t id, const std::string &checkoutToken);

    // A pending payment turns "completed" (returned, for its user and tokens) or "cancelled";
    // any other is left as it is and nothing is returned. A payment whose capture may be under
    // way is not cancelled.
    std::optional<Payment> complete(const std::string &checkoutToken, std::int64_t at);
    std::optional<Payment> completeCaptured(std::int64_t id, const std::string &captureId, std::int64_t at);
    bool cancel(const std::string &checkoutToken, std::int64_t at);
    bool fail(std::int64_t id, const std::string &note, std::int64_t at);

    // Marks a pending payment as being captured and returns the capture's idempotency key (the
    // one already set, or `key`); nullopt when the payment is no longer pending.
    std::optional<std::string> claimCapture(std::int64_t id, const std::string &key, std::int64_t at);
    // The capture came to nothing (the buyer has not approved yet): it may be cancelled again.
    void releaseCapture(std::int64_t id, const std::string &key);
    // A capture that is still pending at the provider.
    void setCaptureId(std::int64_t id, const std::string &captureId, std::int64_t at);

    // Pending payments of `provider` created before `before`, oldest first.
    std::vector<Payment> pendingBefore(const std::string &provider, std::int64_t before);
    // All payments, or one user's, newest first.
    std::vector<Payment> list(std::optional<std::int64_t> userId);
    // The user's newest payments, at most `limit`.
    std::vector<Payment> newestOf(std::int64_t userId, int limit);
    // The refunds and reversals of the user's payments, newest first, at most `limit`.
    std::vector<PaymentRefund> refundsOf(std::int64_t userId, int limit);
    void addGrant(std::int64_t userId, std::int64_t tokens, std::int64_t at);
    // Newest first.
    std::vector<TokenGrant> grantsOf(std::int64_t userId, int limit);

    // Records a refund or reversal once (false when `refundId` was recorded before) and marks the
    // payment `kind` ("refunded" or "reversed").
    bool addRefund(std::int64_t paymentId, const std::string &refundId, const std::string &kind,
                   const std::string &amount, std::int64_t tokensTaken, std::int64_t at);
    std::int64_t tokensTakenBack(std::int64_t paymentId);

private:
    std::vector<Payment> select(const std::string &where, const db::Params &params);

    db::Connection &c_;
};

} // namespace tolvana
