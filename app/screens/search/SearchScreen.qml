import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

TolvanaPage {
    id: page
    objectName: "searchScreen"
    title: "Search"
    screenState: searchState

    SearchScreenState {
        id: searchState
        routeId: page.routeId
    }

    readonly property SearchModel results: searchState.model

    function refreshTitle() { Shell.setPageTitle("Search", page) }
    Component.onCompleted: {
        refreshTitle()
        field.text = results.words
        field.forceActiveFocus()
    }
    onVisibleChanged: if (visible) refreshTitle()
    Connections {
        target: Theme
        function onDarkChanged() { page.refreshTitle() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 4

        TextField {
            id: field
            objectName: "searchField"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            placeholderText: "Search listings"
            Accessible.name: "Search listings"
            selectByMouse: true
            onTextEdited: page.results.words = text
            onAccepted: searchState.submit(text)
            // Escape empties a field with words in it; an empty field lets Escape go back.
            Keys.onShortcutOverride: (event) => {
                if (event.key === Qt.Key_Escape && field.text !== "")
                    event.accepted = true
            }
            Keys.onEscapePressed: {
                field.clear()
                page.results.words = ""
            }
            Keys.onDownPressed: {
                if (page.results.active && grid.count > 0)
                    grid.forceActiveFocus()
                else if (!page.results.active && historyList.count > 0)
                    historyList.forceActiveFocus()
            }

            Shortcut {
                sequences: ["Ctrl+F", "/"]
                context: Qt.WindowShortcut
                enabled: page.visible
                onActivated: field.forceActiveFocus(Qt.ShortcutFocusReason)
            }
        }

        Flow {
            id: filters
            objectName: "searchFilters"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            spacing: 6

            // The category the search is kept to (from a category's screen); unchecking it
            // searches every category.
            FilterChip {
                objectName: "categoryChip"
                visible: page.results.category !== ""
                // A button reads "&" as a mnemonic; the name shows as it is, with the mark that
                // takes it away.
                text: page.results.categoryName.replace(/&/g, "&&") + "  \u00d7"
                checked: true
                Accessible.name: page.results.categoryName
                Accessible.description: "Remove the category filter"
                onToggled: if (!checked) page.results.clearCategory()
            }
            FilterChip {
                objectName: "sellChip"
                text: "Sell"
                checked: page.results.kind === "sell"
                onToggled: page.results.kind = checked ? "sell" : ""
            }
            FilterChip {
                objectName: "buyChip"
                text: "Buy"
                checked: page.results.kind === "buy"
                onToggled: page.results.kind = checked ? "buy" : ""
            }
            FilterChip {
                objectName: "currencyChipUSD"
                text: "USD"
                checked: page.results.currency === text
                onToggled: page.results.currency = checked ? text : ""
            }
            FilterChip {
                objectName: "currencyChipEUR"
                text: "EUR"
                checked: page.results.currency === text
                onToggled: page.results.currency = checked ? text : ""
            }
            FilterChip {
                objectName: "currencyChipGBP"
                text: "GBP"
                checked: page.results.currency === text
                onToggled: page.results.currency = checked ? text : ""
            }
            FilterChip {
                objectName: "currencyChipCHF"
                text: "CHF"
                checked: page.results.currency === text
                onToggled: page.results.currency = checked ? text : ""
            }
            FilterChip {
                id: priceChip
                objectName: "priceChip"
                text: page.results.priceLabel
                checkable: false
                highlighted: page.results.minPrice !== "" || page.results.maxPrice !== ""
                flat: !highlighted
                onClicked: pricePopup.open()
            }
            Button {
                id: sortButton
                objectName: "sortButton"
                text: page.results.sortLabel
                flat: true
                font.capitalization: Font.MixedCase
                Accessible.name: text
                onClicked: sortMenu.open()

                Menu {
                    id: sortMenu
                    objectName: "sortMenu"
                    // It closes at once: while a popup fades out it still holds Escape, so a back
                    // request right after choosing an order would do nothing.
                    exit: null
                    y: sortButton.height
                    Component.onCompleted: contentItem.parent.Accessible.name = "Sort"
                    PlainMenuItem {
                        label: "Best match"
                        checkable: true
                        checked: page.results.sort === ""
                        onTriggered: page.results.sort = ""
                    }
                    PlainMenuItem {
                        label: "Newest"
                        checkable: true
                        checked: page.results.sort === "newest"
                        onTriggered: page.results.sort = "newest"
                    }
                    PlainMenuItem {
                        label: "Lowest price first"
                        checkable: true
                        checked: page.results.sort === "price_asc"
                        onTriggered: page.results.sort = "price_asc"
                    }
                    PlainMenuItem {
                        label: "Highest price first"
                        checkable: true
                        checked: page.results.sort === "price_desc"
                        onTriggered: page.results.sort = "price_desc"
                    }
                }
            }
            Button {
                objectName: "saveSearchButton"
                text: "Save search"
                visible: page.results.active
                flat: true
                font.capitalization: Font.MixedCase
                Accessible.name: text
                onClicked: {
                    saveName.text = searchState.suggestedName()
                    saveAlert.currentIndex = 0
                    saveDialog.open()
                }
            }
        }

        // Without words: the recent searches.
        ColumnLayout {
            objectName: "searchHistory"
            visible: !page.results.active
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12

            Button {
                objectName: "savedSearchesButton"
                text: "Saved searches"
                flat: true
                font.capitalization: Font.MixedCase
                Accessible.name: text
                onClicked: Router.push(Router.savedSearchesRoute)
            }

            SearchHistoryList {
                id: historyList
                Layout.fillWidth: true
                Layout.fillHeight: true
                model: searchState.history
                // The heading scrolls with the entries: laid out by the list itself, it stands
                // above the first one whenever there is one.
                header: RowLayout {
                    width: ListView.view ? ListView.view.width : 0
                    visible: searchState.history.length > 0 // qmllint disable unqualified
                    height: visible ? implicitHeight : 0
                    Label {
                        text: "Recent searches"
                        font.weight: Font.Medium
                        Layout.fillWidth: true
                        Accessible.role: Accessible.Heading
                    }
                    Button {
                        objectName: "clearHistoryButton"
                        text: "Clear history"
                        flat: true
                        font.capitalization: Font.MixedCase
                        Accessible.name: text
                        onClicked: searchState.clearHistory() // qmllint disable unqualified
                    }
                }
                onChosen: (words) => {
                    field.text = words
                    searchState.useHistory(words)
                }
            }
        }

        Item {
            visible: page.results.active
            Layout.fillWidth: true
            Layout.fillHeight: true

            RemoteListView {
                id: resultsView
                anchors.fill: parent
                listModel: page.results
                spinnerName: "searchSpinner"
                failureName: "searchError"
                failureText: page.results.errorText

                SearchResultsGrid {
                    id: grid
                    results: page.results
                    onOpened: (slug) => searchState.openListing(slug)
                    onLeftTop: field.forceActiveFocus()
                }

                // Nothing matches: say so, and offer to drop the filters that may be the cause.
                ColumnLayout {
                    objectName: "searchEmpty"
                    anchors.centerIn: parent
                    visible: page.results.status === RemoteListModel.Empty
                    Label {
                        objectName: "noMatchText"
                        text: "No listings match these words."
                        textFormat: Text.PlainText
                        Layout.alignment: Qt.AlignHCenter
                    }
                    Button {
                        objectName: "clearFiltersButton"
                        visible: page.results.filtered
                        text: "Clear filters"
                        font.capitalization: Font.MixedCase
                        Accessible.name: text
                        Layout.alignment: Qt.AlignHCenter
                        onClicked: page.results.clearFilters()
                    }
                }
            }

            Button {
                objectName: "tryAgainButton"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: parent.verticalCenter
                anchors.topMargin: 24
                visible: resultsView.shown === "failure"
                text: "Try again"
                font.capitalization: Font.MixedCase
                Accessible.name: text
                onClicked: page.results.searchNow()
            }
        }

        // The next page on its way, or why it did not come.
        RowLayout {
            objectName: "moreState"
            visible: page.results.active && (page.results.loadingMore || page.results.moreErrorText !== "")
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 8
            BusyIndicator {
                objectName: "moreSpinner"
                visible: page.results.loadingMore
                running: visible
                Layout.preferredHeight: 40
                Layout.preferredWidth: 40
                Accessible.role: Accessible.Animation
                Accessible.name: "Loading"
            }
            Label {
                visible: page.results.moreErrorText !== ""
                text: page.results.moreErrorText
                textFormat: Text.PlainText
            }
            Button {
                objectName: "moreTryAgainButton"
                visible: page.results.moreErrorText !== ""
                text: "Try again"
                font.capitalization: Font.MixedCase
                Accessible.name: text
                onClicked: page.results.retryMore()
            }
        }
    }

    Popup {
        id: pricePopup
        objectName: "pricePopup"
        // Closes at once, for the same reason as the sort menu.
        exit: null
        // Under its chip, kept inside the window.
        parent: priceChip
        y: priceChip.height
        margins: 8
        modal: true
        dim: false
        focus: true
        property string error: ""
        // Qt 6.4 reads a popup without a name: the item it shows in carries it.
        Component.onCompleted: {
            contentItem.parent.Accessible.role = Accessible.Dialog
            contentItem.parent.Accessible.name = "Price"
        }
        onOpened: {
            error = ""
            lowField.text = page.results.minPrice
            highField.text = page.results.maxPrice
            lowField.forceActiveFocus()
        }
        // A lowest price above the highest is said here and not searched.
        function apply() {
            error = page.results.priceRangeError(lowField.text, highField.text)
            if (error === "" && page.results.setPriceRange(lowField.text, highField.text))
                close()
        }
        contentItem: ColumnLayout { // qmllint disable deferred-property-id
            spacing: 8
            Label {
                text: "Price"
                font.weight: Font.Medium
            }
            TextField {
                id: lowField
                objectName: "minPriceField"
                placeholderText: "Lowest price"
                Accessible.name: "Lowest price"
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                validator: RegularExpressionValidator { regularExpression: /[0-9]*([.][0-9]*)?/ }
                onAccepted: pricePopup.apply()
            }
            TextField {
                id: highField
                objectName: "maxPriceField"
                placeholderText: "Highest price"
                Accessible.name: "Highest price"
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                validator: RegularExpressionValidator { regularExpression: /[0-9]*([.][0-9]*)?/ }
                onAccepted: pricePopup.apply()
            }
            Label {
                objectName: "priceRangeError"
                visible: pricePopup.error !== ""
                text: pricePopup.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "#D32F2F"
                Layout.maximumWidth: 260
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            RowLayout {
                Button {
                    objectName: "applyPriceButton"
                    text: "Apply"
                    font.capitalization: Font.MixedCase
                    Accessible.name: text
                    onClicked: pricePopup.apply()
                }
                Button {
                    objectName: "anyPriceButton"
                    text: "Any price"
                    flat: true
                    font.capitalization: Font.MixedCase
                    Accessible.name: text
                    onClicked: {
                        lowField.text = ""
                        highField.text = ""
                        pricePopup.apply()
                    }
                }
            }
        }
    }

    Dialog {
        id: saveDialog
        objectName: "saveSearchDialog"
        title: "Save search"
        modal: true
        anchors.centerIn: parent
        standardButtons: Dialog.Save | Dialog.Cancel
        onAccepted: searchState.saveSearch(saveName.text, saveAlert.currentIndex)
        ColumnLayout {
            spacing: 8
            Label { text: "Name" }
            TextField {
                id: saveName
                objectName: "saveSearchName"
                Layout.preferredWidth: 320
                Accessible.name: "Name"
                selectByMouse: true
                onAccepted: saveDialog.accept()
            }
            Label { text: "Alert" }
            ComboBox {
                id: saveAlert
                objectName: "saveSearchAlert"
                Layout.preferredWidth: 320
                model: searchState.alertChoices
                Accessible.name: "Alert: " + displayText
            }
        }
    }
}
