#include "store/search_store.h"

#include <algorithm>

namespace tolvana {

namespace {

// Above this many listings with the words, a page in price or publication order is found
// faster along that order's index than by sorting every match.
constexpr std::int64_t kManyMatches = 2000;

// FTS5: each word is a quoted string, so that quotes, stars, NEAR, OR, AND, NOT, minus signs
// and colons typed by a user are searched for as text instead of read as query syntax.
std::string ftsQuery(const std::vector<std::string> &words)
{
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i)
            out += ' ';
        out += '"';
        for (char ch : words[i]) {
            if (ch == '"')
                out += '"';
            out += ch;
        }
        out += '"';
        if (i + 1 == words.size())
            out += '*';
    }
    return out;
}

// PostgreSQL: each word a quoted lexeme, all joined with AND, the last one a prefix.
std::string tsQuery(const std::vector<std::string> &words)
{
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i)
            out += " & ";
        out += '\'';
        for (char ch : words[i]) {
            if (ch == '\'' || ch == '\\')
                out += ch == '\'' ? '\'' : '\\';
            out += ch;
        }
        out += '\'';
        if (i + 1 == words.size())
            out += ":*";
    }
    return out;
}

} // namespace

std::vector<SearchHit> SearchStore::find(const SearchQuery &q)
{
    const bool sqlite = c_.engine() == db::Engine::Sqlite;
    const std::string real = sqlite ? "REAL" : "DOUBLE PRECISION";
    db::Params params;
    auto param = [&](db::Param value) {
        params.push_back(std::move(value));
        return "$" + std::to_string(params.size());
    };

    const bool relevance = q.sort == SearchSort::Relevance && !q.words.empty();
    const bool filtered = q.categoryId || q.selling || q.currency || q.minPrice || q.maxPrice;
    std::string from = " FROM products p";
    std::string rowId = "p.id";
    std::string score;
    std::vector<std::string> where = {"p.status = 'published'"};
    // The price as a number: the indexed column, or where the narrow index of the filter fields is
    // read (SQLite, words ranked by relevance), the same number worked out from the price it holds.
    std::string price = "p.price_value";
    if (!q.words.empty()) {
        if (sqlite) {
            const std::string match = param(ftsQuery(q.words));
            if (relevance) {
                // The index holds published listings only: without filters it answers alone.
                if (filtered) {
                    // Tens of thousands of listings may match a common word; each is checked
                    // against the filters in the narrow index instead of its whole row.
                    from = " FROM products_fts JOIN products p INDEXED BY products_search_fields ON p.id = "
                           "products_fts.rowid";
                    price = "CAST(p.price AS REAL)";
                } else {
                    from = " FROM products_fts";
                    where.clear();
                    rowId = "products_fts.rowid";
                }
                where.push_back("products_fts MATCH " + match);
                score = "tolvana_rank(products_fts)";
            } else {
                // Few matches: look them up and sort them. Many: walk the sort order's index and keep
                // the matches, which fills a page after a few rows ("+" keeps SQLite from the former).
                // Counting stops once the matches are known to be many.
                const auto matches = c_.exec("SELECT count(*) FROM (SELECT 1 FROM products_fts WHERE products_fts "
                                             "MATCH $1 LIMIT $2)",
                                             {ftsQuery(q.words), kManyMatches + 1})
                                         .at(0)
                                         .integer(0);
                where.push_back(std::string(matches > kManyMatches ? "+" : "")
                                + "p.id IN (SELECT rowid FROM products_fts WHERE products_fts MATCH " + match + ")");
            }
        } else {
            const std::string match = "to_tsquery('simple', tolvana_unaccent(" + param(tsQuery(q.words)) + "))";
            where.push_back("p.search_doc @@ " + match);
            // Negated so that both engines put the best match first in ascending order.
            if (relevance)
                score = "-ts_rank(p.search_doc, " + match + ")";
        }
    }
    if (q.categoryId)
        where.push_back("p.category_id = " + param(*q.categoryId));
    if (q.selling)
        where.push_back("p.selling = " + param(*q.selling));
    if (q.currency)
        where.push_back("p.currency = " + param(*q.currency));
    if (q.minPrice)
        where.push_back(price + " >= CAST(" + param(*q.minPrice) + " AS " + real + ")");
    if (q.maxPrice)
        where.push_back(price + " <= CAST(" + param(*q.maxPrice) + " AS " + real + ")");

    // The page is chosen on the listings' ids and sort keys alone; only its few rows are then
    // read whole, with their owners.
    std::string order, outerOrder, inner;
    auto joined = [](const std::vector<std::string> &parts) {
        std::string out;
        for (const auto &p : parts)
            out += (out.empty() ? "" : " AND ") + p;
        return out;
    };
    // One word, no filters, by relevance on SQLite: when the word (as a prefix too) stands for a
    // single word of the index, the stored scores of that word hold each listing's score, in
    // order, and the page is read from their index. Otherwise every match is scored below.
    std::optional<std::string> storedWord;
    if (sqlite && relevance && q.words.size() == 1 && !filtered) {
        auto word = c_.exec("SELECT tolvana_search_word($1)", {q.words[0]}).at(0).optText(0);
        if (word && !word->empty()) {
            // The words of the index that begin with it lie below the word with its last byte
            // raised by one (a word in UTF-8 never ends in 0xFF).
            std::string above = *word;
            above.back() = static_cast<char>(static_cast<unsigned char>(above.back()) + 1);
            auto terms = c_.exec("SELECT term FROM products_fts_vocabulary WHERE term >= $1 AND term < $2 LIMIT 2",
                                 {*word, above});
            if (terms.size() == 1 && terms[0].text(0).rfind(*word, 0) == 0)
                storedWord = terms[0].text(0);
        }
    }
    if (storedWord) {
        db::Params own;
        own.push_back(*storedWord);
        inner = "SELECT id AS hit_id, score AS search_score FROM search_words WHERE word = $1";
        if (q.after) {
            own.push_back(q.after->value);
            own.push_back(q.after->id);
            inner += " AND score >= CAST($2 AS REAL) AND (score > CAST($2 AS REAL) OR id < $3)";
        }
        inner += " ORDER BY score, id DESC";
        params = std::move(own);
        outerOrder = "h.search_score, p.id DESC";
    } else if (relevance) {
        // The score is named in a query of its own so that the page boundary can compare with it.
        // REAL: the score's own type on each engine (a double on SQLite, a float4 on PostgreSQL).
        inner = "SELECT hit_id, search_score FROM (SELECT " + rowId + " AS hit_id, " + score + " AS search_score" + from
            + " WHERE " + joined(where) + ") scored";
        if (q.after) {
            const std::string v = "CAST(" + param(q.after->value) + " AS REAL)";
            inner += " WHERE (search_score > " + v + " OR (search_score = " + v + " AND hit_id < " + param(q.after->id)
                + "))";
        }
        inner += " ORDER BY search_score, hit_id DESC";
        outerOrder = "h.search_score, p.id DESC";
    } else {
        switch (q.sort) {
        case SearchSort::PriceAsc:
        case SearchSort::PriceDesc: {
            const bool asc = q.sort == SearchSort::PriceAsc;
            order = asc ? "p.price_value, p.id" : "p.price_value DESC, p.id DESC";
            if (q.after) {
                const std::string v = "CAST(" + param(q.after->value) + " AS " + real + ")", id = param(q.after->id);
                const std::string cmp = asc ? " > " : " < ";
                where.push_back("(p.price_value" + cmp + v + " OR (p.price_value = " + v + " AND p.id" + cmp + id
                                + "))");
            }
            break;
        }
        default: // newest; also relevance without words, where every listing matches alike
            order = "p.published_seq DESC";
            if (q.after)
                where.push_back("p.published_seq < " + param(q.after->seq));
            break;
        }
        inner = "SELECT p.id AS hit_id, NULL AS search_score" + from + " WHERE " + joined(where) + " ORDER BY " + order;
        outerOrder = order;
    }
    inner += " LIMIT " + param(std::int64_t {q.limit});
    const std::string sql = std::string("SELECT ") + ProductStore::kColumns + ", p.published_seq, h.search_score FROM ("
        + inner
        + ") h JOIN products p ON p.id = h.hit_id JOIN users u ON u.id = p.user_id WHERE p.status = 'published' ORDER "
          "BY "
        + outerOrder;

    std::vector<SearchHit> hits;
    for (const auto &row : c_.execAdHoc(sql, params)) {
        SearchHit hit;
        hit.product = ProductStore::fromRow(row);
        hit.key.id = hit.product.id;
        hit.key.seq = row.integer(ProductStore::kColumnCount);
        hit.key.value = relevance ? row.text(ProductStore::kColumnCount + 1) : hit.product.price;
        hits.push_back(std::move(hit));
    }
    return hits;
}

std::vector<std::int64_t> SearchStore::someUserIds(int limit)
{
    std::vector<std::int64_t> ids;
    for (const auto &r : c_.exec("SELECT id FROM users ORDER BY id LIMIT $1", {std::int64_t {limit}}))
        ids.push_back(r.integer(0));
    return ids;
}

void SearchStore::insertMany(const std::vector<ProductStore::NewProduct> &products)
{
    constexpr std::size_t kRowsPerStatement = 200;
    for (std::size_t start = 0; start < products.size(); start += kRowsPerStatement) {
        const std::size_t end = std::min(products.size(), start + kRowsPerStatement);
        std::string sql =
            "INSERT INTO products (slug, user_id, category_id, name, photo, currency, price, unit, selling, market, "
            "origin, body, required_tokens, status, created_at, published_at, expires_at) VALUES ";
        db::Params params;
        for (std::size_t i = start; i < end; ++i) {
            const auto &p = products[i];
            sql += i == start ? "(" : ", (";
            for (int k = 0; k < 17; ++k)
                sql += (k ? ", $" : "$") + std::to_string(params.size() + k + 1);
            sql += ")";
            params.insert(params.end(),
                          {p.slug, p.userId, p.categoryId, p.name, p.photo ? db::Param(*p.photo) : db::Param(nullptr),
                           p.currency, p.price, p.unit, p.selling, p.market, p.origin, p.body, p.requiredTokens,
                           p.status, p.createdAt, p.status == "published" ? db::Param(p.createdAt) : db::Param(nullptr),
                           p.status == "published" && p.expiresAt ? db::Param(*p.expiresAt) : db::Param(nullptr)});
        }
        c_.exec(sql, params);
    }
}

} // namespace tolvana
