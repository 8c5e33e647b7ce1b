import QtQuick
import QtQuick.Controls.Material
import Tolvana

// Not built yet: the route opens a plain page with its title bar.
TolvanaPage {
    id: page
    objectName: "CategoriesListScreen"
    title: "Categories"

    Label {
        anchors.centerIn: parent
        text: "Categories"
        opacity: 0.6
    }
}
