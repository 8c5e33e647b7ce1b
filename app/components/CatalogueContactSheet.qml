import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

// The contact sheet, risen from the bottom of the listing screen: the owner's details once held,
// "Purchase" when the balance covers the price, otherwise the currency, the amount of tokens and
// the top-up "Purchase". It follows the listing screen's state; closing it (Escape, a tap outside,
// a drag down) tells the state.
Drawer {
    id: sheet
    objectName: "contactSheet"

    property var productState
    // What the accessibility tree names the sheet.
    property string title
    readonly property ContactSheetState info: productState ? productState.sheet : null
    readonly property int face: info ? info.face : ContactSheetState.TopUp
    readonly property bool contactFace: face === ContactSheetState.Contact
    // Room for the on-screen keyboard, so the inputs stay above it.
    // (Qt 6.4's type information gives Qt.inputMethod as a plain object.)
    readonly property real keyboardHeight: Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0 // qmllint disable type

    edge: Qt.BottomEdge
    modal: true
    dragMargin: 0
    focus: true
    width: parent ? parent.width : 400
    height: Math.min(column.implicitHeight + topPadding + bottomPadding,
                     parent ? parent.height * 0.9 : column.implicitHeight)
    leftPadding: 12
    rightPadding: 12
    topPadding: 12
    bottomPadding: keyboardHeight

    background: Rectangle {
        color: sheet.Material.theme === Material.Dark ? "#424242" : "white"
        radius: 12
        // Square lower corners: the sheet stands on the window's bottom edge.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.radius
            color: parent.color
        }
    }

    // Qt 6.4 reads a popup without a name: the item it shows in carries the sheet's.
    Component.onCompleted: {
        contentItem.parent.Accessible.role = Accessible.Dialog
        contentItem.parent.Accessible.name = Qt.binding(() => sheet.title)
    }
    onAboutToShow: topUpForm.reset()
    onOpened: {
        const first = contactFace ? null : (face === ContactSheetState.TopUp ? topUpForm.currencyBox : purchaseButton)
        if (first)
            first.forceActiveFocus(Qt.TabFocusReason)
        else
            contentItem.forceActiveFocus()
    }
    onClosed: if (info && info.open) productState.closeSheet()

    Connections {
        target: sheet.info
        function onOpenChanged() {
            if (sheet.info.open)
                sheet.open()
            else
                sheet.close()
        }
    }

    // Made with the sheet, not when first shown: the sheet's handlers reach its fields by id.
    contentItem: Flickable { // qmllint disable deferred-property-id
        contentWidth: width
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0

            // Balance line.
            RowLayout {
                objectName: "balanceLine"
                visible: !sheet.contactFace
                Layout.fillWidth: true
                Label {
                    objectName: "requiredTokens"
                    text: "Required Tokens: " + (sheet.info ? sheet.info.requiredTokens : "")
                    textFormat: Text.PlainText
                }
                Item { Layout.fillWidth: true }
                Label {
                    objectName: "balance"
                    text: "You have: " + (sheet.info ? sheet.info.balance : "")
                    textFormat: Text.PlainText
                }
            }

            // Top-up heading.
            RowLayout {
                objectName: "topUpHeading"
                visible: !sheet.contactFace && sheet.info !== null && sheet.info.heading
                spacing: 5
                Layout.topMargin: 10
                Image {
                    source: "qrc:/Tolvana/assets/new_set/coins1.png"
                    sourceSize.width: 40
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                    fillMode: Image.PreserveAspectFit
                }
                Label {
                    text: "Buy Tokens:"
                    font.bold: true
                    font.pixelSize: 16
                }
            }

            // Contact details.
            ColumnLayout {
                objectName: "contactDetails"
                visible: sheet.contactFace
                spacing: 6
                Layout.fillWidth: true
                Layout.topMargin: 10
                Repeater {
                    model: sheet.info ? [ "Name: " + sheet.info.name, "Email: " + sheet.info.email,
                                          "Phone: " + sheet.info.phone, "Country: " + sheet.info.country,
                                          "About: " + sheet.info.about ] : []
                    Label {
                        required property string modelData
                        text: modelData
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }

            // Spending tokens on the contact.
            CatalogueButton {
                id: purchaseButton
                objectName: "purchaseButton"
                visible: sheet.face === ContactSheetState.Purchase || sheet.face === ContactSheetState.Thanks
                text: sheet.info ? sheet.info.purchaseLabel : "Purchase"
                Layout.topMargin: 10
                onClicked: sheet.productState.purchase()
            }

            // Buying tokens.
            BuyTokensForm {
                id: topUpForm
                objectName: "topUpForm"
                visible: sheet.face === ContactSheetState.TopUp
                choice: sheet.info
                Layout.fillWidth: true
                Layout.topMargin: 10
                onSubmitted: sheet.productState.topUp()
            }

            Item {
                Layout.preferredHeight: 50
            }
        }
    }
}
