/*
 * Turns the query parameters of a listing search into a checked query, runs it within a time
 * budget and renders one page of hits as JSON. search() drives the whole path: parse() splits and
 * checks the input, the store finds the hits, the views render them, and the key of the last hit
 * on the page is packed into a cursor. The client sends that cursor back, and parse() unpacks it
 * into the place where the query continues. Nothing is remembered between requests, so sort order
 * and position travel in the cursor itself. parse() can also run without paging, and then reads
 * words and filters only.
 */
#include "domain/search.h"

#include <sodium.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>

#include "store/product_store.h"
#include "util.h"

namespace tolvana {

using nlohmann::json;

namespace {

// First byte of each cursor. decodeCursor() refuses any other value, so a change of the byte
// layout needs a new number here; cursors of the old layout then get a field error instead of
// being misread.
constexpr unsigned char kCursorVersion = 1;

// Characters that only separate words: ASCII other than letters and digits, and the common
// punctuation and symbol blocks beyond it (no-break space, dashes, quotes, arrows, …).
bool separates(char32_t c)
{
    // Only ASCII letters and digits hold a word together, so "o'neil-2" falls into "o", "neil" and
    // "2".
    if (c < 0x80)
        return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    // 0xD7 and 0xF7 are the multiplication and division signs, which sit in the middle of the
    // accented letters and so are named one by one. Letters around them stay in words: 0xE9 (é)
    // does not separate.
    return (c >= 0x80 && c <= 0xBF) || c == 0xD7 || c == 0xF7 || (c >= 0x2000 && c <= 0x2BFF)
        || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF0F) || c == 0xFEFF;
}

// Decodes one UTF-8 sequence of valid text at `i` and moves past it.
char32_t nextChar(const std::string &s, std::size_t &i)
{
    // The text must have passed isValidUtf8(), as parse() sees to: a stray continuation byte would
    // be taken for the start of a two-byte sequence here.
    const auto b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    // The lead byte gives its low bits, and each following byte adds six more. For é, the bytes
    // 0xC3 0xA9 give 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    ++i;
    for (int k = 0; k < extra && i < s.size(); ++k, ++i)
        c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return c;
}

// Counts code points rather than bytes, so the length limit on a query is the same for every
// script.
std::size_t characters(const std::string &s)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n)
        nextChar(s, i);
    return n;
}

std::optional<SearchSort> parseSort(const std::string &s)
{
    if (s == "relevance")
        return SearchSort::Relevance;
    if (s == "newest")
        return SearchSort::Newest;
    if (s == "price_asc")
        return SearchSort::PriceAsc;
    if (s == "price_desc")
        return SearchSort::PriceDesc;
    return std::nullopt;
}

// A relevance score as the database wrote it: a plain finite decimal number.
bool isScore(const std::string &s)
{
    // The text comes from a cursor, which the client can change, so its length is bounded before
    // any parsing.
    if (s.empty() || s.size() > 40)
        return false;
    // strtod() alone would also take leading spaces, "inf", "nan" and hexadecimal; the character
    // list keeps those out.
    for (char ch : s)
        if (!((ch >= '0' && ch <= '9') || ch == '-' || ch == '+' || ch == '.' || ch == 'e' || ch == 'E'))
            return false;
    char *end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // The whole text must have been read, which refuses "1-2", and the result must be finite,
    // which refuses "1e999".
    return end == s.c_str() + s.size() && std::isfinite(v);
}

} // namespace

std::vector<std::string> Search::words(const std::string &text)
{
    std::vector<std::string> out;
    std::string word;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        // nextChar() moves `i` on, so `start` to `i` are the bytes of this one character; they are
        // copied as they are, without encoding them again.
        if (separates(nextChar(text, i))) {
            // A run of separators, or one at the start, yields no empty words: "red,  bike" gives
            // "red" and "bike".
            if (!word.empty())
                out.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is emptied before the next word
            // is built.
            word.clear();
        } else {
            word.append(text, start, i - start);
        }
    }
    // Text that ends in a word has no separator to close it.
    if (!word.empty())
        out.push_back(std::move(word));
    return out;
}

std::vector<std::string> Search::distinctWords(const std::vector<std::string> &words)
{
    if (words.empty())
        return {};
    // The last word is marked as seen first, so an earlier copy of it is the one dropped: "red",
    // "Bike", "red" becomes "Bike", "red". Words are compared in lower case but returned as typed.
    const std::string last = asciiLower(words.back());
    std::set<std::string> seen = {last};
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        if (seen.insert(asciiLower(words[i])).second)
            out.push_back(words[i]);
    out.push_back(words.back());
    return out;
}

// Layout: version byte, sort byte, eight-byte integer. For newest the integer is the listing's seq
// and nothing follows; for the other orders it is the id, followed by a length byte and the score
// or price as text. The id goes along because several listings can share one price. decodeCursor()
// reads these fixed positions, so both must change together.
std::string Search::encodeCursor(SearchSort sort, const SearchAfter &after)
{
    std::string raw;
    raw.push_back(static_cast<char>(kCursorVersion));
    raw.push_back(static_cast<char>(sort));
    if (sort == SearchSort::Newest) {
        putInt64(raw, after.seq);
    } else {
        putInt64(raw, after.id);
        raw.push_back(static_cast<char>(after.value.size()));
        raw += after.value;
    }
    // The macro's length includes a terminating zero: ten raw bytes need 14 characters, so 15 are
    // reserved and the resize() below trims the last.
    std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(raw.data()), raw.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::optional<std::pair<SearchSort, SearchAfter>> Search::decodeCursor(const std::string &text)
{
    if (text.empty() || text.size() > 128)
        return std::nullopt;
    // Decoding turns four characters into three bytes, so a buffer as long as the text is large
    // enough.
    std::string raw(text.size(), '\0');
    std::size_t length = 0;
    // With no end pointer given, libsodium fails unless the whole text was decoded, so trailing
    // rubbish is refused here.
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(raw.data()), raw.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING)
        != 0)
        return std::nullopt;
    raw.resize(length);
    // Ten bytes are the version, the sort and the integer, the least that any cursor holds; the
    // fixed positions read below depend on this check.
    if (raw.size() < 10 || static_cast<unsigned char>(raw[0]) != kCursorVersion)
        return std::nullopt;
    const auto sortByte = static_cast<unsigned char>(raw[1]);
    // Checked before the cast, so that only values in this range become a SearchSort. An
    // enumerator with a value above PriceDesc would be refused here until the bound is raised.
    if (sortByte > static_cast<unsigned char>(SearchSort::PriceDesc))
        return std::nullopt;
    const auto sort = static_cast<SearchSort>(sortByte);
    SearchAfter after;
    if (sort == SearchSort::Newest) {
        if (raw.size() != 10)
            return std::nullopt;
        after.seq = getInt64(raw, 2);
        if (after.seq < 1)
            return std::nullopt;
    } else {
        // Byte 10 is the length of the text, and the total must match it exactly: "19.99" makes 11
        // + 5 = 16 bytes. The size is tested first, so byte 10 is read only if it exists.
        if (raw.size() < 11 || raw.size() != 11u + static_cast<unsigned char>(raw[10]))
            return std::nullopt;
        after.id = getInt64(raw, 2);
        after.value = raw.substr(11);
        // This text goes on to the store as the position to continue after, so it must have the
        // form its sort order compares by.
        const bool valueOk = sort == SearchSort::Relevance ? isScore(after.value) : isDecimalNumber(after.value);
        if (after.id < 1 || !valueOk)
            return std::nullopt;
    }
    // One spelling per cursor: anything that does not encode back to the same text is not ours.
    if (encodeCursor(sort, after) != text)
        return std::nullopt;
    return std::make_pair(sort, after);
}

std::optional<SearchQuery> Search::parse(const Params &params, FieldErrors &errors, bool paging)
{
    // The caller may hand in errors of its own, so success means that this call added none, not
    // that the list is empty.
    const std::size_t before = errors.count();
    // Gives nothing for a parameter that is missing, empty, repeated or not UTF-8, but only the
    // last two add an error. Repetition is tested before emptiness, so "q=&q=bike" is an error
    // too.
    auto param = [&](const std::string &name) -> std::optional<std::string> {
        auto [first, last] = params.equal_range(name);
        if (first == last)
            return std::nullopt;
        if (std::next(first) != last) {
            errors.add(name, "The " + name + " may be given only once.");
            return std::nullopt;
        }
        // An empty value is the same as leaving the parameter out.
        if (first->second.empty())
            return std::nullopt;
        if (!isValidUtf8(first->second)) {
            errors.add(name, "The " + name + " must be UTF-8 text.");
            return std::nullopt;
        }
        return first->second;
    };

    SearchQuery query;
    if (auto q = param("q")) {
        // A text that is too long is never split, so it gets this one error and not the one about
        // too many words as well.
        if (characters(*q) > kMaxQueryCharacters)
            errors.add("q", "The q may not be greater than " + std::to_string(kMaxQueryCharacters) + " characters.");
        else
            query.words = distinctWords(words(*q));
        // Counted after duplicates are dropped, so repeating a word does not use up the limit.
        if (query.words.size() > kMaxWords)
            errors.add("q", "The q may not have more than " + std::to_string(kMaxWords) + " different words.");
    }
    std::optional<std::int64_t> categoryId;
    if (auto slug = param("category")) {
        // A category just created may not have reached a replica yet. A miss there is therefore
        // raised as NotOnReplica rather than returned, and only a miss elsewhere makes the
        // parameter invalid.
        auto category = ctx_.db.readReplicated([&](db::Connection &c) {
            auto found = CategoryStore(c).bySlug(*slug);
            if (!found && db::ReadRouting::onReplica())
                throw db::NotOnReplica();
            return found;
        });
        if (category)
            query.categoryId = category->id;
        else
            errors.add("category", "The selected category is invalid.");
    }
    if (auto selling = param("selling")) {
        if (*selling == "0" || *selling == "1")
            query.selling = *selling == "1" ? 1 : 0;
        else
            errors.add("selling", "The selling must be 0 (Buy) or 1 (Sell).");
    }
    if (auto currency = param("currency")) {
        if (isKnownCurrency(*currency))
            query.currency = *currency;
        else
            errors.add("currency", "The currency must be one of USD, EUR, GBP, CHF.");
    }
    // The bounds stay the text that was given; they are turned into numbers only for the
    // comparison below.
    for (const char *name : {"min_price", "max_price"}) {
        if (auto price = param(name)) {
            if (!isDecimalNumber(*price))
                errors.add(name, std::string("The ") + name + " must be a number.");
            else
                (std::string(name) == "min_price" ? query.minPrice : query.maxPrice) = *price;
        }
    }
    // Compared as numbers, since as text "9" would come after "10". Equal bounds are allowed, and
    // a bound that failed its own check is unset and skips this one.
    if (query.minPrice && query.maxPrice && std::stod(*query.minPrice) > std::stod(*query.maxPrice))
        errors.add("max_price", "The max_price must be at least the min_price.");
    // Sort, limit and cursor are not even looked at without paging, so a bad one among them adds
    // no error.
    if (!paging)
        return errors.count() == before ? std::optional<SearchQuery>(query) : std::nullopt;
    std::optional<SearchSort> sort;
    if (auto s = param("sort")) {
        sort = parseSort(*s);
        if (!sort)
            errors.add("sort", "The sort must be one of relevance, newest, price_asc, price_desc.");
    }
    // Relevance orders by how well the words match; without words every listing matches
    // equally, and the newest come first.
    query.sort = sort.value_or(SearchSort::Relevance);
    // Must come before the cursor check: search() issues cursors under the sort set here, so the
    // second page of a wordless search for relevance carries a newest cursor and still matches.
    if (query.sort == SearchSort::Relevance && query.words.empty())
        query.sort = SearchSort::Newest;
    if (auto limit = param("limit")) {
        auto n = parseInteger(*limit);
        // A limit out of range is an error rather than being cut to the nearest allowed value.
        if (!n || *n < 1 || *n > kMaxLimit)
            errors.add("limit", "The limit must be a whole number from 1 to " + std::to_string(kMaxLimit) + ".");
        else
            query.limit = static_cast<int>(*n);
    }
    if (auto cursor = param("cursor")) {
        // The position in a cursor means something only in its own order, a score being no price,
        // so a cursor of another sort is refused.
        auto decoded = decodeCursor(*cursor);
        if (!decoded)
            errors.add("cursor", "The cursor is not valid.");
        else if (decoded->first != query.sort)
            errors.add("cursor", "The cursor belongs to another sort order.");
        else
            query.after = decoded->second;
    }
    return errors.count() == before ? std::optional<SearchQuery>(query) : std::nullopt;
}

Reply Search::search(const Params &params)
{
    FieldErrors errors;
    auto parsed = parse(params, errors, true);
    if (!parsed)
        return errors.reply();
    SearchQuery query = std::move(*parsed);
    // The page size asked for is kept here, because query.limit is raised by one for the extra
    // hit.
    const int limit = query.limit;
    query.limit = limit + 1; // one more tells whether another page follows
    // Whatever the words and filters, one search gets a bounded share of the database: once its
    // budget is spent (waiting for a connection included) it stops and says so.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ctx_.settings.searchBudgetMs);
    std::vector<SearchHit> hits;
    try {
        hits = ctx_.db.readReplicated([&](db::Connection &c) {
            // Lives until find() has returned, so the deadline covers the whole query on this
            // connection.
            db::DeadlineScope budget(c, deadline);
            return SearchStore(c).find(query);
        });
    } catch (const db::Timeout &) {
        Reply r = messageReply(503, "The search took too long. Please try again with fewer or longer words.");
        r.retryAfter = 1;
        return r;
    }
    json data = json::array();
    json nextCursor = nullptr;
    // A listing past its end is left out here rather than in the query, which then reads its
    // indexes as it did before listings had ends: the page may hold one less until the sweep
    // takes it out of the index, and the cursor still continues after the last one read.
    const std::int64_t now = ctx_.now();
    for (std::size_t i = 0; i < hits.size() && i < static_cast<std::size_t>(limit); ++i)
        if (hits[i].product.visibleAt(now))
            data.push_back(views_.product(hits[i].product, false));
    // With a limit of 30 the store is asked for 31. If all 31 come, the cursor is the key of
    // hits[29] and the next page starts with the 31st. The count is taken from `hits`, not `data`,
    // so listings left out above do not end the paging early.
    if (hits.size() > static_cast<std::size_t>(limit))
        nextCursor = encodeCursor(query.sort, hits[limit - 1].key);
    return jsonReply(200, json {{"data", data}, {"next", nextCursor}});
}

} // namespace tolvana
