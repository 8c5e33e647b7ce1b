import QtQuick
import QtQuick.Controls.Material
import Tolvana

// A labelled input kept in step with one text property of a screen's state: what the user types
// goes to the state, and what the state holds (filled in from the service, filtered, reset after
// a store) shows in the input. The state announces its texts with `formChanged`.
LabeledField {
    id: root

    property QtObject source
    property string key
    // Shown inside the input while it is empty.
    property string hint
    // The user changed the text.
    signal edited()

    function pull() {
        if (!source)
            return
        const value = source[key]
        if (field.text === value)
            return
        // Keep the cursor where the user was typing when characters were dropped.
        const cursor = field.cursorPosition
        const removed = field.text.length - value.length
        field.text = value
        field.cursorPosition = Math.max(0, Math.min(value.length, cursor - removed))
    }

    Component.onCompleted: pull()

    Binding {
        target: root.field
        property: "placeholderText"
        value: root.hint
    }

    Connections {
        target: root.source
        ignoreUnknownSignals: true
        function onFormChanged() { root.pull() }
    }

    Connections {
        target: root.field
        function onTextEdited() {
            root.source[root.key] = root.field.text
            root.pull()
            root.edited()
        }
    }
}
