// One-time codes of accounts (a password reset, an e-mail confirmation), kept only as keyed
// hashes, and the requests for them, counted per address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/db.h"

namespace tolvana {

struct AccountCode {
    std::string hash;
    std::int64_t expiresAt = 0;
    std::int64_t wrongTries = 0;
};

class CodeStore {
public:
    explicit CodeStore(db::Connection &c) : c_(c) { }

    // The user's one code for `purpose` ("reset", "verify"); a new one replaces the old.
    void put(std::int64_t userId, const std::string &purpose, const std::string &hash, std::int64_t expiresAt,
             std::int64_t at);
    std::optional<AccountCode> get(std::int64_t userId, const std::string &purpose);
    // One more wrong try; returns how many there are now.
    std::int64_t wrongTry(std::int64_t userId, const std::string &purpose);
    // Takes the code when it is still `hash`, unexpired and alive: true once, for one caller.
    bool consume(std::int64_t userId, const std::string &purpose, const std::string &hash, std::int64_t now,
                 std::int64_t maxWrongTries);
    void remove(std::int64_t userId, const std::string &purpose);

    // Requests for a code under `key` (a keyed hash of the address): the oldest still within the
    // window and how many there are, after recording none.
    struct Requests {
        std::int64_t count = 0;
        std::int64_t oldest = 0;
    };
    Requests requestsSince(const std::string &key, std::int64_t since);
    void addRequest(const std::string &key, std::int64_t at);
    void forgetRequestsBefore(std::int64_t before);
    void removeRequests(const std::string &key);

private:
    db::Connection &c_;
};

} // namespace tolvana
