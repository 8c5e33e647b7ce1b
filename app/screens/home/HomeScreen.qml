import QtQuick
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import QtQuick.Layouts
import Tolvana

TolvanaPage {
    id: page
    objectName: "homeScreen"
    title: "Tolvana"
    scroller: scroller
    showBackButton: false
    screenState: home

    HomeScreenState {
        id: home
        routeId: page.routeId
    }

    // The task switcher names the dashboard "Welcome" while its title bar reads "Tolvana".
    function refreshTitle() { Shell.setPageTitle("Welcome", page) }
    Component.onCompleted: refreshTitle()
    onVisibleChanged: if (visible) refreshTitle()
    onWindowChanged: refreshTitle()
    Connections {
        target: Theme
        function onDarkChanged() {
            page.refreshTitle()
            home.dependenciesChanged()
        }
    }

    actions: [
        SearchField {
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        },
        // The balance, once known: it opens the token wallet.
        ToolButton {
            objectName: "balanceButton"
            visible: home.balanceText !== ""
            text: home.balanceText
            font.capitalization: Font.MixedCase
            Material.foreground: "white"
            Accessible.name: text
            onClicked: home.open(Router.tokensRoute)
        },
        ToolButton {
            text: "Logout"
            font.capitalization: Font.MixedCase
            Material.foreground: "white"
            Accessible.name: text
            onClicked: home.startLogout()
        }
    ]

    readonly property real windowWidth: Window.width > 0 ? Window.width : width
    readonly property real windowHeight: Window.height > 0 ? Window.height : height

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth

        // On a wide window the dashboard stands in a centred column.
        ColumnLayout {
            width: DesktopLayout.columnWidth(scroller.availableWidth, DesktopLayout.wideWidth)
            x: (scroller.availableWidth - width) / 2
            spacing: 10

            EmailConfirmationBar {
                objectName: "emailConfirmationBar"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 12
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 8
                Layout.topMargin: 12
                Label {
                    text: "Categories"
                    font.pixelSize: 18
                    font.weight: Font.Medium
                    Layout.fillWidth: true
                }
                ToolButton {
                    objectName: "allCategoriesButton"
                    icon.source: "qrc:/Tolvana/assets/icons/categories.png"
                    icon.color: "transparent"
                    icon.width: 20
                    icon.height: 20
                    Accessible.name: "Categories"
                    ToolTip.visible: hovered
                    ToolTip.text: "All categories"
                    onClicked: home.open(Router.categoriesRoute)
                }
            }

            // The category strip: two rows of tiles scrolling sideways.
            RemoteListView {
                id: strip
                objectName: "categoryStrip"
                Layout.fillWidth: true
                Layout.preferredHeight: Shell.desktop ? page.windowHeight / 3 : page.windowHeight / 4
                listModel: home.categories
                spinnerName: "stripSpinner"
                failureName: "stripError"
                // Screen readers hear that the categories are still on their way.
                spinnerDescription: "Loading categories"

                GridView {
                    id: tiles
                    objectName: "categoryTiles"
                    anchors.fill: parent
                    flow: GridView.FlowTopToBottom
                    cellWidth: Math.min(page.windowWidth, DesktopLayout.wideWidth) / 5
                    cellHeight: strip.height / 2
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: home.categories
                    keyNavigationEnabled: true
                    // Tab enters the strip at its current tile; the arrow keys move between tiles.
                    activeFocusOnTab: true
                    onCountChanged: if (count > 0 && currentIndex < 0) currentIndex = 0
                    ScrollBar.horizontal: ScrollBar {}

                    delegate: ItemDelegate {
                        id: tile
                        required property var model
                        width: (GridView.view as GridView).cellWidth
                        height: (GridView.view as GridView).cellHeight
                        focus: GridView.isCurrentItem
                        Accessible.name: tile.model.name
                        Accessible.role: Accessible.Button
                        onClicked: Router.openCategory(tile.model.slug)

                        // Where the keyboard is.
                        Rectangle {
                            objectName: "tileFocus"
                            anchors.fill: parent
                            anchors.margins: 2
                            radius: 4
                            color: "transparent"
                            border.width: 2
                            border.color: Theme.dark ? "white" : "#53677D"
                            visible: tile.activeFocus
                        }

                        // The picture takes what two lines of the name leave, whether the name
                        // wraps or not, so the pictures of a row stand level.
                        contentItem: ColumnLayout { // qmllint disable deferred-property-id
                            spacing: 4
                            CataloguePicture {
                                objectName: "tilePicture"
                                Layout.alignment: Qt.AlignHCenter
                                Layout.preferredWidth: 50
                                Layout.fillHeight: true
                                Layout.maximumHeight: Math.max(8, tile.availableHeight - 4 - 2 * nameMetrics.height)
                                source: tile.model.hasPhoto ? tile.model.photo : Theme.logoAsset
                            }
                            Label {
                                id: tileName
                                text: tile.model.name
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                verticalAlignment: Text.AlignTop
                                Layout.preferredHeight: 2 * nameMetrics.height
                                FontMetrics {
                                    id: nameMetrics
                                    font: tileName.font
                                }
                                elide: Text.ElideRight
                                font.pixelSize: Shell.desktop ? 14 : 9
                                color: Theme.dark ? "white" : "black"
                                Layout.fillWidth: true
                            }
                        }
                    }
                }
            }

            Label {
                text: "Profile"
                font.pixelSize: 18
                font.weight: Font.Medium
                Layout.leftMargin: 16
            }

            GridLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                columns: Shell.desktop ? 3 : 2
                columnSpacing: 12
                rowSpacing: 12
                MenuCard {
                    label: "My Profile"
                    iconSource: "qrc:/Tolvana/assets/icons/profile.png"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onClicked: home.open(Router.profileRoute)
                }
                MenuCard {
                    label: "My Products"
                    iconSource: "qrc:/Tolvana/assets/icons/products.png"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onClicked: home.open(Router.myListingsRoute)
                }
                MenuCard {
                    label: "My Orders"
                    iconSource: "qrc:/Tolvana/assets/icons/orders.png"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onClicked: home.open(Router.myOrdersRoute)
                }
                MenuCard {
                    label: "Saved searches"
                    iconSource: "qrc:/Tolvana/assets/icons/orders.png"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onClicked: home.open(Router.savedSearchesRoute)
                }
                MenuCard {
                    label: "Watch list"
                    iconSource: "qrc:/Tolvana/assets/icons/ui/eye.png"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onClicked: home.open(Router.watchListRoute)
                }
            }

            Label {
                text: "Legal"
                font.pixelSize: 18
                font.weight: Font.Medium
                Layout.leftMargin: 16
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                // Room for the "New" button at the end, so it covers nothing there.
                Layout.bottomMargin: DesktopLayout.endRoom
                spacing: 12
                MenuCard {
                    label: "Terms & Condition"
                    iconSource: "qrc:/Tolvana/assets/new_set/tc.png"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onClicked: home.open(Router.termsRoute)
                }
                MenuCard {
                    label: "FAQs"
                    iconSource: "qrc:/Tolvana/assets/new_set/faq.png"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onClicked: home.open(Router.faqRoute)
                }
            }
        }
    }

    RoundButton {
        objectName: "newButton"
        text: "New"
        font.capitalization: Font.MixedCase
        icon.source: "qrc:/Tolvana/assets/icons/ui/plus.png"
        icon.color: "white"
        radius: 24
        height: 52
        padding: 18
        highlighted: true
        Material.accent: "#53677D"
        Material.foreground: "white"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        Accessible.name: text
        Accessible.description: "Add new product"
        ToolTip.visible: hovered
        ToolTip.text: "Add new product"
        onClicked: home.open(Router.newListingRoute)
    }
}
