/*
 * Checks the form of a listing, changes a listing for its owner, and runs the timed pass that ends
 * periods and queues the notices sent before the end. The owner's actions go through owned(),
 * which locks the row, settles 404 and 403 and hands the listing to a lambda in the same write
 * transaction; the product that lambda gets is the state before its own change. An action that
 * puts a listing before buyers sets the status first and then calls listingBecameVisible(). The
 * sweep works apart from this, in a series of short transactions on the thread that ListingSweeper
 * starts and joins.
 */
#include "domain/listings.h"

#include "domain/alerts.h"

#include <iostream>

#include "domain/notices.h"
#include "domain/outbox.h"
#include "domain/quotas.h"
#include "store/product_store.h"
#include "store/user_store.h"

namespace tolvana {

// Errors are gathered rather than returned one by one, so a single reply names each bad field.
// `out` is written after the last check, so a refused form leaves the caller's text as it was.
std::optional<Reply> readListingForm(Context &ctx, const Form &form, ListingText &out)
{
    const std::string &name = form.get("name"), &currency = form.get("currency"), &price = form.get("price");
    const std::string &selling = form.get("selling"), &category = form.get("category");
    FieldErrors errors;
    if (blank(name))
        errors.add("name", "The name field is required.");
    else if (name.size() > 255)
        errors.add("name", "The name may not be greater than 255 characters.");
    if (!isKnownCurrency(currency))
        errors.add("currency", "The currency must be one of USD, EUR, GBP, CHF.");
    if (!isDecimalNumber(price))
        errors.add("price", "The price must be a number.");
    if (selling != "Sell" && selling != "Buy")
        errors.add("selling", "The selling field must be Sell or Buy.");
    for (const char *f : {"market", "unit", "origin"})
        if (form.get(f).size() > 255)
            errors.add(f, std::string("The ") + f + " may not be greater than 255 characters.");
    // One-line fields hold no control characters; the description may have line breaks and tabs.
    for (const char *f : {"name", "market", "unit", "origin", "body"})
        if (hasControlCharacters(form.get(f), std::string_view(f) == "body"))
            errors.add(f, std::string("The ") + f + " may not contain control characters.");
    // A category that is no integer stops at the && below, without a read of the database.
    auto categoryId = parseInteger(category);
    bool categoryKnown =
        categoryId && ctx.db.read([&](db::Connection &c) { return CategoryStore(c).exists(*categoryId); });
    if (!categoryKnown)
        errors.add("category", "The selected category is invalid.");
    if (!errors.empty())
        return errors.reply();
    out.name = name;
    out.currency = currency;
    out.price = price;
    out.unit = form.get("unit");
    out.selling = selling == "Sell" ? 1 : 0;
    out.market = form.get("market");
    out.origin = form.get("origin");
    out.body = form.get("body");
    // The dereference holds: a category that did not parse left categoryKnown false, which added
    // an error and returned above.
    out.categoryId = *categoryId;
    return std::nullopt;
}

void listingBecameVisible(Context &ctx, db::Connection &c, std::int64_t productId, Visible why)
{
    ProductStore products(c);
    const std::int64_t now = ctx.now();
    // Read through the caller's connection, so the row shows what the same transaction has already
    // changed. A listing that is gone is passed over without an error.
    auto listing = products.byId(productId);
    if (!listing)
        return;
    const bool periodLeft = listing->expiresAt && *listing->expiresAt > now;
    // Say now is 1000 and a period is 30 days. A reopened listing ending at 5000 keeps that end;
    // one that ended at 900 gets 1000 + 2592000 = 2593000. Approval and renewal start a new period
    // even when time is left.
    const bool keepsPeriod = (why == Visible::Reopened || why == Visible::Edited) && periodLeft;
    if (!keepsPeriod)
        products.startPeriod(productId, now, now + ctx.settings.listingDays * 86400);
    // Saved searches: news to those it matches now. An edit kept published without review is
    // no news to the searches that had it already; to the others it is.
    if (ctx.alerts)
        ctx.alerts->listingVisible(c, productId, why == Visible::Edited);
}

// The reply of `fn` becomes the reply of the whole transaction. An unknown slug is answered before
// ownership is looked at, so `fn` can rely on a listing that exists and belongs to the caller.
template <class F> Reply Listings::owned(const Caller &caller, const std::string &slug, F &&fn)
{
    return ctx_.db.write([&](db::Connection &c) -> Reply {
        // Read under the row's lock: a moderator's decision at the same moment comes before or
        // after this one, never lost under it.
        ProductStore products(c);
        products.lockBySlug(slug);
        auto p = products.bySlug(slug);
        if (!p)
            return notFound();
        if (p->userId != caller.id)
            return messageReply(403, "This listing is not yours.");
        return fn(c, *p);
    });
}

// Reads the row again on the transaction's own connection, so the reply shows the change just
// made. value() throws when there is no such row, so call this for a listing known to exist.
Reply Listings::shown(db::Connection &c, std::int64_t productId)
{
    return jsonReply(200, nlohmann::json {{"data", views_.ownProduct(ProductStore(c).byId(productId).value())}});
}

Reply Listings::update(const Caller &caller, const std::string &slug, const Form &form)
{
    if (ctx_.settings.requireVerifiedEmail && !caller.emailVerified)
        return unconfirmedEmail();
    ListingText text;
    // Checked before owned() opens its write transaction: a bad form takes no lock, and its 422
    // comes ahead of any 404, 403 or 409. The category check also makes a database read of its
    // own.
    if (auto refused = readListingForm(ctx_, form, text))
        return *refused;
    return owned(caller, slug, [&](db::Connection &c, const Product &p) -> Reply {
        const std::string &status = p.status;
        if (status == "taken_down" || status == "suspended")
            return messageReply(409, "This listing was taken down by a moderator and cannot be edited.");
        // What buyers saw is reviewed again; what was turned down, or was waiting, (still) waits.
        const bool seen = status == "published" || status == "expired" || status == "closed";
        // A published listing with reapproveEdits off keeps its status; with it on, the listing
        // goes to "pending", or to "published" under autoApprove. A status outside the three above
        // takes the review path whatever reapproveEdits says.
        const bool review = !seen || ctx_.settings.reapproveEdits;
        std::string next = status;
        if (review)
            next = ctx_.settings.autoApprove ? "published" : "pending";
        ProductStore::NewProduct fields;
        fields.name = text.name;
        fields.categoryId = text.categoryId;
        fields.currency = text.currency;
        fields.price = text.price;
        fields.unit = text.unit;
        fields.selling = text.selling;
        fields.market = text.market;
        fields.origin = text.origin;
        fields.body = text.body;
        ProductStore(c).replaceText(p.id, fields, next, review);
        // An edit never renews: one kept published that has expired stays so.
        if (next == "published" && (review || p.visibleAt(ctx_.now())))
            listingBecameVisible(ctx_, c, p.id, review ? Visible::AutoApproved : Visible::Edited);
        return shown(c, p.id);
    });
}

Reply Listings::close(const Caller &caller, const std::string &slug)
{
    return owned(caller, slug, [&](db::Connection &c, const Product &p) -> Reply {
        if (p.status != "published" && p.status != "expired" && p.status != "closed")
            return messageReply(409, "Only a published or expired listing can be closed.");
        // Closing twice gives the same reply as closing once, without writing the status again.
        if (p.status != "closed")
            ProductStore(c).setStatus(p.slug, "closed");
        return shown(c, p.id);
    });
}

Reply Listings::reopen(const Caller &caller, const std::string &slug)
{
    return owned(caller, slug, [&](db::Connection &c, const Product &p) -> Reply {
        // Tested before the status, so a repeated request gets the listing back instead of the 409
        // below.
        if (p.visibleAt(ctx_.now()))
            return shown(c, p.id);
        if (p.status != "closed")
            return messageReply(409, "Only a closed listing can be reopened.");
        ProductStore(c).setStatus(p.slug, "published");
        // Comes after setStatus() because listingBecameVisible() expects a published row. It also
        // decides whether the remaining period is kept.
        listingBecameVisible(ctx_, c, p.id, Visible::Reopened);
        return shown(c, p.id);
    });
}

Reply Listings::renew(const Caller &caller, const std::string &slug)
{
    return owned(caller, slug, [&](db::Connection &c, const Product &p) -> Reply {
        if (p.status != "published" && p.status != "expired")
            return messageReply(409,
                                p.status == "closed" ? "A closed listing is reopened, not renewed."
                                                     : "Only a published or expired listing can be renewed.");
        ProductStore products(c);
        // An expired listing comes back like a new one, at the top of the newest, whether or not
        // the sweep has marked it yet; a running one keeps its place.
        if (p.status == "published" && !p.visibleAt(ctx_.now()))
            products.setStatus(p.slug, "expired");
        if (p.status != "published" || !p.visibleAt(ctx_.now()))
            products.setStatus(p.slug, "published");
        // Called for a running listing too: this is the step that starts its new period, since its
        // status was not written.
        listingBecameVisible(ctx_, c, p.id, Visible::Renewed);
        return shown(c, p.id);
    });
}

Reply Listings::remove(const Caller &caller, const std::string &slug)
{
    return owned(caller, slug, [&](db::Connection &c, const Product &p) -> Reply {
        // Bought (or reported) listings stay, as they were, for their buyers' orders (and the
        // moderators); the rest go with their pictures.
        ProductStore(c).remove(p.id);
        // The other actions answer through shown(); this one does not, because the row may be gone
        // by now.
        return jsonReply(200, nlohmann::json {{"data", {{"deleted", true}}}});
    });
}

SweepCounts sweepListings(Context &ctx)
{
    SweepCounts counts;
    // One clock reading serves the whole pass, so each batch works against the same moment. A
    // listing that ends while the pass runs is left to the next one.
    const std::int64_t now = ctx.now();
    const std::int64_t period = ctx.settings.listingDays * 86400;
    // In batches, each its own transaction: a backlog (a large catalogue's first sweep) never holds
    // the write lock for long.
    constexpr int kBatch = 500;
    // Repeats `step` until it handles fewer rows than a full batch. With 1200 rows waiting it runs
    // three times, for 500, 500 and 200; with exactly 500 a second run finds none and ends it.
    // Each step must take the rows it handled out of its own selection, or the loop would not end.
    auto batches = [&](auto &&step) {
        std::int64_t total = 0;
        for (;;) {
            const std::int64_t n = ctx.db.write(step);
            total += n;
            if (n < kBatch)
                return total;
        }
    };
    counts.periodsGiven =
        batches([&](db::Connection &c) { return ProductStore(c).givePeriods(now, now + period, kBatch); });
    counts.expired = batches([&](db::Connection &c) { return ProductStore(c).expireEnded(now, kBatch); });
    // With e-mail off nothing is told; the notices due are sent once it is on.
    const std::int64_t window = ctx.settings.expiryNoticeDays * 86400;
    if (window > 0 && ctx.outbox && ctx.outbox->enabled()) {
        for (;;) {
            // Read outside the write transaction, so another instance may hold the same list. The
            // claim below settles who sends each notice, and the next round reads afresh.
            auto due = ctx.db.read(
                [&](db::Connection &c) { return ProductStore(c).endingUntold(now, now + window, window, kBatch); });
            // Each claimed and queued in one transaction: told once, whichever instance gets there.
            counts.told += ctx.db.write([&](db::Connection &c) {
                std::int64_t told = 0;
                ProductStore products(c);
                for (const Product &p : due) {
                    // The claim names the end that was read, and the message quotes that same end.
                    // A claim that fails skips the listing without queueing or counting it.
                    if (!products.claimEndNotice(p.id, *p.expiresAt))
                        continue;
                    ctx.outbox->queue(c, p.owner.email, p.userId, "listing_expiry",
                                      notices::listingExpiring(p.owner.name, p.name, formatUtc(*p.expiresAt),
                                                               ctx.settings.listingDays));
                    ++told;
                }
                return told;
            });
            if (due.size() < static_cast<std::size_t>(kBatch))
                break;
        }
        // Woken once, after the transactions above are committed, so the queued messages are there
        // to be found.
        if (counts.told)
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
    // Started in the constructor's body, when the mutex, the condition variable and the flag
    // already exist for the thread to use.
    thread_ = std::thread([this, every] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            // The lock is let go during the pass, so the destructor can set the flag at once
            // instead of waiting for the sweep to release it.
            lock.unlock();
            try {
                sweepListings(ctx_);
            } catch (const std::exception &e) {
                // Batches committed before the failure stay; the next pass goes on with what is
                // left.
                std::cerr << nlohmann::json {{"event", "listing_sweep_error"}, {"message", e.what()}}.dump()
                          << std::endl;
            }
            lock.lock();
            // The condition is tested before waiting as well, so a stop requested during the pass
            // ends the loop without sitting out `every`.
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
    // Waits for a pass in progress to finish, since the thread uses this object and its context
    // until it returns.
    if (thread_.joinable())
        thread_.join();
}

} // namespace tolvana
