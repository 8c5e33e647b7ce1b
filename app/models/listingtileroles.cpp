/*
 * Turns a listing tile into role values and names those roles for QML; it holds no state, so a
 * model can forward its data() and roleNames() here.
 */
#include "models/listingtileroles.h"

#include "shell/theme.h"

namespace tolvana {

QVariant ListingTileRoles::tileData(const ListingTile &tile, int role)
{
    switch (role) {
    case SlugRole:
        return tile.slug;
    case NameRole:
        return tile.name;
    case PhotoRole:
        return Theme::thumbnailSource(tile.photo);
    case KindRole:
        return tile.kindLabel();
    case KindColorRole:
        return Theme::kindColor(tile.buy);
    case BuyRole:
        return tile.buy;
    case PriceLineRole:
        return tile.priceLine;
    case ActiveRole:
        return tile.active;
    // FirstOwnRole and above end here with an invalid QVariant, so a model has to answer its own
    // roles itself.
    default:
        return {};
    }
}

QHash<int, QByteArray> ListingTileRoles::tileRoleNames()
{
    return {
        {SlugRole, "slug"},           {NameRole, "name"}, {PhotoRole, "photo"},         {KindRole, "kind"},
        {KindColorRole, "kindColor"}, {BuyRole, "buy"},   {PriceLineRole, "priceLine"}, {ActiveRole, "active"},
    };
}

} // namespace tolvana
