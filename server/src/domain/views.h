// The JSON the client reads, built from the records in one place. Pictures become absolute
// URLs under the public origin's /media/.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "settings.h"
#include "store/records.h"

namespace tolvana {

// A listing's state as its owner and the staff read it from the stored status alone:
// "published", "waiting", "rejected", "taken_down", "closed" or "expired".
std::string listingState(const std::string &status);
// The state at `now`: a published listing whose period has ended is "expired" from that second
// on, whether or not the sweep has marked it yet.
std::string listingState(const Product &product, std::int64_t now);

class Views {
public:
    using Clock = std::function<std::int64_t()>; // seconds since the epoch

    // Reads the public URL from `settings` at each call: it is set once the port is known. The
    // clock tells which listings have expired.
    Views(const Settings &settings, Clock clock) : settings_(settings), clock_(std::move(clock)) { }

    std::string mediaUrl(const std::optional<std::string> &relative) const;

    // UserProfile.
    nlohmann::json user(const User &user) const;
    // Category, without its listings.
    nlohmann::json category(const Category &category) const;
    // Product; the owner's contact is what buyers pay for, so "user" is an empty object unless
    // `withContact`. With the listing's "state" (as listingState() at the clock's now, "active"
    // being true just for "published") and its "published_at" and "expires_at" (UTC, or null).
    nlohmann::json product(const Product &product, bool withContact) const;
    // A listing as its owner sees it among their own: also why it was turned down
    // ("review_note", or null).
    nlohmann::json ownProduct(const Product &product) const;
    // One of the user's purchases, with its listing.
    nlohmann::json purchase(const Purchase &purchase, bool withContact) const;

private:
    nlohmann::json picture(const std::optional<std::string> &relative) const;
    const Settings &settings_;
    Clock clock_;
};

} // namespace tolvana
