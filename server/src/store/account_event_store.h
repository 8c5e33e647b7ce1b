// What each account added when (a listing posted, a file uploaded): the rows the hourly rates
// are counted from, so that every instance on one database counts the same, and removing what
// was added does not give the place back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/db.h"

namespace tolvana {

class AccountEventStore {
public:
    explicit AccountEventStore(db::Connection &c) : c_(c) { }

    void add(std::int64_t userId, const std::string &kind, std::int64_t at);
    // When the account's n-th newest event of that kind happened; nothing when it has fewer.
    std::optional<std::int64_t> nthNewest(std::int64_t userId, const std::string &kind, int n);
    // Events before `before` count for no rate any more.
    std::int64_t prune(std::int64_t before);

private:
    db::Connection &c_;
};

} // namespace tolvana
