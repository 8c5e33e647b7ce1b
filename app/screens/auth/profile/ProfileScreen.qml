import QtQuick
import QtQuick.Controls.Material
import Tolvana

// Not built yet: the route opens a plain page with its title bar.
TolvanaPage {
    id: page
    objectName: "ProfileScreen"
    title: "My Profile"

    Label {
        anchors.centerIn: parent
        text: "My Profile"
        opacity: 0.6
    }
}
