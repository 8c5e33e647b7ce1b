/*
 * Converts and checks text and bytes: form bodies, UTF-8, Base64, slugs, numbers, dates and
 * eight-byte integers. A form body takes the longest path: Form::parse cuts the raw text at its
 * separators, percentDecode turns each piece back into bytes with hexValue, and get and has search
 * the stored pairs. formEncode is the inverse, read back by percentDecode when plusIsSpace is set.
 * The functions keep no changing state of their own between calls.
 */
#include "util.h"

#include <sodium.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace tolvana {

namespace {
// Takes either letter case; -1 tells percentDecode that the escape is malformed and must stay as
// text.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
// Form::get returns a reference, so a missing field needs an object that outlives the call.
const std::string kEmpty;
} // namespace

// Never fails: a malformed or cut-off escape is copied through unchanged, so "%zz" and "%4" come
// out as they went in. The result may hold any byte, NUL and invalid UTF-8 included.
std::string percentDecode(std::string_view s, bool plusIsSpace)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Both digits must lie inside the input: for "%41" i is 0 and 2 < 3 holds, for "%4" it
        // does not.
        if (c == '%' && i + 2 < s.size()) {
            int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        // Tests the raw character, so an escaped plus (%2B) has already been added above and stays
        // a plus.
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

std::string formEncode(std::string_view s)
{
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up: 0xE9 gives %E9.
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

Form Form::parse(std::string_view body)
{
    Form f;
    std::size_t start = 0;
    // start may equal the size, where substr still gives an empty part; after the last part it is
    // size + 1, which ends the loop.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos)
            end = body.size();
        std::string_view part = body.substr(start, end - start);
        // Empty parts, as in "a=1&&b=2" or after a trailing "&", add no field, but a lone "=" adds
        // one with an empty name and value.
        if (!part.empty()) {
            std::size_t eq = part.find('=');
            std::string_view name = part.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
            // Decoded only after splitting, so %26 and %3D inside a value are data and not
            // separators.
            f.fields_.emplace_back(percentDecode(name, true), percentDecode(value, true));
        }
        start = end + 1;
    }
    return f;
}

bool isValidUtf8(std::string_view s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const auto *end = p + s.size();
    while (p < end) {
        const unsigned c = *p++;
        if (c < 0x80)
            continue;
        int more;
        unsigned lo = 0x80, hi = 0xBF; // allowed range of the second byte
        // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0)
                lo = 0xA0; // overlong
            if (c == 0xED)
                hi = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0)
                lo = 0x90; // overlong
            if (c == 0xF4)
                hi = 0x8F; // past U+10FFFF
        } else {
            return false;
        }
        // Comes before any continuation byte is read, so a sequence cut off at the end is refused
        // without reading past it.
        if (end - p < more)
            return false;
        if (*p < lo || *p > hi)
            return false;
        // Starts at 1, since p[0] has just been checked against its narrower range.
        for (int i = 1; i < more; ++i)
            if ((p[i] & 0xC0) != 0x80)
                return false;
        p += more;
    }
    return true;
}

// The reference points into this Form or to kEmpty, so it must not outlive the Form.
const std::string &Form::get(std::string_view name) const
{
    for (const auto &[k, v] : fields_)
        if (k == name)
            return v;
    return kEmpty;
}

// Tells a field sent empty from one not sent, which get cannot.
bool Form::has(std::string_view name) const
{
    for (const auto &[k, v] : fields_)
        if (k == name)
            return true;
    return false;
}

std::string slugify(std::string_view name)
{
    std::string out;
    // A separator is only remembered here and written before the next letter or digit, so runs
    // collapse and none leads or trails: " Foo -- Bar!" gives "foo-bar". Every byte of a non-ASCII
    // character counts as a separator.
    bool dash = false;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (dash && !out.empty())
                out.push_back('-');
            dash = false;
            out.push_back(static_cast<char>(c));
        } else if (c >= 'A' && c <= 'Z') {
            if (dash && !out.empty())
                out.push_back('-');
            dash = false;
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            dash = true;
        }
        // Checked after each byte, so a dash and a letter added together at 79 can make the slug
        // 81 long.
        if (out.size() >= 80)
            break;
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    return out.empty() ? "listing" : out;
}

std::string randomToken()
{
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // 64 digits and the terminating NUL that sodium_bin2hex writes; the string leaves the NUL out.
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return std::string(hex, 64);
}

std::string sha256Hex(std::string_view data)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(data.data()), data.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

std::optional<std::string> base64Decode(std::string_view in)
{
    // Room for three bytes per four characters, plus a spare group for a length that is not a
    // multiple of four.
    std::string out(in.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char *end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(out.data()), out.size(), in.data(), in.size(), "\r\n", &len,
                          &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != in.data() + in.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

std::string htmlEscape(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    // A single pass over the input, so the "&" of an entity just written is not escaped again.
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

bool looksLikeEmail(std::string_view s)
{
    if (s.size() > 254)
        return false;
    auto at = s.find('@');
    if (at == std::string_view::npos || at == 0 || s.find('@', at + 1) != std::string_view::npos)
        return false;
    std::string_view domain = s.substr(at + 1);
    auto dot = domain.find('.');
    // A domain without a dot is refused first, so back() is never called on an empty one, as in
    // "a@".
    if (dot == std::string_view::npos || dot == 0 || domain.back() == '.')
        return false;
    for (unsigned char c : s)
        if (c <= ' ' || c == 0x7f)
            return false;
    return true;
}

std::string asciiLower(std::string_view s)
{
    std::string out(s);
    for (auto &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<std::int64_t> parseInteger(std::string_view s)
{
    if (s.empty())
        return std::nullopt;
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Overflow sets ec, while trailing text as in "12x" leaves p short of the end; both give
    // nullopt.
    if (ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

bool isDecimalNumber(std::string_view s)
{
    if (s.empty() || s.size() > 30)
        return false;
    bool digits = false, dot = false, fraction = false;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            (dot ? fraction : digits) = true;
        } else if (c == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    // Digits are needed before a dot and after it: ".5" and "5." are both refused.
    return digits && (!dot || fraction);
}

std::string formatUtc(std::int64_t epochSeconds)
{
    // Worked out from the calendar rather than with gmtime_r and strftime, which take the C
    // library's time zone lock: every listing of a reply carries dates, from many threads at once.
    using namespace std::chrono;
    const sys_seconds at {seconds {epochSeconds}};
    // floor rounds towards the past, so the time of day is never negative: -1 gives 1969-12-31
    // 23:59:59.
    const sys_days day = floor<days>(at);
    const year_month_day date {day};
    const hh_mm_ss<seconds> time {at - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buf;
}

void putInt64(std::string &out, std::int64_t v)
{
    // Appends to what out already holds; 258 adds six zero bytes, then 1 and 2.
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((static_cast<std::uint64_t>(v) >> shift) & 0xFF));
}

std::int64_t getInt64(const std::string &in, std::size_t at)
{
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < 8; ++k)
        v = (v << 8) | static_cast<unsigned char>(in[at + k]);
    return static_cast<std::int64_t>(v);
}

} // namespace tolvana
