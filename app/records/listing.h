#pragma once

#include <QColor>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace tolvana {

// A listing as the service sends it. Members are kept as received (a listing's values are shown
// in their text form, and a few rules look at the exact JSON type, such as "selling"); the
// accessors below are what the views and the contact purchase need.
struct Product {
    QJsonValue id;
    QJsonValue slug;
    QJsonValue name;
    QJsonValue photo;
    QJsonValue cover;
    QJsonValue currency;
    QJsonValue price;
    QJsonValue unit;
    QJsonValue selling;
    QJsonValue market;
    QJsonValue origin;
    QJsonValue body;
    QJsonValue requiredTokens; // "required_tokens"
    QJsonValue active;
    QJsonObject user; // the owner: "name", "email", "phone", "country", "about"

    // Nothing when the value is not a JSON object.
    static std::optional<Product> fromJson(const QJsonValue &value);

    // A JSON value as the product shows it: text as it is, numbers as their shortest decimal form
    // (120, 12.5), booleans as true/false; null and absent values as the empty text; arrays and
    // objects as compact JSON.
    static QString textOf(const QJsonValue &value);

    // Only the number 0 marks a request to buy; every other value (the text "0", false, null,
    // absent, 1) is an offer to sell.
    bool isBuyRequest() const;
    QString kindLabel() const; // "Buy" or "Sell"
    QColor kindColor() const;  // green for "Buy", red for "Sell"

    // "USD 120 / Tons".
    QString priceLine() const;

    // Picture URLs that may be loaded (https, or http on a loopback host); empty otherwise, and
    // then the view shows its placeholder asset.
    QUrl photoUrl() const;
    QUrl coverUrl() const;
    // What a view loads: the picture when it may be loaded, else the application's own asset
    // (the logo for thumbnails, the cover image for covers).
    QUrl photoSource() const;
    QUrl coverSource() const;
    static const QUrl kLogoAsset;
    static const QUrl kCoverAsset;

    // The whole number of tokens the contact costs; nothing when "required_tokens" is not one.
    std::optional<qint64> requiredTokenCount() const;
    // "id" in its text form read as a decimal integer; nothing when it is not one.
    std::optional<qint64> decimalId() const;

    // An owner member in its text form; "" when missing or null.
    QString ownerText(const QString &member) const;

    static const QColor kBuyColor;  // 0xFF43A047
    static const QColor kSellColor; // 0xFFE53935

    // For the views: id, slug, name, photo and cover (what to load), kind, kindColor, buy,
    // priceLine, market, origin, body, requiredTokens, active.
    QVariantMap toVariant() const;
};

// A listing as a category's grid shows it: only what a tile needs, read from the listing once.
// A category can hold thousands of listings, so the grid keeps these few values and lets go of
// the reply; the listing's own screen asks the service for the rest.
struct ListingTile {
    QString slug;      // in its text form, the route's argument
    QString name;      // in its text form
    QUrl photo;        // what the tile loads (Product::photoSource)
    QString priceLine; // "USD 120 / Tons"
    bool buy = false;  // a request to buy (Product::isBuyRequest)
    bool active = false;

    static ListingTile fromProduct(const Product &product);
    QString kindLabel() const; // "Buy" or "Sell"
    QColor kindColor() const;
};

// The "data" array of listings as tiles; nothing when it is not an array of objects.
std::optional<QList<ListingTile>> listingTilesFromJson(const QJsonValue &data);

// Reads text as a decimal integer: an optional sign and the digits 0-9 only (leading zeros are
// fine), within 64 bits. Nothing otherwise.
std::optional<qint64> parseDecimalInteger(const QString &text);

// The "data" array of listings; nothing when it is not an array of objects.
std::optional<QList<Product>> productsFromJson(const QJsonValue &data);

} // namespace tolvana
