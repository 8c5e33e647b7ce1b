import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

TolvanaPage {
    id: page
    objectName: "productScreen"
    title: productScreenState.productName
    screenState: productScreenState

    ProductScreenState {
        id: productScreenState
        routeId: page.routeId
    }

    // The task switcher follows the title, "Product" until the first reply.
    function refreshTitle() { Shell.setPageTitle(productScreenState.productName, page) }
    Component.onCompleted: {
        refreshTitle()
        productScreenState.banner.prepareAfterFirstFrame(page)
    }
    onVisibleChanged: if (visible) refreshTitle()
    Connections {
        target: productScreenState
        function onProductStateChanged() { page.refreshTitle() }
    }
    Connections {
        target: Theme
        function onDarkChanged() {
            page.refreshTitle()
            productScreenState.dependenciesChanged()
        }
    }

    // Once the contact is held: call or write to the owner.
    actions: ToolButton {
        id: menuButton
        objectName: "contactMenuButton"
        visible: productScreenState.hasPurchased
        icon.source: "qrc:/Tolvana/assets/icons/catalogue/more.png"
        icon.color: "white"
        Accessible.name: "Contact actions"
        ToolTip.visible: hovered
        ToolTip.text: "Contact actions"
        onClicked: contactMenu.open()

        Menu {
            id: contactMenu
            objectName: "contactMenu"
            // It closes at once: while a popup fades out it still holds Escape, so a back request
            // right after choosing "Call" or "Send Email" would do nothing.
            exit: null
            y: menuButton.height
            MenuItem {
                objectName: "callItem"
                text: "Call"
                icon.source: "qrc:/Tolvana/assets/icons/catalogue/phone.png"
                Accessible.name: text
                onTriggered: productScreenState.menuAction(0)
            }
            MenuItem {
                objectName: "emailItem"
                text: "Send Email"
                icon.source: "qrc:/Tolvana/assets/icons/ui/email.png"
                Accessible.name: text
                onTriggered: productScreenState.menuAction(1)
            }
        }
    }

    BusyIndicator {
        objectName: "productSpinner"
        anchors.centerIn: parent
        running: visible
        visible: productScreenState.body === ProductScreenState.Spinner
    }

    Label {
        objectName: "productLoading"
        anchors.centerIn: parent
        visible: productScreenState.body === ProductScreenState.Loading
        text: "Loading..."
    }

    Label {
        objectName: "productError"
        anchors.centerIn: parent
        visible: productScreenState.body === ProductScreenState.Error
        text: "Something went't wrong with fetching data."
    }

    Item {
        id: detailsView
        objectName: "productDetails"
        anchors.fill: parent
        visible: productScreenState.body === ProductScreenState.Details
        readonly property var d: productScreenState.details

        ListingGallery {
            id: gallery
            objectName: "gallery"
            anchors.left: parent.left
            anchors.right: parent.right
            height: implicitHeight
            pictures: detailsView.d.pictures !== undefined ? detailsView.d.pictures : []
            cover: detailsView.d.cover !== undefined ? detailsView.d.cover : ""
            placeholder: Theme.coverAsset
            // On a wide window the picture takes no more than a third of its height.
            pictureHeight: detailsView.width > 600 ? Math.min(250, Math.round(page.height / 3)) : 250
        }

        CatalogueDetailsCard {
            id: card
            anchors.fill: parent
            // The card stands over the picture's lower edge; under the thumbnails when there are.
            anchors.topMargin: gallery.hasStrip ? gallery.height : gallery.pictureHeight - 50

            Flickable {
                id: scroller
                anchors.fill: parent
                anchors.margins: 12
                contentWidth: width
                contentHeight: column.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                ColumnLayout {
                    id: column
                    width: scroller.width
                    spacing: 0

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 25
                        CataloguePicture {
                            objectName: "productThumbnail"
                            source: detailsView.d.photo !== undefined ? detailsView.d.photo : ""
                            Layout.preferredWidth: 64
                            Layout.preferredHeight: 64
                        }
                        Label {
                            objectName: "productName"
                            textFormat: Text.PlainText
                            text: detailsView.d.name !== undefined ? detailsView.d.name : ""
                            font.bold: true
                            font.pixelSize: 16
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 12
                        Label {
                            objectName: "productPrice"
                            textFormat: Text.PlainText
                            text: detailsView.d.priceLine !== undefined ? detailsView.d.priceLine : ""
                            font.italic: true
                            font.pixelSize: 15
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 6
                            Layout.fillWidth: true
                        }
                        CatalogueKindChip {
                            objectName: "productKind"
                            kind: detailsView.d.kind !== undefined ? detailsView.d.kind : ""
                            kindColor: detailsView.d.kindColor !== undefined ? detailsView.d.kindColor : "transparent"
                        }
                    }

                    Label {
                        objectName: "productMarket"
                        textFormat: Text.StyledText
                        text: "<i>Market:</i><b><i>" + page.escaped(detailsView.d.market) + "</i></b>"
                        // Read as the plain text it shows, not its markup.
                        Accessible.name: "Market:" + page.plain(detailsView.d.market)
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                    }

                    Label {
                        objectName: "productOrigin"
                        visible: detailsView.d.buy === true
                        textFormat: Text.StyledText
                        text: "<i>Origin:</i><b><i>" + page.escaped(detailsView.d.origin) + "</i></b>"
                        // Read as the plain text it shows, not its markup.
                        Accessible.name: "Origin:" + page.plain(detailsView.d.origin)
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                    }

                    // The banner slot takes no space until a banner has loaded.
                    CatalogueBannerSlot {
                        objectName: "bannerSlot"
                        productState: productScreenState
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 12
                    }

                    Label {
                        objectName: "productBody"
                        text: detailsView.d.body !== undefined ? detailsView.d.body : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.topMargin: productScreenState.banner.loaded ? 0 : 12
                    }

                    Label {
                        visible: documentList.count > 0
                        text: "Documents"
                        font.bold: true
                        Layout.topMargin: 16
                        Accessible.name: text
                    }
                    ListingDocuments {
                        id: documentList
                        objectName: "documentList"
                        productState: productScreenState
                        documents: detailsView.d.documents !== undefined ? detailsView.d.documents : []
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "documentMessage"
                        visible: text !== ""
                        text: productScreenState.documentMessage
                        textFormat: Text.PlainText
                        color: "#D32F2F"
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                    }

                    CatalogueButton {
                        id: infoButton
                        objectName: "infoButton"
                        text: detailsView.d.infoLabel !== undefined ? detailsView.d.infoLabel : ""
                        icon.source: "qrc:/Tolvana/assets/new_set/coins1.png"
                        icon.color: "transparent"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 50
                        Layout.topMargin: 50
                        Layout.bottomMargin: 4
                        onClicked: productScreenState.raiseSheet()
                    }

                    RowLayout {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.bottomMargin: 21
                        spacing: 12

                        // On the user's watch list: its state shows there, closed or expired.
                        Button {
                            objectName: "watchButton"
                            text: watchToggle.label
                            checkable: true
                            checked: watchToggle.watching
                            flat: !checked
                            font.capitalization: Font.MixedCase
                            font.pixelSize: 13
                            Accessible.name: text
                            onClicked: watchToggle.toggle()
                            WatchToggleState {
                                id: watchToggle
                                slug: productScreenState.slug
                            }
                        }

                        // The listing's tolvana:// link, to send to someone who has Tolvana.
                        Button {
                            objectName: "copyLinkButton"
                            text: "Copy link"
                            flat: true
                            font.capitalization: Font.MixedCase
                            font.pixelSize: 13
                            Accessible.name: text
                            onClicked: productScreenState.copyLink()
                        }

                        // Telling the moderators something is wrong with the listing. The owner's
                        // own listing is refused by the service, which says so in the dialog.
                        Button {
                            objectName: "reportListingButton"
                            text: "Report listing"
                            flat: true
                            font.capitalization: Font.MixedCase
                            font.pixelSize: 13
                            Accessible.name: text
                            onClicked: reportDialog.open()
                        }
                    }
                }
            }
        }
    }

    // A back request (Escape, Alt+Left) with the contact menu or the sheet up closes that first.
    function handleBack() {
        if (gallery.viewerOpen) {
            gallery.closeViewer()
            return false
        }
        if (reportDialog.visible) {
            reportDialog.close()
            return false
        }
        if (contactMenu.visible) {
            contactMenu.close()
            return false
        }
        return productScreenState.handleBack()
    }

    // Service texts are shown as text, never as markup.
    function plain(value) {
        return value === undefined || value === null ? "" : String(value)
    }
    function escaped(value) {
        return plain(value).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }

    ReportListingState {
        id: report
        slug: productScreenState.slug
        details: reportDetails.text
        onSent: reportDialog.close()
    }

    Dialog {
        id: reportDialog
        objectName: "reportListingDialog"
        title: "Report listing"
        // Qt 6.4 reads a dialog without a name: the item it shows in carries its title.
        Component.onCompleted: contentItem.parent.Accessible.name = Qt.binding(() => title)
        modal: true
        parent: detailsView.Window.window ? detailsView.Window.window.contentItem : detailsView
        width: Math.min(reportDialog.parent.width - 32, 460)
        x: (reportDialog.parent.width - width) / 2
        y: Math.max(16, (reportDialog.parent.height - height) / 2)
        standardButtons: Dialog.NoButton
        onOpened: {
            report.reset()
            reportDetails.text = ""
            reasonSpam.forceActiveFocus(Qt.TabFocusReason)
        }
        readonly property var errors: report.form.fieldErrors

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 6

            Label {
                text: "What is wrong with it?"
                font.weight: Font.Medium
                Accessible.name: text
            }
            ButtonGroup { id: reasonGroup }
            RadioButton {
                id: reasonSpam
                objectName: "reason_spam"
                text: report.reasonLabels[0]
                checked: report.reason === "spam"
                ButtonGroup.group: reasonGroup
                Accessible.name: text
                KeyNavigation.down: reasonCategory
                onToggled: if (checked) report.reason = "spam"
            }
            RadioButton {
                id: reasonCategory
                objectName: "reason_category"
                text: report.reasonLabels[1]
                checked: report.reason === "category"
                ButtonGroup.group: reasonGroup
                Accessible.name: text
                KeyNavigation.down: reasonProhibited
                onToggled: if (checked) report.reason = "category"
            }
            RadioButton {
                id: reasonProhibited
                objectName: "reason_prohibited"
                text: report.reasonLabels[2]
                checked: report.reason === "prohibited"
                ButtonGroup.group: reasonGroup
                Accessible.name: text
                KeyNavigation.down: reasonContact
                onToggled: if (checked) report.reason = "prohibited"
            }
            RadioButton {
                id: reasonContact
                objectName: "reason_contact"
                text: report.reasonLabels[3]
                checked: report.reason === "contact"
                ButtonGroup.group: reasonGroup
                Accessible.name: text
                KeyNavigation.down: reasonOther
                onToggled: if (checked) report.reason = "contact"
            }
            RadioButton {
                id: reasonOther
                objectName: "reason_other"
                text: report.reasonLabels[4]
                checked: report.reason === "other"
                ButtonGroup.group: reasonGroup
                Accessible.name: text
                KeyNavigation.down: reportDetails
                onToggled: if (checked) report.reason = "other"
            }
            Label {
                objectName: "reasonMessage"
                visible: text !== ""
                text: reportDialog.errors.reason || ""
                textFormat: Text.PlainText
                color: "#D32F2F"
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            Label {
                text: "Details (optional)"
                Layout.topMargin: 6
                Accessible.name: text
            }
            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: 110
                TextArea {
                    id: reportDetails
                    objectName: "reportDetails"
                    wrapMode: TextEdit.Wrap
                    placeholderText: "At most " + report.maxDetails + " characters"
                    Accessible.name: "Details (optional)"
                    // Tab moves on to the buttons rather than typing a tab.
                    KeyNavigation.priority: KeyNavigation.BeforeItem
                    KeyNavigation.tab: sendReportButton
                    onTextChanged: if (length > report.maxDetails) remove(report.maxDetails, length)
                }
            }
            Label {
                objectName: "detailsMessage"
                visible: text !== ""
                text: reportDialog.errors.details || ""
                textFormat: Text.PlainText
                color: "#D32F2F"
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            Label {
                objectName: "reportMessage"
                visible: text !== ""
                text: report.form.message
                textFormat: Text.PlainText
                color: "#D32F2F"
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            RowLayout {
                Layout.alignment: Qt.AlignRight
                Button {
                    objectName: "cancelReportButton"
                    text: "Cancel"
                    flat: true
                    font.capitalization: Font.MixedCase
                    Accessible.name: text
                    onClicked: reportDialog.close()
                }
                Button {
                    id: sendReportButton
                    objectName: "sendReportButton"
                    text: "Send"
                    font.capitalization: Font.MixedCase
                    enabled: !report.form.busy
                    highlighted: true
                    Accessible.name: text
                    onClicked: report.send()
                }
            }
        }
    }

    CatalogueContactSheet {
        id: sheet
        productState: productScreenState
        // Named as the button that raises it: "Seller Info" or "Buyer Info".
        title: detailsView.d.infoLabel !== undefined ? detailsView.d.infoLabel : ""
    }
}
