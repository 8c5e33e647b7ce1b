#pragma once

#include <QJsonValue>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace tolvana {

// A category as the service sends it: "id", "name", "slug", "photo" (an absolute URL or null).
struct Category {
    QJsonValue id;
    QString name;
    QString slug;
    QJsonValue photo;

    // Nothing when the element is not a category (not an object, or name/slug not text).
    static std::optional<Category> fromJson(const QJsonValue &value);
    // For the views: name, slug, photo (the URL that may be loaded, or empty for the logo).
    QVariantMap toVariant() const;
};

// The "data" member of a categories reply as a list, without the elements that are not
// categories; nothing when it is not a list.
std::optional<QList<Category>> categoriesFromJson(const QJsonValue &data);

} // namespace tolvana
