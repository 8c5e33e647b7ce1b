import QtQuick
import QtQuick.Controls.Material
import Tolvana

// A list that comes from the service, as every list screen shows it: a spinner until the screen's
// first reply and while a request runs, the failure text, the empty state, or the list itself
// (the view placed inside this item).
Item {
    id: view

    required property RemoteListModel listModel
    // Shown instead of the spinner while a later request runs ("Loading..."); empty: the spinner.
    property string waitingText: ""
    property string failureText: "Something went't wrong with fetching data."
    // What an empty list shows; when not set, the empty list itself shows.
    property Component emptyContent: null
    // What screen readers hear while the spinner turns.
    property string spinnerDescription: "Loading"
    // Names for finding each state's item.
    property string spinnerName: "spinner"
    property string waitingName: "loadingText"
    property string failureName: "errorText"
    property string emptyName: "emptyState"

    // The list view goes here.
    default property alias content: listArea.data

    // What shows now: "spinner", "waiting", "failure", "empty" or "list".
    readonly property string shown: {
        switch (view.listModel.status) {
        case RemoteListModel.Ready:
            return "list"
        case RemoteListModel.Empty:
            // Without an empty state of its own, the list shows, with nothing in it.
            return view.emptyContent !== null ? "empty" : "list"
        case RemoteListModel.Error:
            return "failure"
        default:
            return view.listModel.waiting && view.waitingText !== "" ? "waiting" : "spinner"
        }
    }

    BusyIndicator {
        objectName: view.spinnerName
        anchors.centerIn: parent
        visible: view.shown === "spinner"
        running: visible
        Accessible.role: Accessible.Animation
        Accessible.name: view.spinnerDescription
    }

    Label {
        objectName: view.waitingName
        anchors.centerIn: parent
        visible: view.shown === "waiting"
        text: view.waitingText
    }

    Label {
        objectName: view.failureName
        anchors.centerIn: parent
        visible: view.shown === "failure"
        text: view.failureText
    }

    Loader {
        objectName: view.emptyName
        anchors.centerIn: parent
        visible: view.shown === "empty"
        active: view.emptyContent !== null
        sourceComponent: view.emptyContent
    }

    Item {
        id: listArea
        anchors.fill: parent
        visible: view.shown === "list"
    }
}
