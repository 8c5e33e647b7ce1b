// Listing search: free-text words, filters, sort orders and opaque page cursors; the rules and
// the checks of every parameter. Anyone may search; the owner's contact is never in a result.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/context.h"
#include "domain/reply.h"
#include "domain/views.h"
#include "store/search_store.h"

namespace tolvana {

class Search {
public:
    using Params = std::multimap<std::string, std::string>;

    Search(Context &context, const Views &views) : ctx_(context), views_(views) { }

    // {"data": [Product], "next": cursor or null}; 422 naming the field of a bad parameter.
    Reply search(const Params &params);

    // The words and filters of a search (and with `paging`, its sort, limit and cursor) as
    // api/search reads them; what is wrong goes into `errors` under the parameter's name.
    // Saved searches are judged by this too, so that a saved search is one api/search takes.
    std::optional<SearchQuery> parse(const Params &params, FieldErrors &errors, bool paging);

    static constexpr std::size_t kMaxQueryCharacters = 200;
    // Every word is one more pass over the index for each listing it matches.
    static constexpr std::size_t kMaxWords = 10;
    static constexpr int kDefaultLimit = 30;
    static constexpr int kMaxLimit = 100;

    // The words a search text stands for: runs of letters and digits; punctuation, spaces and
    // symbols only separate them.
    static std::vector<std::string> words(const std::string &text);
    // The words a search looks for: each once (letter case aside), in the order first typed,
    // with the last word typed still last (it is the one matched as a beginning too).
    static std::vector<std::string> distinctWords(const std::vector<std::string> &words);

    // A page cursor: the sort it belongs to and where the page ended, base64url-encoded with a
    // version byte. decodeCursor() accepts only what encodeCursor() produces.
    static std::string encodeCursor(SearchSort sort, const SearchAfter &after);
    static std::optional<std::pair<SearchSort, SearchAfter>> decodeCursor(const std::string &text);

private:
    Context &ctx_;
    const Views &views_;
};

} // namespace tolvana
