// The local checkout page: the stand-in for the payment provider's page during development,
// with the amount, "Pay" and "Cancel", and the pages that answer those two buttons.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>

#include "domain/payments.h"
#include "domain/paypal_payments.h"

namespace tolvana {

// The payment behind `checkoutToken` (none: an unknown link, 404).
void sendCheckoutPage(httplib::Response &res, const std::string &checkoutToken,
                      const std::optional<CheckoutView> &payment);
// The pages that end a checkout close with "Back to Tolvana", a tolvana://payment/ID link that
// brings the App forward and has it ask the service what came of payment `paymentId` (the link
// says nothing more). Without a known payment there is no link.

// After "Pay".
void sendPaidPage(httplib::Response &res, CheckoutOutcome outcome,
                  std::optional<std::int64_t> paymentId = std::nullopt);
// After "Cancel".
void sendCancelledPage(httplib::Response &res, CheckoutOutcome outcome,
                       std::optional<std::int64_t> paymentId = std::nullopt);

// Where the buyer lands back from PayPal's page: what came of the payment, in a small page.
void sendPayPalReturnPage(httplib::Response &res, PayPalOutcome outcome,
                          std::optional<std::int64_t> paymentId = std::nullopt);
// The buyer returned, but PayPal could not be asked: the payment is settled later.
void sendPayPalUnreachablePage(httplib::Response &res, std::optional<std::int64_t> paymentId = std::nullopt);
void sendPayPalCancelPage(httplib::Response &res, PayPalOutcome outcome,
                          std::optional<std::int64_t> paymentId = std::nullopt);

} // namespace tolvana
