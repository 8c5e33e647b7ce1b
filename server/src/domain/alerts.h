// Saved searches and their alerts, and the watch list. A saved search is a query api/search
// takes, judged by the same code; it is matched when a listing becomes visible to buyers (see
// alert_match.h), and the matches are kept in the database with whether they were seen and
// e-mailed, so that every instance counts and sends alike. E-mail alerts go through the outbox:
// "instant" at most one message an hour per search (the matches of the hour together), "daily"
// one digest a day per account; each carries a signed link that switches the alert off.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "domain/context.h"
#include "domain/reply.h"
#include "domain/search.h"
#include "domain/views.h"
#include "store/alert_store.h"
#include "util.h"

namespace tolvana {

class Alerts {
public:
    Alerts(Context &context, const Views &views, Search &search) : ctx_(context), views_(views), search_(search) { }
    ~Alerts() { stop(); }

    static constexpr std::int64_t kMaxSearches = 50; // per account
    static constexpr std::int64_t kMaxWatched = 500; // per account
    static constexpr std::size_t kMaxName = 100;     // characters
    static constexpr std::int64_t kInstantGap = 3600;
    static constexpr std::int64_t kDigestGap = 86400;

    // The routes (all for a signed-in user; ID is the search's id, another user's is 404).
    Reply list(const Caller &caller);
    Reply create(const Caller &caller, const Form &form);
    Reply update(const Caller &caller, const std::string &id, const Form &form);
    Reply remove(const Caller &caller, const std::string &id);
    Reply seen(const Caller &caller, const std::string &id);
    Reply newMatches(const Caller &caller, const std::string &id, const Search::Params &params);

    Reply watch(const Caller &caller, const std::string &slug);
    Reply unwatch(const Caller &caller, const std::string &slug);
    Reply watchlist(const Caller &caller);

    // Within the transaction that made a listing visible to buyers (approved, published at once,
    // approved again after an edit, renewed, reopened): records the saved searches it matches
    // from now on. Returns how many; call wake() once the transaction is committed. With
    // `keepKnown` (an edit kept published), searches that had it already keep their match as it
    // was (seen or not); only the ones it matches newly get news.
    std::size_t listingVisible(db::Connection &c, std::int64_t productId, bool keepKnown = false);
    // Saved searches looked at by the last listingVisible() on this thread (the index's work).
    static std::size_t lastCandidates();

    // E-mail alerts: one pass over what is owed now. Returns the messages queued.
    int mailPass();
    // A thread of this instance that runs mailPass() every `pollSeconds` and when woken.
    void start(int pollSeconds);
    void stop();
    void wake();

    // Unsubscribe links: "s" one search, "d" the account's daily digest.
    std::string unsubscribeUrl(char kind, std::int64_t id, std::int64_t created);
    struct LinkTarget {
        char kind = 0;
        std::int64_t id = 0;
        std::string what; // what the page names: the search, or the daily digest
    };
    // What a link's token stands for; nothing when it is not one of ours (or its search is gone).
    std::optional<LinkTarget> linkTarget(const std::string &token);
    // Switches the alert off; nothing when the token is not valid.
    std::optional<LinkTarget> unsubscribe(const std::string &token);

private:
    nlohmann::json view(const SavedSearch &s) const;
    std::optional<std::int64_t> ownId(const std::string &id) const;
    std::string token(char kind, std::int64_t id, std::int64_t created);
    int mailInstant(std::int64_t searchId, std::int64_t now);
    int mailDigest(std::int64_t userId, std::int64_t now);
    void run(int pollSeconds);

    Context &ctx_;
    const Views &views_;
    Search &search_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
    bool stopping_ = false;
};

} // namespace tolvana
