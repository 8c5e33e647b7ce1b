#include "store/payment_store.h"

namespace tolvana {

std::int64_t PaymentStore::insert(const Payment &p) {
  auto rows = c_.exec("INSERT INTO payments (user_id, provider, checkout_token, currency, tokens, amount, title, "
                      "status, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, 'pending', $8) RETURNING id",
                      {p.userId, p.provider, p.checkoutToken, p.currency, p.tokens, p.amount, p.title, p.createdAt});
  return rows.at(0).integer(0);
}

std::optional<Payment> PaymentStore::byCheckoutToken(const std::string &checkoutToken) {
  auto rows = c_.exec("SELECT id, user_id, provider, checkout_token, currency, tokens, amount, title, status, "
                      "created_at, completed_at FROM payments WHERE checkout_token = $1",
                      {checkoutToken});
  if (rows.empty()) return std::nullopt;
  const auto &r = rows[0];
  Payment p;
  p.id = r.integer(0);
  p.userId = r.integer(1);
  p.provider = r.text(2);
  p.checkoutToken = r.text(3);
  p.currency = r.text(4);
  p.tokens = r.integer(5);
  p.amount = r.text(6);
  p.title = r.text(7);
  p.status = r.text(8);
  p.createdAt = r.integer(9);
  if (!r.isNull(10)) p.completedAt = r.integer(10);
  return p;
}

std::optional<Payment> PaymentStore::complete(const std::string &checkoutToken, std::int64_t at) {
  auto rows = c_.exec("UPDATE payments SET status = 'completed', completed_at = $1 "
                      "WHERE checkout_token = $2 AND status = 'pending' RETURNING id, user_id, tokens",
                      {at, checkoutToken});
  if (rows.empty()) return std::nullopt;
  Payment p;
  p.id = rows[0].integer(0);
  p.userId = rows[0].integer(1);
  p.tokens = rows[0].integer(2);
  p.checkoutToken = checkoutToken;
  p.status = "completed";
  p.completedAt = at;
  return p;
}

bool PaymentStore::cancel(const std::string &checkoutToken, std::int64_t at) {
  return !c_.exec("UPDATE payments SET status = 'cancelled', completed_at = $1 "
                  "WHERE checkout_token = $2 AND status = 'pending' RETURNING id",
                  {at, checkoutToken})
              .empty();
}

}  // namespace tolvana
