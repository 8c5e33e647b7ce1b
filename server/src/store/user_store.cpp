/*
 * Runs the SQL behind accounts, token balances and sign-in sessions, on a connection that the
 * caller supplies. Rows are read by column position, so each SELECT list and the code that reads
 * it have to change together. A lookup that finds no row gives an empty optional, and so does a
 * balance update that matches none. Sessions tie a token's hash to a user, and a caller is
 * resolved by joining the two tables. Account deletion and data export reach further, into
 * listings, purchases, payments and other tables that hold the user's id.
 */
#include "store/user_store.h"

#include <map>
#include <vector>

#include "util.h"

namespace tolvana {

namespace {

// The order is a contract with userFrom(), which reads these fifteen columns as 0 to 14.
// signInByEmail() appends password_hash after them and reads it as 15, so a column added here
// shifts that index as well.
constexpr const char *kUserColumns = "id, name, username, email, phone, about, latitude, longitude, country, photo, "
                                     "cover, tokens, role, banned_at, email_verified";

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
    // Only a banned account has a value here; for NULL the field keeps the default it has in User.
    if (!r.isNull(13))
        u.bannedAt = r.integer(13);
    u.emailVerified = r.boolean(14);
    return u;
}

// Turns an empty optional field into SQL NULL, so that it comes back from userFrom() as no value
// instead of as an empty text.
db::Param textOrNull(const std::string &s)
{
    if (s.empty())
        return nullptr;
    return s;
}

// Takes the first column of the first row. The balance methods rely on the empty case: an UPDATE
// with RETURNING gives no row when its WHERE matched nothing.
std::optional<std::int64_t> firstInteger(const db::Rows &rows)
{
    if (rows.empty())
        return std::nullopt;
    return rows[0].integer(0);
}

} // namespace

// Deleted accounts are found too, since deleted_at is not checked: after forget() this returns the
// emptied row named 'Deleted user'.
std::optional<User> UserStore::byId(std::int64_t id)
{
    auto rows = c_.exec(std::string("SELECT ") + kUserColumns + " FROM users WHERE id = $1", {id});
    if (rows.empty())
        return std::nullopt;
    return userFrom(rows[0]);
}

// The address is lowered just as insert() and updateProfile() lower it for email_key; a change to
// that rule would have to cover the stored keys too, or existing accounts would no longer be
// found.
std::optional<std::int64_t> UserStore::idByEmail(const std::string &email)
{
    // A deleted account's placeholder address names no one.
    return firstInteger(
        c_.exec("SELECT id FROM users WHERE email_key = $1 AND deleted_at IS NULL", {asciiLower(email)}));
}

std::optional<std::int64_t> UserStore::idByUsername(const std::string &username)
{
    return firstInteger(c_.exec("SELECT id FROM users WHERE username = $1", {username}));
}

// Fetches the account and its hash in one query, so both come from the same state of the row. The
// password itself is not checked here.
std::optional<UserStore::SignIn> UserStore::signInByEmail(const std::string &email)
{
    auto rows = c_.exec(std::string("SELECT ") + kUserColumns
                            + ", password_hash FROM users WHERE email_key = $1 AND deleted_at IS NULL",
                        {asciiLower(email)});
    if (rows.empty())
        return std::nullopt;
    return SignIn {userFrom(rows[0]), rows[0].text(15)};
}

// A deleted account still has a row, so the result for it is the '!' that forget() wrote, not an
// empty optional.
std::optional<std::string> UserStore::passwordHash(std::int64_t id)
{
    auto rows = c_.exec("SELECT password_hash FROM users WHERE id = $1", {id});
    if (rows.empty())
        return std::nullopt;
    return rows[0].text(0);
}

// The address is stored twice: as given in email, and lowered in email_key for lookups.
std::int64_t UserStore::insert(const NewUser &u)
{
    auto rows =
        c_.exec("INSERT INTO users (name, username, email, email_key, phone, country, about, password_hash, tokens, "
                "created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) RETURNING id",
                {u.name, u.username, u.email, asciiLower(u.email), textOrNull(u.phone), textOrNull(u.country),
                 textOrNull(u.about), u.passwordHash, u.tokens, u.createdAt});
    return rows.at(0).integer(0);
}

// Overwrites all of these columns at once, so the caller passes the whole profile: an optional
// field left empty clears what was stored. The email_verified flag is not touched, even when the
// address changes.
void UserStore::updateProfile(std::int64_t id, const Profile &p)
{
    c_.exec("UPDATE users SET name = $1, username = $2, email = $3, email_key = $4, phone = $5, about = $6, "
            "latitude = $7, longitude = $8, country = $9 WHERE id = $10",
            {p.name, p.username, p.email, asciiLower(p.email), textOrNull(p.phone), textOrNull(p.about),
             textOrNull(p.latitude), textOrNull(p.longitude), textOrNull(p.country), id});
}

// Sessions stay signed in after this; ending them is up to TokenStore::removeOthers() or
// removeAll().
void UserStore::setPasswordHash(std::int64_t id, const std::string &hash)
{
    c_.exec("UPDATE users SET password_hash = $1 WHERE id = $2", {hash, id});
}

// The old hash in the WHERE makes the comparison and the write one atomic step. When the hash has
// changed meanwhile, no row matches and nothing is written, and the caller is not told.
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

// Setting tokens to itself changes no value but takes the write lock, which lasts until the
// transaction ends. It therefore holds others back only inside a transaction that also covers the
// later spend().
std::optional<std::int64_t> UserStore::lockBalance(std::int64_t id)
{
    return firstInteger(c_.exec("UPDATE users SET tokens = tokens WHERE id = $1 RETURNING tokens", {id}));
}

// Check and subtraction are one statement, so two spends cannot both use the same tokens. With a
// balance of 5, spending 3 returns 2, and spending 3 again matches no row and returns nothing. An
// unknown id gives the same empty result as too small a balance.
std::optional<std::int64_t> UserStore::spend(std::int64_t id, std::int64_t tokens)
{
    return firstInteger(
        c_.exec("UPDATE users SET tokens = tokens - $1 WHERE id = $2 AND tokens >= $1 RETURNING tokens", {tokens, id}));
}

std::optional<std::int64_t> UserStore::credit(std::int64_t id, std::int64_t tokens)
{
    return firstInteger(c_.exec("UPDATE users SET tokens = tokens + $1 WHERE id = $2 RETURNING tokens", {tokens, id}));
}

// The ban is checked at every lookup, so banning a user shuts out existing sessions without
// deleting them. A token created exactly at issuedAfter is already refused, which agrees with
// removeIssuedBefore() deleting up to and including its cutoff.
std::optional<Caller> TokenStore::caller(const std::string &tokenHash, std::int64_t issuedAfter)
{
    auto rows = c_.exec("SELECT u.id, u.tokens, u.email_verified FROM auth_tokens t JOIN users u ON u.id = t.user_id "
                        "WHERE t.token_hash = $1 AND t.created_at > $2 AND u.banned_at IS NULL",
                        {tokenHash, issuedAfter});
    if (rows.empty())
        return std::nullopt;
    return Caller {rows[0].integer(0), rows[0].integer(1), tokenHash, rows[0].boolean(2)};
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

// The value to keep is the stored hash, as found in Caller, not the token the client holds.
void TokenStore::removeOthers(std::int64_t userId, const std::string &keep)
{
    c_.exec("DELETE FROM auth_tokens WHERE user_id = $1 AND token_hash <> $2", {userId, keep});
}

// RETURNING yields one row per deleted token, so the number of rows is the number of sessions
// ended.
std::int64_t TokenStore::removeAll(std::int64_t userId)
{
    return static_cast<std::int64_t>(
        c_.exec("DELETE FROM auth_tokens WHERE user_id = $1 RETURNING token_hash", {userId}).size());
}

void TokenStore::removeIssuedBefore(std::int64_t userId, std::int64_t cutoff)
{
    c_.exec("DELETE FROM auth_tokens WHERE user_id = $1 AND created_at <= $2", {userId, cutoff});
}

void UserStore::setEmailVerified(std::int64_t id, bool verified)
{
    c_.exec("UPDATE users SET email_verified = $2 WHERE id = $1", {id, std::int64_t {verified ? 1 : 0}});
}

// The order matters: picture names are gathered first, while the rows naming them exist, then
// dependent rows go, then listings, and the account row is blanked last. No transaction is opened
// here, so the steps succeed or fail together only if the caller holds one.
std::vector<std::string> UserStore::forget(std::int64_t id, std::int64_t at)
{
    std::vector<std::string> pictures;
    // Flattens every non-null column of the rows into the one list, so queries with one or two
    // name columns can share it.
    auto collect = [&](const db::Rows &rows) {
        for (const auto &r : rows)
            for (std::size_t i = 0; i < r.size(); ++i)
                if (!r.isNull(i))
                    pictures.push_back(r.text(i));
    };
    collect(c_.exec("SELECT photo, cover FROM users WHERE id = $1", {id}));
    collect(c_.exec("SELECT photo, cover FROM products WHERE user_id = $1", {id}));
    // The listings' own pictures (both sizes) and documents go with them, kept or not.
    collect(c_.exec("SELECT l.display, l.thumb FROM listing_pictures l JOIN products p ON p.id = l.product_id "
                    "WHERE p.user_id = $1",
                    {id}));
    collect(c_.exec(
        "SELECT l.file FROM listing_documents l JOIN products p ON p.id = l.product_id WHERE p.user_id = $1", {id}));
    // Both deletes find their rows through products, so they have to run before the user's
    // listings are deleted.
    c_.exec("DELETE FROM listing_pictures WHERE product_id IN (SELECT id FROM products WHERE user_id = $1)", {id});
    c_.exec("DELETE FROM listing_documents WHERE product_id IN (SELECT id FROM products WHERE user_id = $1)", {id});
    for (const auto &name : pictures)
        c_.exec("DELETE FROM pictures WHERE name = $1", {name});
    // Listings nobody bought go; bought ones stay in their buyers' orders under their title,
    // with nothing else of the seller's: taken off the catalogue and the search index.
    c_.exec("DELETE FROM products WHERE user_id = $1 AND id NOT IN (SELECT product_id FROM purchases)", {id});
    // The delete above has left only bought listings, so matching on user_id alone is enough here.
    c_.exec("UPDATE products SET status = 'removed', photo = NULL, cover = NULL, media = NULL, body = '', "
            "market = '', origin = '' WHERE user_id = $1",
            {id});
    // The contacts this user bought, the sessions and the codes are theirs alone.
    c_.exec("DELETE FROM purchases WHERE user_id = $1", {id});
    c_.exec("DELETE FROM auth_tokens WHERE user_id = $1", {id});
    c_.exec("DELETE FROM account_codes WHERE user_id = $1", {id});
    c_.exec("DELETE FROM admin_sessions WHERE user_id = $1", {id});
    // A staff member's second factor goes with the account.
    c_.exec("DELETE FROM totp_recovery WHERE user_id = $1", {id});
    // The reports this user filed (their words); reports about the listings kept stay with those.
    c_.exec("DELETE FROM reports WHERE user_id = $1", {id});
    // Saved searches say what the person looks for; the watch list what they looked at.
    c_.exec("DELETE FROM saved_searches WHERE user_id = $1", {id});
    c_.exec("DELETE FROM alert_digests WHERE user_id = $1", {id});
    c_.exec("DELETE FROM watchlist WHERE user_id = $1", {id});
    // The ledger keeps amounts, states and the provider's ids; the title the buyer's app sent
    // and the notes go.
    c_.exec("UPDATE payments SET title = '', note = NULL WHERE user_id = $1", {id});
    // The row stays for what still points to it, with nothing of the person: no address, no
    // name, and a password hash that no password matches.
    const std::string placeholder = "deleted-" + std::to_string(id);
    c_.exec("UPDATE users SET name = 'Deleted user', username = $2, email = $3, email_key = $3, phone = NULL, "
            "about = NULL, latitude = NULL, longitude = NULL, country = NULL, photo = NULL, cover = NULL, "
            "password_hash = '!', tokens = 0, email_verified = 0, role = 'user', totp_secret = NULL, deleted_at = $4 "
            "WHERE id = $1",
            {id, placeholder, placeholder + "@deleted.invalid", at});
    return pictures;
}

// An unknown kind gives an empty result, the same as a kind with no rows.
std::vector<UserStore::Record> UserStore::records(const std::string &what, std::int64_t id)
{
    // The requested kind only selects one of these fixed statements and never becomes part of the
    // SQL. Password and token hashes are left out of the columns, so an export does not contain
    // them.
    static const std::vector<std::pair<std::string, std::string>> queries = {
        {"listings",
         "SELECT id, slug, name, currency, price, unit, selling, market, origin, body, required_tokens, "
         "status, photo, cover, created_at FROM products WHERE user_id = $1 ORDER BY id"},
        {"purchases",
         "SELECT p.id, p.product_id, pr.name AS listing, p.tokens_spent, p.purchased_at, p.expires_at "
         "FROM purchases p JOIN products pr ON pr.id = p.product_id WHERE p.user_id = $1 ORDER BY p.id"},
        {"payments",
         "SELECT id, provider, currency, tokens, amount, title, status, created_at, completed_at, "
         "capture_id, note FROM payments WHERE user_id = $1 ORDER BY id"},
        {"sessions", "SELECT created_at FROM auth_tokens WHERE user_id = $1 ORDER BY created_at"},
        {"saved_searches",
         "SELECT s.id, s.name, s.q, c.slug, s.selling, s.currency, s.min_price, s.max_price, s.alert, s.created_at "
         "FROM saved_searches s LEFT JOIN categories c ON c.id = s.category_id WHERE s.user_id = $1 ORDER BY s.id"},
        {"watchlist",
         "SELECT p.slug, p.name, w.created_at FROM watchlist w JOIN products p ON p.id = w.product_id "
         "WHERE w.user_id = $1 ORDER BY w.created_at"},
        {"messages",
         "SELECT recipient, subject, body_text, kind, status, created_at, sent_at FROM outbox "
         "WHERE user_id = $1 ORDER BY id"},
        {"profile",
         "SELECT id, name, username, email, phone, about, latitude, longitude, country, photo, cover, "
         "tokens, email_verified, created_at FROM users WHERE id = $1"},
    };
    // Labels are matched to the SELECT columns by position, so both lists need the same length and
    // order. They may differ in wording: c.slug is exported as "category" and body_text as "text".
    static const std::map<std::string, std::vector<std::string>> names = {
        {"listings",
         {"id", "slug", "name", "currency", "price", "unit", "selling", "market", "origin", "body", "required_tokens",
          "status", "photo", "cover", "created_at"}},
        {"purchases", {"id", "product_id", "listing", "tokens_spent", "purchased_at", "expires_at"}},
        {"payments",
         {"id", "provider", "currency", "tokens", "amount", "title", "status", "created_at", "completed_at",
          "capture_id", "note"}},
        {"sessions", {"created_at"}},
        {"saved_searches",
         {"id", "name", "q", "category", "selling", "currency", "min_price", "max_price", "alert", "created_at"}},
        {"watchlist", {"slug", "name", "created_at"}},
        {"messages", {"recipient", "subject", "text", "kind", "status", "created_at", "sent_at"}},
        {"profile",
         {"id", "name", "username", "email", "phone", "about", "latitude", "longitude", "country", "photo", "cover",
          "tokens", "email_verified", "created_at"}},
    };
    std::vector<Record> out;
    for (const auto &[key, sql] : queries) {
        if (key != what)
            continue;
        // Throws std::out_of_range if a kind has a query but no labels, so a new kind needs an
        // entry in both tables.
        const auto &cols = names.at(key);
        for (const auto &r : c_.exec(sql, {id})) {
            Record rec;
            // Values are all read as text, and a NULL stays an empty optional, so the export can
            // tell a missing value from an empty one.
            for (std::size_t i = 0; i < cols.size(); ++i)
                rec.emplace_back(cols[i], r.optText(i));
            out.push_back(std::move(rec));
        }
    }
    return out;
}

} // namespace tolvana
