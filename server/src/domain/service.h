// What the marketplace does, independent of HTTP: every endpoint is one method that takes the
// caller's token and form and returns the status and JSON body to send back.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/db.h"
#include "domain/payments.h"
#include "settings.h"
#include "util.h"

namespace tolvana {

struct Reply {
  int status = 200;
  std::string body;  // JSON text
};

// Field errors of a form, reported as 422 with {"message": …, "errors": {field: [..]}}.
class FieldErrors {
public:
  void add(const std::string &field, const std::string &message) { errors_[field].push_back(message); }
  bool empty() const { return errors_.empty(); }
  Reply reply() const;

private:
  std::map<std::string, std::vector<std::string>> errors_;
};

enum class CheckoutOutcome { Credited, AlreadyCompleted, Cancelled, Unknown };

struct CheckoutView {
  std::string status;  // "pending", "completed", "cancelled"
  std::string currency;
  std::string amount;
  std::int64_t tokens = 0;
  std::string title;
};

class Service {
public:
  using Clock = std::function<std::int64_t()>;  // seconds since the epoch

  Service(db::Database &db, Settings settings, PaymentProvider &payments, Clock clock = {});

  // Endpoints under /api/. `token` is the raw "authorization" header ("" when absent).
  Reply login(const Form &form);
  Reply registerUser(const Form &form);
  Reply logout(const std::string &token);
  Reply currentUser(const std::string &token);
  Reply updateUser(const std::string &token, const Form &form);
  Reply categories();
  Reply category(const std::string &slug);
  Reply product(const std::string &token, const std::string &slug);
  Reply myProducts(const std::string &token);
  Reply newProduct(const std::string &token, const Form &form);
  Reply purchases(const std::string &token);
  Reply buyInfo(const std::string &token, const Form &form);
  Reply processTransaction(const std::string &token, const Form &form);

  // The local checkout page.
  std::optional<CheckoutView> checkout(const std::string &checkoutToken);
  CheckoutOutcome confirmCheckout(const std::string &checkoutToken);
  CheckoutOutcome cancelCheckout(const std::string &checkoutToken);

  // Operator commands.
  enum class Review { Approve, Reject };
  bool review(const std::string &slug, Review decision);  // false: no such listing
  std::optional<std::int64_t> grantTokens(const std::string &user, std::int64_t tokens);  // new balance
  // Creates an account with the rules of registration; returns the new id or the errors.
  std::variant<std::int64_t, FieldErrors> createUser(const std::string &name, const std::string &username,
                                                      const std::string &email, const std::string &phone,
                                                      const std::string &password);

  const Settings &settings() const { return settings_; }
  // Set once the listening port is known, before the first request is served.
  void setPublicUrl(std::string url);
  std::int64_t now() const { return clock_(); }
  std::string mediaUrl(const std::optional<std::string> &relative) const;

private:
  struct Caller {
    std::int64_t id = 0;
    std::int64_t tokens = 0;
  };
  std::optional<Caller> authenticate(db::Connection &c, const std::string &token);
  nlohmann::json userJson(const db::Row &row) const;
  nlohmann::json productJson(const db::Row &row, bool withContact) const;
  std::string issueToken(db::Connection &c, std::int64_t userId);
  void validateAccount(db::Connection &c, FieldErrors &errors, std::optional<std::int64_t> self,
                       const std::string &name, const std::string &username, const std::string &email);
  void validatePassword(FieldErrors &errors, const std::string &password, const std::string &confirmation,
                        const char *confirmationField);
  std::optional<std::string> storePicture(const std::string &dataUrl, const char *field, FieldErrors &errors);

  // The category list is read on every start screen and changes only through the operator
  // (seed): it is served from memory and read again at most once a second.
  std::mutex categoriesMutex_;
  std::shared_ptr<const std::string> categoriesBody_;
  std::chrono::steady_clock::time_point categoriesExpiry_;

  db::Database &db_;
  Settings settings_;
  PaymentProvider &payments_;
  Clock clock_;
};

Reply jsonReply(int status, const nlohmann::json &body);
Reply messageReply(int status, const std::string &message);

}  // namespace tolvana
