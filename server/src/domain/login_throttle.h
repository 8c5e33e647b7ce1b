// How many failed sign-ins an account and a client address may have before further attempts
// are held back for a while: guessing passwords takes the guesser years instead of hours, while
// everyone else signs in as usual.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tolvana {

namespace db {
class Database;
}

class LoginThrottle {
public:
    virtual ~LoginThrottle() = default;

    // Asked before the password is checked. None: the attempt goes ahead and counts as a failure
    // of that account and address until succeeded() says otherwise (so that many attempts sent at
    // once cannot all slip past the limit). Otherwise the seconds until the oldest failure that
    // holds the attempt back leaves the window; nothing is counted then.
    virtual std::optional<std::int64_t> admit(const std::string &account, const std::string &address,
                                              std::int64_t now) = 0;
    // The attempt admitted at `at` was right after all: it no longer counts against the address,
    // and the account's earlier failures are forgotten.
    virtual void succeeded(const std::string &account, const std::string &address, std::int64_t at) = 0;
    // The attempt admitted at `at` was never judged (the server was too busy to check it): it
    // counts against neither.
    virtual void withdraw(const std::string &account, const std::string &address, std::int64_t at) = 0;

    // A registration from `address`: held back like a sign-in once the address has used up its
    // attempts; otherwise it counts against the address for the window, whatever its outcome (an
    // account made, or an address or name found taken), so that neither accounts nor answers
    // come by the thousand.
    virtual std::optional<std::int64_t> admitAddress(const std::string &address, std::int64_t now) = 0;
    // The registration admitted at `at` was never judged (the server was too busy).
    virtual void withdrawAddress(const std::string &address, std::int64_t at) = 0;
};

// The key an address is counted under: IPv6 addresses by their /64, the block one subscriber
// usually holds whole (so that walking through it gains nothing); IPv4 addresses, IPv4-mapped
// ones among them, and anything else as given.
std::string throttledAddress(const std::string &address);

// Kept in the memory of one process: each instance of the server counts its own sign-ins.
class MemoryLoginThrottle final : public LoginThrottle {
public:
    // `perAccount` failures of one account, `perAddress` of one address, within `window` seconds.
    MemoryLoginThrottle(int perAccount, int perAddress, std::int64_t window);

    std::optional<std::int64_t> admit(const std::string &account, const std::string &address,
                                      std::int64_t now) override;
    void succeeded(const std::string &account, const std::string &address, std::int64_t at) override;
    void withdraw(const std::string &account, const std::string &address, std::int64_t at) override;
    std::optional<std::int64_t> admitAddress(const std::string &address, std::int64_t now) override;
    void withdrawAddress(const std::string &address, std::int64_t at) override;

private:
    using Failures = std::deque<std::int64_t>; // times of the failures still in the window, oldest first
    using Table = std::unordered_map<std::string, Failures>;

    void forgetOld(Failures &f, std::int64_t now) const;
    std::optional<std::int64_t> heldBack(Table &table, const std::string &key, int limit, std::int64_t now) const;
    void sweep(std::int64_t now);
    static void removeOne(Table &table, const std::string &key, std::int64_t at);

    const int perAccount_, perAddress_;
    const std::int64_t window_;
    std::mutex mutex_;
    Table accounts_, addresses_;
    std::int64_t nextSweep_ = 0;
};

// Kept in the database (PostgreSQL), so that every instance of the server counts against the same
// limits: N instances allow what one allows. Each check, success or withdrawal is one statement.
// `scope` keeps the counts of different throttles apart.
class DatabaseLoginThrottle final : public LoginThrottle {
public:
    DatabaseLoginThrottle(db::Database &db, std::string scope, int perAccount, int perAddress, std::int64_t window);

    std::optional<std::int64_t> admit(const std::string &account, const std::string &address,
                                      std::int64_t now) override;
    void succeeded(const std::string &account, const std::string &address, std::int64_t at) override;
    void withdraw(const std::string &account, const std::string &address, std::int64_t at) override;
    std::optional<std::int64_t> admitAddress(const std::string &address, std::int64_t now) override;
    void withdrawAddress(const std::string &address, std::int64_t at) override;

private:
    // Forgets the failure at `at` of the address (and of the account, when one is given); with
    // `clearAccount` all of the account's failures instead.
    void forget(const std::optional<std::string> &account, const std::string &address, std::int64_t at,
                bool clearAccount);

    db::Database &db_;
    const std::string accountScope_, addressScope_;
    const int perAccount_, perAddress_;
    const std::int64_t window_;
};

} // namespace tolvana
