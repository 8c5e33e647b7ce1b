/*
 * Matches flow from a listing to its readers in stages. Lookup by key yields candidate searches,
 * the match writers then record rows per search and raise mail_due on those owed an e-mail, and
 * the due queries list those debts. A sender first takes a debt with a conditional UPDATE, then
 * reads the unmailed matches and marks them mailed. Each match row carries separate seen and
 * mailed flags, so reading in the app and sending by e-mail advance independently. Claims, edits
 * and removals report success by whether RETURNING gave a row.
 */
#include "store/alert_store.h"

#include <map>
#include <set>

#include "store/product_store.h"

namespace tolvana {
namespace {

// The column order is the contract with searchFromRow, which reads by position: a column added in
// the middle shifts every index after it. The LEFT JOIN keeps searches without a category, and the
// FROM clause is included so that callers append just their WHERE.
const char *kSearchColumns = "s.id, s.user_id, s.name, s.q, s.category_id, c.slug, s.selling, s.currency, "
                             "s.min_price, s.max_price, s.alert, s.match_key, s.match_words, s.mailed_at, "
                             "s.created_at FROM saved_searches s LEFT JOIN categories c ON c.id = s.category_id ";

SavedSearch searchFromRow(const db::Row &r)
{
    SavedSearch s;
    s.id = r.integer(0);
    s.userId = r.integer(1);
    s.name = r.text(2);
    s.q = r.text(3);
    // Category and selling stay unset on NULL, which keeps "no filter" distinct from a stored 0.
    if (!r.isNull(4))
        s.categoryId = r.integer(4);
    s.categorySlug = r.text(5);
    if (!r.isNull(6))
        s.selling = r.integer(6);
    s.currency = r.text(7);
    s.minPrice = r.text(8);
    s.maxPrice = r.text(9);
    s.alert = r.text(10);
    s.matchKey = r.text(11);
    s.matchWords = r.text(12);
    s.mailedAt = r.integer(13);
    s.createdAt = r.integer(14);
    return s;
}

// "$first, $first+1, …" for n values.
std::string placeholders(std::size_t first, std::size_t n)
{
    // placeholders(3, 2) gives "$3, $4". For n = 0 the result is empty, which would leave "IN ()"
    // in a statement, so callers make sure they have at least one value.
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += (i ? ", $" : "$") + std::to_string(first + i);
    return out;
}

// Published matches only: a listing closed or taken down since is no news.
const char *kMatchSelect = "SELECT m.id, ";
// $1 is taken by the search id here, so conditions appended by callers number their own parameters
// from $2.
const char *kMatchFrom = " FROM saved_search_matches m JOIN products p ON p.id = m.product_id "
                         "JOIN users u ON u.id = p.user_id WHERE m.search_id = $1 AND p.status = 'published' ";

std::vector<SearchMatch> matches(db::Connection &c, const std::string &sql, const db::Params &params)
{
    std::vector<SearchMatch> out;
    // The match id is column 0, so the product's columns start at 1, the offset handed to fromRow.
    for (const auto &r : c.exec(sql, params))
        out.push_back({r.integer(0), ProductStore::fromRow(r, 1)});
    return out;
}

} // namespace

std::vector<SavedSearch> AlertStore::ofUser(std::int64_t userId)
{
    std::vector<SavedSearch> out;
    for (const auto &r :
         c_.exec(std::string("SELECT ") + kSearchColumns + "WHERE s.user_id = $1 ORDER BY s.id", {userId}))
        out.push_back(searchFromRow(r));
    // The counts come from one grouped query instead of one per search. A search with no new
    // published match has no row there, and counts[s.id] then creates the 0 it needs.
    std::map<std::int64_t, std::int64_t> counts;
    for (const auto &r :
         c_.exec("SELECT m.search_id, count(*) FROM saved_search_matches m JOIN saved_searches s ON s.id = m.search_id "
                 "JOIN products p ON p.id = m.product_id WHERE s.user_id = $1 AND m.seen = 0 AND p.status = "
                 "'published' GROUP BY m.search_id",
                 {userId}))
        counts[r.integer(0)] = r.integer(1);
    for (auto &s : out)
        s.newCount = counts[s.id];
    return out;
}

std::int64_t AlertStore::countOfUser(std::int64_t userId)
{
    return c_.exec("SELECT count(*) FROM saved_searches WHERE user_id = $1", {userId}).at(0).integer(0);
}

std::optional<SavedSearch> AlertStore::byId(std::int64_t id, std::optional<std::int64_t> userId)
{
    auto rows = c_.exec(std::string("SELECT ") + kSearchColumns + "WHERE s.id = $1", {id});
    if (rows.empty())
        return std::nullopt;
    SavedSearch s = searchFromRow(rows.front());
    // Someone else's search gives the same answer as a missing one. Without a userId the owner is
    // not compared at all.
    if (userId && s.userId != *userId)
        return std::nullopt;
    s.newCount = c_.exec("SELECT count(*) FROM saved_search_matches m JOIN products p ON p.id = m.product_id "
                         "WHERE m.search_id = $1 AND m.seen = 0 AND p.status = 'published'",
                         {id})
                     .at(0)
                     .integer(0);
    return s;
}

std::int64_t AlertStore::add(const SavedSearch &s)
{
    // Unset filters are written as NULL, the form searchFromRow reads back as unset. The id,
    // mailedAt and newCount of the argument are ignored.
    auto opt = [](const std::optional<std::int64_t> &v) { return v ? db::Param(*v) : db::Param(nullptr); };
    return c_
        .exec("INSERT INTO saved_searches (user_id, name, q, category_id, selling, currency, min_price, max_price, "
              "alert, match_key, match_words, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) "
              "RETURNING id",
              {s.userId, s.name, s.q, opt(s.categoryId), opt(s.selling), s.currency, s.minPrice, s.maxPrice, s.alert,
               s.matchKey, s.matchWords, s.createdAt})
        .at(0)
        .integer(0);
}

// False both for an unknown id and for another user's search. mail_due is left as it was; the due
// queries also test the alert kind, so a debt is not picked up while the alert is "off" or "app".
bool AlertStore::update(std::int64_t id, std::int64_t userId, const std::string &name, const std::string &alert)
{
    return !c_.exec("UPDATE saved_searches SET name = $3, alert = $4 WHERE id = $1 AND user_id = $2 RETURNING id",
                    {id, userId, name, alert})
                .empty();
}

bool AlertStore::remove(std::int64_t id, std::int64_t userId)
{
    return !c_.exec("DELETE FROM saved_searches WHERE id = $1 AND user_id = $2 RETURNING id", {id, userId}).empty();
}

void AlertStore::markSeen(std::int64_t searchId)
{
    c_.exec("UPDATE saved_search_matches SET seen = 1 WHERE search_id = $1 AND seen = 0", {searchId});
}

std::vector<SearchMatch> AlertStore::newMatches(std::int64_t searchId, std::optional<std::int64_t> before, int limit)
{
    // The match id serves as the page cursor, and `before` is exclusive: after a page ending at
    // match 41, passing 41 continues with 40 and below. INT64_MAX stands for the first page.
    return matches(c_,
                   std::string(kMatchSelect) + ProductStore::kColumns + kMatchFrom
                       + "AND m.seen = 0 AND m.id < $2 ORDER BY m.id DESC LIMIT $3",
                   {searchId, before.value_or(INT64_MAX), std::int64_t {limit}});
}

std::vector<SavedSearch> AlertStore::byKeys(const std::vector<std::string> &keys)
{
    std::vector<SavedSearch> out;
    // A few hundred keys at a time: well within either engine's limit of parameters. Only what
    // matching needs is read.
    constexpr std::size_t kChunk = 500;
    // 1200 keys run as chunks of 500, 500 and 200; no keys means no query. Fields not selected,
    // such as name, q and matchKey, keep their defaults in the result.
    for (std::size_t at = 0; at < keys.size(); at += kChunk) {
        const std::size_t n = std::min(kChunk, keys.size() - at);
        db::Params params(keys.begin() + static_cast<std::ptrdiff_t>(at),
                          keys.begin() + static_cast<std::ptrdiff_t>(at + n));
        for (const auto &r : c_.exec("SELECT id, user_id, category_id, selling, currency, min_price, max_price, "
                                     "match_words, alert FROM saved_searches WHERE match_key IN ("
                                         + placeholders(1, n) + ")",
                                     params)) {
            SavedSearch &s = out.emplace_back();
            s.id = r.integer(0);
            s.userId = r.integer(1);
            if (!r.isNull(2))
                s.categoryId = r.integer(2);
            if (!r.isNull(3))
                s.selling = r.integer(3);
            s.currency = r.text(4);
            s.minPrice = r.text(5);
            s.maxPrice = r.text(6);
            s.matchWords = r.text(7);
            s.alert = r.text(8);
        }
    }
    return out;
}

void AlertStore::replaceMatches(std::int64_t productId, const std::vector<std::int64_t> &searchIds,
                                const std::vector<std::int64_t> &mailed, std::int64_t at)
{
    // Deleting first discards the seen and mailed flags of the old rows, so a listing that matches
    // again is news again. Use updateMatches where those flags must survive.
    c_.exec("DELETE FROM saved_search_matches WHERE product_id = $1", {productId});
    insertMatches(productId, searchIds, mailed, at);
}

void AlertStore::insertMatches(std::int64_t productId, const std::vector<std::int64_t> &searchIds,
                               const std::vector<std::int64_t> &mailed, std::int64_t at)
{
    constexpr std::size_t kChunk = 400;
    for (std::size_t from = 0; from < searchIds.size(); from += kChunk) {
        const std::size_t n = std::min(kChunk, searchIds.size() - from);
        std::string values;
        // The listing and the time are shared by every row as $1 and $2, so search ids start at
        // $3: two ids give "($3, $1, $2), ($4, $1, $2)". A full chunk binds 402 parameters.
        db::Params params = {productId, at};
        for (std::size_t i = 0; i < n; ++i) {
            params.push_back(searchIds[from + i]);
            values += (i ? ", ($" : "($") + std::to_string(params.size()) + ", $1, $2)";
        }
        c_.exec("INSERT INTO saved_search_matches (search_id, product_id, matched_at) VALUES " + values, params);
    }
    // Debts are raised after the match rows are written, and setting mail_due again on a search
    // that already owes an e-mail changes nothing, so several listings share one debt.
    for (std::size_t from = 0; from < mailed.size(); from += kChunk) {
        const std::size_t n = std::min(kChunk, mailed.size() - from);
        db::Params params(mailed.begin() + static_cast<std::ptrdiff_t>(from),
                          mailed.begin() + static_cast<std::ptrdiff_t>(from + n));
        c_.exec("UPDATE saved_searches SET mail_due = 1 WHERE id IN (" + placeholders(1, n) + ")", params);
    }
}

void AlertStore::updateMatches(std::int64_t productId, const std::vector<std::int64_t> &searchIds,
                               const std::vector<std::int64_t> &mailed, std::int64_t at)
{
    // With matches held by searches 1, 2 and 3 and new ids 2, 3 and 4, search 1 loses its row, 2
    // and 3 keep theirs with their flags, and 4 is inserted. If `mailed` is 3 and 4, just 4 is
    // marked as owed, because 3 already had this listing.
    std::set<std::int64_t> had, now(searchIds.begin(), searchIds.end());
    for (const auto &r : c_.exec("SELECT search_id FROM saved_search_matches WHERE product_id = $1", {productId}))
        had.insert(r.integer(0));
    for (std::int64_t id : had)
        if (!now.count(id))
            c_.exec("DELETE FROM saved_search_matches WHERE product_id = $1 AND search_id = $2", {productId, id});
    std::vector<std::int64_t> added, addedMailed;
    for (std::int64_t id : searchIds)
        if (!had.count(id))
            added.push_back(id);
    for (std::int64_t id : mailed)
        if (!had.count(id))
            addedMailed.push_back(id);
    insertMatches(productId, added, addedMailed, at);
}

// The mailed_at condition spaces out the e-mails of one search: last mailed at 1000, it is not
// listed for a mailedBefore of 900, but its debt stays and comes up once the bound reaches 1000.
// The ids are candidates, to be claimed with takeInstant.
std::vector<std::int64_t> AlertStore::instantDue(std::int64_t mailedBefore, int limit)
{
    std::vector<std::int64_t> out;
    for (const auto &r : c_.exec("SELECT id FROM saved_searches WHERE mail_due = 1 AND alert = 'instant' AND "
                                 "mailed_at <= $1 ORDER BY id LIMIT $2",
                                 {mailedBefore, std::int64_t {limit}}))
        out.push_back(r.integer(0));
    return out;
}

// An account appears once however many of its daily searches are owed. Whether its digest is due
// yet is decided by takeDigest, not here.
std::vector<std::int64_t> AlertStore::dailyDueUsers(int limit)
{
    std::vector<std::int64_t> out;
    for (const auto &r : c_.exec("SELECT DISTINCT user_id FROM saved_searches WHERE mail_due = 1 AND alert = 'daily' "
                                 "ORDER BY user_id LIMIT $1",
                                 {std::int64_t {limit}}))
        out.push_back(r.integer(0));
    return out;
}

// Repeats the conditions of instantDue because the list may be stale by now. Clearing mail_due in
// the same statement that tests it means a second sender finds no row to update.
bool AlertStore::takeInstant(std::int64_t searchId, std::int64_t mailedBefore)
{
    return !c_.exec("UPDATE saved_searches SET mail_due = 0 WHERE id = $1 AND mail_due = 1 AND alert = 'instant' "
                    "AND mailed_at <= $2 RETURNING id",
                    {searchId, mailedBefore})
                .empty();
}

std::optional<std::int64_t> AlertStore::takeDigest(std::int64_t userId, std::int64_t now, std::int64_t sentBefore)
{
    // A first-time account gets a row with sent_at 0, so that the UPDATE below has something to
    // claim; an existing row is left alone.
    c_.exec("INSERT INTO alert_digests (user_id, sent_at) VALUES ($1, 0) ON CONFLICT DO NOTHING", {userId});
    // Read before the UPDATE overwrites it: this is the value restoreDigest needs to put the
    // account back as it was. A first digest returns 0, which differs from the nullopt of one not
    // due.
    auto before = c_.exec("SELECT sent_at FROM alert_digests WHERE user_id = $1", {userId}).at(0).integer(0);
    if (c_.exec("UPDATE alert_digests SET sent_at = $2 WHERE user_id = $1 AND sent_at <= $3 RETURNING user_id",
                {userId, now, sentBefore})
            .empty())
        return std::nullopt;
    return before;
}

void AlertStore::restoreDigest(std::int64_t userId, std::int64_t sentAt)
{
    c_.exec("UPDATE alert_digests SET sent_at = $2 WHERE user_id = $1", {userId, sentAt});
}

std::vector<SavedSearch> AlertStore::takeDaily(std::int64_t userId)
{
    std::vector<std::int64_t> ids;
    // The debts are cleared first and the ids collected, since the full records need the category
    // join that this UPDATE does not have. newCount is not filled in.
    for (const auto &r : c_.exec("UPDATE saved_searches SET mail_due = 0 WHERE user_id = $1 AND alert = 'daily' AND "
                                 "mail_due = 1 RETURNING id",
                                 {userId}))
        ids.push_back(r.integer(0));
    std::vector<SavedSearch> out;
    if (ids.empty())
        return out;
    db::Params params(ids.begin(), ids.end());
    for (const auto &r : c_.exec(std::string("SELECT ") + kSearchColumns + "WHERE s.id IN ("
                                     + placeholders(1, ids.size()) + ") ORDER BY s.id",
                                 params))
        out.push_back(searchFromRow(r));
    return out;
}

std::vector<SearchMatch> AlertStore::unmailed(std::int64_t searchId)
{
    // The seen flag plays no part here, so a match already viewed in the app is still e-mailed.
    // There is no limit either, which lets the caller know the full number.
    return matches(
        c_, std::string(kMatchSelect) + ProductStore::kColumns + kMatchFrom + "AND m.mailed = 0 ORDER BY m.id DESC",
        {searchId});
}

void AlertStore::markMailed(std::int64_t searchId, const std::vector<std::int64_t> &matchIds, std::int64_t at)
{
    // This time is what instantDue and takeInstant compare with, and it moves even when matchIds
    // is empty. Flagging by id leaves matches that were not passed in unmailed for the next
    // message.
    c_.exec("UPDATE saved_searches SET mailed_at = $2 WHERE id = $1", {searchId, at});
    for (std::int64_t id : matchIds)
        c_.exec("UPDATE saved_search_matches SET mailed = 1 WHERE id = $1", {id});
}

bool AlertStore::alertOff(std::int64_t searchId)
{
    // Dropping the debt along with the alert keeps an old one from being sent should the alert be
    // turned on again. True also when it was off already.
    return !c_.exec("UPDATE saved_searches SET alert = 'off', mail_due = 0 WHERE id = $1 RETURNING id", {searchId})
                .empty();
}

void AlertStore::dailyOff(std::int64_t userId)
{
    // Instant and in-app searches of the account keep their alert.
    c_.exec("UPDATE saved_searches SET alert = 'off', mail_due = 0 WHERE user_id = $1 AND alert = 'daily'", {userId});
}

bool AlertStore::watch(std::int64_t userId, std::int64_t productId, std::int64_t at)
{
    // Watching a listing twice returns false and keeps the first created_at, hence its place in
    // the list.
    return !c_.exec("INSERT INTO watchlist (user_id, product_id, created_at) VALUES ($1, $2, $3) ON CONFLICT DO "
                    "NOTHING RETURNING user_id",
                    {userId, productId, at})
                .empty();
}

bool AlertStore::unwatch(std::int64_t userId, std::int64_t productId)
{
    return !c_.exec("DELETE FROM watchlist WHERE user_id = $1 AND product_id = $2 RETURNING user_id",
                    {userId, productId})
                .empty();
}

std::vector<Product> AlertStore::watched(std::int64_t userId)
{
    std::vector<Product> out;
    // No status condition, so a listing that is no longer published stays on the list. The product
    // id settles the order of entries added at the same time.
    for (const auto &r : c_.exec(std::string("SELECT ") + ProductStore::kColumns
                                     + " FROM watchlist w JOIN products p ON p.id = w.product_id JOIN users u ON u.id "
                                       "= p.user_id WHERE w.user_id = $1 ORDER BY w.created_at DESC, p.id DESC",
                                 {userId}))
        out.push_back(ProductStore::fromRow(r));
    return out;
}

std::int64_t AlertStore::watchedCount(std::int64_t userId)
{
    return c_.exec("SELECT count(*) FROM watchlist WHERE user_id = $1", {userId}).at(0).integer(0);
}

} // namespace tolvana
