// The harness's own practice window: the controls a sign-in form has, named as the
// product names them, so the harness is proven on the same kinds of nodes.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ApplicationWindow {
    id: window
    visible: true
    width: 480
    height: 360
    title: "Tolvana E2E Self-Test"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        TextField {
            id: email
            Layout.fillWidth: true
            placeholderText: "you@example.com"
            Accessible.name: "Email Address"
        }
        // A password field as the product builds it.
        TextField {
            id: password
            Layout.fillWidth: true
            echoMode: TextInput.Password
            Accessible.name: "Password"
            Accessible.passwordEdit: true
        }
        // The same without passwordEdit, to see what the accessibility tree exposes then.
        TextField {
            Layout.fillWidth: true
            echoMode: TextInput.Password
            Accessible.name: "Password Without Flag"
        }
        Button {
            text: "Sign In"
            Accessible.name: text
            onClicked: result.text = "Signed in as " + email.text
        }
        Label {
            id: result
            Layout.fillWidth: true
        }
        Item { Layout.fillHeight: true }
    }
}
