// Bought contacts: the columns of `purchases` and the statements that read and add them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "store/db.h"
#include "store/records.h"

namespace tolvana {

class PurchaseStore {
public:
    explicit PurchaseStore(db::Connection &c) : c_(c) { }

    // Every purchase of the user, newest first, expired ones included, each with its listing.
    std::vector<Purchase> ofUser(std::int64_t userId);
    // The user's purchase of that listing that is still running at `at` (the one running
    // longest), without its listing.
    std::optional<Purchase> current(std::int64_t userId, std::int64_t productId, std::int64_t at);
    std::int64_t insert(std::int64_t userId, std::int64_t productId, std::int64_t tokensSpent, std::int64_t purchasedAt,
                        std::int64_t expiresAt);

private:
    db::Connection &c_;
};

} // namespace tolvana
