import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

// The listing's documents in its editor: name, size (or the upload's progress), and a button that
// removes the document or cancels its upload.
ListView {
    id: view
    property EditProductScreenState editor
    model: editor ? editor.documents : null
    interactive: false
    implicitHeight: contentHeight
    spacing: 4
    Accessible.role: Accessible.List
    Accessible.name: "Documents"

    delegate: RowLayout {
        id: documentRow
        required property int index
        required property string name
        required property string size
        required property bool uploading
        required property real progress
        required property string label
        readonly property DocumentList list: ListView.view as DocumentList
        objectName: "document" + index
        width: ListView.view ? ListView.view.width : implicitWidth
        spacing: 8
        Image {
            source: "qrc:/Tolvana/assets/icons/ui/document.png"
            sourceSize.width: 24
            sourceSize.height: 24
            Accessible.ignored: true
        }
        Label {
            text: documentRow.name
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            Layout.fillWidth: true
            Accessible.name: documentRow.label
        }
        Label {
            visible: !documentRow.uploading
            text: documentRow.size
            textFormat: Text.PlainText
            opacity: 0.7
            Accessible.name: text
        }
        ProgressBar {
            visible: documentRow.uploading
            value: documentRow.progress
            Layout.preferredWidth: 100
            Accessible.name: "Uploading " + documentRow.name
        }
        Button {
            objectName: "removeDocument" + documentRow.index
            text: documentRow.uploading ? "Cancel" : "Remove"
            flat: true
            font.capitalization: Font.MixedCase
            // Which document, for whoever does not see the row.
            Accessible.name: text + " " + documentRow.name
            onClicked: documentRow.list.editor.removeDocument(documentRow.index)
        }
    }
}
