// Small helpers of the server: form bodies, slugs, tokens, encodings, time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvana {

// An "application/x-www-form-urlencoded" body, fields kept in the order they were sent.
class Form {
public:
    static Form parse(std::string_view body);
    // The first value sent under this name; "" when the field is missing.
    const std::string &get(std::string_view name) const;
    bool has(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>> &fields() const { return fields_; }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

std::string percentDecode(std::string_view s, bool plusIsSpace);
std::string formEncode(std::string_view s); // the client's own rule: A-Z a-z 0-9 - . _ ~ kept, space as +

// Lower-case ASCII letters and digits separated by single dashes; "listing" when nothing is left.
std::string slugify(std::string_view name);

std::string randomToken(); // 256 random bits, lower-case hex
std::string sha256Hex(std::string_view data);
std::optional<std::string> base64Decode(std::string_view in);
std::string htmlEscape(std::string_view s);

bool looksLikeEmail(std::string_view s);
// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or code points past U+10FFFF.
bool isValidUtf8(std::string_view s);
std::string asciiLower(std::string_view s);
std::optional<std::int64_t> parseInteger(std::string_view s); // decimal digits only, optional leading -
bool isDecimalNumber(std::string_view s);                     // 12, 12.5, 0.75; no sign, no exponent

std::string formatUtc(std::int64_t epochSeconds); // "YYYY-MM-DD HH:MM:SS"

// A 64-bit integer as eight bytes, most significant first: how cursors and signed links carry
// their numbers. getInt64 reads the eight bytes at `at`, which the caller has checked are there.
void putInt64(std::string &out, std::int64_t v);
std::int64_t getInt64(const std::string &in, std::size_t at);

} // namespace tolvana
