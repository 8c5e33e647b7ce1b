/*
 * Counts sign-in attempts and registrations by account and by client address, and answers how long
 * a further attempt must wait. An attempt is recorded when it is admitted; the caller later hands
 * the same time back to succeeded() or a withdraw method, which finds the entry by that time. Both
 * throttles shorten their keys and group addresses in the same way. The one in memory keeps deques
 * of times under a mutex, while the one in the database leaves admission to an SQL function and
 * edits the stored arrays of times itself.
 */
#include "domain/login_throttle.h"

#include "store/db.h"
#include "util.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace tolvana {

namespace {
// An e-mail address is at most 254 characters; a longer "address" names no account, and keeping
// all of it would only let a guesser fill the memory.
constexpr std::size_t kMaxKey = 320;
// Texts that agree in their first 320 bytes share one count.
std::string keyOf(const std::string &s) { return s.substr(0, kMaxKey); }
std::string addressKeyOf(const std::string &s) { return keyOf(throttledAddress(s)); }
} // namespace

std::string throttledAddress(const std::string &address)
{
    std::string text = address;
    // Takes the brackets off the form "[2001:db8::1]", which inet_pton would not accept.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    unsigned char a[16];
    // An IPv4 address has no colon and goes back as given, as does text that does not parse as
    // IPv6.
    if (text.find(':') == std::string::npos || inet_pton(AF_INET6, text.c_str(), a) != 1)
        return address;
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(a, mapped, sizeof mapped) == 0) {
        char v4[INET_ADDRSTRLEN];
        return inet_ntop(AF_INET, a + 12, v4, sizeof v4) ? std::string(v4) : address;
    }
    // Clears the lower 64 bits: 2001:db8:1:2:3:4:5:6 becomes 2001:db8:1:2::/64, the same key as
    // its neighbours in that block.
    std::memset(a + 8, 0, 8);
    char out[INET6_ADDRSTRLEN];
    if (!inet_ntop(AF_INET6, a, out, sizeof out))
        return address;
    return std::string(out) + "/64";
}

// Limits and window are raised to at least 1. heldBack() needs this: with a limit of 0 it would
// index past the end of an empty deque.
MemoryLoginThrottle::MemoryLoginThrottle(int perAccount, int perAddress, std::int64_t window)
    : perAccount_(std::max(perAccount, 1)), perAddress_(std::max(perAddress, 1)),
      window_(std::max<std::int64_t>(window, 1))
{ }

// Relies on the oldest time being in front. With a window of 60, a failure at 100 still counts at
// 159 and is gone at 160, the moment the wait given by heldBack() runs out.
void MemoryLoginThrottle::forgetOld(Failures &f, std::int64_t now) const
{
    while (!f.empty() && f.front() <= now - window_)
        f.pop_front();
}

// Checks without recording anything, so callers can ask about several keys before they count the
// attempt. The caller holds mutex_.
std::optional<std::int64_t> MemoryLoginThrottle::heldBack(Table &table, const std::string &key, int limit,
                                                          std::int64_t now) const
{
    auto it = table.find(key);
    if (it == table.end())
        return std::nullopt;
    forgetOld(it->second, now);
    if (static_cast<int>(it->second.size()) < limit)
        return std::nullopt;
    // Held back until enough failures have left the window for one more attempt.
    return it->second[it->second.size() - static_cast<std::size_t>(limit)] + window_ - now;
}

// Entries whose failures have all left the window are dropped now and then, so the tables hold
// only the accounts and addresses that failed lately.
void MemoryLoginThrottle::sweep(std::int64_t now)
{
    if (now < nextSweep_)
        return;
    // At most one full walk a minute, or one per window when that is shorter, so most calls do not
    // pay for it.
    nextSweep_ = now + std::min<std::int64_t>(window_, 60);
    for (Table *t : {&accounts_, &addresses_}) {
        for (auto it = t->begin(); it != t->end();) {
            forgetOld(it->second, now);
            // erase() returns the entry after the erased one; stepping an erased iterator would be
            // invalid.
            it = it->second.empty() ? t->erase(it) : std::next(it);
        }
    }
}

std::optional<std::int64_t> MemoryLoginThrottle::admit(const std::string &account, const std::string &address,
                                                       std::int64_t now)
{
    const std::string accountKey = keyOf(account), addressKey = addressKeyOf(address);
    std::lock_guard<std::mutex> lock(mutex_);
    sweep(now);
    // Both keys are checked before either is counted, so an attempt refused for its address adds
    // nothing to the account, and the other way round. The mutex covers check and count together,
    // so simultaneous attempts cannot pass on the same free place.
    auto byAccount = heldBack(accounts_, accountKey, perAccount_, now);
    auto byAddress = heldBack(addresses_, addressKey, perAddress_, now);
    // The longer wait wins: 20 seconds for the account and 45 for the address give 45. A side that
    // does not hold the attempt back counts as 0.
    if (byAccount || byAddress)
        return std::max(byAccount.value_or(0), byAddress.value_or(0));
    accounts_[accountKey].push_back(now);
    addresses_[addressKey].push_back(now);
    return std::nullopt;
}

void MemoryLoginThrottle::removeOne(Table &table, const std::string &key, std::int64_t at)
{
    auto it = table.find(key);
    if (it == table.end())
        return;
    auto &f = it->second;
    // Searched from the newest end, where a recent attempt lies. Of several attempts in the same
    // second one is removed: 5, 7, 7 without one 7 leaves 5, 7. A time that has already left the
    // window is not found, and nothing changes.
    if (auto one = std::find(f.rbegin(), f.rend(), at); one != f.rend())
        f.erase(std::next(one).base());
    if (f.empty())
        table.erase(it);
}

void MemoryLoginThrottle::succeeded(const std::string &account, const std::string &address, std::int64_t at)
{
    const std::string accountKey = keyOf(account), addressKey = addressKeyOf(address);
    std::lock_guard<std::mutex> lock(mutex_);
    // The account starts from nothing again, but the address loses this one attempt. Clearing the
    // address too would let a sign-in to one account wipe out failures against others.
    accounts_.erase(accountKey);
    removeOne(addresses_, addressKey, at);
}

void MemoryLoginThrottle::withdraw(const std::string &account, const std::string &address, std::int64_t at)
{
    const std::string accountKey = keyOf(account), addressKey = addressKeyOf(address);
    std::lock_guard<std::mutex> lock(mutex_);
    // The account's earlier failures stay, unlike in succeeded(), because this attempt proved
    // nothing.
    removeOne(accounts_, accountKey, at);
    removeOne(addresses_, addressKey, at);
}

std::optional<std::int64_t> MemoryLoginThrottle::admitAddress(const std::string &address, std::int64_t now)
{
    const std::string addressKey = addressKeyOf(address);
    std::lock_guard<std::mutex> lock(mutex_);
    sweep(now);
    // Uses the same address table and limit as admit(), so registrations and sign-ins through one
    // throttle use up the same allowance.
    if (auto wait = heldBack(addresses_, addressKey, perAddress_, now))
        return wait;
    addresses_[addressKey].push_back(now);
    return std::nullopt;
}

void MemoryLoginThrottle::withdrawAddress(const std::string &address, std::int64_t at)
{
    const std::string addressKey = addressKeyOf(address);
    std::lock_guard<std::mutex> lock(mutex_);
    removeOne(addresses_, addressKey, at);
}

DatabaseLoginThrottle::DatabaseLoginThrottle(db::Database &db, std::string scope, int perAccount, int perAddress,
                                             std::int64_t window)
    : db_(db), accountScope_(scope + ":account"), addressScope_(scope + ":address"),
      perAccount_(std::max(perAccount, 1)), perAddress_(std::max(perAddress, 1)),
      window_(std::max<std::int64_t>(window, 1))
{ }

namespace {
// Turns the SQL function's answer into the form admit() returns: a null, or no row, means
// admitted, and a number is the seconds to wait.
std::optional<std::int64_t> heldFor(const db::Rows &rows)
{
    if (rows.empty() || rows[0].isNull(0))
        return std::nullopt;
    return rows[0].integer(0);
}

// The table holds digests of the e-mail addresses and client addresses it counts, not the
// addresses themselves: it outlives the accounts it counts.
std::string storedKey(const std::string &account) { return sha256Hex(keyOf(account)); }
// The address is reduced to its block before hashing. Digests of neighbouring addresses have
// nothing in common, so they could not be grouped afterwards.
std::string storedAddressKey(const std::string &address) { return sha256Hex(addressKeyOf(address)); }

// A PostgreSQL array literal of the given texts, each quoted.
std::string textArray(std::initializer_list<const std::string *> items)
{
    std::string out = "{";
    for (const auto *item : items) {
        if (out.size() > 1)
            out += ',';
        out += '"';
        for (char ch : *item) {
            // Inside a quoted element, a quote or backslash would end or alter the text, so each
            // gets a backslash in front.
            if (ch == '"' || ch == '\\')
                out += '\\';
            out += ch;
        }
        out += '"';
    }
    return out + "}";
}
} // namespace

std::optional<std::int64_t> DatabaseLoginThrottle::admit(const std::string &account, const std::string &address,
                                                         std::int64_t now)
{
    const std::string accountKey = storedKey(account), addressKey = storedAddressKey(address);
    // The three arrays run in parallel: the first scope goes with the first key and the first
    // limit, so their order must match. Check and count happen in this one call, which leaves no
    // gap between them for another instance.
    return heldFor(
        db_.once("SELECT tolvana_throttle_admit(CAST($1 AS TEXT[]), CAST($2 AS TEXT[]), CAST($3 AS INT[]), "
                 "$4, $5)",
                 {textArray({&accountScope_, &addressScope_}), textArray({&accountKey, &addressKey}),
                  "{" + std::to_string(perAccount_) + "," + std::to_string(perAddress_) + "}", now, window_}));
}

std::optional<std::int64_t> DatabaseLoginThrottle::admitAddress(const std::string &address, std::int64_t now)
{
    const std::string addressKey = storedAddressKey(address);
    // The same function with arrays of one element, so no account is checked or counted.
    return heldFor(db_.once("SELECT tolvana_throttle_admit(CAST($1 AS TEXT[]), CAST($2 AS TEXT[]), CAST($3 AS INT[]), "
                            "$4, $5)",
                            {textArray({&addressScope_}), textArray({&addressKey}),
                             "{" + std::to_string(perAddress_) + "}", now, window_}));
}

void DatabaseLoginThrottle::forget(const std::optional<std::string> &account, const std::string &address,
                                   std::int64_t at, bool clearAccount)
{
    // The rows are locked in the order the admitting function locks them, so that the two never
    // wait for each other.
    static const std::string sql =
        "WITH locked AS (SELECT scope, key FROM throttle_counts WHERE (scope = $1 AND key = $2) OR (scope = $3 AND "
        "key = $4) ORDER BY scope, key FOR UPDATE) "
        "UPDATE throttle_counts c SET times = CASE WHEN c.scope = $1 AND $6 = 1 THEN ARRAY[]::BIGINT[] ELSE "
        "coalesce((SELECT array_agg(v ORDER BY v) FROM (SELECT v, row_number() OVER (PARTITION BY v) AS n FROM "
        "unnest(c.times) AS v) z WHERE NOT (v = $5 AND n = 1)), ARRAY[]::BIGINT[]) END "
        "FROM locked WHERE c.scope = locked.scope AND c.key = locked.key";
    // Without an account its key is null, which equals nothing in SQL, so no account row is locked
    // or changed. The row number lets one entry equal to `at` go: {5,7,7} without one 7 becomes
    // {5,7}, still oldest first. When no time is left array_agg yields null, which coalesce turns
    // into an empty array.
    db_.once(sql,
             {accountScope_, account ? db::Param(storedKey(*account)) : db::Param(nullptr), addressScope_,
              storedAddressKey(address), at, std::int64_t {clearAccount ? 1 : 0}});
}

void DatabaseLoginThrottle::succeeded(const std::string &account, const std::string &address, std::int64_t at)
{
    forget(account, address, at, true);
}

void DatabaseLoginThrottle::withdraw(const std::string &account, const std::string &address, std::int64_t at)
{
    forget(account, address, at, false);
}

void DatabaseLoginThrottle::withdrawAddress(const std::string &address, std::int64_t at)
{
    // No account was counted by admitAddress(), so none is named here.
    forget(std::nullopt, address, at, false);
}

} // namespace tolvana
