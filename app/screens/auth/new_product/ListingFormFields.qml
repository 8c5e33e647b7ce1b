import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

// The fields of a listing, as a new one is posted and as its owner edits it: bound to the nine
// text values of the screen's state (`listing`), with the service's message under each field it
// refused (`errors`, by the field's name in the request; `edited` reports a changed field).
ColumnLayout {
    id: root

    property NewProductScreenState listing
    property var errors: ({})
    signal edited(string key)

    spacing: 12

    AccountsField {
        objectName: "nameField"
        label: "Product Name"
        hint: "Product Name"
        source: root.listing
        key: "name"
        message: root.errors.name || ""
        onEdited: root.edited("name")
        Layout.fillWidth: true
    }

    AccountsChoice {
        objectName: "currencyChoice"
        label: "Currency"
        options: root.listing.currencyOptions
        value: root.listing.currency
        Layout.fillWidth: true
        message: root.errors.currency || ""
        onChosen: v => {
            root.listing.currency = v
            root.edited("currency")
        }
    }

    AccountsField {
        objectName: "marketField"
        label: "Market (Your primary market)"
        hint: "Market (Southeast Asia)"
        source: root.listing
        key: "market"
        message: root.errors.market || ""
        onEdited: root.edited("market")
        Layout.fillWidth: true
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        AccountsField {
            objectName: "priceField"
            label: "Price"
            hint: "Price"
            source: root.listing
            key: "price"
            message: root.errors.price || ""
            onEdited: root.edited("price")
            // A hint for soft keyboards only: whatever is typed is sent.
            inputHints: Qt.ImhFormattedNumbersOnly
            Layout.fillWidth: true
            Layout.preferredWidth: 1
        }
        AccountsField {
            objectName: "unitField"
            label: "Unit"
            hint: "Unit (Box, PCS, Tons)"
            source: root.listing
            key: "unit"
            message: root.errors.unit || ""
            onEdited: root.edited("unit")
            Layout.fillWidth: true
            Layout.preferredWidth: 1
        }
    }

    ColumnLayout {
        spacing: 2
        Layout.fillWidth: true
        Label {
            text: "Description"
            font.pixelSize: 13
            opacity: 0.8
        }
        TextArea {
            id: description
            objectName: "descriptionField"
            Layout.fillWidth: true
            // At least three lines, growing with the text.
            Layout.minimumHeight: Math.ceil(font.pixelSize * 1.4 * 3) + topPadding + bottomPadding
            placeholderText: "Description (Tell us about this product)"
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            Accessible.name: "Description"
            // Tab moves on to the next control, as from every other field, instead of
            // typing a tab character and keeping the keyboard here.
            Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
            Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
            function pull() {
                if (text !== root.listing.body)
                    text = root.listing.body
            }
            Component.onCompleted: pull()
            onTextChanged: if (activeFocus && text !== root.listing.body) {
                root.listing.body = text
                root.edited("body")
            }
            Connections {
                target: root.listing
                function onFormChanged() { description.pull() }
            }
        }
        Label {
            visible: text !== ""
            text: root.errors.body || ""
            textFormat: Text.PlainText
            color: "#D32F2F"
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }

    AccountsChoice {
        objectName: "kindChoice"
        label: "I want to"
        options: root.listing.kindOptions
        value: root.listing.selling
        Layout.fillWidth: true
        message: root.errors.selling || ""
        onChosen: v => {
            root.listing.selling = v
            root.edited("selling")
        }
    }

    AccountsField {
        objectName: "originField"
        visible: root.listing.originShown
        label: "Origin"
        hint: "Origin"
        source: root.listing
        key: "origin"
        message: root.errors.origin || ""
        onEdited: root.edited("origin")
        Layout.fillWidth: true
        Layout.topMargin: 8
    }

    AccountsChoice {
        objectName: "categoryChoice"
        visible: root.listing.categoriesLoaded
        label: "Category"
        options: root.listing.categories
        valueRole: "id"
        value: root.listing.category
        Layout.fillWidth: true
        message: root.errors.category || ""
        onChosen: v => {
            root.listing.category = v
            root.edited("category")
        }
    }
}
