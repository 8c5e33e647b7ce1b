import QtQuick
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Tolvana

TolvanaPage {
    id: page
    objectName: "editProductScreen"
    title: "Edit Product"
    screenState: editor

    EditProductScreenState {
        id: editor
        routeId: page.routeId
    }

    // A back request with a dialog up closes the dialog first.
    function handleBack() {
        if (deleteDialog.visible) {
            deleteDialog.close()
            return false
        }
        return editor.handleBack()
    }

    // Where the dialogs stand when the page is in no window (over the whole window otherwise).
    Item {
        id: dialogHost
        anchors.fill: parent
    }

    BusyIndicator {
        objectName: "editorSpinner"
        anchors.centerIn: parent
        running: visible
        visible: !editor.loaded
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        visible: editor.loaded

        ColumnLayout {
            width: Math.min(scroller.availableWidth - 32, 640)
            x: (scroller.availableWidth - width) / 2
            spacing: 12

            Label {
                objectName: "editorState"
                text: editor.stateText
                textFormat: Text.PlainText
                font.pixelSize: 14
                opacity: 0.8
                Layout.topMargin: 16
                Accessible.name: text
            }

            ListingFormFields {
                listing: editor
                errors: editor.form.fieldErrors
                onEdited: key => editor.form.edited(key)
                Layout.fillWidth: true
            }

            Label {
                objectName: "formMessage"
                visible: text !== ""
                text: editor.form.message
                textFormat: Text.PlainText
                color: "#D32F2F"
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            Button {
                objectName: "saveButton"
                text: "Save"
                font.capitalization: Font.MixedCase
                icon.source: "qrc:/Tolvana/assets/icons/accounts/save.png"
                highlighted: true
                enabled: !editor.form.busy
                Material.accent: "#53677D"
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                Accessible.name: text
                onClicked: editor.save()
            }

            // Pictures: the first is the listing's cover.
            Label {
                text: "Pictures"
                font.pixelSize: 18
                font.bold: true
                Layout.topMargin: 16
                Accessible.name: text
            }

            PictureStrip {
                id: strip
                editor: editor
                Layout.fillWidth: true
                Layout.preferredHeight: 112
            }

            RowLayout {
                spacing: 8
                Button {
                    objectName: "addPicturesButton"
                    text: "Add pictures"
                    font.capitalization: Font.MixedCase
                    Accessible.name: text
                    onClicked: picturesDialog.open()
                }
                Button {
                    objectName: "pastePictureButton"
                    text: "Paste picture"
                    flat: true
                    font.capitalization: Font.MixedCase
                    Accessible.name: text
                    onClicked: editor.pastePicture()
                }
            }

            Label {
                objectName: "picturesMessage"
                visible: text !== ""
                text: editor.picturesMessage
                textFormat: Text.PlainText
                color: "#D32F2F"
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            // Documents: spec sheets, certificates.
            Label {
                text: "Documents"
                font.pixelSize: 18
                font.bold: true
                Layout.topMargin: 16
                Accessible.name: text
            }

            DocumentList {
                objectName: "documentList"
                editor: editor
                Layout.fillWidth: true
            }

            Button {
                objectName: "addDocumentButton"
                text: "Add document"
                font.capitalization: Font.MixedCase
                Accessible.name: text
                onClicked: documentDialog.open()
            }

            Label {
                objectName: "documentsMessage"
                visible: text !== ""
                text: editor.documentsMessage
                textFormat: Text.PlainText
                color: "#D32F2F"
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            // The listing itself: on the market or not, for how long, or gone.
            Label {
                text: "Listing"
                font.pixelSize: 18
                font.bold: true
                Layout.topMargin: 16
                Accessible.name: text
            }

            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Label {
                    objectName: "expiryText"
                    visible: text !== ""
                    text: editor.expiryText
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    Accessible.name: text
                }
                Button {
                    objectName: "renewButton"
                    visible: editor.canRenew
                    text: "Renew"
                    font.capitalization: Font.MixedCase
                    enabled: !editor.actions.busy
                    Accessible.name: text
                    Accessible.description: editor.expiryText
                    onClicked: editor.renew()
                }
            }

            RowLayout {
                spacing: 8
                Button {
                    objectName: "closeListingButton"
                    visible: editor.canClose
                    text: "Close listing"
                    font.capitalization: Font.MixedCase
                    enabled: !editor.actions.busy
                    Accessible.name: text
                    onClicked: editor.closeListing()
                }
                Button {
                    objectName: "reopenButton"
                    visible: editor.canReopen
                    text: "Reopen"
                    font.capitalization: Font.MixedCase
                    enabled: !editor.actions.busy
                    Accessible.name: text
                    onClicked: editor.reopen()
                }
                Button {
                    objectName: "deleteListingButton"
                    text: "Delete listing"
                    flat: true
                    font.capitalization: Font.MixedCase
                    Material.foreground: "#D32F2F"
                    enabled: !editor.actions.busy
                    Accessible.name: text
                    onClicked: deleteDialog.open()
                }
            }

            Label {
                objectName: "actionsMessage"
                visible: text !== ""
                text: editor.actions.message
                textFormat: Text.PlainText
                color: "#D32F2F"
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.bottomMargin: 24
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            Item { Layout.preferredHeight: 24 }
        }
    }

    FileDialog {
        id: picturesDialog
        objectName: "picturesDialog"
        title: "Add pictures"
        fileMode: FileDialog.OpenFiles
        parentWindow: page.Window.window
        nameFilters: ["Pictures (*.jpg *.jpeg *.png *.webp *.JPG *.JPEG *.PNG *.WEBP)"]
        currentFolder: editor.picturesFolder
        onAccepted: editor.addPictures(selectedFiles)
    }

    FileDialog {
        id: documentDialog
        objectName: "documentDialog"
        title: "Add document"
        fileMode: FileDialog.OpenFile
        parentWindow: page.Window.window
        nameFilters: ["PDF documents (*.pdf *.PDF)"]
        currentFolder: editor.documentsFolder
        onAccepted: editor.addDocument(selectedFile)
    }

    Dialog {
        id: deleteDialog
        objectName: "deleteListingDialog"
        title: "Delete listing"
        // Qt 6.4 reads a dialog without a name: the item it shows in carries its title.
        Component.onCompleted: contentItem.parent.Accessible.name = Qt.binding(() => title)
        modal: true
        parent: dialogHost.Window.window ? dialogHost.Window.window.contentItem : dialogHost
        width: Math.min(deleteDialog.parent.width - 32, 460)
        x: (deleteDialog.parent.width - width) / 2
        y: Math.max(16, (deleteDialog.parent.height - height) / 2)
        standardButtons: Dialog.NoButton
        onOpened: cancelDelete.forceActiveFocus(Qt.TabFocusReason)

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 12
            Label {
                objectName: "deleteQuestion"
                text: "Delete \u201C" + editor.listingName + "\u201D for good? Buyers who hold its contact keep a copy of what was shown."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.name: text
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Button {
                    id: cancelDelete
                    objectName: "cancelDeleteButton"
                    text: "Cancel"
                    flat: true
                    font.capitalization: Font.MixedCase
                    Accessible.name: text
                    onClicked: deleteDialog.close()
                }
                Button {
                    objectName: "confirmDeleteButton"
                    text: "Delete listing"
                    font.capitalization: Font.MixedCase
                    highlighted: true
                    Material.accent: "#D32F2F"
                    Accessible.name: text
                    onClicked: {
                        deleteDialog.close()
                        editor.deleteListing()
                    }
                }
            }
        }
    }
}
