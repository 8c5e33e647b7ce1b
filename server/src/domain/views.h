// The JSON the client reads, built from the records in one place. Pictures become absolute
// URLs under the public origin's /media/.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "settings.h"
#include "store/records.h"

namespace tolvana {

// A listing's state as its owner and the staff read it: "published", "waiting", "rejected" or
// "taken_down".
std::string listingState(const std::string &status);

class Views {
public:
    // Reads the public URL from `settings` at each call: it is set once the port is known.
    explicit Views(const Settings &settings) : settings_(settings) { }

    std::string mediaUrl(const std::optional<std::string> &relative) const;

    // UserProfile.
    nlohmann::json user(const User &user) const;
    // Category, without its listings.
    nlohmann::json category(const Category &category) const;
    // Product; the owner's contact is what buyers pay for, so "user" is an empty object unless
    // `withContact`.
    nlohmann::json product(const Product &product, bool withContact) const;
    // A listing as its owner sees it among their own: with its state ("published", "waiting",
    // "rejected", "taken_down") and why it was turned down ("review_note", or null).
    nlohmann::json ownProduct(const Product &product) const;
    // One of the user's purchases, with its listing.
    nlohmann::json purchase(const Purchase &purchase, bool withContact) const;

private:
    nlohmann::json picture(const std::optional<std::string> &relative) const;
    const Settings &settings_;
};

} // namespace tolvana
