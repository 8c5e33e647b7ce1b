/*
 * Turns saved searches and listings into folded words and short text keys, so that a listing finds
 * its candidate searches by exact lookup. Both sides rest on fold(): matchKey() and matchWords()
 * apply it to a search, ListingTerms to a listing's text, and they meet only because the folding
 * is the same. matches() then decides on one candidate, from its filters and its stored words. A
 * change to fold(), kPrefixKey or the form of the keys puts keys already stored out of step with
 * those that listings look up.
 */
#include "domain/alert_match.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "domain/search.h"

namespace tolvana::alerts {
namespace {

// The letter each accented Latin letter stands for; '.' where there is none (it is only made
// lower case). U+00C0 to U+00FF, then U+0100 to U+017F.
constexpr std::string_view kLatin1 = "aaaaaa.ceeeeiiii.nooooo.ouuuuy..aaaaaa.ceeeeiiii.nooooo.ouuuuy.y";
constexpr std::string_view kLatinA = "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii..jjkk.lllllllll"
                                     "lnnnnnn...oooooo..rrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzz.";

// Writes one code point as UTF-8, the inverse of next(): 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the
// bytes C3 A9.
void append(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes the character at `i` and moves `i` past it; `i` must be below s.size(). The lead byte
// sets how many bytes follow: for C3 A9 it leaves 3, then (3 << 6) | 0x29 = 0xE9. The input is
// taken to be UTF-8 and is not validated; a sequence cut short ends with the string.
char32_t next(std::string_view s, std::size_t &i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    ++i;
    for (int k = 0; k < extra && i < s.size(); ++k, ++i)
        c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return c;
}

// The first `n` characters of a word.
std::string_view head(std::string_view word, std::size_t n)
{
    // Steps by whole characters, so the cut never splits a UTF-8 sequence. The result points into
    // `word` and must not outlive it.
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < word.size(); ++k)
        next(word, i);
    return word.substr(0, i);
}

// A search that takes its only word as a beginning is filed under that beginning (up to this many
// characters), and a listing looks under every beginning of each of its words: exact lookups.
constexpr std::size_t kPrefixKey = 16;

std::optional<double> number(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return v;
}

} // namespace

std::string fold(std::string_view word)
{
    std::string out;
    out.reserve(word.size());
    for (std::size_t i = 0; i < word.size();) {
        char32_t c = next(word, i);
        if (c >= 'A' && c <= 'Z') {
            c += 0x20;
        } else if (c >= 0xC0 && c <= 0xFF) {
            // É is U+00C9: entry 9 is 'e'. Where the table has '.', Æ, Ð and Þ move up 0x20 to
            // their small forms, while × (0xD7) and ß (0xDF) stay as they are.
            const char base = kLatin1[c - 0xC0];
            if (base != '.')
                c = static_cast<unsigned char>(base);
            else if (c <= 0xDE && c != 0xD7)
                c += 0x20;
        } else if (c >= 0x100 && c <= 0x17F) {
            // The three capitals without a base letter stand right before their small forms, hence
            // the step of 1 below.
            const char base = kLatinA[c - 0x100];
            if (base != '.')
                c = static_cast<unsigned char>(base);
            else if (c == 0x132 || c == 0x14A || c == 0x152)
                c += 1;
        } else if ((c >= 0x391 && c <= 0x3A9) || (c >= 0x410 && c <= 0x42F)) {
            c += 0x20; // Greek and Cyrillic capitals
        } else if (c >= 0x400 && c <= 0x40F) {
            // These have their small forms 0x50 further on: Ё, U+0401, becomes U+0451.
            c += 0x50;
        }
        append(out, c);
    }
    return out;
}

std::string matchWords(const std::vector<std::string> &words)
{
    std::string out;
    for (const auto &w : words)
        out += (out.empty() ? "" : " ") + fold(w);
    return out;
}

std::string matchKey(const SearchQuery &query)
{
    if (query.words.size() >= 2) {
        // Any word but the last must be one of the listing's words: the longest is likely the
        // rarest, and files the search where fewest listings look.
        std::string best;
        // For "red winter wheat" the candidates are "red" and "winter", and the key is "w:winter".
        // Length is in bytes, and the first of equals wins.
        for (std::size_t i = 0; i + 1 < query.words.size(); ++i) {
            std::string w = fold(query.words[i]);
            if (w.size() > best.size())
                best = std::move(w);
        }
        return "w:" + best;
    }
    // A longer word is cut to its first 16 characters here; matches() still compares the whole of
    // it.
    if (query.words.size() == 1)
        return "p:" + std::string(head(fold(query.words[0]), kPrefixKey));
    return query.categoryId ? "c:" + std::to_string(*query.categoryId) : "c:*";
}

ListingTerms::ListingTerms(const Product &p)
{
    std::set<std::string> words;
    for (const std::string *field : {&p.name, &p.body, &p.market, &p.origin, &p.unit})
        for (const auto &w : Search::words(*field))
            words.insert(fold(w));
    words_.assign(words.begin(), words.end());
    std::set<std::string> keys = {"c:*", "c:" + std::to_string(p.categoryId)};
    // "oats" yields w:oats, p:o, p:oa, p:oat and p:oats; at n = 5 the beginning no longer grows
    // and the loop ends.
    for (const auto &w : words_) {
        keys.insert("w:" + w);
        std::string_view last;
        for (std::size_t n = 1; n <= kPrefixKey; ++n) {
            const std::string_view h = head(w, n);
            if (h.size() == last.size())
                break;
            keys.insert("p:" + std::string(h));
            last = h;
        }
    }
    keys_.assign(keys.begin(), keys.end());
}

bool ListingTerms::hasWord(std::string_view word) const
{
    // Relies on words_ being sorted, which the std::set in the constructor ensures.
    return std::binary_search(words_.begin(), words_.end(), word);
}

bool ListingTerms::hasWordStartingWith(std::string_view prefix) const
{
    // Words with this beginning sort together, starting at the first word not less than it, so one
    // look is enough: among barley, oats and wheat, "oa" lands on oats.
    auto it = std::lower_bound(words_.begin(), words_.end(), prefix);
    return it != words_.end() && it->compare(0, prefix.size(), prefix) == 0;
}

bool matches(const SavedSearch &s, const ListingTerms &terms, const Product &p)
{
    if (s.categoryId && *s.categoryId != p.categoryId)
        return false;
    if (s.selling && *s.selling != p.selling)
        return false;
    if (!s.currency.empty() && s.currency != p.currency)
        return false;
    const auto price = number(p.price);
    // An empty bound filters nothing, but once a bound is set, a listing with an empty price fails
    // it. Both bounds are inclusive.
    if (auto min = number(s.minPrice); min && !(price && *price >= *min))
        return false;
    if (auto max = number(s.maxPrice); max && !(price && *price <= *max))
        return false;
    // "winter whe" needs the exact word "winter" and some word starting with "whe". With no words
    // stored, the filters alone decide.
    std::string_view words = s.matchWords;
    while (!words.empty()) {
        const auto space = words.find(' ');
        const std::string_view word = words.substr(0, space);
        if (space == std::string_view::npos)
            return terms.hasWordStartingWith(word); // the last word, taken as a beginning
        if (!terms.hasWord(word))
            return false;
        words.remove_prefix(space + 1);
    }
    return true;
}

} // namespace tolvana::alerts
