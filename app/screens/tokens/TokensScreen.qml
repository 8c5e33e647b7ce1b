import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

// The token wallet: the balance, buying tokens, and the history of token purchases and of
// contacts bought.
TolvanaPage {
    id: page
    objectName: "tokensScreen"
    title: "Tokens"
    screenState: wallet

    TokensScreenState {
        id: wallet
        routeId: page.routeId
    }

    function refreshTitle() { Shell.setPageTitle(page.title, page) }
    Component.onCompleted: refreshTitle()
    onVisibleChanged: if (visible) refreshTitle()
    onWindowChanged: refreshTitle()

    ColumnLayout {
        id: column
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        // A readable column on wide windows.
        width: Math.min(parent.width - 32, 720)
        spacing: 10

        Label {
            objectName: "tokensBalance"
            text: wallet.balanceText
            textFormat: Text.PlainText
            visible: text !== ""
            font.pixelSize: 28
            font.weight: Font.Medium
            Layout.topMargin: 16
            Accessible.name: "Balance: " + text
        }

        RowLayout {
            spacing: 5
            Layout.topMargin: 6
            Image {
                source: "qrc:/Tolvana/assets/new_set/coins1.png"
                sourceSize.width: 40
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                fillMode: Image.PreserveAspectFit
                Accessible.ignored: true
            }
            Label {
                text: "Buy tokens"
                font.bold: true
                font.pixelSize: 16
                Accessible.role: Accessible.Heading
            }
        }

        BuyTokensForm {
            id: buyForm
            objectName: "buyTokensForm"
            choice: wallet.choice
            Layout.fillWidth: true
            onSubmitted: wallet.buyTokens()
        }

        Label {
            text: "History"
            font.bold: true
            font.pixelSize: 16
            Layout.topMargin: 14
            Accessible.role: Accessible.Heading
        }

        RemoteListView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            listModel: wallet.history
            spinnerName: "historySpinner"
            failureName: "historyError"
            spinnerDescription: "Loading the token history"
            emptyContent: Label {
                objectName: "historyEmpty"
                text: "No token purchases or contacts yet."
            }

            EntryListView {
                objectName: "historyEntries"
                anchors.fill: parent
                model: wallet.history
                clip: true
                keyNavigationEnabled: true
                activeFocusOnTab: true
                ScrollBar.vertical: ScrollBar {}
                onEntryActivated: index => wallet.activate(index)

                delegate: AccountsListEntry {
                    required property var model
                    required property int index
                    width: ListView.view.width
                    objectName: "historyEntry" + index
                    title: model.title
                    // The change of the balance after the title, green when tokens came in.
                    kind: model.change
                    kindColor: String(model.change).startsWith("+") ? Theme.buyColor : Theme.sellColor
                    subtitle: model.subtitle
                    iconSource: model.slug !== "" ? "qrc:/Tolvana/assets/icons/ui/eye.png" : ""
                    iconName: model.slug !== "" ? "View product" : ""
                    showDivider: index < ListView.view.count - 1
                    onActivated: (ListView.view as EntryListView).entryActivated(index)
                }
            }
        }
    }
}
