/*
 * Reads and writes purchases for one buyer at a time, passing the moment to compare with as a
 * parameter instead of reading a clock. A purchase starts with lockBasis(), which gathers what the
 * decision needs and holds the buyer, and goes on to buy(), which takes the tokens and adds the
 * row. For that hold to protect the decision, both calls have to run in the same transaction. The
 * listing columns come from ProductStore, so each statement's own columns are counted from its
 * kColumnCount.
 */
#include "store/purchase_store.h"

#include <cstdint>
#include <string>

#include "store/product_store.h"

namespace tolvana {

// Removed listings are not filtered out, so buyers still see what they paid for. The EXISTS looks
// at all of the buyer's purchases of the listing: with `at` 100, one that ended at 90 is still
// flagged true if another runs until 150.
std::vector<std::pair<Purchase, bool>> PurchaseStore::ofUser(std::int64_t userId, std::int64_t at,
                                                             std::optional<std::int64_t> beforeId, int limit)
{
    // The first column after the listing's: with 25 of those, b.id is column 25 and the EXISTS
    // flag column 29. The order in the SELECT and the reads below must change together.
    constexpr std::size_t b = ProductStore::kColumnCount;
    std::vector<std::pair<Purchase, bool>> out;
    // Without `beforeId` the bound is the largest 64-bit integer, so one statement serves the
    // first page and later ones.
    for (const auto &r : c_.exec(std::string("SELECT ") + ProductStore::kColumns
                                     + ", b.id, b.expires_at, b.purchased_at, b.tokens_spent, "
                                       "EXISTS (SELECT 1 FROM purchases h WHERE h.user_id = b.user_id "
                                       "AND h.product_id = b.product_id AND h.expires_at > $2) "
                                       "FROM purchases b JOIN products p ON p.id = b.product_id "
                                       "JOIN users u ON u.id = p.user_id WHERE b.user_id = $1 AND b.id < $3 "
                                       "ORDER BY b.id DESC LIMIT $4",
                                 {userId, at, beforeId.value_or(INT64_MAX), std::int64_t {limit}})) {
        Purchase p;
        p.product = ProductStore::fromRow(r);
        p.productId = p.product.id;
        p.id = r.integer(b + 0);
        p.expiresAt = r.integer(b + 1);
        p.purchasedAt = r.integer(b + 2);
        p.tokensSpent = r.integer(b + 3);
        out.emplace_back(std::move(p), r.boolean(b + 4));
    }
    return out;
}

std::optional<Purchase> PurchaseStore::current(std::int64_t userId, std::int64_t productId, std::int64_t at)
{
    // The comparison is strict: a purchase whose expires_at equals `at` has already ended.
    auto rows = c_.exec("SELECT id, expires_at, purchased_at, tokens_spent FROM purchases "
                        "WHERE user_id = $1 AND product_id = $2 AND expires_at > $3 ORDER BY expires_at DESC LIMIT 1",
                        {userId, productId, at});
    if (rows.empty())
        return std::nullopt;
    Purchase p;
    p.id = rows[0].integer(0);
    p.productId = productId;
    p.expiresAt = rows[0].integer(1);
    p.purchasedAt = rows[0].integer(2);
    p.tokensSpent = rows[0].integer(3);
    return p;
}

std::optional<PurchaseStore::Basis> PurchaseStore::lockBasis(std::int64_t userId, std::int64_t productId,
                                                             std::int64_t at)
{
    // SQLite holds the whole database for a write transaction already; PostgreSQL locks the
    // buyer's row alone.
    const bool postgres = c_.engine() == db::Engine::Postgres;
    // The left joins keep the buyer's row when the listing is missing or removed, so an empty
    // result means only that the buyer does not exist. Here `b` is the buyer and `u` the listing's
    // owner.
    static const std::string select = std::string("SELECT b.tokens, b.name, b.email, ") + ProductStore::kColumns
        + ", (SELECT max(h.expires_at) FROM purchases h WHERE h.user_id = b.id AND h.product_id = p.id "
          "AND h.expires_at > $3) FROM users b LEFT JOIN products p ON p.id = $2 AND p.status <> 'removed' "
          "LEFT JOIN users u ON u.id = p.user_id "
          "WHERE b.id = $1";
    // PostgreSQL refuses FOR UPDATE on the nullable side of an outer join, so the lock has to name
    // `b`.
    static const std::string locking = select + " FOR UPDATE OF b";
    auto rows = c_.exec(postgres ? locking : select, {userId, productId, at});
    if (rows.empty())
        return std::nullopt;
    const auto &r = rows[0];
    Basis out;
    out.tokens = r.integer(0);
    out.buyerName = r.text(1);
    out.buyerEmail = r.text(2);
    // Column 3 is p.id, null only when no listing was joined. The running end follows the
    // listing's columns, at 3 + 25 = 28.
    if (!r.isNull(3)) {
        out.product = ProductStore::fromRow(r, 3);
        if (!r.isNull(3 + ProductStore::kColumnCount))
            out.runningUntil = r.integer(3 + ProductStore::kColumnCount);
    }
    return out;
}

std::optional<std::int64_t> PurchaseStore::buy(std::int64_t userId, std::int64_t productId, std::int64_t tokensSpent,
                                               std::int64_t purchasedAt, std::int64_t expiresAt)
{
    if (c_.engine() == db::Engine::Postgres) {
        // The insert selects from `spent`, so a balance of 5 against a price of 8 updates no row,
        // inserts none and returns no id.
        auto rows = c_.exec("WITH spent AS (UPDATE users SET tokens = tokens - $3 WHERE id = $1 AND tokens >= $3 "
                            "RETURNING id) INSERT INTO purchases (user_id, product_id, tokens_spent, purchased_at, "
                            "expires_at) SELECT id, $2, $3, $4, $5 FROM spent RETURNING id",
                            {userId, productId, tokensSpent, purchasedAt, expiresAt});
        if (rows.empty())
            return std::nullopt;
        return rows[0].integer(0);
    }
    // The balance check is part of the update, so the balance cannot go below zero here. The
    // insert is a second statement, and only a surrounding transaction makes the two succeed or
    // fail together.
    if (c_.exec("UPDATE users SET tokens = tokens - $1 WHERE id = $2 AND tokens >= $1 RETURNING tokens",
                {tokensSpent, userId})
            .empty())
        return std::nullopt;
    return insert(userId, productId, tokensSpent, purchasedAt, expiresAt);
}

// Leaves the balance alone; buy() calls it once the tokens are taken.
std::int64_t PurchaseStore::insert(std::int64_t userId, std::int64_t productId, std::int64_t tokensSpent,
                                   std::int64_t purchasedAt, std::int64_t expiresAt)
{
    auto rows = c_.exec("INSERT INTO purchases (user_id, product_id, tokens_spent, purchased_at, expires_at) "
                        "VALUES ($1, $2, $3, $4, $5) RETURNING id",
                        {userId, productId, tokensSpent, purchasedAt, expiresAt});
    return rows.at(0).integer(0);
}

} // namespace tolvana
