#include "store/purchase_store.h"

#include <cstdint>
#include <string>

#include "store/product_store.h"

namespace tolvana {

std::vector<std::pair<Purchase, bool>> PurchaseStore::ofUser(std::int64_t userId, std::int64_t at,
                                                             std::optional<std::int64_t> beforeId, int limit)
{
    constexpr std::size_t b = ProductStore::kColumnCount;
    std::vector<std::pair<Purchase, bool>> out;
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

std::int64_t PurchaseStore::insert(std::int64_t userId, std::int64_t productId, std::int64_t tokensSpent,
                                   std::int64_t purchasedAt, std::int64_t expiresAt)
{
    auto rows = c_.exec("INSERT INTO purchases (user_id, product_id, tokens_spent, purchased_at, expires_at) "
                        "VALUES ($1, $2, $3, $4, $5) RETURNING id",
                        {userId, productId, tokensSpent, purchasedAt, expiresAt});
    return rows.at(0).integer(0);
}

} // namespace tolvana
