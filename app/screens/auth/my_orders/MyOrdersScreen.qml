import QtQuick
import QtQuick.Controls.Material
import Tolvana

// Not built yet: the route opens a plain page with its title bar.
TolvanaPage {
    id: page
    objectName: "MyOrdersScreen"
    title: "My Orders"

    Label {
        anchors.centerIn: parent
        text: "My Orders"
        opacity: 0.6
    }
}
