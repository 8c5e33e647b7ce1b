// The catalogue: the columns of `categories` and `products` (a listing is always read with its
// owner's contact), and the statements that read and change them.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/db.h"
#include "store/records.h"

namespace tolvana {

class CategoryStore {
public:
    explicit CategoryStore(db::Connection &c) : c_(c) { }

    std::vector<Category> all(); // in the operator's order
    std::optional<Category> bySlug(const std::string &slug);
    bool exists(std::int64_t id);
    std::int64_t add(const std::string &name, const std::string &slug, const std::string &photo, std::int64_t position);

private:
    db::Connection &c_;
};

class ProductStore {
public:
    explicit ProductStore(db::Connection &c) : c_(c) { }

    // Removed listings (kept only for their buyers' orders) are not found by any of these.
    std::optional<Product> byId(std::int64_t id);
    std::optional<Product> bySlug(const std::string &slug);
    // In one statement: the signed-in caller `session` names, the listing with `slug` (none when
    // there is no such listing) and whether the caller holds its contact at `at`. None when the
    // session is not a valid one.
    struct CallersListing {
        Caller caller;
        std::optional<Product> product;
        bool holds = false;
    };
    std::optional<CallersListing> bySlugFor(const SessionKey &session, const std::string &slug, std::int64_t at);
    // A page of a category's published listings, most recently published first: at most `limit`
    // of them, those published before place `beforeSeq` when it is given. Each with its place in
    // the publication order.
    // Those past their end that the sweep has not marked yet are among them.
    std::vector<std::pair<std::int64_t, Product>> publishedIn(std::int64_t categoryId,
                                                              std::optional<std::int64_t> beforeSeq, int limit);
    // A page of the user's own listings, newest first: at most `limit`, those with an id below
    // `beforeId` when it is given.
    std::vector<Product> ofUser(std::int64_t userId, std::optional<std::int64_t> beforeId, int limit);
    // How many of the user's listings wait for review.
    std::int64_t waitingOf(std::int64_t userId);
    // The slugs already taken by `base` itself and by `base-…` (a few more may come with them).
    std::set<std::string> slugsLike(const std::string &base);
    // The statement slugsLike runs: a range of the slug index from $1 (base) up to $2 (base
    // followed by the character after '-'), compared byte by byte on both engines.
    static const char *takenSlugsSql(db::Engine engine);

    struct NewProduct {
        std::string slug;
        std::int64_t userId = 0;
        std::int64_t categoryId = 0;
        std::string name;
        std::optional<std::string> photo;
        std::string currency, price, unit;
        std::int64_t selling = 0;
        std::string market, origin, body;
        std::int64_t requiredTokens = 0;
        std::string status;
        std::int64_t createdAt = 0;
        // A published one is published at createdAt, until this (none: from the first sweep).
        std::optional<std::int64_t> expiresAt;
    };
    // Throws db::UniqueViolation when the slug was taken meanwhile.
    std::int64_t insert(const NewProduct &product);
    // false: no listing with that slug.
    bool setStatus(const std::string &slug, const std::string &status);
    // Holds the listing's row until the transaction ends, so that a change read from it is not
    // made over another one committed meanwhile (a moderator's). false: no such slug.
    bool lockBySlug(const std::string &slug);
    // A listing's text from `text` (name, category, currency, price, unit, selling, market,
    // origin, body), and its status; with `clearNote` the reason it was turned down goes.
    void replaceText(std::int64_t id, const NewProduct &text, const std::string &status, bool clearNote);
    // Removes the listing: kept as "removed" when its contact was bought or it was reported (for
    // the buyers' orders and the moderators), deleted with its pictures otherwise. Returns
    // whether it was kept.
    bool remove(std::int64_t id);
    // The listing is shown to buyers from `from` until `until`; a notice of the new end is due.
    void startPeriod(std::int64_t id, std::int64_t from, std::int64_t until);

    // The sweep. Up to `limit` published listings without an end (from before ends were kept, or
    // added in bulk) get `until`; returns how many.
    std::int64_t givePeriods(std::int64_t now, std::int64_t until, int limit);
    // Marks up to `limit` published listings whose period ended by `now` as expired (which takes
    // them out of the search index); returns how many.
    std::int64_t expireEnded(std::int64_t now, int limit);
    // Published listings ending after `now` and by `horizon` whose owner was not told of that end
    // yet, the soonest first, at most `limit`; only those whose period is longer than `window`
    // (a shorter one would be told of as it starts).
    std::vector<Product> endingUntold(std::int64_t now, std::int64_t horizon, std::int64_t window, int limit);
    // Records that the owner is told of the end `expiresAt`: false when someone else did, or the
    // listing's period changed meanwhile.
    bool claimEndNotice(std::int64_t id, std::int64_t expiresAt);

    // A listing's columns with its owner's contact, for statements that join `products p` and
    // `users u`; fromRow() reads them starting at column `first`.
    static constexpr const char *kColumns =
        "p.id, p.slug, p.name, p.photo, p.cover, p.currency, p.price, p.unit, p.selling, p.market, "
        "p.origin, p.body, p.required_tokens, p.status, p.user_id, p.category_id, "
        "u.name, u.email, u.phone, u.country, u.about, p.review_note, p.published_at, p.expires_at, p.media";
    static constexpr std::size_t kColumnCount = 25;
    static Product fromRow(const db::Row &row, std::size_t first = 0);

private:
    std::vector<Product> list(const std::string &where, const db::Params &params);
    db::Connection &c_;
};

} // namespace tolvana
