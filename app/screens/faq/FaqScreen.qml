import QtQuick
import QtQuick.Controls.Material
import Tolvana

// Not built yet: the route opens a plain page with its title bar.
TolvanaPage {
    id: page
    objectName: "FaqScreen"
    title: "FAQs"

    Label {
        anchors.centerIn: parent
        text: "FAQs"
        opacity: 0.6
    }
}
