// Token purchases paid at PayPal. The buyer approves the order on PayPal's own page; tokens
// are credited only after this server captured the order itself and PayPal reported the
// capture COMPLETED with exactly the recorded amount and currency. The buyer's return, a
// webhook and reconciliation all lead to the same settlement, and whichever comes first
// credits: the payment leaves "pending" in the same transaction as the credit, so the others
// find it settled.
#pragma once

#include <cstdint>
#include <optional>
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

class PayPalPayments {
public:
    PayPalPayments(Context &context, paypal::OrdersApi &api) : ctx_(context), api_(api) { }

    // The buyer came back from PayPal's page after approving: capture and credit.
    // Throws paypal::PayPalError when PayPal cannot be asked (the payment stays pending).
    PayPalOutcome returned(const std::string &orderId);
    // The buyer cancelled on PayPal's page.
    PayPalOutcome cancelled(const std::string &orderId);

    // A notification from PayPal: false when PayPal does not confirm it sent it (nothing changes).
    // Throws paypal::PayPalError when PayPal cannot be asked, so that PayPal sends it again.
    bool webhook(const paypal::WebhookHeaders &headers, const std::string &body);

    struct Reconciled {
        int examined = 0, credited = 0, cancelled = 0, failed = 0, pending = 0;
        std::vector<std::string> errors; // one line per payment PayPal could not tell about
    };
    // Asks PayPal about every PayPal payment still pending that was created at least
    // `olderThanSeconds` ago, and captures, credits, cancels or fails it.
    Reconciled reconcile(std::int64_t olderThanSeconds);

private:
    PayPalOutcome capture(const Payment &payment);
    PayPalOutcome settle(const Payment &payment, const paypal::Order &order);
    PayPalOutcome outcomeOf(const Payment &payment) const;
    std::optional<Payment> byOrder(const std::string &orderId);
    void refund(const nlohmann::json &resource, const std::string &kind, const std::string &eventId);

    Context &ctx_;
    paypal::OrdersApi &api_;
};

// Payments as the operator sees them: all, or one user's (e-mail address or username;
// nullopt when there is no such user).
std::optional<std::vector<Payment>> listPayments(Context &context, const std::string &user);

} // namespace tolvana
