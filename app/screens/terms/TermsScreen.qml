import QtQuick
import QtQuick.Controls.Material
import Tolvana

// Not built yet: the route opens a plain page with its title bar.
TolvanaPage {
    id: page
    objectName: "TermsScreen"
    title: "Terms & Condition"

    Label {
        anchors.centerIn: parent
        text: "Terms & Condition"
        opacity: 0.6
    }
}
