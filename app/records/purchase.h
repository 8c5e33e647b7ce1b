#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace tolvana {

// A bought contact as "purchases" lists it: the listing it belongs to and when it expires.
struct Purchase {
    QString productName; // the listing's "name", in its text form
    QString productSlug; // the listing's "slug", to open it
    // "expire_date" in its text form: a text exactly as received; empty when the service sent none.
    QString expiry;

    QString expireText() const { return expiry; }

    // Nothing when the element is not a purchase (not an object, or its "product" is not one).
    static std::optional<Purchase> fromJson(const QJsonValue &value);
    // For the views: name, slug, subtitle ("Expire On: " and the expiry).
    QVariantMap toVariant() const;
};

// The "data" member of a purchases reply; nothing when it is not a list of purchases.
std::optional<QList<Purchase>> purchasesFromJson(const QJsonValue &data);

// One line of the token history: tokens bought ("purchase"), granted ("grant"), taken back with a
// refund ("refund"), or spent on a listing's contact ("contact").
struct TokenEntry {
    QString kind;
    qint64 tokens = 0; // added (positive) or taken (negative)
    QString amount;    // what was paid or paid back, in its text form; empty for none
    QString currency;
    QString state; // as the service names it ("completed", "cancelled", "active", "expired", …)
    QString listingSlug;
    QString listingName;
    QString at; // the time in its text form

    // Nothing when the element is not an entry (not an object, or no whole number of tokens).
    static std::optional<TokenEntry> fromJson(const QJsonValue &value);
    // What the history shows: "Bought 25 tokens", "Contact: Copper wire", …
    QString title() const;
    // The amount paid, the state and the time: "25.00 EUR · Completed · 2027-01-04 10:00:00".
    QString subtitle() const;
    // The change of the balance: "+25", "−10".
    QString change() const;
};
std::optional<QList<TokenEntry>> tokenHistoryFromJson(const QJsonValue &data);

// A balance as the App shows it: "12 tokens", "1 token"; empty when it is not a whole number.
QString tokensText(const QJsonValue &balance);

} // namespace tolvana
