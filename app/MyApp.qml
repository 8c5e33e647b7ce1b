import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tolvana

// The application root: the route history as a stack of pages (the router names each page),
// the themes and the first route.
Item {
    id: app

    readonly property color accent: "#53677D"
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: accent

    function requestBack() {
        if (!stack.currentItem)
            return
        // Every route shows a TolvanaPage, which asks its screen whether back is allowed.
        const page = stack.currentItem as TolvanaPage
        const allowed = page ? page.handleBack() : true
        if (allowed && stack.depth > 1)
            Router.pop()
    }

    // Behind the screens (seen while one slides over another) is the window's own colour. The
    // window is cleared to it on every frame anyway; a rectangle here was a second fill of the whole
    // window on each frame, about 1.5 ms of the login screen's first.
    Binding {
        target: app.Window.window
        property: "color"
        value: Theme.dark ? "#303030" : "#fafafa"
        when: app.Window.window !== null
    }

    StackView {
        id: stack
        objectName: "routeStack"
        anchors.fill: parent
        focus: true
    }

    // Route changes reach the stack in the order they were made. One made while the stack is still
    // pushing (a screen that forwards at once while it is being created) waits until that push has
    // returned: the stack would refuse it, and the page would be missing from the history.
    property var pendingChanges: []
    property bool changingStack: false
    function changeStack(change) {
        pendingChanges.push(change)
        if (changingStack)
            return
        changingStack = true
        try {
            while (pendingChanges.length > 0)
                pendingChanges.shift()()
        } finally {
            changingStack = false
        }
    }

    Connections {
        target: Router
        function onPushed(name, args, id) {
            app.changeStack(() => stack.push(Qt.resolvedUrl(Router.pageOf(name)), { "routeId": id }))
        }
        function onPopped(id) {
            app.changeStack(() => stack.pop())
        }
        function onBackRequested() {
            app.requestBack()
        }
    }

    Shortcut {
        // The platform's own back keys; the linter of Qt 6.4 does not know the StandardKey enumeration.
        sequences: [StandardKey.Back, "Alt+Left"] // qmllint disable unqualified
        context: Qt.WindowShortcut
        onActivated: Router.requestBack()
    }

    // Escape dismisses a message that leads on once closed (the dashboard after a stored
    // listing); otherwise it goes back, and a message that only informs keeps its time.
    Shortcut {
        sequence: "Esc"
        context: Qt.WindowShortcut
        onActivated: {
            if (Messenger.awaited)
                Messenger.dismiss()
            else
                Router.requestBack()
        }
    }

    // Ctrl+Q quits from every screen, as desktop programs do.
    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.WindowShortcut
        onActivated: Qt.quit()
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.BackButton
        onClicked: Router.requestBack()
    }

    // Above the popups too: a message that comes while the contact sheet is up (a payment's link
    // back from the checkout) shows over the sheet instead of under it. (Qt 6.4's type information
    // gives the overlay as a plain object.)
    MessageBar {
        id: messageBar
        parent: Overlay.overlay ? Overlay.overlay : app // qmllint disable type
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        z: 10000
    }

    Component.onCompleted: {
        // Popups take the theme from the window: it is set before the first screen makes one.
        Theme.themeWindowOf(app)
        Router.push(Router.loginRoute)
    }
}
