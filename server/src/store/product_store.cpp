#include "store/product_store.h"

#include "store/media_store.h"

#include <cstdint>

namespace tolvana {

namespace {

// categoryFrom() reads these by position, so the two must change together.
constexpr const char *kCategoryColumns = "id, name, slug, photo";

Category categoryFrom(const db::Row &r) { return Category {r.integer(0), r.text(1), r.text(2), r.optText(3)}; }

std::string productSelect()
{
    return std::string("SELECT ") + ProductStore::kColumns + " FROM products p JOIN users u ON u.id = p.user_id ";
}

} // namespace

std::vector<Category> CategoryStore::all()
{
    std::vector<Category> out;
    for (const auto &r : c_.exec(std::string("SELECT ") + kCategoryColumns + " FROM categories ORDER BY position, id"))
        out.push_back(categoryFrom(r));
    return out;
}

std::optional<Category> CategoryStore::bySlug(const std::string &slug)
{
    auto rows = c_.exec(std::string("SELECT ") + kCategoryColumns + " FROM categories WHERE slug = $1", {slug});
    if (rows.empty())
        return std::nullopt;
    return categoryFrom(rows[0]);
}

bool CategoryStore::exists(std::int64_t id)
{
    return !c_.exec("SELECT id FROM categories WHERE id = $1", {id}).empty();
}

std::int64_t CategoryStore::add(const std::string &name, const std::string &slug, const std::string &photo,
                                std::int64_t position)
{
    return c_
        .exec("INSERT INTO categories (name, slug, photo, position) VALUES ($1, $2, $3, $4) RETURNING id",
              {name, slug, photo, position})
        .at(0)
        .integer(0);
}

Product ProductStore::fromRow(const db::Row &r, std::size_t first)
{
    const std::size_t i = first;
    Product p;
    p.id = r.integer(i + 0);
    p.slug = r.text(i + 1);
    p.name = r.text(i + 2);
    p.photo = r.optText(i + 3);
    p.cover = r.optText(i + 4);
    p.currency = r.text(i + 5);
    p.price = r.text(i + 6);
    p.unit = r.text(i + 7);
    p.selling = r.integer(i + 8);
    p.market = r.text(i + 9);
    p.origin = r.text(i + 10);
    p.body = r.text(i + 11);
    p.requiredTokens = r.integer(i + 12);
    p.status = r.text(i + 13);
    p.userId = r.integer(i + 14);
    p.categoryId = r.integer(i + 15);
    p.owner.name = r.text(i + 16);
    p.owner.email = r.text(i + 17);
    p.owner.phone = r.optText(i + 18);
    p.owner.country = r.optText(i + 19);
    p.owner.about = r.optText(i + 20);
    p.reviewNote = r.optText(i + 21);
    if (!r.isNull(i + 22))
        p.publishedAt = r.integer(i + 22);
    if (!r.isNull(i + 23))
        p.expiresAt = r.integer(i + 23);
    p.media = r.optText(i + 24);
    return p;
}

std::vector<Product> ProductStore::list(const std::string &where, const db::Params &params)
{
    // A removed listing is kept only for the orders of its buyers, which read it themselves.
    std::vector<Product> out;
    for (const auto &r : c_.exec(productSelect() + "WHERE p.status <> 'removed' AND " + where, params))
        out.push_back(fromRow(r));
    return out;
}

std::optional<Product> ProductStore::byId(std::int64_t id)
{
    auto found = list("p.id = $1", {id});
    if (found.empty())
        return std::nullopt;
    return std::move(found[0]);
}

std::optional<Product> ProductStore::bySlug(const std::string &slug)
{
    auto found = list("p.slug = $1", {slug});
    if (found.empty())
        return std::nullopt;
    return std::move(found[0]);
}

std::optional<ProductStore::CallersListing> ProductStore::bySlugFor(const SessionKey &session, const std::string &slug,
                                                                    std::int64_t at)
{
    // The caller's row comes first, so that an unknown listing still answers who asks; the
    // purchase is looked up along purchases_user. A removed listing is found as list() finds it:
    // not at all.
    static const std::string sql = std::string("SELECT c.id, c.tokens, c.email_verified, ") + kColumns
        + ", EXISTS (SELECT 1 FROM purchases b WHERE b.user_id = c.id AND b.product_id = p.id AND b.expires_at > $4) "
          "FROM (SELECT s.id, s.tokens, s.email_verified FROM auth_tokens t JOIN users s ON s.id = t.user_id "
          "WHERE t.token_hash = $1 AND t.created_at > $2 AND s.banned_at IS NULL) c "
          "LEFT JOIN products p ON p.slug = $3 AND p.status <> 'removed' LEFT JOIN users u ON u.id = p.user_id";
    auto rows = c_.exec(sql, {session.tokenHash, session.issuedAfter, slug, at});
    if (rows.empty())
        return std::nullopt;
    const auto &r = rows[0];
    CallersListing out;
    out.caller = Caller {r.integer(0), r.integer(1), session.tokenHash, r.boolean(2)};
    if (!r.isNull(3)) {
        out.product = fromRow(r, 3);
        out.holds = r.boolean(3 + kColumnCount);
    }
    return out;
}

std::vector<std::pair<std::int64_t, Product>>
ProductStore::publishedIn(std::int64_t categoryId, std::optional<std::int64_t> beforeSeq, int limit)
{
    // Read along products_category_seq: a page costs its own rows, however deep it is.
    std::vector<std::pair<std::int64_t, Product>> out;
    const std::string sql = std::string("SELECT ") + kColumns + ", p.published_seq "
        + "FROM products p JOIN users u ON u.id = p.user_id "
          "WHERE p.category_id = $1 AND p.status = 'published' AND p.published_seq < $2 "
          "ORDER BY p.published_seq DESC LIMIT $3";
    for (const auto &r : c_.exec(sql, {categoryId, beforeSeq.value_or(INT64_MAX), std::int64_t {limit}}))
        out.emplace_back(r.integer(kColumnCount), fromRow(r));
    return out;
}

std::vector<Product> ProductStore::ofUser(std::int64_t userId, std::optional<std::int64_t> beforeId, int limit)
{
    return list("p.user_id = $1 AND p.id < $2 ORDER BY p.id DESC LIMIT $3",
                {userId, beforeId.value_or(INT64_MAX), std::int64_t {limit}});
}

std::int64_t ProductStore::waitingOf(std::int64_t userId)
{
    return c_.exec("SELECT COUNT(*) FROM products WHERE user_id = $1 AND status = 'pending'", {userId})
        .at(0)
        .integer(0);
}

const char *ProductStore::takenSlugsSql(db::Engine engine)
{
    // A new listing looks its slug up under the write lock, so this must read a few index entries,
    // never the whole table: a LIKE cannot use the index on either engine (SQLite's LIKE ignores
    // case; PostgreSQL's needs the "C" collation). SQLite compares text byte by byte already;
    // PostgreSQL is told to, and has an index in that order (schema version 9).
    return engine == db::Engine::Sqlite
        ? "SELECT slug FROM products WHERE slug >= $1 AND slug < $2"
        : R"(SELECT slug FROM products WHERE slug COLLATE "C" >= $1 AND slug COLLATE "C" < $2)";
}

std::set<std::string> ProductStore::slugsLike(const std::string &base)
{
    // Slugs are made of a-z, 0-9 and '-': from `base` up to `base.` ('.' follows '-') holds
    // `base` and every `base-…`.
    std::set<std::string> taken;
    for (const auto &r : c_.exec(takenSlugsSql(c_.engine()), {base, base + "."}))
        taken.insert(r.text(0));
    return taken;
}

std::int64_t ProductStore::insert(const NewProduct &p)
{
    auto rows = c_.exec(
        "INSERT INTO products (slug, user_id, category_id, name, photo, currency, price, unit, selling, market, "
        "origin, body, required_tokens, status, created_at, published_at, expires_at) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17) RETURNING id",
        {p.slug, p.userId, p.categoryId, p.name, p.photo ? db::Param(*p.photo) : db::Param(nullptr), p.currency,
         p.price, p.unit, p.selling, p.market, p.origin, p.body, p.requiredTokens, p.status, p.createdAt,
         p.status == "published" ? db::Param(p.createdAt) : db::Param(nullptr),
         p.status == "published" && p.expiresAt ? db::Param(*p.expiresAt) : db::Param(nullptr)});
    return rows.at(0).integer(0);
}

bool ProductStore::setStatus(const std::string &slug, const std::string &status)
{
    return !c_.exec("UPDATE products SET status = $1 WHERE slug = $2 RETURNING id", {status, slug}).empty();
}

bool ProductStore::lockBySlug(const std::string &slug)
{
    // A column no trigger or index watches: the row's lock and nothing else.
    return !c_.exec("UPDATE products SET expiry_noticed = expiry_noticed WHERE slug = $1 RETURNING id", {slug}).empty();
}

void ProductStore::replaceText(std::int64_t id, const NewProduct &t, const std::string &status, bool clearNote)
{
    c_.exec(std::string("UPDATE products SET name = $1, category_id = $2, currency = $3, price = $4, unit = $5, "
                        "selling = $6, market = $7, origin = $8, body = $9, status = $10")
                + (clearNote ? ", review_note = NULL" : "") + " WHERE id = $11",
            {t.name, t.categoryId, t.currency, t.price, t.unit, t.selling, t.market, t.origin, t.body, status, id});
}

bool ProductStore::remove(std::int64_t id)
{
    const bool kept = c_.exec("SELECT EXISTS (SELECT 1 FROM purchases WHERE product_id = $1) "
                              "OR EXISTS (SELECT 1 FROM reports WHERE product_id = $1)",
                              {id})
                          .at(0)
                          .boolean(0);
    if (kept) {
        c_.exec("UPDATE products SET status = 'removed' WHERE id = $1", {id});
        return true;
    }
    auto pictures = c_.exec("SELECT photo, cover FROM products WHERE id = $1", {id});
    // Its own pictures (both sizes) and documents are its alone.
    for (const auto &name : MediaStore(c_).storedNames(id))
        c_.exec("DELETE FROM pictures WHERE name = $1", {name});
    c_.exec("DELETE FROM products WHERE id = $1", {id});
    for (const auto &r : pictures)
        for (std::size_t i = 0; i < r.size(); ++i) {
            if (r.isNull(i))
                continue;
            // A picture another listing shows too stays.
            const std::string name = r.text(i);
            if (c_.exec("SELECT 1 FROM products WHERE photo = $1 OR cover = $1 LIMIT 1", {name}).empty())
                c_.exec("DELETE FROM pictures WHERE name = $1", {name});
        }
    return false;
}

void ProductStore::startPeriod(std::int64_t id, std::int64_t from, std::int64_t until)
{
    c_.exec("UPDATE products SET published_at = $1, expires_at = $2, expiry_noticed = NULL WHERE id = $3",
            {from, until, id});
}

std::int64_t ProductStore::givePeriods(std::int64_t now, std::int64_t until, int limit)
{
    return static_cast<std::int64_t>(
        c_.exec("UPDATE products SET expires_at = $1, published_at = COALESCE(published_at, $2) WHERE status = "
                "'published' AND expires_at IS NULL AND id IN (SELECT id FROM products WHERE status = 'published' "
                "AND expires_at IS NULL LIMIT $3) RETURNING id",
                {until, now, std::int64_t {limit}})
            .size());
}

std::int64_t ProductStore::expireEnded(std::int64_t now, int limit)
{
    // A batch at a time, read along products_expiry: each takes its rows out of the search index
    // under the write lock.
    return static_cast<std::int64_t>(
        // The condition again outside: a row renewed while this waited for its lock keeps its
        // renewal (PostgreSQL rechecks only this part on the row's new version).
        c_.exec("UPDATE products SET status = 'expired' WHERE status = 'published' AND expires_at <= $1 AND id IN "
                "(SELECT id FROM products WHERE status = 'published' AND expires_at <= $1 ORDER BY expires_at "
                "LIMIT $2) RETURNING id",
                {now, std::int64_t {limit}})
            .size());
}

std::vector<Product> ProductStore::endingUntold(std::int64_t now, std::int64_t horizon, std::int64_t window, int limit)
{
    return list("p.status = 'published' AND p.expires_at > $1 AND p.expires_at <= $2 AND (p.expiry_noticed IS NULL "
                "OR p.expiry_noticed <> p.expires_at) AND p.expires_at - p.published_at > $3 "
                "ORDER BY p.expires_at LIMIT $4",
                {now, horizon, window, std::int64_t {limit}});
}

bool ProductStore::claimEndNotice(std::int64_t id, std::int64_t expiresAt)
{
    // The condition is rechecked under the row's lock: of two instances sweeping at once, the
    // second finds it told.
    return !c_.exec("UPDATE products SET expiry_noticed = $2 WHERE id = $1 AND status = 'published' AND expires_at = "
                    "$2 AND (expiry_noticed IS NULL OR expiry_noticed <> $2) RETURNING id",
                    {id, expiresAt})
                .empty();
}

} // namespace tolvana
