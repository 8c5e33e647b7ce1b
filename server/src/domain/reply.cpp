/*
 * Builds the replies that handlers share and holds small text checks for form input. The JSON
 * replies start from jsonReply(), mostly by way of messageReply() or FieldErrors. Refusals that
 * lift with time also set retryAfter.
 */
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
Reply jsonReply(int status, const json &body)
{
    return Reply {status, body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

Reply messageReply(int status, const std::string &message) { return jsonReply(status, json {{"message", message}}); }

Reply FieldErrors::reply() const
{
    // Starts as an object so that no errors serialise as {} rather than null.
    json errors = json::object();
    for (const auto &[field, messages] : errors_)
        errors[field] = messages;
    return jsonReply(422, json {{"message", "The given data was invalid."}, {"errors", errors}});
}

Reply unauthenticated() { return messageReply(401, "Unauthenticated."); }
Reply notFound() { return messageReply(404, "Not found."); }

Reply tooManyAttempts(std::int64_t retryAfter, const std::string &message)
{
    Reply r = messageReply(429, message);
    // A wait of zero or less is raised to one second.
    r.retryAfter = std::max<std::int64_t>(retryAfter, 1);
    return r;
}

Reply busy()
{
    Reply r = messageReply(503, "The server is busy. Please try again in a moment.");
    r.retryAfter = 1;
    return r;
}

// Empty text counts as blank too.
bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

bool hasControlCharacters(std::string_view s, bool multiline)
{
    return std::any_of(s.begin(), s.end(), [multiline](char ch) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
        // characters without this cast.
        const auto c = static_cast<unsigned char>(ch);
        // A carriage return is still refused in multiline text.
        if (multiline && (c == '\n' || c == '\t'))
            return false;
        return c < 0x20 || c == 0x7f;
    });
}

bool isKnownCurrency(std::string_view s)
{
    // Matches exactly, so "usd" is unknown.
    return std::find(kCurrencies.begin(), kCurrencies.end(), s) != kCurrencies.end();
}

Reply unconfirmedEmail()
{
    FieldErrors errors;
    errors.add("email", "Please confirm your e-mail address first.");
    Reply r = errors.reply();
    // Replaces the general message while keeping the per-field errors.
    auto body = nlohmann::json::parse(r.body);
    body["message"] = "Please confirm your e-mail address first.";
    r.body = body.dump();
    return r;
}

} // namespace tolvana
