/*
 * Turns categories JSON into records by checking types first: a wrong container yields nothing, a
 * wrong element is dropped alone.
 */
#include "category.h"

#include "records/values.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tolvana {

std::optional<Category> Category::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue name = o.value(QLatin1String("name"));
    const QJsonValue slug = o.value(QLatin1String("slug"));
    // A missing member reads as undefined, which is no string, so it is refused like a number.
    if (!name.isString() || !slug.isString())
        return std::nullopt;
    const QJsonValue photo = o.value(QLatin1String("photo"));
    return Category {textForm(o.value(QLatin1String("id"))), name.toString(), slug.toString(), photo.isString(),
                     loadablePicture(photo)};
}

std::optional<QList<Category>> categoriesFromJson(const QJsonValue &data)
{
    if (!data.isArray())
        return std::nullopt;
    QList<Category> list;
    for (const QJsonValue &v : data.toArray()) {
        // One record the App cannot show (no text name or slug) leaves the others listed.
        if (auto c = Category::fromJson(v))
            list.append(*c);
    }
    // An empty array gives an empty list, which callers can tell from the nullopt of a non-array.
    return list;
}

} // namespace tolvana
