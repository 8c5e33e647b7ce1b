// The outbox: every message the service sends, written in the transaction of the change it
// reports, then claimed, sent and recorded by the sender of some instance.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"

namespace tolvana {

struct OutboxMessage {
    std::int64_t id = 0;
    std::string messageId; // "…@domain", the same however often it is sent
    std::string recipient;
    std::string subject;
    std::string text;
    std::string html;
    std::string headers; // further headers as a JSON array of [name, value] pairs; "" for none
    std::string kind;    // what it is about: "reset", "verify", "test", …
    std::optional<std::int64_t> userId;
    std::string status; // "pending", "sent", "failed"
    std::int64_t attempts = 0;
    std::int64_t createdAt = 0;
    std::int64_t windowStart = 0; // retries stop a day after this (creation, or the operator's retry)
    std::int64_t nextAttemptAt = 0;
    std::optional<std::int64_t> sentAt;
    std::string lastError;
};

class OutboxStore {
public:
    explicit OutboxStore(db::Connection &c) : c_(c) { }

    std::int64_t add(const OutboxMessage &m);
    // Takes up to `limit` pending messages due at `now` that nobody holds, for `claimant` until
    // `until`. On PostgreSQL rows another instance is claiming are skipped (FOR UPDATE SKIP
    // LOCKED); SQLite has one writer at a time, so the UPDATE alone decides.
    std::vector<OutboxMessage> claim(const std::string &claimant, std::int64_t now, std::int64_t until, int limit,
                                     std::optional<std::int64_t> only = std::nullopt);
    // Whether any message may be claimed at `now`: a read, so that an idle sender writes nothing.
    bool anyDue(std::int64_t now);
    void markSent(std::int64_t id, std::int64_t at);
    // A failed attempt by `claimant`: tried again at `next`, or failed for good when `next` is none.
    void markAttemptFailed(std::int64_t id, const std::string &claimant, std::optional<std::int64_t> next,
                           const std::string &error);
    std::vector<OutboxMessage> list(bool failedOnly, int limit);
    std::optional<OutboxMessage> byId(std::int64_t id);
    // A failed (or pending) message is due again now, with a fresh day of retries.
    bool retry(std::int64_t id, std::int64_t now);
    std::vector<OutboxMessage> ofUser(std::int64_t userId);
    void removeOfUser(std::int64_t userId, const std::string &email);

private:
    std::vector<OutboxMessage> select(const std::string &sql, const db::Params &params);
    db::Connection &c_;
};

} // namespace tolvana
