// The local checkout page: the stand-in for the payment provider's page during development,
// with the amount, "Pay" and "Cancel", and the pages that answer those two buttons.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>

#include "domain/payments.h"

namespace tolvana {

// The payment behind `checkoutToken` (none: an unknown link, 404).
void sendCheckoutPage(httplib::Response &res, const std::string &checkoutToken,
                      const std::optional<CheckoutView> &payment);
// After "Pay".
void sendPaidPage(httplib::Response &res, CheckoutOutcome outcome);
// After "Cancel".
void sendCancelledPage(httplib::Response &res, CheckoutOutcome outcome);

}  // namespace tolvana
