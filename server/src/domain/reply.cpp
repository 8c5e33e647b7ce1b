#include "domain/reply.h"

#include <algorithm>
#include <array>

namespace tolvana {

using nlohmann::json;

namespace {
constexpr std::array<std::string_view, 4> kCurrencies = {"USD", "EUR", "GBP", "CHF"};
}

// Text stored before forms were checked for UTF-8 may hold other bytes: shown as U+FFFD rather
// than failing every reply that includes it.
Reply jsonReply(int status, const json &body) {
  return Reply{status, body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

Reply messageReply(int status, const std::string &message) { return jsonReply(status, json{{"message", message}}); }

Reply FieldErrors::reply() const {
  json errors = json::object();
  for (const auto &[field, messages] : errors_) errors[field] = messages;
  return jsonReply(422, json{{"message", "The given data was invalid."}, {"errors", errors}});
}

Reply unauthenticated() { return messageReply(401, "Unauthenticated."); }
Reply notFound() { return messageReply(404, "Not found."); }

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

bool isKnownCurrency(std::string_view s) {
  return std::find(kCurrencies.begin(), kCurrencies.end(), s) != kCurrencies.end();
}

}  // namespace tolvana
