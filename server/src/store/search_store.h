// Listing search: the full-text index and the keyset-paged queries over published listings, on
// SQLite (FTS5) and PostgreSQL (tsvector), and the bulk insert of generated listings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"
#include "store/product_store.h"
#include "store/records.h"

struct sqlite3;

namespace tolvana {

// Makes the search's relevance score, tolvana_rank(products_fts), known to a SQLite connection.
void registerSqliteSearchFunctions(sqlite3 *db);

enum class SearchSort { Relevance, Newest, PriceAsc, PriceDesc };

// Where the previous page ended, in the sort's own keys.
struct SearchAfter {
    std::int64_t seq = 0; // newest: the last listing's place in the publication order
    std::string value;    // price sorts: the last price as stored; relevance: the last score
    std::int64_t id = 0;  // tie-break
};

struct SearchQuery {
    // Words of letters and digits (no quotes, operators or spaces); every one must match, the
    // last one as the beginning of a word too.
    std::vector<std::string> words;
    std::optional<std::int64_t> categoryId;
    std::optional<std::int64_t> selling; // 1 Sell, 0 Buy
    std::optional<std::string> currency;
    std::optional<std::string> minPrice, maxPrice; // decimal text, inclusive
    SearchSort sort = SearchSort::Newest;
    std::optional<SearchAfter> after;
    int limit = 30;
};

struct SearchHit {
    Product product;
    SearchAfter key; // the keys a page ending with this listing continues after
};

class SearchStore {
public:
    explicit SearchStore(db::Connection &c) : c_(c) { }

    // Published listings only, in the query's order, at most `limit` of them; those past their
    // end that the sweep has not marked yet among them (the caller leaves them out).
    std::vector<SearchHit> find(const SearchQuery &query);

    // Up to `limit` user ids, the oldest accounts first: owners for generated listings.
    std::vector<std::int64_t> someUserIds(int limit);

    // Adds listings in one statement per few hundred rows (the caller holds the transaction).
    void insertMany(const std::vector<ProductStore::NewProduct> &products);

private:
    db::Connection &c_;
};

} // namespace tolvana
