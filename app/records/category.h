#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tolvana {

// A category as the service sends it: "id", "name", "slug", "photo" (an absolute URL or null).
struct Category {
    QString id; // in its text form: sent back as a new listing's "category"
    QString name;
    QString slug;
    bool hasPhoto = false; // "photo" is text (a URL, whether or not it may be loaded)
    QUrl photo;            // the picture when it may be loaded; empty for the logo

    // Nothing when the element is not a category (not an object, or name/slug not text).
    static std::optional<Category> fromJson(const QJsonValue &value);
};

// The "data" member of a categories reply as a list, without the elements that are not
// categories; nothing when it is not a list.
std::optional<QList<Category>> categoriesFromJson(const QJsonValue &data);

} // namespace tolvana
