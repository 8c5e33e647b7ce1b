import QtQuick
import QtQuick.Controls.Material
import Tolvana

// Not built yet: the route opens a plain page with its title bar.
TolvanaPage {
    id: page
    objectName: "RegisterScreen"
    title: "Sign Up"

    Label {
        anchors.centerIn: parent
        text: "Sign Up"
        opacity: 0.6
    }
}
