// The local checkout page: the stand-in for the payment provider's page during development,
// with the amount, "Pay" and "Cancel", and the pages that answer those two buttons.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>

#include "domain/payments.h"
#include "domain/paypal_payments.h"

namespace tolvana {

// The payment behind `checkoutToken` (none: an unknown link, 404).
void sendCheckoutPage(httplib::Response &res, const std::string &checkoutToken,
                      const std::optional<CheckoutView> &payment);
// After "Pay".
void sendPaidPage(httplib::Response &res, CheckoutOutcome outcome);
// After "Cancel".
void sendCancelledPage(httplib::Response &res, CheckoutOutcome outcome);

// Where the buyer lands back from PayPal's page: what came of the payment, in a small page.
void sendPayPalReturnPage(httplib::Response &res, PayPalOutcome outcome);
// The buyer returned, but PayPal could not be asked: the payment is settled later.
void sendPayPalUnreachablePage(httplib::Response &res);
void sendPayPalCancelPage(httplib::Response &res, PayPalOutcome outcome);

} // namespace tolvana
