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
#include <optional>
#include <string>
#include <thread>

#include "domain/context.h"
#include "domain/reply.h"
#include "domain/views.h"
#include "util.h"

namespace tolvana {

// The nine members of a listing's form, checked.
struct ListingText {
    std::string name, currency, price, unit, market, origin, body;
    std::int64_t selling = 0; // 1 Sell, 0 Buy
    std::int64_t categoryId = 0;
};
// Reads and checks the form of a new or edited listing: the 422 naming each bad field, or nothing
// and `out` filled in.
std::optional<Reply> readListingForm(Context &ctx, const Form &form, ListingText &out);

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

// What an owner does with a listing: each route answers 404 for an unknown (or deleted) slug and
// 403 for someone else's listing, and 409 with a message when the listing's state does not allow
// it; otherwise {"data": Product} as the owner sees it.
class Listings {
public:
    Listings(Context &context, const Views &views) : ctx_(context), views_(views) { }

    // The text replaced, the slug kept. An edit of a listing buyers saw (published, expired,
    // closed) waits for review again (--reapprove-edits), and one that was turned down is
    // resubmitted; with --auto-approve the review is immediate, as for new listings. A listing
    // a moderator took down cannot be edited.
    Reply update(const Caller &caller, const std::string &slug, const Form &form);
    // Closed: out of every category, search and watch list; its buyers still see it among their
    // orders. A published or expired listing (closing a closed one again changes nothing).
    Reply close(const Caller &caller, const std::string &slug);
    // A closed listing is published again, with what was left of its period (a new one when
    // nothing was left). Reopening a published one changes nothing.
    Reply reopen(const Caller &caller, const std::string &slug);
    // A published or expired listing starts its period again from now.
    Reply renew(const Caller &caller, const std::string &slug);
    // Removed for good; the buyers of its contact keep it among their orders as it was shown.
    Reply remove(const Caller &caller, const std::string &slug);

private:
    // Runs `fn` on the caller's own listing in a write transaction, or answers 404 / 403.
    template <class F> Reply owned(const Caller &caller, const std::string &slug, F &&fn);
    Reply shown(db::Connection &c, std::int64_t productId);

    Context &ctx_;
    const Views &views_;
};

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
