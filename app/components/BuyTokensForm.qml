import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

// Buying tokens: the currency, the amount of tokens (digits only, with its message once edited)
// and "Purchase". The contact sheet and the Tokens screen show it over their own choice; what
// "Purchase" sends is theirs (`submitted`).
ColumnLayout {
    id: form

    property TopUpChoice choice: null
    property bool amountEdited: false
    readonly property alias currencyBox: currencyBox
    readonly property alias amountField: amountField
    readonly property alias topUpButton: topUpButton
    signal submitted()

    // The field shows the choice again, without a message until the user edits it.
    function reset() {
        amountEdited = false
        amountField.text = choice ? choice.tokenAmount : ""
    }

    spacing: 0

    Connections {
        target: form.choice
        function onTokenAmountChanged() {
            if (amountField.text !== form.choice.tokenAmount)
                amountField.text = form.choice.tokenAmount
        }
    }

    Item {
        id: topUpRow
        Layout.fillWidth: true
        implicitHeight: Math.max(currencyFrame.height, amountField.implicitHeight)
        readonly property real share: (width - 10) / 4

        Rectangle {
            id: currencyFrame
            width: topUpRow.share
            height: currencyBox.implicitHeight
            // Level with the amount input under its label.
            y: amountField.field.y
            radius: 10
            border.color: "grey"
            border.width: 1
            color: "transparent"

            ComboBox {
                id: currencyBox
                objectName: "currencyBox"
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                flat: true
                model: form.choice ? form.choice.currencies : []
                currentIndex: form.choice && currencyBox.count > 0 ? currencyBox.indexOfValue(form.choice.selectedCurrency) : 0
                Accessible.name: "Currency"
                // Qt 6.4 reads the open list without a name: the item it shows in carries it.
                Component.onCompleted: currencyBox.popup.contentItem.parent.Accessible.name = "Currency"
                // The list closes at once: while it fades out it still holds Escape, which would
                // then not close the sheet around it.
                popup.exit: null
                delegate: PlainMenuItem {
                    required property int index
                    required property string modelData
                    width: ListView.view ? ListView.view.width : implicitWidth
                    label: modelData
                    // The popup's list follows the highlighted entry.
                    highlighted: ListView.isCurrentItem
                }
                onActivated: (index) => form.choice.selectedCurrency = model[index]
            }
        }

        LabeledField {
            id: amountField
            objectName: "amountField"
            x: topUpRow.share + 10
            width: topUpRow.share * 3
            label: "Amount of tokens"
            field.placeholderText: "Amount of tokens"
            inputHints: Qt.ImhDigitsOnly
            message: form.amountEdited && form.choice ? form.choice.amountMessage(form.choice.tokenAmount) : ""
            onAccepted: form.submitted()
        }

        Connections {
            target: amountField.field
            function onTextEdited() {
                // Only the digits 0-9 are kept, typed or pasted; the cursor stays after what was
                // typed.
                const field = amountField.field
                const typed = field.text
                const cursor = field.cursorPosition
                form.choice.tokenAmount = typed
                const kept = form.choice.tokenAmount
                if (kept !== typed) {
                    const before = typed.slice(0, cursor).replace(/[^0-9]/g, "").length
                    field.text = kept
                    field.cursorPosition = before
                }
                form.amountEdited = true
            }
        }
    }

    CatalogueButton {
        id: topUpButton
        objectName: "topUpButton"
        text: "Purchase"
        font.pixelSize: 16
        radius: 50
        Layout.fillWidth: true
        Layout.preferredHeight: 50
        Layout.topMargin: 10
        onClicked: form.submitted()
    }
}
