#include "domain/payments.h"

#include "util.h"

namespace tolvana {

std::string LocalCheckoutProvider::createCheckout(const CheckoutRequest &) { return randomToken(); }

}  // namespace tolvana
