// The rows of the marketplace as the stores read them: one struct per kind of record, with
// the columns named instead of numbered. Pictures are paths under the media directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolvana {

struct User {
    std::int64_t id = 0;
    std::string name;
    std::string username;
    std::string email;
    std::optional<std::string> phone;
    std::optional<std::string> about;
    std::optional<std::string> latitude;
    std::optional<std::string> longitude;
    std::optional<std::string> country;
    std::optional<std::string> photo;
    std::optional<std::string> cover;
    std::int64_t tokens = 0;              // the balance
    std::string role = "user";            // "user", "moderator" or "admin"
    std::optional<std::int64_t> bannedAt; // set while the account is suspended
    bool emailVerified = false;
};

// The signed-in user behind a token.
struct Caller {
    std::int64_t id = 0;
    std::int64_t tokens = 0;
    std::string tokenHash; // which sign-in this is, so that logging out ends only this one
    bool emailVerified = false;
};

// Which sign-in a request names: the stored hash of its token, and the time after which a session
// still counts as started recently enough.
struct SessionKey {
    std::string tokenHash;
    std::int64_t issuedAfter = 0;
};

struct Category {
    std::int64_t id = 0;
    std::string name;
    std::string slug;
    std::optional<std::string> photo;
};

// What buyers pay to see: how to reach a listing's owner.
struct Contact {
    std::string name;
    std::string email;
    std::optional<std::string> phone;
    std::optional<std::string> country;
    std::optional<std::string> about;
};

struct Product {
    std::int64_t id = 0;
    std::string slug;
    std::string name;
    std::optional<std::string> photo;
    std::optional<std::string> cover;
    std::string currency;
    std::string price; // the decimal text the seller typed
    std::string unit;
    std::int64_t selling = 0; // 1 Sell, 0 Buy
    std::string market;
    std::string origin;
    std::string body;
    std::int64_t requiredTokens = 0;
    // "pending" (waiting for review), "published", "rejected", "taken_down" (unpublished by a
    // moderator), "suspended" (its owner is banned: hidden until the ban is lifted), "closed" (by
    // its owner), "expired" (its period ran out; a published one past expiresAt is read as
    // expired before the sweep marks it), "removed" (deleted, or its owner's account was: kept
    // only for the buyers of its contact)
    std::string status;
    std::optional<std::string> reviewNote; // why it was turned down or taken down
    // When it was last made visible to buyers (approved, renewed, reopened), and when that
    // period ends; nothing before it was first published.
    std::optional<std::int64_t> publishedAt;
    std::optional<std::int64_t> expiresAt;
    // Its pictures and documents as the listing's record keeps them (store/media_store.h):
    // {"pictures": [{"id", "display", "thumb", "width", "height"}], "documents": [{"id",
    // "name", "file", "bytes"}]}, the names relative to the media; null while it has none.
    std::optional<std::string> media;
    std::int64_t userId = 0;
    std::int64_t categoryId = 0;
    Contact owner;

    // Whether buyers may see it: published, with its period running at `now`.
    bool visibleAt(std::int64_t now) const { return status == "published" && (!expiresAt || *expiresAt > now); }
    bool published() const { return status == "published"; } // stored as such; see visibleAt()
};

// A bought contact, with the listing it opens.
struct Purchase {
    std::int64_t id = 0;
    std::int64_t productId = 0;
    std::int64_t tokensSpent = 0;
    std::int64_t purchasedAt = 0; // seconds since the epoch
    std::int64_t expiresAt = 0;
    Product product;
};

struct Payment {
    std::int64_t id = 0;
    std::int64_t userId = 0;
    std::string provider;
    std::string checkoutToken;
    std::string currency;
    std::int64_t tokens = 0;
    std::string amount; // decimal text, e.g. "12.00"
    std::string title;
    // "pending", "completed", "cancelled", "failed", and after a completed one was paid back
    // "refunded" or "reversed"
    std::string status;
    std::int64_t createdAt = 0;
    std::optional<std::int64_t> completedAt;
    std::string requestId;        // the provider's idempotency key for creating the checkout
    std::string captureId;        // the provider's capture, once one was made
    std::string captureRequestId; // set while a capture may be under way: no cancelling then
    std::string note;             // why it failed, or what was paid back
    std::optional<std::int64_t> updatedAt;
    // SHA-256 of the key in the buyer's own way back from the provider's page after cancelling:
    // only that way cancels the payment.
    std::string cancelKeyHash;
};

} // namespace tolvana
