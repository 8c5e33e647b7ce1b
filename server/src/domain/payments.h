// Token purchases. The service records a pending payment and asks a payment provider for a
// checkout token; the user pays on the provider's checkout page, and confirming the payment
// credits the tokens exactly once.
//
// The provider built in here is the local checkout page that this server serves itself at
// /checkoutnow (for development, tests and demos: no money moves). A PayPal provider fits the
// same interface: createCheckout() would create a PayPal order and return its id, and the
// confirmation would come from capturing that order; it needs network access to PayPal.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "domain/context.h"
#include "domain/reply.h"
#include "util.h"

namespace tolvana {

struct CheckoutRequest {
  std::int64_t userId = 0;
  std::string currency;
  std::int64_t tokens = 0;
  std::string amount;  // decimal text, e.g. "12.00"
  std::string title;
};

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
  std::string status;  // "pending", "completed", "cancelled"
  std::string currency;
  std::string amount;
  std::int64_t tokens = 0;
  std::string title;
};

// The rules of buying tokens: what may be bought, and a payment credited exactly once.
class Payments {
public:
  Payments(Context &context, PaymentProvider &provider) : ctx_(context), provider_(provider) {}

  // Records a pending payment for the form's currency and tokens and returns its checkout token.
  Reply processTransaction(const Caller &caller, const Form &form);

  // The checkout page's side: show, pay, cancel.
  std::optional<CheckoutView> checkout(const std::string &checkoutToken);
  CheckoutOutcome confirmCheckout(const std::string &checkoutToken);
  CheckoutOutcome cancelCheckout(const std::string &checkoutToken);

private:
  Context &ctx_;
  PaymentProvider &provider_;
};

}  // namespace tolvana
