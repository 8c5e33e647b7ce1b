import QtQuick
import Tolvana

// What the host loads: the application logic's entry runs once the module is up, and mounts the
// root here when start-up has succeeded. A failed start-up leaves this empty.
Loader {
    id: root
    anchors.fill: parent
    Component.onCompleted: Shell.main(root)
}
