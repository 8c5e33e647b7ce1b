// A listing's life once it is posted: edits, closing and reopening, deletion, renewal, expiry
// and the notice before it, and the one place every listing passes when it comes before buyers.
//
// Expiry is read, not written: a published listing is expired from the second its period ends
// (every reply compares expires_at with the clock). The sweep then marks it "expired", which
// takes it out of the search index, and sends the notices of listings about to expire.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "domain/context.h"
#include "domain/reply.h"
#include "domain/views.h"
#include "util.h"

namespace tolvana {

// How a listing came (back) before buyers.
enum class Visible {
    Approved,     // a moderator (or the operator) approved it, after an edit too
    AutoApproved, // published at once on posting, without review
    Edited,       // edited while published, and kept published (no review of edits, or auto-approval)
    Renewed,      // its period started again
    Reopened,     // its owner reopened it after closing it
};

// Every way a listing becomes visible to buyers ends here, inside the transaction that made it
// so (its status is "published" by then): its period of --listing-days starts (a reopened listing
// keeps the period it has left, an edited one its period), and whatever follows a listing's
// appearance (saved searches, the watch list) hooks in here.
void listingBecameVisible(Context &ctx, db::Connection &c, std::int64_t productId, Visible why);

// One pass of the sweep, safe on several instances at once: published listings without an end
// get one (--listing-days from now), those whose period has ended are marked expired, owners of
// listings ending within --expiry-notice days are told once per end (through the outbox), and
// the rows the hourly rates no longer look at go.
struct SweepCounts {
    std::int64_t periodsGiven = 0, expired = 0, told = 0;
};
SweepCounts sweepListings(Context &ctx);

// Runs the sweep at start and then every `every` on a thread of its own, until destroyed. A
// pass that fails is logged and tried at the next turn.
class ListingSweeper {
public:
    ListingSweeper(Context &ctx, std::chrono::milliseconds every);
    ~ListingSweeper();
    ListingSweeper(const ListingSweeper &) = delete;
    ListingSweeper &operator=(const ListingSweeper &) = delete;

private:
    Context &ctx_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace tolvana
