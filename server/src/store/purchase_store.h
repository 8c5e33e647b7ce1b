// Bought contacts: the columns of `purchases` and the statements that read and add them.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "store/db.h"
#include "store/records.h"

namespace tolvana {

class PurchaseStore {
public:
    explicit PurchaseStore(db::Connection &c) : c_(c) { }

    // A page of the user's purchases, newest first, expired ones included, each with its listing
    // and whether the user holds that listing's contact at `at` (through this purchase or a
    // later one): at most `limit`, those with an id below `beforeId` when it is given.
    std::vector<std::pair<Purchase, bool>> ofUser(std::int64_t userId, std::int64_t at,
                                                  std::optional<std::int64_t> beforeId, int limit);
    // The user's purchase of that listing that is still running at `at` (the one running
    // longest), without its listing.
    std::optional<Purchase> current(std::int64_t userId, std::int64_t productId, std::int64_t at);
    // What a purchase decides on, in one statement, with the buyer's row held until the
    // transaction ends (so that concurrent purchases of one buyer take turns): the buyer's
    // balance, name and address, the listing (none when there is no such listing) and when the
    // buyer's running purchase of it ends (none without one). None when there is no such buyer.
    struct Basis {
        std::int64_t tokens = 0;
        std::string buyerName, buyerEmail;
        std::optional<Product> product;
        std::optional<std::int64_t> runningUntil;
    };
    std::optional<Basis> lockBasis(std::int64_t userId, std::int64_t productId, std::int64_t at);
    // Takes `tokensSpent` from the buyer and records the purchase, in one statement where the
    // engine allows: the purchase's id, or none when the balance is short.
    std::optional<std::int64_t> buy(std::int64_t userId, std::int64_t productId, std::int64_t tokensSpent,
                                    std::int64_t purchasedAt, std::int64_t expiresAt);
    std::int64_t insert(std::int64_t userId, std::int64_t productId, std::int64_t tokensSpent, std::int64_t purchasedAt,
                        std::int64_t expiresAt);

private:
    db::Connection &c_;
};

} // namespace tolvana
