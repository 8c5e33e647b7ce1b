#pragma once

#include "records/values.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tolvana {

// One picture of a listing, as the service lists them under "pictures".
struct ListingPicture {
    QString id; // in its text form
    QUrl url;   // empty unless it may be loaded
    QUrl thumb; // empty unless it may be loaded
    std::optional<qint64> width;
    std::optional<qint64> height;

    static ListingPicture fromJson(const QJsonValue &value);
};

// One document attached to a listing, as the service lists them under "documents".
struct ListingDocument {
    QString id;   // in its text form
    QString name; // in its text form
    QUrl url;     // empty unless it may be loaded
    std::optional<qint64> bytes;

    static ListingDocument fromJson(const QJsonValue &value);
};

// The owner of a listing as the contact sheet shows them ("user"). A member that is missing or
// null is nothing; any other value is held in its text form.
struct ListingOwner {
    std::optional<QString> name;
    std::optional<QString> email;
    std::optional<QString> phone;
    std::optional<QString> country;
    std::optional<QString> about;

    static ListingOwner fromJson(const QJsonValue &value);
};

// A listing as the service sends it, read once: values the views show are held in their text
// form, pictures as the URLs that may be loaded (empty otherwise, and then the view shows its
// placeholder), and the few rules that look at the exact JSON type are applied here.
struct Listing {
    QString id;                      // in its text form
    std::optional<qint64> decimalId; // "id" in its text form read as a decimal integer
    QString slug;
    QString name;
    QUrl photo; // the listing's first picture, as the service names it in "photo"
    QUrl cover;
    QString currency;
    QString price;
    QString unit;
    // "selling" when it is a JSON number; nothing for any other value.
    std::optional<double> selling;
    QString market;
    QString origin;
    QString body;
    QString requiredTokens;                   // "required_tokens" in its text form
    std::optional<qint64> requiredTokenCount; // that text read as a decimal integer
    bool active = false;                      // only the JSON true
    ListingOwner owner;                       // "user"

    // Filled when the reply carries them; empty or nothing otherwise.
    QList<ListingPicture> pictures;
    QList<ListingDocument> documents;
    std::optional<QString> state;       // "state"
    std::optional<QString> reviewNote;  // "review_note": why moderators turned it down or took it down
    std::optional<QString> publishedAt; // "published_at", in its text form
    std::optional<QString> expiresAt;   // "expires_at", in its text form
    QString categoryId;                 // "category_id" in its text form

    // Nothing when the value is not a JSON object.
    static std::optional<Listing> fromJson(const QJsonValue &value);

    // Only the number 0 marks a request to buy; every other value (the text "0", false, null,
    // absent, 1) is an offer to sell.
    static bool isBuyRequest(std::optional<double> selling) { return selling && *selling == 0.0; }
    bool isBuyRequest() const { return isBuyRequest(selling); }
    // Turned down by the moderators, before or after it was published.
    bool isRejected() const
    {
        return state && (*state == QLatin1String("rejected") || *state == QLatin1String("taken_down"));
    }
    // Taken off the market by its owner, or past its time: in no category or search.
    bool isClosed() const { return state && *state == QLatin1String("closed"); }
    bool isExpired() const { return state && *state == QLatin1String("expired"); }
    static QString kindLabel(bool buy) { return buy ? QStringLiteral("Buy") : QStringLiteral("Sell"); }
    QString kindLabel() const { return kindLabel(isBuyRequest()); }

    // "USD 120 / Tons".
    static QString priceLine(const QString &currency, const QString &price, const QString &unit);
    QString priceLine() const { return priceLine(currency, price, unit); }
};

// A listing as a category's grid shows it: only what a tile needs, read from the listing once.
// A category can hold thousands of listings, so the grid keeps these few values and lets go of
// the reply; the listing's own screen asks the service for the rest.
struct ListingTile {
    QString slug;      // in its text form, the route's argument
    QString name;      // in its text form
    QUrl photo;        // the picture when it may be loaded; empty for the placeholder
    QString priceLine; // "USD 120 / Tons"
    bool buy = false;  // a request to buy (Listing::isBuyRequest)
    bool active = false;

    static ListingTile fromListing(const Listing &listing);
    QString kindLabel() const { return Listing::kindLabel(buy); }
};

// The "data" array of listings as tiles; nothing when it is not an array of objects.
std::optional<QList<ListingTile>> listingTilesFromJson(const QJsonValue &data);

// The "data" array of listings; nothing when it is not an array of objects.
std::optional<QList<Listing>> listingsFromJson(const QJsonValue &data);

} // namespace tolvana
