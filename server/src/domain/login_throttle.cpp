#include "domain/login_throttle.h"

#include <algorithm>

namespace tolvana {

namespace {
// An e-mail address is at most 254 characters; a longer "address" names no account, and keeping
// all of it would only let a guesser fill the memory.
constexpr std::size_t kMaxKey = 320;
std::string keyOf(const std::string &s) { return s.substr(0, kMaxKey); }
} // namespace

MemoryLoginThrottle::MemoryLoginThrottle(int perAccount, int perAddress, std::int64_t window)
    : perAccount_(std::max(perAccount, 1)), perAddress_(std::max(perAddress, 1)),
      window_(std::max<std::int64_t>(window, 1))
{ }

void MemoryLoginThrottle::forgetOld(Failures &f, std::int64_t now) const
{
    while (!f.empty() && f.front() <= now - window_)
        f.pop_front();
}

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
    nextSweep_ = now + std::min<std::int64_t>(window_, 60);
    for (Table *t : {&accounts_, &addresses_}) {
        for (auto it = t->begin(); it != t->end();) {
            forgetOld(it->second, now);
            it = it->second.empty() ? t->erase(it) : std::next(it);
        }
    }
}

std::optional<std::int64_t> MemoryLoginThrottle::admit(const std::string &account, const std::string &address,
                                                       std::int64_t now)
{
    const std::string accountKey = keyOf(account), addressKey = keyOf(address);
    std::lock_guard<std::mutex> lock(mutex_);
    sweep(now);
    auto byAccount = heldBack(accounts_, accountKey, perAccount_, now);
    auto byAddress = heldBack(addresses_, addressKey, perAddress_, now);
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
    if (auto one = std::find(f.rbegin(), f.rend(), at); one != f.rend())
        f.erase(std::next(one).base());
    if (f.empty())
        table.erase(it);
}

void MemoryLoginThrottle::succeeded(const std::string &account, const std::string &address, std::int64_t at)
{
    const std::string accountKey = keyOf(account), addressKey = keyOf(address);
    std::lock_guard<std::mutex> lock(mutex_);
    accounts_.erase(accountKey);
    removeOne(addresses_, addressKey, at);
}

void MemoryLoginThrottle::withdraw(const std::string &account, const std::string &address, std::int64_t at)
{
    const std::string accountKey = keyOf(account), addressKey = keyOf(address);
    std::lock_guard<std::mutex> lock(mutex_);
    removeOne(accounts_, accountKey, at);
    removeOne(addresses_, addressKey, at);
}

} // namespace tolvana
