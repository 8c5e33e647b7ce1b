#include "domain/listings.h"

#include "domain/alerts.h"

#include <iostream>

#include "domain/notices.h"
#include "domain/outbox.h"
#include "domain/quotas.h"
#include "store/product_store.h"

namespace tolvana {

void listingBecameVisible(Context &ctx, db::Connection &c, std::int64_t productId, Visible why)
{
    ProductStore products(c);
    const std::int64_t now = ctx.now();
    auto listing = products.byId(productId);
    if (!listing)
        return;
    const bool periodLeft = listing->expiresAt && *listing->expiresAt > now;
    const bool keepsPeriod = (why == Visible::Reopened || why == Visible::Edited) && periodLeft;
    if (!keepsPeriod)
        products.startPeriod(productId, now, now + ctx.settings.listingDays * 86400);
    // Saved searches: news to those it matches now. An edit kept published without review is
    // no news to the searches that had it already; to the others it is.
    if (ctx.alerts)
        ctx.alerts->listingVisible(c, productId, why == Visible::Edited);
}

SweepCounts sweepListings(Context &ctx)
{
    SweepCounts counts;
    const std::int64_t now = ctx.now();
    const std::int64_t period = ctx.settings.listingDays * 86400;
    counts.periodsGiven =
        ctx.db.write([&](db::Connection &c) { return ProductStore(c).givePeriods(now, now + period); });
    // In batches, each its own transaction: a backlog never holds the write lock for long.
    constexpr int kBatch = 500;
    for (;;) {
        const auto n = ctx.db.write([&](db::Connection &c) { return ProductStore(c).expireEnded(now, kBatch); });
        counts.expired += n;
        if (n < kBatch)
            break;
    }
    const std::int64_t window = ctx.settings.expiryNoticeDays * 86400;
    if (window > 0) {
        for (;;) {
            auto due = ctx.db.read(
                [&](db::Connection &c) { return ProductStore(c).endingUntold(now, now + window, window, kBatch); });
            for (const Product &p : due) {
                // Claimed and queued in one transaction: told once, whichever instance gets there.
                counts.told += ctx.db.write([&](db::Connection &c) {
                    if (!ProductStore(c).claimEndNotice(p.id, *p.expiresAt))
                        return 0;
                    if (ctx.outbox)
                        ctx.outbox->queue(c, p.owner.email, p.userId, "listing_expiry",
                                          notices::listingExpiring(p.owner.name, p.name, formatUtc(*p.expiresAt),
                                                                   ctx.settings.listingDays));
                    return 1;
                });
            }
            if (due.size() < static_cast<std::size_t>(kBatch))
                break;
        }
        if (counts.told && ctx.outbox)
            ctx.outbox->wake();
    }
    ctx.db.write([&](db::Connection &c) {
        pruneRateEvents(ctx, c);
        return 0;
    });
    return counts;
}

ListingSweeper::ListingSweeper(Context &ctx, std::chrono::milliseconds every) : ctx_(ctx)
{
    thread_ = std::thread([this, every] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            lock.unlock();
            try {
                sweepListings(ctx_);
            } catch (const std::exception &e) {
                std::cerr << nlohmann::json {{"event", "listing_sweep_error"}, {"message", e.what()}}.dump()
                          << std::endl;
            }
            lock.lock();
            cv_.wait_for(lock, every, [this] { return stopping_; });
        }
    });
}

ListingSweeper::~ListingSweeper()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

} // namespace tolvana
