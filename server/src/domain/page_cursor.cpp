#include "domain/page_cursor.h"

#include <sodium.h>

namespace tolvana {

namespace {
// Not a version any search cursor starts with, so that one list's cursor never reads as
// another's.
constexpr unsigned char kVersion = 0x50;
constexpr std::size_t kRawSize = 10; // version, list, eight bytes of key
} // namespace

std::string encodePageCursor(PageList list, std::int64_t after)
{
    unsigned char raw[kRawSize];
    raw[0] = kVersion;
    raw[1] = static_cast<unsigned char>(list);
    for (int k = 0; k < 8; ++k)
        raw[2 + k] = static_cast<unsigned char>((static_cast<std::uint64_t>(after) >> (56 - 8 * k)) & 0xFF);
    char out[sodium_base64_ENCODED_LEN(kRawSize, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(out, sizeof out, raw, kRawSize, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return out;
}

std::optional<std::int64_t> decodePageCursor(PageList list, const std::string &text)
{
    if (text.empty() || text.size() > 32)
        return std::nullopt;
    unsigned char raw[32];
    std::size_t length = 0;
    if (sodium_base642bin(raw, sizeof raw, text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING)
        != 0)
        return std::nullopt;
    if (length != kRawSize || raw[0] != kVersion || raw[1] != static_cast<unsigned char>(list))
        return std::nullopt;
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k)
        v = (v << 8) | raw[2 + k];
    const auto after = static_cast<std::int64_t>(v);
    // Keys start at 1; and one spelling per cursor: anything that does not encode back to the
    // same text is not ours.
    if (after < 1 || encodePageCursor(list, after) != text)
        return std::nullopt;
    return after;
}

} // namespace tolvana
