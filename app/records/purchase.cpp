#include "purchase.h"

#include "records/values.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tolvana {

std::optional<Purchase> Purchase::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue product = o.value(QLatin1String("product"));
    if (!product.isObject())
        return std::nullopt;
    const QJsonObject listing = product.toObject();
    return Purchase {textForm(listing.value(QLatin1String("name"))), textForm(listing.value(QLatin1String("slug"))),
                     textForm(o.value(QLatin1String("expire_date")))};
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
