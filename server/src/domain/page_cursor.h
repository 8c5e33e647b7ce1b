// Cursors of the lists that are read a page at a time by one growing key (a category's listings
// by publication order, a user's own listings and purchases by id): the list they belong to and
// the key the page ended at, base64url-encoded with a version byte. Clients hand them back as
// they got them; decode() accepts only what encode() writes, so a cursor reaches a statement
// only as a number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolvana {

enum class PageList : unsigned char { Category = 1, OwnListings = 2, Purchases = 3 };

std::string encodePageCursor(PageList list, std::int64_t after);
// The key to continue below; nothing for text that encode() did not write for `list`.
std::optional<std::int64_t> decodePageCursor(PageList list, const std::string &text);

} // namespace tolvana
