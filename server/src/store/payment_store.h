// Token purchases through a payment provider: the columns of `payments` and the statements that
// record them and move them on from "pending".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/db.h"
#include "store/records.h"

namespace tolvana {

class PaymentStore {
public:
  explicit PaymentStore(db::Connection &c) : c_(c) {}

  // Records a pending payment; returns its id.
  std::int64_t insert(const Payment &payment);
  std::optional<Payment> byCheckoutToken(const std::string &checkoutToken);
  // A pending payment turns "completed" (returned, for its user and tokens) or "cancelled";
  // any other is left as it is and nothing is returned.
  std::optional<Payment> complete(const std::string &checkoutToken, std::int64_t at);
  bool cancel(const std::string &checkoutToken, std::int64_t at);

private:
  db::Connection &c_;
};

}  // namespace tolvana
