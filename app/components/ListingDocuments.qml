import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

// A listing's documents (spec sheets, certificates): each opens in the desktop's viewer once it
// has been downloaded, with the download's progress under it.
ListView {
    id: view
    property ProductScreenState productState
    property var documents: []
    model: documents
    interactive: false
    implicitHeight: contentHeight
    spacing: 2
    Accessible.role: Accessible.List
    Accessible.name: "Documents"

    delegate: ColumnLayout {
        id: row
        required property int index
        required property var modelData
        readonly property ListingDocuments list: ListView.view as ListingDocuments
        readonly property bool downloading: row.list.productState
                                            && row.list.productState.downloadingDocument === row.index
        width: ListView.view ? ListView.view.width : implicitWidth
        spacing: 0
        ItemDelegate {
            objectName: "document" + row.index
            Layout.fillWidth: true
            enabled: row.modelData.openable === true
            icon.source: "qrc:/Tolvana/assets/icons/ui/document.png"
            text: row.modelData.name + (row.modelData.size !== "" ? "  (" + row.modelData.size + ")" : "")
            font.capitalization: Font.MixedCase
            Accessible.name: row.modelData.name
            Accessible.description: row.modelData.size
            onClicked: row.list.productState.openDocument(row.index)
        }
        ProgressBar {
            visible: row.downloading
            value: row.list.productState ? row.list.productState.downloadProgress : 0
            Layout.fillWidth: true
            Accessible.name: "Downloading " + row.modelData.name
        }
    }
}
