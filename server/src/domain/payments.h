// Token purchases. The service records a pending payment and asks the payment provider chosen
// by setting for a checkout token; the user pays on the provider's checkout page, and the
// tokens are credited exactly once when the payment is confirmed.
//
// Two providers exist. The local checkout page that this server serves itself at /checkoutnow
// is for development, tests and demos: whoever holds the checkout token can confirm it, so no
// money moves and tokens are free. PayPal (paypal_payments.h) credits tokens only after this
// server captured the order at PayPal itself and PayPal reported the exact amount as taken.
// Without a provider, buying tokens is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "domain/context.h"
#include "domain/reply.h"
#include "util.h"

namespace tolvana {

namespace paypal {
class OrdersApi;
}

struct CheckoutRequest {
    std::int64_t userId = 0;
    std::string currency;
    std::int64_t tokens = 0;
    std::string amount; // decimal text, e.g. "12.00"
    std::string title;
    std::int64_t paymentId = 0;       // the recorded pending payment
    std::int64_t amountMinor = 0;     // the amount in hundredths
    std::string requestId;            // the provider's idempotency key for this payment
    std::string returnUrl, cancelUrl; // where the provider sends the buyer back
};

// Payments started longer ago than this no longer count as waiting (reconciliation settles them).
inline constexpr std::int64_t kWaitingPaymentSeconds = 3600;

class PaymentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PaymentProvider {
public:
    virtual ~PaymentProvider() = default;
    virtual std::string name() const = 0;
    // Registers the payment with the provider and returns its checkout token.
    // Throws PaymentError when the provider refuses or cannot be reached.
    virtual std::string createCheckout(const CheckoutRequest &request) = 0;
    // PayPal's order calls, for the provider that is PayPal.
    virtual paypal::OrdersApi *orders() { return nullptr; }
};

// The checkout page served by this server: the token is a fresh random value.
class LocalCheckoutProvider : public PaymentProvider {
public:
    std::string name() const override { return "local"; }
    std::string createCheckout(const CheckoutRequest &request) override;
};

enum class CheckoutOutcome { Credited, AlreadyCompleted, Cancelled, Unknown };

// What the checkout page shows of a payment.
struct CheckoutView {
    std::string status; // "pending", "completed", "cancelled"
    std::string currency;
    std::string amount;
    std::int64_t tokens = 0;
    std::string title;
};

// The rules of buying tokens: what may be bought, and a payment credited exactly once.
class Payments {
public:
    // `provider` null: no payments on this server.
    Payments(Context &context, PaymentProvider *provider) : ctx_(context), provider_(provider) { }

    PaymentProvider *provider() const { return provider_; }

    // Records a pending payment for the form's currency and tokens and returns its checkout token.
    // When the provider fails, `failure` (if given) receives its reason for the operator's log.
    Reply processTransaction(const Caller &caller, const Form &form, std::string *failure = nullptr);

    // One of the caller's payments by its id (`idText` as it came in the path): what came of it,
    // with the caller's balance. Another user's payment is as unknown as one that does not exist.
    Reply paymentState(const Caller &caller, const std::string &idText);
    // The id of the payment behind a checkout token (the provider's order id for PayPal), for the
    // way back to the App from the pages that end a checkout.
    std::optional<std::int64_t> paymentIdOf(const std::string &checkoutToken);

    // The local checkout page's side: show, pay, cancel.
    std::optional<CheckoutView> checkout(const std::string &checkoutToken);
    CheckoutOutcome confirmCheckout(const std::string &checkoutToken);
    CheckoutOutcome cancelCheckout(const std::string &checkoutToken);

private:
    Context &ctx_;
    PaymentProvider *provider_;
};

} // namespace tolvana
