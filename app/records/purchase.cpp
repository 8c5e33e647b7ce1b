#include "purchase.h"

#include "listing.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tolvana {

QString Purchase::expireText() const { return Product::textOf(expireDate); }

std::optional<Purchase> Purchase::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue product = o.value(QLatin1String("product"));
    if (!product.isObject())
        return std::nullopt;
    const Product p = *Product::fromJson(product);
    Purchase purchase;
    purchase.productName = Product::textOf(p.name);
    purchase.productSlug = Product::textOf(p.slug);
    purchase.expireDate = o.value(QLatin1String("expire_date"));
    return purchase;
}

QVariantMap Purchase::toVariant() const
{
    return {{QStringLiteral("name"), productName},
            {QStringLiteral("slug"), productSlug},
            {QStringLiteral("subtitle"), QStringLiteral("Expire On: ") + expireText()}};
}

std::optional<QList<Purchase>> purchasesFromJson(const QJsonValue &data)
{
    if (!data.isArray())
        return std::nullopt;
    QList<Purchase> list;
    for (const QJsonValue &element : data.toArray()) {
        std::optional<Purchase> p = Purchase::fromJson(element);
        if (!p)
            return std::nullopt;
        list.append(*p);
    }
    return list;
}

} // namespace tolvana
