import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

TolvanaPage {
    id: page
    objectName: "categoryScreen"
    title: categoryState.categoryName
    screenState: categoryState

    CategoryScreenState {
        id: categoryState
        routeId: page.routeId
    }

    // The task switcher follows the title, "Category" until the first reply.
    function refreshTitle() { Shell.setPageTitle(categoryState.categoryName, page) }
    Component.onCompleted: refreshTitle()
    onVisibleChanged: if (visible) refreshTitle()
    Connections {
        target: categoryState
        function onCategoryNameChanged() { page.refreshTitle() }
    }
    Connections {
        target: Theme
        function onDarkChanged() { page.refreshTitle() }
    }

    readonly property real windowWidth: Window.width > 0 ? Window.width : width

    RemoteListView {
        anchors.fill: parent
        listModel: categoryState.model
        spinnerName: "categorySpinner"
        failureName: "categoryError"
        emptyName: "categoryEmpty"
        emptyContent: Label {
            text: "Couldn't find any product here!"
        }

        // Two tiles to a row, each as tall as half the window's width. Only the tiles in view exist,
        // so a category with thousands of listings opens and scrolls at once.
        GridView {
            id: grid
            objectName: "productGrid"
            anchors.fill: parent
            anchors.margins: 8
            model: categoryState.model
            cellWidth: width / 2
            cellHeight: page.windowWidth / 2
            clip: true
            focus: visible
            keyNavigationEnabled: true
            boundsBehavior: Flickable.StopAtBounds
            cacheBuffer: 0
            ScrollBar.vertical: ScrollBar {}
            // Keyboard users start on the first entry once the entries arrive.
            onCountChanged: if (count > 0 && currentIndex < 0) currentIndex = 0

            // The service sends a page at a time: the next one is asked for while the last two
            // rows come into view, or when the keyboard reaches them.
            function loadMoreIfNearEnd() {
                const listings = categoryState.model
                if (!listings.canLoadMore)
                    return
                const nearEnd = contentY + height >= contentHeight - 2 * cellHeight
                const keyNearEnd = activeFocus && currentIndex >= count - 4
                if (nearEnd || keyNearEnd)
                    listings.loadMore()
            }
            onContentYChanged: loadMoreIfNearEnd()
            onContentHeightChanged: loadMoreIfNearEnd()
            onHeightChanged: loadMoreIfNearEnd()
            onCurrentIndexChanged: loadMoreIfNearEnd()
            Connections {
                target: categoryState.model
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
                width: (GridView.view as GridView).cellWidth
                height: (GridView.view as GridView).cellHeight

                CatalogueCard {
                    id: tile
                    objectName: "productTile"
                    anchors.fill: parent
                    anchors.margins: 4
                    focus: cell.GridView.isCurrentItem
                    Accessible.name: cell.name
                    onClicked: Router.openListing(cell.slug)

                    contentItem: ColumnLayout {
                        spacing: 0
                        RowLayout {
                            Layout.fillWidth: true
                            CataloguePicture {
                                objectName: "tileThumbnail"
                                source: cell.photo
                                Layout.preferredWidth: 56
                                Layout.preferredHeight: 56
                            }
                            Item { Layout.fillWidth: true }
                            CatalogueKindChip {
                                objectName: "tileKind"
                                kind: cell.kind
                                kindColor: cell.kindColor
                                Layout.alignment: Qt.AlignTop
                            }
                        }
                        Label {
                            objectName: "tileName"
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
                            objectName: "tilePrice"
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

        // Over the foot of the grid, which keeps its size (tiles do not move under a finger): the
        // next page on its way, or why it did not come.
        Pane {
            objectName: "categoryMoreState"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 8
            padding: 4
            Material.elevation: 2
            visible: categoryState.model.loadingMore || categoryState.model.moreErrorText !== ""

            RowLayout {
                BusyIndicator {
                    objectName: "categoryMoreSpinner"
                    visible: categoryState.model.loadingMore
                    running: visible
                    Layout.preferredHeight: 40
                    Layout.preferredWidth: 40
                    Accessible.role: Accessible.Animation
                    Accessible.name: "Loading"
                }
                Label {
                    visible: categoryState.model.moreErrorText !== ""
                    text: categoryState.model.moreErrorText
                    textFormat: Text.PlainText
                }
                Button {
                    objectName: "categoryMoreTryAgainButton"
                    visible: categoryState.model.moreErrorText !== ""
                    text: "Try again"
                    font.capitalization: Font.MixedCase
                    Accessible.name: text
                    onClicked: categoryState.model.retryMore()
                }
            }
        }
    }
}
