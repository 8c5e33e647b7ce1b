/*
 * Stores one-time codes and the log of requests for them as SQL on a borrowed connection. It opens
 * no transaction itself, so calls that must succeed or fail together need one begun by the caller.
 * A code's row goes from put through wrongTry to consume or remove, while request rows are kept
 * apart and outlive it.
 */
#include "store/code_store.h"

namespace tolvana {

void CodeStore::put(std::int64_t userId, const std::string &purpose, const std::string &hash, std::int64_t expiresAt,
                    std::int64_t at)
{
    // Clearing the old row first also restarts the count of wrong tries at 0.
    c_.exec("DELETE FROM account_codes WHERE user_id = $1 AND purpose = $2", {userId, purpose});
    c_.exec("INSERT INTO account_codes (user_id, purpose, code_hash, expires_at, wrong_tries, created_at) "
            "VALUES ($1, $2, $3, $4, 0, $5)",
            {userId, purpose, hash, expiresAt, at});
}

std::optional<AccountCode> CodeStore::get(std::int64_t userId, const std::string &purpose)
{
    // Expiry and tries are not checked here, so a stale code is returned too.
    auto rows =
        c_.exec("SELECT code_hash, expires_at, wrong_tries FROM account_codes WHERE user_id = $1 AND purpose = $2",
                {userId, purpose});
    if (rows.empty())
        return std::nullopt;
    return AccountCode {rows[0].text(0), rows[0].integer(1), rows[0].integer(2)};
}

std::int64_t CodeStore::wrongTry(std::int64_t userId, const std::string &purpose)
{
    auto rows = c_.exec("UPDATE account_codes SET wrong_tries = wrong_tries + 1 WHERE user_id = $1 AND purpose = $2 "
                        "RETURNING wrong_tries",
                        {userId, purpose});
    // 0 means there was no code to count against.
    return rows.empty() ? 0 : rows[0].integer(0);
}

bool CodeStore::consume(std::int64_t userId, const std::string &purpose, const std::string &hash, std::int64_t now,
                        std::int64_t maxWrongTries)
{
    // Check and removal are one statement, so a second caller finds no row. With a maximum of 5, 4
    // wrong tries still pass and 5 do not; a code expiring exactly at `now` is refused.
    return !c_.exec("DELETE FROM account_codes WHERE user_id = $1 AND purpose = $2 AND code_hash = $3 "
                    "AND expires_at > $4 AND wrong_tries < $5 RETURNING user_id",
                    {userId, purpose, hash, now, maxWrongTries})
                .empty();
}

void CodeStore::remove(std::int64_t userId, const std::string &purpose)
{
    c_.exec("DELETE FROM account_codes WHERE user_id = $1 AND purpose = $2", {userId, purpose});
}

CodeStore::Requests CodeStore::requestsSince(const std::string &key, std::int64_t since)
{
    auto rows =
        c_.exec("SELECT COUNT(*), MIN(requested_at) FROM code_requests WHERE key_hash = $1 AND requested_at > $2",
                {key, since});
    // An aggregate without GROUP BY yields one row even when nothing matches; MIN is then null and
    // reads as 0.
    return {rows.at(0).integer(0), rows.at(0).integer(1)};
}

void CodeStore::addRequest(const std::string &key, std::int64_t at)
{
    c_.exec("INSERT INTO code_requests (key_hash, requested_at) VALUES ($1, $2)", {key, at});
}

void CodeStore::forgetRequestsBefore(std::int64_t before)
{
    // Complements the `>` in requestsSince: with a cutoff of 100, a request at 100 goes and one at
    // 101 stays.
    c_.exec("DELETE FROM code_requests WHERE requested_at <= $1", {before});
}

void CodeStore::removeRequests(const std::string &key)
{
    c_.exec("DELETE FROM code_requests WHERE key_hash = $1", {key});
}

} // namespace tolvana
