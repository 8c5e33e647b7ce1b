// Matching a published listing against the saved searches, without running any of them: each
// saved search is filed under one key it cannot match without (a word it needs, the first
// letters of the word it takes as a beginning, or its category), the listing's words give the
// keys to look up, and only the searches found there are checked, here, with the rules of
// api/search (every word, the last one as a beginning too; accents and letter case aside; each
// filter).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/alert_store.h"
#include "store/records.h"
#include "store/search_store.h"

namespace tolvana::alerts {

// A word as the search indexes compare it: lower case, accents removed.
std::string fold(std::string_view word);

// The stored form of a search's words (Search::distinctWords): folded, separated by spaces, the
// last one the word taken as a beginning.
std::string matchWords(const std::vector<std::string> &words);
// The one key a saved search is filed under.
std::string matchKey(const SearchQuery &query);

// A listing's words, folded, and the keys under which the searches it may match are filed.
class ListingTerms {
public:
    explicit ListingTerms(const Product &product);
    const std::vector<std::string> &keys() const { return keys_; }
    bool hasWord(std::string_view word) const;
    bool hasWordStartingWith(std::string_view prefix) const;

private:
    std::vector<std::string> words_; // sorted, each once
    std::vector<std::string> keys_;
};

// Whether api/search with the saved search's words and filters finds the listing.
bool matches(const SavedSearch &search, const ListingTerms &terms, const Product &product);

} // namespace tolvana::alerts
