import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

TolvanaPage {
    id: page
    objectName: "loginScreen"
    title: "Sign In"
    scroller: scroller
    showTitleBar: false
    screenState: login

    LoginScreenState {
        id: login
        routeId: page.routeId
        email: emailField.text
        password: passwordField.text
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: DesktopLayout.columnWidth(scroller.availableWidth - 48, DesktopLayout.narrowWidth)
            x: (scroller.availableWidth - width) / 2
            y: Math.max(24, (scroller.availableHeight - implicitHeight) / 2)
            spacing: 18

            Label {
                text: "Sign In"
                font.pixelSize: 26
                font.bold: true
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 8
            }

            LabeledField {
                id: emailField
                objectName: "emailField"
                label: "Email Address"
                leadingIcon: "qrc:/Tolvana/assets/icons/ui/email.png"
                inputHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                Layout.fillWidth: true
                Component.onCompleted: field.forceActiveFocus()
                onAccepted: login.signIn()
            }

            LabeledField {
                id: passwordField
                objectName: "passwordField"
                label: "Password"
                leadingIcon: "qrc:/Tolvana/assets/icons/ui/lock.png"
                trailingIcon: login.passwordHidden ? "qrc:/Tolvana/assets/icons/ui/eye.png"
                                                   : "qrc:/Tolvana/assets/icons/ui/eye_off.png"
                trailingName: login.passwordHidden ? "Show password" : "Hide password"
                masked: login.passwordHidden
                passwordField: true
                inputHints: Qt.ImhHiddenText | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                Layout.fillWidth: true
                onTrailingClicked: login._toggle()
                onAccepted: login.signIn()
            }

            Button {
                objectName: "signInButton"
                text: "Sign In"
                font.capitalization: Font.MixedCase
                icon.source: "qrc:/Tolvana/assets/icons/ui/login.png"
                highlighted: true
                Material.accent: "#53677D"
                // Filled and flat: a raised button is drawn through a layer with a shadow effect,
                // which alone costs the login screen's first frame about a tenth of its time.
                Material.elevation: 0
                Layout.fillWidth: true
                Accessible.name: text
                onClicked: login.signIn()
            }

            Button {
                objectName: "forgotPasswordButton"
                text: "Forgot password?"
                font.capitalization: Font.MixedCase
                flat: true
                Layout.alignment: Qt.AlignHCenter
                Accessible.name: text
                onClicked: Router.push(Router.forgotPasswordRoute)
            }

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 4
                Label {
                    text: "Don't have an account?"
                }
                Button {
                    objectName: "signUpButton"
                    text: "Sign Up"
                    font.capitalization: Font.MixedCase
                    flat: true
                    Accessible.name: text
                    onClicked: Router.push(Router.registerRoute)
                }
            }
        }
    }
}
