import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

// Listings as a grid of tiles, for a category and for search results. Up to a phone's width two
// tiles to a row, each as tall as half the window's width; wider, as many square tiles of a
// desktop size as fit, in a centred column. The scroll bar has room of its own beside the tiles.
// Only the tiles in view exist, so thousands of listings open and scroll at once; the next page
// is asked for while the last two rows come into view, or when the keyboard reaches them.
// PageUp, PageDown, Home and End move through the listings; Enter or Space opens the current one.
GridView {
    id: grid

    // A model of listing tiles that comes a page at a time (canLoadMore, loadMore(), moreChanged).
    required property var listings
    // The object name of each tile (the tests and the benchmarks find the tiles by it).
    property string tileName: "listingTile"
    // A tile was chosen (pointer, Enter or Space).
    signal opened(string slug)

    readonly property real windowWidth: Window.width > 0 ? Window.width : (parent ? parent.width : width)
    readonly property bool phone: DesktopLayout.isPhone(windowWidth)
    readonly property int columns: DesktopLayout.gridColumns(width - DesktopLayout.scrollBarRoom, windowWidth)

    anchors.top: parent ? parent.top : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.margins: 8
    width: parent ? DesktopLayout.columnWidth(parent.width - 16, DesktopLayout.wideWidth) : 0

    model: listings
    cellWidth: Math.floor((width - DesktopLayout.scrollBarRoom) / columns)
    cellHeight: DesktopLayout.gridCellHeight(cellWidth, windowWidth)
    clip: true
    keyNavigationEnabled: true
    boundsBehavior: Flickable.StopAtBounds
    cacheBuffer: 0
    ScrollBar.vertical: ScrollBar {}
    // Keyboard users start on the first entry once the entries arrive.
    onCountChanged: if (count > 0 && currentIndex < 0) currentIndex = 0

    KeyPaging { view: grid }

    function loadMoreIfNearEnd() {
        if (!listings || !listings.canLoadMore)
            return
        const nearEnd = contentY + height >= contentHeight - 2 * cellHeight
        const keyNearEnd = activeFocus && currentIndex >= count - 2 * columns
        if (nearEnd || keyNearEnd)
            listings.loadMore()
    }
    onContentYChanged: loadMoreIfNearEnd()
    onContentHeightChanged: loadMoreIfNearEnd()
    onHeightChanged: loadMoreIfNearEnd()
    onCurrentIndexChanged: loadMoreIfNearEnd()
    Connections {
        target: grid.listings
        function onMoreChanged() { grid.loadMoreIfNearEnd() }
    }

    delegate: Item {
        id: cell
        required property int index
        required property string slug
        required property string name
        required property url photo
        required property string kind
        required property color kindColor
        required property string priceLine
        readonly property ListingGrid view: GridView.view as ListingGrid
        width: view.cellWidth
        height: view.cellHeight

        CatalogueCard {
            objectName: cell.view.tileName
            anchors.fill: parent
            anchors.margins: 4
            focus: cell.GridView.isCurrentItem
            Accessible.name: cell.name
            onClicked: cell.view.opened(cell.slug)

            contentItem: ColumnLayout {
                spacing: 0
                // The picture at the start, the kind at the end; the picture takes what the
                // texts leave of the tile.
                RowLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 40
                    CataloguePicture {
                        objectName: "tileThumbnail"
                        source: cell.photo
                        horizontalAlignment: Image.AlignLeft
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                    }
                    CatalogueKindChip {
                        objectName: "tileKind"
                        kind: cell.kind
                        kindColor: cell.kindColor
                        Layout.alignment: Qt.AlignTop
                    }
                }
                // Each line scaled down to fit the tile rather than wrapped, down to a size
                // that still reads; past that it is cut short.
                Label {
                    objectName: "tileName"
                    textFormat: Text.PlainText
                    text: cell.name
                    font.bold: true
                    font.pixelSize: 16
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: DesktopLayout.minimumTitlePixels
                    elide: Text.ElideRight
                    Layout.topMargin: cell.view.phone ? 25 : 10
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "tilePrice"
                    textFormat: Text.PlainText
                    text: cell.priceLine
                    font.italic: true
                    font.pixelSize: 14
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: DesktopLayout.minimumTitlePixels
                    elide: Text.ElideRight
                    Layout.topMargin: cell.view.phone ? 12 : 6
                    Layout.fillWidth: true
                }
            }
        }
    }
}
