/*
 * Turns the service's JSON for listings into Listing records and into the smaller ListingTile. The
 * members go through the shared readers of values.h, so one that is missing or of another type
 * becomes an empty text, an empty URL or nothing instead of failing the record. Listing::fromJson
 * gives nothing only for a value that is not an object, and the two list readers then drop the
 * whole list. Pictures and documents are read more leniently, since listOf leaves out what is not
 * an object. A tile is made from a full Listing, so both forms follow the same rules.
 */
#include "listing.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tolvana {

namespace {

QJsonValue member(const QJsonObject &o, const char *name) { return o.value(QLatin1String(name)); }

// Nothing for a missing or null member, its text form otherwise.
std::optional<QString> presentText(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    return textForm(value);
}

// A whole number of 64 bits (a count, a size in pixels or bytes), whether sent as a number or as
// its digits; nothing otherwise.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    // Going through the text form makes 640 and "640" both give 640; 12.5 becomes the text "12.5",
    // which the integer parser refuses at the point.
    return parseDecimalInteger(textForm(value));
}

// The list may be shorter than the array, as elements that are not objects are skipped. A value
// that is no array gives the same empty list as an empty array.
template <typename T> QList<T> listOf(const QJsonValue &value)
{
    QList<T> list;
    if (!value.isArray())
        return list;
    const QJsonArray array = value.toArray();
    list.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (element.isObject())
            list.append(T::fromJson(element));
    }
    return list;
}

} // namespace

ListingPicture ListingPicture::fromJson(const QJsonValue &value)
{
    const QJsonObject o = value.toObject();
    return ListingPicture {textForm(member(o, "id")), loadablePicture(member(o, "url")),
                           loadablePicture(member(o, "thumb")), wholeNumber(member(o, "width")),
                           wholeNumber(member(o, "height"))};
}

ListingDocument ListingDocument::fromJson(const QJsonValue &value)
{
    const QJsonObject o = value.toObject();
    return ListingDocument {textForm(member(o, "id")), textForm(member(o, "name")), loadablePicture(member(o, "url")),
                            wholeNumber(member(o, "bytes"))};
}

ListingOwner ListingOwner::fromJson(const QJsonValue &value)
{
    // toObject() gives an empty object for any other kind of value, so a listing without "user"
    // gets an owner whose members are all nothing.
    const QJsonObject o = value.toObject();
    return ListingOwner {presentText(member(o, "name")), presentText(member(o, "email")),
                         presentText(member(o, "phone")), presentText(member(o, "country")),
                         presentText(member(o, "about"))};
}

std::optional<Listing> Listing::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Listing l;
    l.id = textForm(member(o, "id"));
    l.decimalId = parseDecimalInteger(l.id);
    l.slug = textForm(member(o, "slug"));
    l.name = textForm(member(o, "name"));
    l.photo = loadablePicture(member(o, "photo"));
    l.cover = loadablePicture(member(o, "cover"));
    l.currency = textForm(member(o, "currency"));
    l.price = textForm(member(o, "price"));
    l.unit = textForm(member(o, "unit"));
    // Not read through textForm, which would turn the number 0 and the text "0" into the same
    // text; isBuyRequest has to tell them apart.
    l.selling = numberOf(member(o, "selling"));
    l.market = textForm(member(o, "market"));
    l.origin = textForm(member(o, "origin"));
    l.body = textForm(member(o, "body"));
    l.requiredTokens = textForm(member(o, "required_tokens"));
    l.requiredTokenCount = parseDecimalInteger(l.requiredTokens);
    l.active = isTrue(member(o, "active"));
    l.owner = ListingOwner::fromJson(member(o, "user"));
    l.pictures = listOf<ListingPicture>(member(o, "pictures"));
    l.documents = listOf<ListingDocument>(member(o, "documents"));
    l.state = presentText(member(o, "state"));
    l.reviewNote = presentText(member(o, "review_note"));
    l.publishedAt = presentText(member(o, "published_at"));
    l.expiresAt = presentText(member(o, "expires_at"));
    l.categoryId = textForm(member(o, "category_id"));
    return l;
}

QString Listing::priceLine(const QString &currency, const QString &price, const QString &unit)
{
    return currency + QLatin1Char(' ') + price + QStringLiteral(" / ") + unit;
}

std::optional<QList<Listing>> listingsFromJson(const QJsonValue &data)
{
    if (!data.isArray())
        return std::nullopt;
    const QJsonArray array = data.toArray();
    QList<Listing> list;
    list.reserve(array.size());
    for (const QJsonValue &v : array) {
        // One element that is not an object discards the listings already read: [{}, 3] gives
        // nothing, while [{}] gives one listing with empty members.
        auto l = Listing::fromJson(v);
        if (!l)
            return std::nullopt;
        list.append(std::move(*l));
    }
    return list;
}

ListingTile ListingTile::fromListing(const Listing &listing)
{
    // The values meet ListingTile's fields by position. A field added or moved in the struct must
    // be moved here too: slug and name, or buy and active, have the same type and would swap
    // without a compile error.
    return ListingTile {listing.slug,        listing.name,           listing.photo,
                        listing.priceLine(), listing.isBuyRequest(), listing.active};
}

std::optional<QList<ListingTile>> listingTilesFromJson(const QJsonValue &data)
{
    if (!data.isArray())
        return std::nullopt;
    const QJsonArray array = data.toArray();
    QList<ListingTile> list;
    list.reserve(array.size());
    // One listing at a time: no full record of every listing is held on the way.
    for (const QJsonValue &v : array) {
        const auto l = Listing::fromJson(v);
        if (!l)
            return std::nullopt;
        list.append(ListingTile::fromListing(*l));
    }
    return list;
}

} // namespace tolvana
