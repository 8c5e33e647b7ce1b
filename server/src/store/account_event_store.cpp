/*
 * Appends one timestamped row per event and answers rate questions by position rather than by
 * counting, while pruning reports its deletions through the rows the statement returns.
 */
#include "store/account_event_store.h"

namespace tolvana {

void AccountEventStore::add(std::int64_t userId, const std::string &kind, std::int64_t at)
{
    c_.exec("INSERT INTO account_events (user_id, kind, created_at) VALUES ($1, $2, $3)", {userId, kind, at});
}

// With n = 30 the query skips 29 rows and reads the 30th; n must be at least 1, since n - 1
// becomes the offset.
std::optional<std::int64_t> AccountEventStore::nthNewest(std::int64_t userId, const std::string &kind, int n)
{
    // Read along account_events_user from the newest end: n entries at most.
    auto rows = c_.exec("SELECT created_at FROM account_events WHERE user_id = $1 AND kind = $2 "
                        "ORDER BY created_at DESC LIMIT 1 OFFSET $3",
                        {userId, kind, std::int64_t {n - 1}});
    if (rows.empty())
        return std::nullopt;
    return rows[0].integer(0);
}

std::int64_t AccountEventStore::prune(std::int64_t before)
{
    return static_cast<std::int64_t>(
        c_.exec("DELETE FROM account_events WHERE created_at < $1 RETURNING created_at", {before}).size());
}

} // namespace tolvana
