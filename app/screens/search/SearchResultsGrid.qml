import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

// The listings found, as the category screen shows its listings: two tiles to a row, each as
// tall as half the window's width. More are asked for as the last rows come into view.
GridView {
    id: grid
    objectName: "searchGrid"

    required property SearchModel results
    required property real tileHeight
    // A tile was chosen (pointer, Enter or Space).
    signal opened(string slug)
    // Up from the first row: back to the words.
    signal leftTop()

    model: results
    cellWidth: width / 2
    cellHeight: tileHeight
    clip: true
    keyNavigationEnabled: true
    boundsBehavior: Flickable.StopAtBounds
    cacheBuffer: 0
    ScrollBar.vertical: ScrollBar {}

    // More results while the last two rows come into view, or when the keyboard reaches them.
    function loadMoreIfNearEnd() {
        if (!results.canLoadMore)
            return
        const nearEnd = contentY + height >= contentHeight - 2 * cellHeight
        const keyNearEnd = activeFocus && currentIndex >= count - 4
        if (nearEnd || keyNearEnd)
            results.loadMore()
    }
    onContentYChanged: loadMoreIfNearEnd()
    onContentHeightChanged: loadMoreIfNearEnd()
    onHeightChanged: loadMoreIfNearEnd()
    onCurrentIndexChanged: loadMoreIfNearEnd()
    onCountChanged: if (count > 0 && currentIndex < 0) currentIndex = 0
    Connections {
        target: grid.results
        function onMoreChanged() { grid.loadMoreIfNearEnd() }
    }
    Keys.onUpPressed: (event) => {
        if (currentIndex < 2)
            grid.leftTop()
        else
            event.accepted = false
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
        width: (GridView.view as GridView).cellWidth
        height: (GridView.view as GridView).cellHeight

        CatalogueCard {
            objectName: "searchTile"
            anchors.fill: parent
            anchors.margins: 4
            focus: cell.GridView.isCurrentItem
            Accessible.name: cell.name
            onClicked: (cell.GridView.view as SearchResultsGrid).opened(cell.slug)

            contentItem: ColumnLayout {
                spacing: 0
                RowLayout {
                    Layout.fillWidth: true
                    CataloguePicture {
                        source: cell.photo
                        Layout.preferredWidth: 56
                        Layout.preferredHeight: 56
                    }
                    Item { Layout.fillWidth: true }
                    CatalogueKindChip {
                        kind: cell.kind
                        kindColor: cell.kindColor
                        Layout.alignment: Qt.AlignTop
                    }
                }
                Label {
                    textFormat: Text.PlainText
                    text: cell.name
                    font.bold: true
                    font.pixelSize: 16
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 6
                    Layout.topMargin: 25
                    Layout.fillWidth: true
                }
                Label {
                    textFormat: Text.PlainText
                    text: cell.priceLine
                    font.italic: true
                    font.pixelSize: 14
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 6
                    Layout.topMargin: 12
                    Layout.fillWidth: true
                }
                Item { Layout.fillHeight: true }
            }
        }
    }
}
