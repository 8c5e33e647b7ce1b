// Moderation: staff roles and bans, review decisions on listings, reports of listings, the
// staff console's sessions and the audit log; the statements that read and change them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"
#include "store/records.h"

namespace tolvana {

struct AuditEntry {
    std::int64_t id = 0;
    std::optional<std::int64_t> actorId; // none: the operator's command line
    std::string actor;                   // the staff member's username, or "command line"
    std::int64_t at = 0;
    std::string action; // "approve", "reject", "take_down", "dismiss_reports", "ban", …
    std::string target; // what it acted on: a listing's slug, an account's username
    std::string note;
};

// A listing waiting for review, with what tells a moderator about its owner.
struct QueueItem {
    Product product;
    std::int64_t postedAt = 0;
    std::string ownerUsername;
    std::int64_t ownerCreatedAt = 0;
    std::int64_t ownerListings = 0;
    std::int64_t ownerRejections = 0; // turned down or taken down before
};

// A listing with open reports: how many, and the reasons given.
struct ReportedListing {
    std::int64_t productId = 0;
    std::string slug, name, status;
    std::int64_t ownerId = 0;
    std::string ownerUsername;
    std::int64_t count = 0;
    std::int64_t latestAt = 0;
    std::vector<std::pair<std::string, std::string>> reasons; // reason, details
};

// The staff member behind a console session.
struct StaffSession {
    std::int64_t userId = 0;
    std::string username, name, role, csrf;
    bool secondFactor = false; // passed, or not asked for
    bool hasTotp = false;      // the account has a second factor
    std::string pendingSecret; // sealed: the secret being enrolled in this session
};

class ModerationStore {
public:
    explicit ModerationStore(db::Connection &c) : c_(c) { }

    // Roles. false: no such account.
    bool setRole(std::int64_t userId, const std::string &role);

    // The audit log: appended to, never changed.
    void audit(const AuditEntry &entry);
    // Entries at or after `since`, oldest first.
    std::vector<AuditEntry> auditSince(std::int64_t since);
    // A page, newest first: `limit` entries below id `beforeId` (all when none).
    std::vector<AuditEntry> auditPage(std::optional<std::int64_t> beforeId, int limit);

    // A decision on a waiting listing, taken only while it still waits: true when this one was
    // taken. A listing someone decided meanwhile keeps that decision.
    bool decideWaiting(std::int64_t productId, const std::string &status, const std::optional<std::string> &note,
                       const std::string &by, std::int64_t at);
    // The operator's command line decides whatever the listing's state. false: no such listing.
    bool decideAny(std::int64_t productId, const std::string &status, const std::optional<std::string> &note,
                   const std::string &by, std::int64_t at);
    // Who decided the listing last ("" when nobody has).
    std::string decidedBy(std::int64_t productId);

    // The waiting listings, oldest first.
    std::vector<QueueItem> queue(int limit);

    // Reports. false: this user had reported the listing already (it counts once).
    bool addReport(std::int64_t productId, std::int64_t userId, const std::string &reason, const std::string &details,
                   std::int64_t at);
    // Listings with open reports, the most recently reported first.
    std::vector<ReportedListing> openReports(int limit);
    // Closes the listing's open reports; returns how many.
    std::int64_t resolveReports(std::int64_t productId, const std::string &resolution, std::int64_t at);
    std::int64_t openReportCount();

    // Bans: the account's sessions end and its published listings are hidden; lifting the ban
    // shows them again. false: no such account, or already in that state.
    bool ban(std::int64_t userId, std::int64_t at);
    bool unban(std::int64_t userId);

    // Console sessions, by the SHA-256 of the cookie's value.
    void addSession(const std::string &tokenHash, std::int64_t userId, const std::string &csrf, std::int64_t at,
                    bool secondFactor);
    void passSecondFactor(const std::string &tokenHash);
    // Counts a wrong code; returns how many the session has had.
    std::int64_t failSecondFactor(const std::string &tokenHash);
    void setPendingSecret(const std::string &tokenHash, const std::string &sealed);

    // The account's second factor: its sealed secret (empty: none) and the last step used.
    std::pair<std::string, std::int64_t> totp(std::int64_t userId);
    // Records `step` as used unless it (or a later one) was used already: false then.
    bool useTotpStep(std::int64_t userId, std::int64_t step);
    void enableTotp(std::int64_t userId, const std::string &sealed, const std::vector<std::string> &recoveryHashes);
    void disableTotp(std::int64_t userId);
    // Uses a recovery code once: false for an unknown or used one.
    bool useRecoveryCode(std::int64_t userId, const std::string &hash, std::int64_t at);
    // The staff member behind a session started after `startedAfter` and used after `seenAfter`,
    // whose account is neither banned nor back to an ordinary role.
    std::optional<StaffSession> session(const std::string &tokenHash, std::int64_t startedAfter,
                                        std::int64_t seenAfter);
    void touchSession(const std::string &tokenHash, std::int64_t at);
    void removeSession(const std::string &tokenHash);
    std::int64_t removeSessionsOf(std::int64_t userId);

    // The overview's figures.
    std::int64_t waitingCount();
    std::int64_t accountsSince(std::int64_t since);
    std::int64_t tokensSoldSince(std::int64_t since);

    // Accounts whose e-mail address, username or name contains `text` (at most `limit`).
    std::vector<User> findUsers(const std::string &text, int limit);
    std::optional<std::int64_t> createdAt(std::int64_t userId);
    // What was paid back of a payment: refund id, kind, amount, tokens taken back, when; oldest first.
    struct Refund {
        std::string id, kind, amount;
        std::int64_t tokensTaken = 0, at = 0;
    };
    std::vector<Refund> refunds(std::int64_t paymentId);
    // The account's sessions: signed-in devices (API tokens) and console sessions.
    std::pair<std::int64_t, std::int64_t> sessionCounts(std::int64_t userId);

private:
    db::Connection &c_;
};

} // namespace tolvana
