import QtQuick
import QtQuick.Controls.Material
import Tolvana

// Not built yet: the route opens a plain page with its title bar.
TolvanaPage {
    id: page
    objectName: "CategoryScreen"
    title: "Category"

    Label {
        anchors.centerIn: parent
        text: "Category"
        opacity: 0.6
    }
}
