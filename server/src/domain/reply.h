// What a rule answers: a status and a JSON body, and the field errors of invalid input.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvana {

struct Reply {
    int status = 200;
    std::string body; // JSON text
    // Seconds after which asking again makes sense (a 429 or a 503); 0: no such hint.
    std::int64_t retryAfter = 0;
};

// Field errors of a form, reported as 422 with {"message": …, "errors": {field: [..]}}.
class FieldErrors {
public:
    void add(const std::string &field, const std::string &message) { errors_[field].push_back(message); }
    bool empty() const { return errors_.empty(); }
    // Messages added so far, over every field.
    std::size_t count() const
    {
        std::size_t n = 0;
        for (const auto &[field, messages] : errors_)
            n += messages.size();
        return n;
    }
    Reply reply() const;

private:
    std::map<std::string, std::vector<std::string>> errors_;
};

Reply jsonReply(int status, const nlohmann::json &body);
Reply messageReply(int status, const std::string &message);
Reply unauthenticated(); // 401: no token, or one that is unknown or revoked
Reply notFound();
// 429: sign-ins of this account or address held back, or registrations of this address.
Reply tooManyAttempts(std::int64_t retryAfter,
                      const std::string &message = "Too many sign-in attempts. Please try again later.");
// 422: the account's e-mail address must be confirmed first (--require-verified-email).
Reply unconfirmedEmail();
Reply busy(); // 503: every password hashing slot is taken

// Checks that several rules share.
bool blank(std::string_view s);           // empty or only spaces, tabs and line breaks
bool isKnownCurrency(std::string_view s); // one of the currencies listings and payments take
// C0 control characters or DEL; with `multiline`, line feeds and tabs are allowed.
bool hasControlCharacters(std::string_view s, bool multiline);

} // namespace tolvana
