/*
 * Keeps users' saved searches and watch lists, records which searches a newly visible listing
 * matches, and mails the matches that are owed. The request methods check their input, then do
 * their work and build the reply within one database transaction. listingVisible() stores matches
 * inside its caller's transaction; the thread begun by start() finds them later through
 * mailPass(), which hands searches to mailInstant() and accounts to mailDigest(). Their messages
 * carry a token that linkTarget() verifies and unsubscribe() acts on. The callers and the thread
 * meet in the database and in two flags, woken_ and stopping_, guarded by mutex_.
 */
#include "domain/alerts.h"

#include <sodium.h>

#include <algorithm>
#include <iostream>

#include "domain/account_codes.h"
#include "domain/alert_match.h"
#include "domain/notices.h"
#include "domain/outbox.h"
#include "store/product_store.h"
#include "store/user_store.h"
#include "util.h"

namespace tolvana {

using nlohmann::json;

namespace {

// "off" and "app" searches still collect matches; only "daily" and "instant" ones are owed mail,
// as listingVisible() decides.
const char *const kAlerts[] = {"off", "app", "daily", "instant"};
constexpr std::size_t kListedInMail = 10; // listings a message names; the rest are counted
thread_local std::size_t candidatesSeen = 0;

bool knownAlert(const std::string &a)
{
    return std::find(std::begin(kAlerts), std::end(kAlerts), a) != std::end(kAlerts);
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx: "é" is C3
// A9, and only C3 counts. The limit on names is thus the same for every script.
std::size_t characters(const std::string &s)
{
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// The name of a saved search: one line of text the user may change.
void checkName(const std::string &name, FieldErrors &errors)
{
    if (blank(name))
        errors.add("name", "The name field is required.");
    else if (characters(name) > Alerts::kMaxName)
        errors.add("name", "The name may not be greater than " + std::to_string(Alerts::kMaxName) + " characters.");
    else if (hasControlCharacters(name, false))
        errors.add("name", "The name may not contain control characters.");
}

void checkAlert(const std::string &alert, FieldErrors &errors)
{
    if (!knownAlert(alert))
        errors.add("alert", "The alert must be one of off, app, daily, instant.");
}

json orNull(const std::string &s) { return s.empty() ? json(nullptr) : json(s); }

std::string base64url(const std::string &raw)
{
    // The length macro includes the terminating zero byte, which the resize below cuts off again:
    // 33 raw bytes need 45 here and leave 44 characters.
    std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(raw.data()), raw.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

// The payload is one byte of kind and two 8-byte integers, the id and the creation time; the
// signature is cut to its first 16 bytes. token() and linkTarget() must agree on this layout, or
// links in messages already sent stop working.
constexpr std::size_t kPayload = 17, kMac = 16;

// The second line of a listing in a message, such as "12.50 EUR / kg, selling, Riga"; an empty
// unit or market is left out along with its separator.
notices::AlertListing alertListing(const Product &p)
{
    std::string line = p.price + " " + p.currency;
    if (!p.unit.empty())
        line += " / " + p.unit;
    line += p.selling ? ", selling" : ", buying";
    if (!p.market.empty())
        line += ", " + p.market;
    return {p.name, line};
}

} // namespace

json Alerts::view(const SavedSearch &s) const
{
    return json {{"id", s.id},
                 {"name", s.name},
                 {"query",
                  {{"q", orNull(s.q)},
                   {"category", orNull(s.categorySlug)},
                   {"selling", s.selling ? json(std::to_string(*s.selling)) : json(nullptr)},
                   {"currency", orNull(s.currency)},
                   {"min_price", orNull(s.minPrice)},
                   {"max_price", orNull(s.maxPrice)}}},
                 {"alert", s.alert},
                 {"new_count", s.newCount},
                 {"created_at", formatUtc(s.createdAt)}};
}

// Ids start at 1, so text that is no integer, zero and negative numbers all end as "not found" in
// the callers, without touching the database.
std::optional<std::int64_t> Alerts::ownId(const std::string &id) const
{
    auto n = parseInteger(id);
    if (!n || *n < 1)
        return std::nullopt;
    return n;
}

Reply Alerts::list(const Caller &caller)
{
    return ctx_.db.read([&](db::Connection &c) {
        json data = json::array();
        for (const auto &s : AlertStore(c).ofUser(caller.id))
            data.push_back(view(s));
        return jsonReply(200, json {{"data", data}});
    });
}

Reply Alerts::create(const Caller &caller, const Form &form)
{
    FieldErrors errors;
    checkName(form.get("name"), errors);
    checkAlert(form.get("alert"), errors);
    // Only the search's own fields go to the parser; the form also carries "name" and "alert",
    // which are not part of the query. The parser adds to the same `errors`, so one reply reports
    // the faults of the name, the alert and the query together.
    Search::Params params;
    static const char *const kQuery[] = {"q", "category", "selling", "currency", "min_price", "max_price"};
    for (const auto &[name, value] : form.fields())
        if (std::find_if(std::begin(kQuery), std::end(kQuery), [&name = name](const char *q) { return name == q; })
            != std::end(kQuery))
            params.emplace(name, value);
    auto query = search_.parse(params, errors, false);
    if (!query || !errors.empty())
        return errors.reply();

    SavedSearch s;
    s.userId = caller.id;
    s.name = form.get("name");
    // Kept as api/search takes them, so that the App runs the very same search.
    if (!query->words.empty())
        s.q = form.get("q");
    // The filters come from the parsed query, not from the raw form; a filter that was not given
    // is stored as an empty string or as no value, which matches() takes as "no filter".
    s.categoryId = query->categoryId;
    s.selling = query->selling;
    s.currency = query->currency.value_or("");
    s.minPrice = query->minPrice.value_or("");
    s.maxPrice = query->maxPrice.value_or("");
    s.alert = form.get("alert");
    // Both are derived from the same parsed words, and must stay so: the key decides whether a
    // listing finds the search at all, the words whether it then matches.
    s.matchKey = alerts::matchKey(*query);
    s.matchWords = alerts::matchWords(query->words);
    s.createdAt = ctx_.now();
    return ctx_.db.write([&](db::Connection &c) {
        AlertStore store(c);
        // Counted while the user's row is held, so that two saves at once count one after the other.
        UserStore(c).lockBalance(caller.id);
        // With 49 saved the 50th is accepted; with 50 the request is refused and nothing is added.
        if (store.countOfUser(caller.id) >= kMaxSearches) {
            FieldErrors full;
            full.add("name",
                     "You may save at most " + std::to_string(kMaxSearches)
                         + " searches. Delete one you no longer need first.");
            return full.reply();
        }
        // Read back rather than shown from `s`, which lacks the new id and the category's slug
        // that view() prints.
        const std::int64_t id = store.add(s);
        return jsonReply(200, json {{"data", view(store.byId(id, caller.id).value())}});
    });
}

// Changes the name and the alert only. The query is fixed once saved, so its key and words never
// need to be worked out again. A field missing from the form keeps its value, while a name sent
// empty is an error.
Reply Alerts::update(const Caller &caller, const std::string &idText, const Form &form)
{
    auto id = ownId(idText);
    if (!id)
        return notFound();
    FieldErrors errors;
    if (form.has("name"))
        checkName(form.get("name"), errors);
    if (form.has("alert"))
        checkAlert(form.get("alert"), errors);
    if (!errors.empty())
        return errors.reply();
    return ctx_.db.write([&](db::Connection &c) {
        AlertStore store(c);
        // Looked up with the caller's id, so another user's search gives the same 404 as one that
        // does not exist. It also supplies the values for fields the form leaves out.
        auto s = store.byId(*id, caller.id);
        if (!s)
            return notFound();
        store.update(*id, caller.id, form.has("name") ? form.get("name") : s->name,
                     form.has("alert") ? form.get("alert") : s->alert);
        return jsonReply(200, json {{"data", view(store.byId(*id, caller.id).value())}});
    });
}

Reply Alerts::remove(const Caller &caller, const std::string &idText)
{
    auto id = ownId(idText);
    if (!id)
        return notFound();
    return ctx_.db.write([&](db::Connection &c) {
        if (!AlertStore(c).remove(*id, caller.id))
            return notFound();
        return messageReply(200, "The saved search was deleted.");
    });
}

Reply Alerts::seen(const Caller &caller, const std::string &idText)
{
    auto id = ownId(idText);
    if (!id)
        return notFound();
    return ctx_.db.write([&](db::Connection &c) {
        AlertStore store(c);
        // markSeen() takes no user, so this lookup is what keeps one user from clearing another's
        // count.
        if (!store.byId(*id, caller.id))
            return notFound();
        store.markSeen(*id);
        return jsonReply(200, json {{"data", view(store.byId(*id, caller.id).value())}});
    });
}

// Pages through the matches of one search, newest first, with a cursor in the format of the
// ordinary search.
Reply Alerts::newMatches(const Caller &caller, const std::string &idText, const Search::Params &params)
{
    auto id = ownId(idText);
    if (!id)
        return notFound();
    FieldErrors errors;
    // Reads a parameter that may be given once: missing or empty counts as not given, and a
    // repeated one adds an error, which ends the request before the database is read.
    auto one = [&](const std::string &name) -> std::optional<std::string> {
        auto [first, last] = params.equal_range(name);
        if (first == last || first->second.empty())
            return std::nullopt;
        if (std::next(first) != last) {
            errors.add(name, "The " + name + " may be given only once.");
            return std::nullopt;
        }
        return first->second;
    };
    int limit = Search::kDefaultLimit;
    if (auto l = one("limit")) {
        auto n = parseInteger(*l);
        if (!n || *n < 1 || *n > Search::kMaxLimit)
            errors.add("limit",
                       "The limit must be a whole number from 1 to " + std::to_string(Search::kMaxLimit) + ".");
        else
            limit = static_cast<int>(*n);
    }
    std::optional<std::int64_t> before;
    if (auto cursor = one("cursor")) {
        auto decoded = Search::decodeCursor(*cursor);
        // Only the "newest" order makes sense here, so a cursor made for another order is refused
        // even if it decodes.
        if (!decoded || decoded->first != SearchSort::Newest)
            errors.add("cursor", "The cursor is not valid.");
        else
            before = decoded->second.seq;
    }
    if (!errors.empty())
        return errors.reply();
    return ctx_.db.read([&](db::Connection &c) {
        AlertStore store(c);
        if (!store.byId(*id, caller.id))
            return notFound();
        // One row more than asked for shows whether another page exists, without a count. With a
        // limit of 20, a 21st row is not shown but makes `next` point at rows[19], the last one
        // shown; otherwise `next` is null.
        auto rows = store.newMatches(*id, before, limit + 1);
        json data = json::array();
        for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(limit); ++i)
            data.push_back(views_.product(rows[i].product, false));
        json next = nullptr;
        if (rows.size() > static_cast<std::size_t>(limit)) {
            SearchAfter after;
            after.seq = rows[limit - 1].id;
            next = Search::encodeCursor(SearchSort::Newest, after);
        }
        return jsonReply(200, json {{"data", data}, {"next", next}});
    });
}

// Runs on the caller's connection, so the matches are committed or rolled back with the change
// that made the listing visible.
std::size_t Alerts::listingVisible(db::Connection &c, std::int64_t productId, bool keepKnown)
{
    auto product = ProductStore(c).byId(productId);
    // Reset before the early return, so that lastCandidates() gives 0 for a listing that is
    // missing or not published instead of the figure of an earlier call.
    candidatesSeen = 0;
    if (!product || !product->published())
        return 0;
    const alerts::ListingTerms terms(*product);
    AlertStore store(c);
    std::vector<std::int64_t> matched, mailed;
    // Sharing a key makes a search only a candidate: "p:oat" is looked up for every listing with a
    // word starting so, whatever its price or category. matches() has the last word.
    for (const auto &s : store.byKeys(terms.keys())) {
        ++candidatesSeen;
        // Sellers are not told of their own listings.
        if (s.userId == product->userId || !alerts::matches(s, terms, *product))
            continue;
        matched.push_back(s.id);
        // A subset of `matched`: these matches are also owed a message, the others are just
        // recorded.
        if (s.alert == "instant" || s.alert == "daily")
            mailed.push_back(s.id);
    }
    if (keepKnown)
        store.updateMatches(productId, matched, mailed, ctx_.now());
    else
        store.replaceMatches(productId, matched, mailed, ctx_.now());
    return matched.size();
}

std::size_t Alerts::lastCandidates() { return candidatesSeen; }

// Links -------------------------------------------------------------------------------------

std::string Alerts::token(char kind, std::int64_t id, std::int64_t created)
{
    std::string raw(1, kind);
    putInt64(raw, id);
    putInt64(raw, created);
    return base64url(raw + ctx_.keys->sign("unsubscribe", raw).substr(0, kMac));
}

std::string Alerts::unsubscribeUrl(char kind, std::int64_t id, std::int64_t created)
{
    return ctx_.settings.publicUrl + "/alerts/unsubscribe?t=" + token(kind, id, created);
}

// Only reads, so that looking at a link changes nothing; unsubscribe() does the switching.
std::optional<Alerts::LinkTarget> Alerts::linkTarget(const std::string &text)
{
    if (!ctx_.keys || text.empty() || text.size() > 64)
        return std::nullopt;
    std::string raw(text.size(), '\0');
    std::size_t length = 0;
    // Decoded bytes are never more than the characters they come from, so a buffer of the text's
    // size is enough. Anything but exactly 33 bytes is refused, which makes the fixed offsets
    // below valid.
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(raw.data()), raw.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING)
            != 0
        || length != kPayload + kMac)
        return std::nullopt;
    raw.resize(length);
    const std::string payload = raw.substr(0, kPayload);
    // The signature is computed again from the payload and compared in constant time, before any
    // field of the payload is used.
    const std::string mac = ctx_.keys->sign("unsubscribe", payload).substr(0, kMac);
    if (sodium_memcmp(mac.data(), raw.data() + kPayload, kMac) != 0)
        return std::nullopt;
    LinkTarget t;
    t.kind = payload[0];
    t.id = getInt64(payload, 1);
    const std::int64_t created = getInt64(payload, 9);
    if (t.kind == 's') {
        // The search it was made for, not a later one that took its id.
        auto s = ctx_.db.read([&](db::Connection &c) { return AlertStore(c).byId(t.id, std::nullopt); });
        if (!s || s->createdAt != created)
            return std::nullopt;
        t.what = "\u201c" + s->name + "\u201d";
        return t;
    }
    // A digest link names the account by its id; its creation time is 0, as mailDigest() passes
    // it, and is not compared with anything.
    if (t.kind == 'd') {
        t.what = "your daily e-mail of saved searches";
        return t;
    }
    return std::nullopt;
}

std::optional<Alerts::LinkTarget> Alerts::unsubscribe(const std::string &text)
{
    auto t = linkTarget(text);
    if (!t)
        return std::nullopt;
    ctx_.db.write([&](db::Connection &c) {
        AlertStore store(c);
        // linkTarget() lets only 's' and 'd' through, so the other branch is the digest.
        if (t->kind == 's')
            store.alertOff(t->id);
        else
            store.dailyOff(t->id);
    });
    return t;
}

// E-mail ------------------------------------------------------------------------------------

int Alerts::mailInstant(std::int64_t searchId, std::int64_t now)
{
    return ctx_.db.write([&](db::Connection &c) -> int {
        AlertStore store(c);
        // Taken first: a listing published meanwhile waits for this to commit and owes the
        // search its next message.
        if (!store.takeInstant(searchId, now - kInstantGap))
            return 0;
        auto s = store.byId(searchId, std::nullopt);
        auto user = s ? UserStore(c).byId(s->userId) : std::nullopt;
        auto found = store.unmailed(searchId);
        if (!s || !user || found.empty())
            return 0;
        std::vector<notices::AlertListing> listed;
        std::vector<std::int64_t> ids;
        // Every match found goes into `ids`, but only the first ten into the message: of 14, ten
        // are named, the total of 14 is passed on for the count, and all 14 are marked as mailed,
        // so the other four do not come back in the next message.
        for (const auto &m : found) {
            ids.push_back(m.id);
            if (listed.size() < kListedInMail)
                listed.push_back(alertListing(m.product));
        }
        ctx_.outbox->queue(
            c, user->email, user->id, "alert",
            notices::searchAlert(user->name, s->name, listed, found.size(), unsubscribeUrl('s', s->id, s->createdAt)));
        // Queued and marked in the same transaction, so a failure in between leaves neither a
        // message without its marks nor marks without a message.
        store.markMailed(searchId, ids, now);
        return 1;
    });
}

int Alerts::mailDigest(std::int64_t userId, std::int64_t now)
{
    return ctx_.db.write([&](db::Connection &c) -> int {
        AlertStore store(c);
        // Claims the account's digest for this pass, and keeps the earlier value so that it can be
        // put back. No value means that the digest is not to be sent now.
        auto before = store.takeDigest(userId, now, now - kDigestGap);
        if (!before)
            return 0;
        auto user = UserStore(c).byId(userId);
        std::vector<notices::DigestSection> sections;
        std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> mailed;
        // Each search with something unmailed becomes a section; those with nothing are left out.
        // The ids are only collected here and marked after the message is queued, so giving up
        // below leaves the matches owed.
        for (const auto &s : store.takeDaily(userId)) {
            auto found = store.unmailed(s.id);
            if (found.empty())
                continue;
            notices::DigestSection section {s.name, {}, found.size()};
            std::vector<std::int64_t> ids;
            for (const auto &m : found) {
                ids.push_back(m.id);
                if (section.listings.size() < kListedInMail)
                    section.listings.push_back(alertListing(m.product));
            }
            sections.push_back(std::move(section));
            mailed.emplace_back(s.id, std::move(ids));
        }
        if (!user || sections.empty()) {
            // Nothing to tell after all: the day's digest is still to come.
            store.restoreDigest(userId, *before);
            return 0;
        }
        ctx_.outbox->queue(c, user->email, user->id, "alert_digest",
                           notices::alertDigest(user->name, sections, unsubscribeUrl('d', userId, 0)));
        for (const auto &[searchId, ids] : mailed)
            store.markMailed(searchId, ids, now);
        return 1;
    });
}

int Alerts::mailPass()
{
    if (!ctx_.outbox || !ctx_.outbox->enabled())
        return 0;
    // One time for the whole pass, so that the same cutoff picks the searches and claims them in
    // mailInstant().
    const std::int64_t now = ctx_.now();
    int queued = 0;
    for (;;) {
        auto due = ctx_.db.read([&](db::Connection &c) { return AlertStore(c).instantDue(now - kInstantGap, 200); });
        int round = 0;
        for (std::int64_t id : due)
            round += mailInstant(id, now);
        queued += round;
        if (due.size() < 200)
            break;
    }
    // Accounts whose digest is not due yet stay owed: they are looked at again on each pass,
    // a few hundred at a time.
    auto users = ctx_.db.read([&](db::Connection &c) { return AlertStore(c).dailyDueUsers(1000); });
    // This list is not filtered by time; takeDigest() in mailDigest() decides for each account
    // whether a day has passed.
    for (std::int64_t user : users)
        queued += mailDigest(user, now);
    // By now each message's own transaction is over, so the outbox finds the messages when it
    // looks.
    if (queued)
        ctx_.outbox->wake();
    return queued;
}

void Alerts::start(int pollSeconds)
{
    // Ends an earlier thread first: assigning to a std::thread that is still joinable would
    // terminate the program. stop() leaves stopping_ set, so it is cleared before the new thread
    // starts, or that thread would quit after one pass.
    stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }
    thread_ = std::thread([this, pollSeconds] { run(pollSeconds); });
}

// Waits for the thread to end, including a pass under way. Harmless when none was started, as in
// the destructor. The lock covers the flags but not thread_, so start() and stop() must not
// overlap, nor may the worker call them.
void Alerts::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void Alerts::wake()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A flag and not just a signal: a wake that comes during a pass, when nobody waits on cv_,
        // is still seen at the next wait, which then returns at once.
        woken_ = true;
    }
    cv_.notify_all();
}

void Alerts::run(int pollSeconds)
{
    for (;;) {
        // An exception that left this function would end the whole process; a failed pass is
        // logged instead and tried again after the wait.
        try {
            mailPass();
        } catch (const std::exception &e) {
            std::cerr << json {{"event", "alert_mail_error"}, {"message", e.what()}}.dump() << std::endl;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // At least one second, so that a setting of zero or less does not make the loop spin.
        // Several wakes during one pass lead to one further pass, as the flag is cleared once for
        // them all.
        cv_.wait_for(lock, std::chrono::seconds(std::max(1, pollSeconds)), [&] { return woken_ || stopping_; });
        woken_ = false;
        if (stopping_)
            return;
    }
}

// Watch list --------------------------------------------------------------------------------

Reply Alerts::watch(const Caller &caller, const std::string &slug)
{
    return ctx_.db.write([&](db::Connection &c) {
        auto p = ProductStore(c).bySlug(slug);
        // Only what the caller may see can be watched: a listing waiting for review is its owner's.
        if (!p || (!p->published() && p->userId != caller.id))
            return notFound();
        AlertStore store(c);
        // Holds the user's row while counting, as create() does, so that two requests at once
        // cannot both take the last place.
        UserStore(c).lockBalance(caller.id);
        if (store.watchedCount(caller.id) >= kMaxWatched)
            return messageReply(422,
                                "Your watch list is full (" + std::to_string(kMaxWatched)
                                    + " listings). Remove some you no longer need first.");
        store.watch(caller.id, p->id, ctx_.now());
        return messageReply(200, "The listing is on your watch list.");
    });
}

Reply Alerts::unwatch(const Caller &caller, const std::string &slug)
{
    return ctx_.db.write([&](db::Connection &c) {
        // Unlike watch(), this does not ask whether the listing is published, so one hidden since
        // can still be taken off. A listing that was not on the list gets the same 200.
        auto p = ProductStore(c).bySlug(slug);
        if (!p)
            return notFound();
        AlertStore(c).unwatch(caller.id, p->id);
        return messageReply(200, "The listing is off your watch list.");
    });
}

Reply Alerts::watchlist(const Caller &caller)
{
    return ctx_.db.read([&](db::Connection &c) {
        json data = json::array();
        // Each with its "state", so that a listing closed or expired since shows as such.
        for (const auto &p : AlertStore(c).watched(caller.id))
            data.push_back(views_.product(p, false));
        return jsonReply(200, json {{"data", data}});
    });
}

} // namespace tolvana
