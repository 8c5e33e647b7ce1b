// Token purchases paid at PayPal. The buyer approves the order on PayPal's own page; tokens
// are credited only after this server captured the order itself and PayPal reported the
// capture COMPLETED with exactly the recorded amount and currency. The buyer's return, a
// webhook and reconciliation all lead to the same settlement, and whichever comes first
// credits: the payment leaves "pending" in the same transaction as the credit, so the others
// find it settled.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <string>
#include <vector>

#include "domain/context.h"
#include "domain/payments.h"
#include "paypal/paypal_client.h"

namespace tolvana {

// Creates PayPal orders for the payments that the service records.
class PayPalProvider : public PaymentProvider {
public:
    explicit PayPalProvider(paypal::OrdersApi &api) : api_(api) { }
    std::string name() const override { return "paypal"; }
    std::string createCheckout(const CheckoutRequest &request) override;
    paypal::OrdersApi *orders() override { return &api_; }

private:
    paypal::OrdersApi &api_;
};

enum class PayPalOutcome {
    Credited,        // the tokens were added now
    AlreadyCredited, // an earlier return, webhook or reconciliation added them
    Pending,         // PayPal holds the capture for review; the tokens follow when it completes
    NotApproved,     // the buyer has not approved the order (yet)
    Declined,        // PayPal refused the buyer's funding
    Cancelled,       // the buyer cancelled; nothing is captured any more
    Failed,          // the capture does not match what was bought, or it was paid back
    Unknown,         // not one of our orders
};

// What came of a notification.
enum class WebhookAnswer {
    Accepted, // handled (or about nothing this server acts on): 200
    Refused,  // not PayPal's, or PayPal does not confirm it sent it; nothing changes: 400
    Busy,     // too many being handled at once; PayPal sends it again later: 503
};

class PayPalPayments {
public:
    PayPalPayments(Context &context, paypal::OrdersApi &api) : ctx_(context), api_(api) { }

    // The buyer came back from PayPal's page after approving: capture and credit.
    // Throws paypal::PayPalError when PayPal cannot be asked (the payment stays pending).
    PayPalOutcome returned(const std::string &orderId);
    // The buyer cancelled on PayPal's page and came back by the payment's own way back, which
    // carries `key`. Without the payment's key nothing changes (Unknown).
    PayPalOutcome cancelled(const std::string &orderId, const std::string &key);

    // A notification from PayPal. Before PayPal is asked whether it sent it, what costs nothing
    // is checked: the five headers, a certificate URL of PayPal's, a transmission time within
    // the window, a transmission id not seen before, and a payment the event could change (one
    // about anything else is accepted unasked: it changes nothing). At most
    // settings.paypalVerifications are handled at once.
    // Throws paypal::PayPalError when PayPal cannot be asked, so that PayPal sends it again.
    WebhookAnswer webhook(const paypal::WebhookHeaders &headers, const std::string &body);

    struct Reconciled {
        int examined = 0, credited = 0, cancelled = 0, failed = 0, pending = 0;
        int left = 0;                    // not started before the deadline: for the next run
        std::vector<std::string> errors; // one line per payment PayPal could not tell about
    };
    struct ReconcileLimits {
        int parallel = 8;                                                         // payments asked about at once
        std::chrono::steady_clock::duration deadline = std::chrono::seconds(120); // no new one after it
    };
    // Asks PayPal about every PayPal payment still pending that was created at least
    // `olderThanSeconds` ago, and captures, credits, cancels or fails it.
    Reconciled reconcile(std::int64_t olderThanSeconds, ReconcileLimits limits);
    Reconciled reconcile(std::int64_t olderThanSeconds) { return reconcile(olderThanSeconds, ReconcileLimits {}); }

private:
    // Transmission ids of recent notifications and what came of them, so that the same one
    // again costs no call to PayPal. Kept for the transmission-time window (older ones are
    // refused anyway), and at most kMax of them.
    class Transmissions {
    public:
        enum class State { InFlight, Accepted, Refused };
        // The state of a known id; otherwise records it as in flight and returns nullopt.
        std::optional<State> claim(const std::string &id, std::int64_t now, std::int64_t keepSeconds);
        void finish(const std::string &id, State state);
        void forget(const std::string &id);

    private:
        static constexpr std::size_t kMax = 50000;
        std::mutex mutex_;
        std::unordered_map<std::string, State> states_;
        std::deque<std::pair<std::int64_t, std::string>> order_; // (time seen, id), oldest first
    };

    WebhookAnswer handleVerified(const nlohmann::json &event);
    bool couldChangeSomething(const nlohmann::json &event);
    PayPalOutcome cancelPending(const Payment &payment);
    PayPalOutcome capture(const Payment &payment);
    PayPalOutcome settle(const Payment &payment, const paypal::Order &order);
    PayPalOutcome outcomeOf(const Payment &payment) const;
    std::optional<Payment> byOrder(const std::string &orderId);
    void refund(const nlohmann::json &resource, const std::string &kind, const std::string &eventId);

    Context &ctx_;
    paypal::OrdersApi &api_;
    Transmissions transmissions_;
    std::atomic<int> handling_ {0}; // notifications being handled now
};

// Payments as the operator sees them: all, or one user's (e-mail address or username;
// nullopt when there is no such user).
std::optional<std::vector<Payment>> listPayments(Context &context, const std::string &user);

} // namespace tolvana
