#include "desktoplayout.h"

#include <algorithm>
#include <cmath>

namespace tolvana {

qreal DesktopLayout::columnWidth(qreal available, qreal maximum)
{
    return std::max<qreal>(0, std::min(available, maximum));
}

int DesktopLayout::gridColumns(qreal tilesWidth, qreal windowWidth)
{
    if (isPhone(windowWidth) || tilesWidth <= 0)
        return 2;
    int columns = std::max(2, int(std::ceil(tilesWidth / kPreferredTile)));
    // Columns of tiles narrower than the least give way to fewer, wider ones.
    while (columns > 2 && tilesWidth / columns < kLeastTile)
        --columns;
    return columns;
}

qreal DesktopLayout::gridCellHeight(qreal cellWidth, qreal windowWidth)
{
    return isPhone(windowWidth) ? windowWidth / 2 : cellWidth;
}

} // namespace tolvana
