import QtQuick
import Tolvana

// The listings found, as the category screen shows its listings. Up from the first row goes back
// to the words.
ListingGrid {
    id: grid
    objectName: "searchGrid"

    required property SearchModel results
    // Up from the first row: back to the words.
    signal leftTop()

    listings: results
    tileName: "searchTile"

    Keys.onUpPressed: (event) => {
        if (currentIndex < columns)
            grid.leftTop()
        else
            event.accepted = false
    }
}
