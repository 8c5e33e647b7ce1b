#include "listing.h"

#include "main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <cmath>
#include <limits>

namespace tolvana {

const QColor Product::kBuyColor = QColor(0x43, 0xA0, 0x47);
const QColor Product::kSellColor = QColor(0xE5, 0x39, 0x35);
const QUrl Product::kLogoAsset = QUrl(QStringLiteral("qrc:/Tolvana/assets/icons/logo.png"));
const QUrl Product::kCoverAsset = QUrl(QStringLiteral("qrc:/Tolvana/assets/images/cover.jpg"));

namespace {

QJsonValue member(const QJsonObject &o, const char *name) { return o.value(QLatin1String(name)); }

} // namespace

std::optional<Product> Product::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Product p;
    p.id = member(o, "id");
    p.slug = member(o, "slug");
    p.name = member(o, "name");
    p.photo = member(o, "photo");
    p.cover = member(o, "cover");
    p.currency = member(o, "currency");
    p.price = member(o, "price");
    p.unit = member(o, "unit");
    p.selling = member(o, "selling");
    p.market = member(o, "market");
    p.origin = member(o, "origin");
    p.body = member(o, "body");
    p.requiredTokens = member(o, "required_tokens");
    p.active = member(o, "active");
    p.user = member(o, "user").toObject();
    return p;
}

QString Product::textOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Whole numbers read as integers (120, not 1.2e+02), however large.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

bool Product::isBuyRequest() const { return selling.isDouble() && selling.toDouble() == 0.0; }

QString Product::kindLabel() const { return isBuyRequest() ? QStringLiteral("Buy") : QStringLiteral("Sell"); }

QColor Product::kindColor() const { return isBuyRequest() ? kBuyColor : kSellColor; }

QString Product::priceLine() const
{
    return textOf(currency) + QLatin1Char(' ') + textOf(price) + QStringLiteral(" / ") + textOf(unit);
}

QUrl Product::photoUrl() const { return photo.isString() ? AppShell::pictureUrl(photo.toString()) : QUrl(); }

QUrl Product::coverUrl() const { return cover.isString() ? AppShell::pictureUrl(cover.toString()) : QUrl(); }

QUrl Product::photoSource() const
{
    const QUrl url = photoUrl();
    return url.isEmpty() ? kLogoAsset : url;
}

QUrl Product::coverSource() const
{
    const QUrl url = coverUrl();
    return url.isEmpty() ? kCoverAsset : url;
}

std::optional<qint64> Product::requiredTokenCount() const { return parseDecimalInteger(textOf(requiredTokens)); }

std::optional<qint64> Product::decimalId() const { return parseDecimalInteger(textOf(id)); }

QString Product::ownerText(const QString &key) const { return textOf(user.value(key)); }

QVariantMap Product::toVariant() const
{
    return {
        {QStringLiteral("id"), textOf(id)},
        {QStringLiteral("slug"), textOf(slug)},
        {QStringLiteral("name"), textOf(name)},
        {QStringLiteral("photo"), photoSource()},
        {QStringLiteral("cover"), coverSource()},
        {QStringLiteral("buy"), isBuyRequest()},
        {QStringLiteral("kind"), kindLabel()},
        {QStringLiteral("kindColor"), kindColor()},
        {QStringLiteral("priceLine"), priceLine()},
        {QStringLiteral("market"), textOf(market)},
        {QStringLiteral("origin"), textOf(origin)},
        {QStringLiteral("body"), textOf(body)},
        {QStringLiteral("requiredTokens"), textOf(requiredTokens)},
        {QStringLiteral("active"), active.toBool()},
    };
}

std::optional<qint64> parseDecimalInteger(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (text.at(0) == QLatin1Char('+') || text.at(0) == QLatin1Char('-')) {
        negative = text.at(0) == QLatin1Char('-');
        i = 1;
    }
    if (i >= text.size())
        return std::nullopt;
    // Accumulated as a negative number so that the most negative 64-bit value fits too.
    qint64 value = 0;
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        if (value < (kMin + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    if (value == kMin)
        return std::nullopt;
    return -value;
}

std::optional<QList<Product>> productsFromJson(const QJsonValue &data)
{
    if (!data.isArray())
        return std::nullopt;
    const QJsonArray array = data.toArray();
    QList<Product> list;
    list.reserve(array.size());
    for (const QJsonValue &v : array) {
        auto p = Product::fromJson(v);
        if (!p)
            return std::nullopt;
        list.append(std::move(*p));
    }
    return list;
}

ListingTile ListingTile::fromProduct(const Product &product)
{
    return ListingTile {Product::textOf(product.slug), Product::textOf(product.name), product.photoSource(),
                        product.priceLine(),           product.isBuyRequest(),        product.active.toBool()};
}

QString ListingTile::kindLabel() const { return buy ? QStringLiteral("Buy") : QStringLiteral("Sell"); }

QColor ListingTile::kindColor() const { return buy ? Product::kBuyColor : Product::kSellColor; }

std::optional<QList<ListingTile>> listingTilesFromJson(const QJsonValue &data)
{
    if (!data.isArray())
        return std::nullopt;
    const QJsonArray array = data.toArray();
    QList<ListingTile> list;
    list.reserve(array.size());
    // One listing at a time: no full record of every listing is held on the way.
    for (const QJsonValue &v : array) {
        const auto p = Product::fromJson(v);
        if (!p)
            return std::nullopt;
        list.append(ListingTile::fromProduct(*p));
    }
    return list;
}

} // namespace tolvana
