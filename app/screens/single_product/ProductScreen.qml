import QtQuick
import QtQuick.Controls.Material
import Tolvana

// Not built yet: the route opens a plain page with its title bar.
TolvanaPage {
    id: page
    objectName: "ProductScreen"
    title: "Product"

    Label {
        anchors.centerIn: parent
        text: "Product"
        opacity: 0.6
    }
}
