// Accounts and their sign-in tokens: the columns of `users` and `auth_tokens`, and the
// statements that read and change them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/db.h"
#include "store/records.h"

namespace tolvana {

class UserStore {
public:
    explicit UserStore(db::Connection &c) : c_(c) { }

    std::optional<User> byId(std::int64_t id);
    // E-mail addresses are compared without regard to ASCII case.
    std::optional<std::int64_t> idByEmail(const std::string &email);
    std::optional<std::int64_t> idByUsername(const std::string &username);

    struct SignIn {
        User user;
        std::string passwordHash;
    };
    std::optional<SignIn> signInByEmail(const std::string &email);
    // The stored password hash of the account; none for no such account.
    std::optional<std::string> passwordHash(std::int64_t id);

    struct NewUser {
        std::string name, username, email;
        std::string phone, country, about; // empty: none
        std::string passwordHash;
        std::int64_t tokens = 0;
        std::int64_t createdAt = 0;
    };
    // Returns the new id. Throws db::UniqueViolation when the e-mail address or the username is taken.
    std::int64_t insert(const NewUser &user);

    // The profile fields a user edits; empty optional fields are stored as none.
    struct Profile {
        std::string name, username, email;
        std::string phone, about, latitude, longitude, country;
    };
    void updateProfile(std::int64_t id, const Profile &profile);
    void setPasswordHash(std::int64_t id, const std::string &hash);
    // Replaces the hash only while it is still `old` (a password changed meanwhile stays).
    void replacePasswordHash(std::int64_t id, const std::string &old, const std::string &hash);
    void setPhoto(std::int64_t id, const std::string &path);
    void setEmailVerified(std::int64_t id, bool verified);
    // Deletes the account: its pictures, the listings nobody bought (the bought ones stay, taken
    // down and emptied but for their title), its purchases, sessions and codes; the payments lose
    // their title and notes; the row keeps its id and nothing else of the person. Returns the
    // names of the pictures removed.
    std::vector<std::string> forget(std::int64_t id, std::int64_t at);
    // Everything stored about the user, a kind at a time ("profile", "listings", "purchases",
    // "payments", "sessions", "messages"): each row as its columns' names and values.
    using Record = std::vector<std::pair<std::string, std::optional<std::string>>>;
    std::vector<Record> records(const std::string &what, std::int64_t id);
    void setCover(std::int64_t id, const std::string &path);

    // Balances. lockBalance() touches the row, so that concurrent purchases of one buyer wait for
    // each other on every engine; spend() takes tokens only while the balance covers them.
    std::optional<std::int64_t> lockBalance(std::int64_t id);
    std::optional<std::int64_t> spend(std::int64_t id, std::int64_t tokens);
    std::optional<std::int64_t> credit(std::int64_t id, std::int64_t tokens);

private:
    db::Connection &c_;
};

// Only a token's SHA-256 is kept.
class TokenStore {
public:
    explicit TokenStore(db::Connection &c) : c_(c) { }

    // The caller behind a token issued after `issuedAfter` (older ones have expired).
    std::optional<Caller> caller(const std::string &tokenHash, std::int64_t issuedAfter);
    void add(const std::string &tokenHash, std::int64_t userId, std::int64_t createdAt);
    void remove(const std::string &tokenHash);
    // Every token of the user but `keep`.
    void removeOthers(std::int64_t userId, const std::string &keep);
    // Every token of the user; returns how many there were.
    std::int64_t removeAll(std::int64_t userId);
    // The user's tokens issued at or before `cutoff`.
    void removeIssuedBefore(std::int64_t userId, std::int64_t cutoff);

private:
    db::Connection &c_;
};

} // namespace tolvana
