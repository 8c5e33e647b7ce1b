import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

TolvanaPage {
    id: page
    objectName: "newProductScreen"
    title: "New Product"
    scroller: scroller
    screenState: form

    NewProductScreenState {
        id: form
        routeId: page.routeId
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: DesktopLayout.columnWidth(scroller.availableWidth - 32, DesktopLayout.readableWidth)
            x: (scroller.availableWidth - width) / 2
            spacing: 12

            Label {
                text: "Add New Product"
                font.pixelSize: 20
                font.bold: true
                Layout.topMargin: 16
            }

            ListingFormFields {
                listing: form
                Layout.fillWidth: true
            }

            Button {
                objectName: "saveButton"
                text: "Save"
                font.capitalization: Font.MixedCase
                icon.source: "qrc:/Tolvana/assets/icons/accounts/save.png"
                highlighted: true
                Material.accent: "#53677D"
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                Layout.topMargin: 8
                Layout.bottomMargin: 24
                Accessible.name: text
                onClicked: form.save()
            }
        }
    }
}
