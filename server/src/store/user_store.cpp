#include "store/user_store.h"

#include "util.h"

namespace tolvana {

namespace {

constexpr const char *kUserColumns =
    "id, name, username, email, phone, about, latitude, longitude, country, photo, cover, tokens, role, banned_at";

User userFrom(const db::Row &r)
{
    User u;
    u.id = r.integer(0);
    u.name = r.text(1);
    u.username = r.text(2);
    u.email = r.text(3);
    u.phone = r.optText(4);
    u.about = r.optText(5);
    u.latitude = r.optText(6);
    u.longitude = r.optText(7);
    u.country = r.optText(8);
    u.photo = r.optText(9);
    u.cover = r.optText(10);
    u.tokens = r.integer(11);
    u.role = r.text(12);
    if (!r.isNull(13))
        u.bannedAt = r.integer(13);
    return u;
}

db::Param textOrNull(const std::string &s)
{
    if (s.empty())
        return nullptr;
    return s;
}

std::optional<std::int64_t> firstInteger(const db::Rows &rows)
{
    if (rows.empty())
        return std::nullopt;
    return rows[0].integer(0);
}

} // namespace

std::optional<User> UserStore::byId(std::int64_t id)
{
    auto rows = c_.exec(std::string("SELECT ") + kUserColumns + " FROM users WHERE id = $1", {id});
    if (rows.empty())
        return std::nullopt;
    return userFrom(rows[0]);
}

std::optional<std::int64_t> UserStore::idByEmail(const std::string &email)
{
    return firstInteger(c_.exec("SELECT id FROM users WHERE email_key = $1", {asciiLower(email)}));
}

std::optional<std::int64_t> UserStore::idByUsername(const std::string &username)
{
    return firstInteger(c_.exec("SELECT id FROM users WHERE username = $1", {username}));
}

std::optional<UserStore::SignIn> UserStore::signInByEmail(const std::string &email)
{
    auto rows = c_.exec(std::string("SELECT ") + kUserColumns + ", password_hash FROM users WHERE email_key = $1",
                        {asciiLower(email)});
    if (rows.empty())
        return std::nullopt;
    return SignIn {userFrom(rows[0]), rows[0].text(14)};
}

std::optional<std::string> UserStore::passwordHash(std::int64_t id)
{
    auto rows = c_.exec("SELECT password_hash FROM users WHERE id = $1", {id});
    if (rows.empty())
        return std::nullopt;
    return rows[0].text(0);
}

std::int64_t UserStore::insert(const NewUser &u)
{
    auto rows =
        c_.exec("INSERT INTO users (name, username, email, email_key, phone, country, about, password_hash, tokens, "
                "created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) RETURNING id",
                {u.name, u.username, u.email, asciiLower(u.email), textOrNull(u.phone), textOrNull(u.country),
                 textOrNull(u.about), u.passwordHash, u.tokens, u.createdAt});
    return rows.at(0).integer(0);
}

void UserStore::updateProfile(std::int64_t id, const Profile &p)
{
    c_.exec("UPDATE users SET name = $1, username = $2, email = $3, email_key = $4, phone = $5, about = $6, "
            "latitude = $7, longitude = $8, country = $9 WHERE id = $10",
            {p.name, p.username, p.email, asciiLower(p.email), textOrNull(p.phone), textOrNull(p.about),
             textOrNull(p.latitude), textOrNull(p.longitude), textOrNull(p.country), id});
}

void UserStore::setPasswordHash(std::int64_t id, const std::string &hash)
{
    c_.exec("UPDATE users SET password_hash = $1 WHERE id = $2", {hash, id});
}

void UserStore::replacePasswordHash(std::int64_t id, const std::string &old, const std::string &hash)
{
    c_.exec("UPDATE users SET password_hash = $1 WHERE id = $2 AND password_hash = $3", {hash, id, old});
}

void UserStore::setPhoto(std::int64_t id, const std::string &path)
{
    c_.exec("UPDATE users SET photo = $1 WHERE id = $2", {path, id});
}

void UserStore::setCover(std::int64_t id, const std::string &path)
{
    c_.exec("UPDATE users SET cover = $1 WHERE id = $2", {path, id});
}

std::optional<std::int64_t> UserStore::lockBalance(std::int64_t id)
{
    return firstInteger(c_.exec("UPDATE users SET tokens = tokens WHERE id = $1 RETURNING tokens", {id}));
}

std::optional<std::int64_t> UserStore::spend(std::int64_t id, std::int64_t tokens)
{
    return firstInteger(
        c_.exec("UPDATE users SET tokens = tokens - $1 WHERE id = $2 AND tokens >= $1 RETURNING tokens", {tokens, id}));
}

std::optional<std::int64_t> UserStore::credit(std::int64_t id, std::int64_t tokens)
{
    return firstInteger(c_.exec("UPDATE users SET tokens = tokens + $1 WHERE id = $2 RETURNING tokens", {tokens, id}));
}

std::optional<Caller> TokenStore::caller(const std::string &tokenHash, std::int64_t issuedAfter)
{
    auto rows = c_.exec("SELECT u.id, u.tokens FROM auth_tokens t JOIN users u ON u.id = t.user_id "
                        "WHERE t.token_hash = $1 AND t.created_at > $2 AND u.banned_at IS NULL",
                        {tokenHash, issuedAfter});
    if (rows.empty())
        return std::nullopt;
    return Caller {rows[0].integer(0), rows[0].integer(1), tokenHash};
}

void TokenStore::add(const std::string &tokenHash, std::int64_t userId, std::int64_t createdAt)
{
    c_.exec("INSERT INTO auth_tokens (token_hash, user_id, created_at) VALUES ($1, $2, $3)",
            {tokenHash, userId, createdAt});
}

void TokenStore::remove(const std::string &tokenHash)
{
    c_.exec("DELETE FROM auth_tokens WHERE token_hash = $1", {tokenHash});
}

void TokenStore::removeOthers(std::int64_t userId, const std::string &keep)
{
    c_.exec("DELETE FROM auth_tokens WHERE user_id = $1 AND token_hash <> $2", {userId, keep});
}

std::int64_t TokenStore::removeAll(std::int64_t userId)
{
    return static_cast<std::int64_t>(
        c_.exec("DELETE FROM auth_tokens WHERE user_id = $1 RETURNING token_hash", {userId}).size());
}

void TokenStore::removeIssuedBefore(std::int64_t userId, std::int64_t cutoff)
{
    c_.exec("DELETE FROM auth_tokens WHERE user_id = $1 AND created_at <= $2", {userId, cutoff});
}

} // namespace tolvana
