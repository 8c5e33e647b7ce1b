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

} // namespace tolvana
