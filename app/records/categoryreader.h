#pragma once

#include "records/listing.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tolvana {

// A category's reply ("categories/<slug>") read in one pass from its UTF-8 bytes straight into the
// grid's tiles, without a JSON tree of every listing on the way: a large category's tree takes
// several times the reply's own size. It reads only the common shape, a JSON object whose "data"
// is an object with a text "name" and a "products" list of objects, in UTF-8; for anything else
// (another charset, a syntax error, invalid UTF-8, a missing or odd member, a repeated member the
// tiles read, deep nesting) it gives nothing, and the reply is read the general way, whose
// outcome and failure text are the rule. What it gives is exactly what the general way gives.
struct CategoryReply {
    QString name;
    QList<ListingTile> tiles;
    // The cursor of the following page ("next" in "data" when it is non-empty text); nothing on
    // the last page.
    std::optional<QString> next;
};
std::optional<CategoryReply> readCategoryReply(const QByteArray &contentType, const QByteArray &body);

} // namespace tolvana
