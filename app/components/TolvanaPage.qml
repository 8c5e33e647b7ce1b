import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

// A screen of the application: the title bar in the accent colour with white icons in the light
// theme (unchanged in the dark theme), an optional back arrow, and the screen's back guard.
Page {
    id: page

    // Set by the root when the route is pushed.
    property int routeId: 0
    // The screen's state; its guard decides whether a back request may leave the screen.
    property var screenState: null
    property bool showBackButton: StackView.index > 0
    property bool showTitleBar: true
    default property alias content: body.data
    property alias actions: actionRow.data
    // The screen's scrolling area (a ScrollView or a Flickable), if it has one: PageUp, PageDown,
    // Home and End scroll it wherever the focus is on the screen, unless a list or a field there
    // uses the key itself.
    property Item scroller: null

    function handleBack() {
        return screenState ? screenState.handleBack() : true
    }

    header: showTitleBar ? titleBar : null

    ToolBar {
        id: titleBar
        visible: page.showTitleBar
        Material.background: Theme.dark ? Material.color(Material.Grey, Material.Shade900) : "#53677D"
        Material.foreground: "white"
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                visible: page.showBackButton
                icon.source: "qrc:/Tolvana/assets/icons/ui/back.png"
                icon.color: "white"
                Accessible.name: "Back"
                onClicked: Router.requestBack()
            }
            Label {
                text: page.title
                textFormat: Text.PlainText
                Layout.leftMargin: page.showBackButton ? 0 : 16
                Layout.fillWidth: true
                elide: Label.ElideRight
                font.pixelSize: 20
                font.weight: Font.Medium
                color: "white"
            }
            Row {
                id: actionRow
                Layout.rightMargin: 4
            }
        }
    }

    Item {
        id: body
        anchors.fill: parent
    }

    KeyPaging {
        view: page.scroller
        keysFrom: page
    }
    // Tab onto a control below the window's edge scrolls the screen to it.
    FocusScroller { scope: page }
}
