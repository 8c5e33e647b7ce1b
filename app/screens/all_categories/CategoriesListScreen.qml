import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

TolvanaPage {
    id: page
    objectName: "categoriesListScreen"
    title: "Categories"
    screenState: listState

    CategoriesListScreenState {
        id: listState
        routeId: page.routeId
    }

    actions: SearchField {
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    }

    RemoteListView {
        anchors.fill: parent
        listModel: listState.categories
        spinnerName: "categoriesSpinner"
        failureName: "categoriesError"

        ListView {
            id: list
            objectName: "categoriesList"
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.margins: 12
            width: DesktopLayout.columnWidth(parent.width - 24, DesktopLayout.readableWidth)
            model: listState.categories
            clip: true
            spacing: 0
            keyNavigationEnabled: true
            focus: visible
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            KeyPaging { view: list }
            // Keyboard users start on the first entry once the entries arrive.
            onCountChanged: if (count > 0 && currentIndex < 0) currentIndex = 0

            delegate: Item {
                id: line
                required property var model
                required property int index
                width: ListView.view.width
                height: card.height + divider.height + 12

                CatalogueCard {
                    id: card
                    objectName: "categoryLine"
                    y: 6
                    width: parent.width
                    radius: 15
                    elevation: 4
                    focus: line.ListView.isCurrentItem
                    Accessible.name: line.model.name
                    onClicked: Router.openCategory(line.model.slug)

                    contentItem: RowLayout {
                        spacing: 7
                        CataloguePicture {
                            Layout.preferredWidth: 48
                            Layout.preferredHeight: 48
                            source: line.model.hasPhoto ? line.model.photo : Theme.logoAsset
                        }
                        Label {
                            text: line.model.name
                            textFormat: Text.PlainText
                            color: Theme.dark ? "white" : "black"
                            font.pixelSize: 16
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                    }
                }

                Rectangle {
                    id: divider
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: line.index < line.ListView.view.count - 1 ? 1 : 0
                    color: Theme.dark ? "#555555" : "#dddddd"
                }
            }
        }
    }
}
