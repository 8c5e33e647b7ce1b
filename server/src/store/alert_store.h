// Saved searches, the listings that matched them when they were published, the e-mail they are
// owed, and the watch list: the columns of `saved_searches`, `saved_search_matches`,
// `alert_digests` and `watchlist`, and the statements over them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"
#include "store/records.h"

namespace tolvana {

struct SavedSearch {
    std::int64_t id = 0;
    std::int64_t userId = 0;
    std::string name;
    // The query as api/search takes it (empty: left out); the category by id and by slug.
    std::string q;
    std::optional<std::int64_t> categoryId;
    std::string categorySlug;
    std::optional<std::int64_t> selling;
    std::string currency, minPrice, maxPrice;
    std::string alert; // "off", "app", "daily", "instant"
    // The key of the index a published listing is looked up by, and the words it must have, in
    // their folded form, the last one as a beginning (see Alerts).
    std::string matchKey;
    std::string matchWords;
    std::int64_t mailedAt = 0;
    std::int64_t createdAt = 0;
    std::int64_t newCount = 0; // filled by list()/byId()
};

// One match of a saved search: the listing, and where it stands in the order of matches.
struct SearchMatch {
    std::int64_t id = 0;
    Product product;
};

class AlertStore {
public:
    explicit AlertStore(db::Connection &c) : c_(c) { }

    // The user's saved searches, oldest first, each with its count of new matches.
    std::vector<SavedSearch> ofUser(std::int64_t userId);
    std::int64_t countOfUser(std::int64_t userId);
    // Nothing unless it is the user's.
    std::optional<SavedSearch> byId(std::int64_t id, std::optional<std::int64_t> userId);
    std::int64_t add(const SavedSearch &s);
    bool update(std::int64_t id, std::int64_t userId, const std::string &name, const std::string &alert);
    bool remove(std::int64_t id, std::int64_t userId);
    // Every new match counts as seen.
    void markSeen(std::int64_t searchId);
    // Its new matches that are published now, most recent match first, after the match `before`.
    std::vector<SearchMatch> newMatches(std::int64_t searchId, std::optional<std::int64_t> before, int limit);

    // The saved searches any of these keys leads to (the index over saved searches), with what
    // matching needs only: the filters, the words, the owner and the alert.
    // As replaceMatches, but the searches that had the listing already keep their match.
    void updateMatches(std::int64_t productId, const std::vector<std::int64_t> &searchIds,
                       const std::vector<std::int64_t> &mailed, std::int64_t at);
    std::vector<SavedSearch> byKeys(const std::vector<std::string> &keys);
    // What a listing matches from now on: its earlier matches go (they are counted anew), the
    // new ones are recorded unseen, and `mailed` (those with an e-mail alert) are marked as owed one.
    void replaceMatches(std::int64_t productId, const std::vector<std::int64_t> &searchIds,
                        const std::vector<std::int64_t> &mailed, std::int64_t at);

    // E-mail alerts. Searches (instant) and accounts (daily) owed an e-mail.
    std::vector<std::int64_t> instantDue(std::int64_t mailedBefore, int limit);
    std::vector<std::int64_t> dailyDueUsers(int limit);
    // Takes the search's debt (it is held by this transaction from here on); false when another
    // took it first or it is not due.
    bool takeInstant(std::int64_t searchId, std::int64_t mailedBefore);
    // Takes the account's digest of the day; its previous time, or nothing when it is not due.
    std::optional<std::int64_t> takeDigest(std::int64_t userId, std::int64_t now, std::int64_t sentBefore);
    void restoreDigest(std::int64_t userId, std::int64_t sentAt);
    // The account's daily searches, debts taken.
    std::vector<SavedSearch> takeDaily(std::int64_t userId);
    // Published matches not yet e-mailed, most recent first (all of them; the message shows some).
    std::vector<SearchMatch> unmailed(std::int64_t searchId);
    void markMailed(std::int64_t searchId, const std::vector<std::int64_t> &matchIds, std::int64_t at);
    // Alerts switched off from an unsubscribe link: one search, or every daily one of an account.
    bool alertOff(std::int64_t searchId);
    void dailyOff(std::int64_t userId);

    // The watch list.
    bool watch(std::int64_t userId, std::int64_t productId, std::int64_t at);
    bool unwatch(std::int64_t userId, std::int64_t productId);
    std::vector<Product> watched(std::int64_t userId);
    std::int64_t watchedCount(std::int64_t userId);

private:
    void insertMatches(std::int64_t productId, const std::vector<std::int64_t> &searchIds,
                       const std::vector<std::int64_t> &mailed, std::int64_t at);
    db::Connection &c_;
};

} // namespace tolvana
