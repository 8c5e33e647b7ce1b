/*
 * Renders stored records as the JSON that clients receive. product() is the core: ownProduct() and
 * purchase() build on it, and its `withContact` argument decides whether the owner's contact goes
 * out. Stored paths become full addresses through the public URL, and a listing's stored status is
 * turned into the state shown, partly by the clock. Nothing here reads the database or checks who
 * is asking, so callers must settle that beforehand.
 */
#include "domain/views.h"

#include "util.h"

namespace tolvana {

using nlohmann::json;

namespace {

json nullable(const std::optional<std::string> &s)
{
    if (!s)
        return nullptr;
    return *s;
}

// Prices are kept as the decimal text the seller typed and sent back as a JSON number.
json priceJson(const std::string &price)
{
    // Whole numbers are tried first so that they stay integers: "150" is sent as 150 and "19.90"
    // as 19.9.
    if (auto n = parseInteger(price))
        return *n;
    try {
        return std::stod(price);
    } catch (...) {
        // Text that cannot be read as a number is sent as it is, so one odd price does not fail
        // the whole answer.
        return price;
    }
}

json utcOrNull(const std::optional<std::int64_t> &at)
{
    if (!at)
        return nullptr;
    return formatUtc(*at);
}

} // namespace

std::string Views::mediaUrl(const std::optional<std::string> &relative) const
{
    // Without a path this gives the bare "/media/" address, which is why picture() tests for a
    // missing one first and answers null.
    return settings_.publicUrl + "/media/" + relative.value_or("");
}

json Views::picture(const std::optional<std::string> &relative) const
{
    if (!relative)
        return nullptr;
    return mediaUrl(relative);
}

json Views::user(const User &u) const
{
    return json {{"id", u.id},
                 {"name", u.name},
                 {"username", u.username},
                 {"email", u.email},
                 {"phone", nullable(u.phone)},
                 {"about", nullable(u.about)},
                 {"latitude", nullable(u.latitude)},
                 {"longitude", nullable(u.longitude)},
                 {"country", nullable(u.country)},
                 {"photo", picture(u.photo)},
                 {"cover", picture(u.cover)},
                 {"email_verified", u.emailVerified}};
}

json Views::category(const Category &c) const
{
    return json {{"id", c.id}, {"name", c.name}, {"slug", c.slug}, {"photo", picture(c.photo)}};
}

// The caller decides on `withContact`; this method does not check whether the viewer has paid or
// owns the listing.
json Views::product(const Product &p, bool withContact) const
{
    // Without the contact, "user" is still present as an empty object, so the shape of the answer
    // stays the same.
    json user = json::object();
    // The owner's contact is what buyers pay for: it leaves the server only for those who hold it.
    if (withContact) {
        user = json {{"name", p.owner.name},
                     {"email", p.owner.email},
                     {"phone", nullable(p.owner.phone)},
                     {"country", nullable(p.owner.country)},
                     {"about", nullable(p.owner.about)}};
    }
    // Worked out once, so that "active" and "state" below cannot disagree when the listing ends
    // between two readings of the clock.
    const std::string state = listingState(p, clock_());
    json pictures = json::array(), documents = json::array();
    // With exceptions switched off, parse() returns a discarded value for broken text. That is not
    // an object, so both lists stay empty.
    if (p.media) {
        // Written by this server in the transaction that changed the lists; a copy that does not
        // read shows no pictures rather than failing every page it is on.
        const json media = json::parse(*p.media, nullptr, false);
        if (media.is_object()) {
            // A missing list counts as empty, and a missing field of an entry gets the default
            // given beside it.
            for (const auto &picture : media.value("pictures", json::array()))
                pictures.push_back({{"id", picture.value("id", std::int64_t {0})},
                                    {"url", mediaUrl(picture.value("display", ""))},
                                    {"thumb", mediaUrl(picture.value("thumb", ""))},
                                    {"width", picture.value("width", 0)},
                                    {"height", picture.value("height", 0)}});
            for (const auto &document : media.value("documents", json::array()))
                documents.push_back({{"id", document.value("id", std::int64_t {0})},
                                     {"name", document.value("name", "")},
                                     {"url", mediaUrl(document.value("file", ""))},
                                     {"bytes", document.value("bytes", std::int64_t {0})}});
        }
    }
    return json {{"id", p.id},
                 {"slug", p.slug},
                 {"name", p.name},
                 {"photo", picture(p.photo)},
                 {"cover", picture(p.cover)},
                 {"currency", p.currency},
                 {"price", priceJson(p.price)},
                 {"unit", p.unit},
                 {"selling", p.selling},
                 {"market", p.market},
                 {"origin", p.origin},
                 {"body", p.body},
                 {"required_tokens", p.requiredTokens},
                 {"active", state == "published"},
                 {"category_id", p.categoryId},
                 {"user", user},
                 {"state", state},
                 {"published_at", utcOrNull(p.publishedAt)},
                 {"expires_at", utcOrNull(p.expiresAt)},
                 {"pictures", std::move(pictures)},
                 {"documents", std::move(documents)}};
}

// Maps the stored status to the word clients see. A status not named here passes through
// unchanged, so a new one reaches clients under its stored name unless it is added.
std::string listingState(const std::string &status)
{
    if (status == "pending")
        return "waiting";
    // A banned owner's listings are hidden like taken-down ones.
    if (status == "suspended")
        return "taken_down";
    // What buyers of a deleted listing's contact keep: it is no longer offered.
    if (status == "removed")
        return "closed";
    return status;
}

std::string listingState(const Product &p, std::int64_t now)
{
    // Expiry is not a stored status but follows from the clock, so a listing turns "expired"
    // without any write. Only published listings can: one that was taken down stays "taken_down"
    // after its end.
    if (p.published() && !p.visibleAt(now))
        return "expired";
    return listingState(p.status);
}

json Views::ownProduct(const Product &p) const
{
    // Contact is always included, so this may be used only for a viewer entitled to it. The review
    // note is added here and appears in no other view.
    json out = product(p, true);
    out["review_note"] = nullable(p.reviewNote);
    return out;
}

json Views::purchase(const Purchase &b, bool withContact) const
{
    // "expire_date" is the end of the purchase, while "expires_at" inside the product is the end
    // of the listing; the two are separate values.
    return json {{"id", b.id},
                 {"product_id", b.productId},
                 {"tokens", b.tokensSpent},
                 {"purchased_at", formatUtc(b.purchasedAt)},
                 {"expire_date", formatUtc(b.expiresAt)},
                 {"product", product(b.product, withContact)}};
}

} // namespace tolvana
