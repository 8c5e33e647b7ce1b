#include "domain/quotas.h"

#include <algorithm>
#include <string>

#include "store/account_event_store.h"
#include "store/user_store.h"

namespace tolvana {

namespace {

constexpr std::int64_t kHour = 3600;

// A sliding hour: the limit is reached while the event that many places back happened less than
// an hour ago, and lifts when it turns an hour old.
std::optional<Reply> count(Context &ctx, db::Connection &c, std::int64_t userId, const char *kind, int limit,
                           const std::string &refusal)
{
    // Concurrent requests of one account count one after the other: its row is held first.
    UserStore(c).lockBalance(userId);
    AccountEventStore events(c);
    const std::int64_t now = ctx.now();
    if (limit > 0) {
        auto nth = events.nthNewest(userId, kind, limit);
        if (nth && *nth > now - kHour) {
            Reply r = messageReply(429, refusal);
            r.retryAfter = std::max<std::int64_t>(*nth + kHour - now, 1);
            return r;
        }
    }
    events.add(userId, kind, now);
    return std::nullopt;
}

} // namespace

std::optional<Reply> countUpload(Context &ctx, db::Connection &c, std::int64_t userId)
{
    const int n = ctx.settings.uploadsPerHour;
    return count(ctx, c, userId, "upload", n,
                 "You have uploaded " + std::to_string(n) + " files within the hour. Please try again later.");
}

std::optional<Reply> countNewListing(Context &ctx, db::Connection &c, std::int64_t userId)
{
    const int n = ctx.settings.newListingsPerHour;
    return count(ctx, c, userId, "listing", n,
                 "You have posted " + std::to_string(n) + " listings within the hour. Please try again later.");
}

void pruneRateEvents(Context &ctx, db::Connection &c) { AccountEventStore(c).prune(ctx.now() - kHour); }

} // namespace tolvana
