#pragma once

#include "records/listing.h"

#include <QByteArray>
#include <QHash>
#include <QVariant>

namespace tolvana {

// The roles of a listing tile, shared by every model whose rows are tiles (a category's listings,
// search results), so that the grids read each the same way.
struct ListingTileRoles {
    enum Role {
        SlugRole = Qt::UserRole + 1,
        NameRole,
        PhotoRole,
        KindRole,
        KindColorRole,
        BuyRole,
        PriceLineRole,
        ActiveRole,
        FirstOwnRole, // a model's own roles start here
    };

    // The tile's value for `role`; nothing for a role that is not a tile's.
    static QVariant tileData(const ListingTile &tile, int role);
    static QHash<int, QByteArray> tileRoleNames();
};

} // namespace tolvana
