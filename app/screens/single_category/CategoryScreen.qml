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

    // Ctrl+F searches this category's listings: the search opens kept to it.
    Shortcut {
        sequences: ["Ctrl+F", "/"]
        context: Qt.WindowShortcut
        enabled: page.visible
        onActivated: categoryState.searchHere()
    }

    RemoteListView {
        anchors.fill: parent
        listModel: categoryState.model
        spinnerName: "categorySpinner"
        failureName: "categoryError"
        emptyName: "categoryEmpty"
        emptyContent: Label {
            text: "Couldn't find any product here!"
        }

        ListingGrid {
            id: grid
            objectName: "productGrid"
            listings: categoryState.model
            tileName: "productTile"
            focus: visible
            onOpened: (slug) => Router.openListing(slug)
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
