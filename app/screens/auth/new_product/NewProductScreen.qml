import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

TolvanaPage {
    id: page
    objectName: "newProductScreen"
    title: "New Product"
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
            width: Math.min(scroller.availableWidth - 32, 640)
            x: (scroller.availableWidth - width) / 2
            spacing: 12

            Label {
                text: "Add New Product"
                font.pixelSize: 20
                font.bold: true
                Layout.topMargin: 16
            }

            AccountsField {
                objectName: "nameField"
                label: "Product Name"
                hint: "Product Name"
                source: form
                key: "name"
                Layout.fillWidth: true
            }

            AccountsChoice {
                objectName: "currencyChoice"
                label: "Currency"
                options: form.currencyOptions
                value: form.currency
                Layout.fillWidth: true
                onChosen: v => form.currency = v
            }

            AccountsField {
                objectName: "marketField"
                label: "Market (Your primary market)"
                hint: "Market (Southeast Asia)"
                source: form
                key: "market"
                Layout.fillWidth: true
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                AccountsField {
                    objectName: "priceField"
                    label: "Price"
                    hint: "Price"
                    source: form
                    key: "price"
                    // A hint for soft keyboards only: whatever is typed is sent.
                    inputHints: Qt.ImhFormattedNumbersOnly
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                }
                AccountsField {
                    objectName: "unitField"
                    label: "Unit"
                    hint: "Unit (Box, PCS, Tons)"
                    source: form
                    key: "unit"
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
                        if (text !== form.body)
                            text = form.body
                    }
                    Component.onCompleted: pull()
                    onTextChanged: if (activeFocus && text !== form.body) form.body = text
                    Connections {
                        target: form
                        function onFormChanged() { description.pull() }
                    }
                }
            }

            AccountsChoice {
                objectName: "kindChoice"
                label: "I want to"
                options: form.kindOptions
                value: form.selling
                Layout.fillWidth: true
                onChosen: v => form.selling = v
            }

            AccountsField {
                objectName: "originField"
                visible: form.originShown
                label: "Origin"
                hint: "Origin"
                source: form
                key: "origin"
                Layout.fillWidth: true
                Layout.topMargin: 8
            }

            AccountsChoice {
                objectName: "categoryChoice"
                visible: form.categoriesLoaded
                label: "Category"
                options: form.categories
                valueRole: "id"
                value: form.category
                Layout.fillWidth: true
                onChosen: v => form.category = v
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
