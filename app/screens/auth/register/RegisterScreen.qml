import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

TolvanaPage {
    id: page
    objectName: "registerScreen"
    title: "Sign Up"
    scroller: scroller
    showTitleBar: false
    screenState: registration

    RegisterScreenState {
        id: registration
        routeId: page.routeId
    }

    readonly property url eyeIcon: registration.passwordHidden ? "qrc:/Tolvana/assets/icons/ui/eye.png"
                                                        : "qrc:/Tolvana/assets/icons/ui/eye_off.png"
    readonly property string eyeName: registration.passwordHidden ? "Show passwords" : "Hide passwords"

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: DesktopLayout.columnWidth(scroller.availableWidth - 48, DesktopLayout.narrowWidth)
            x: (scroller.availableWidth - width) / 2
            y: Math.max(24, (scroller.availableHeight - implicitHeight) / 2)
            spacing: 14

            Label {
                text: "Sign Up"
                font.pixelSize: 26
                font.bold: true
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 8
            }

            AccountsField {
                objectName: "nameField"
                label: "Full Name"
                source: registration
                key: "name"
                leadingIcon: "qrc:/Tolvana/assets/icons/accounts/person.png"
                Layout.fillWidth: true
                Component.onCompleted: field.forceActiveFocus()
                onAccepted: registration.signUp()
            }

            AccountsField {
                objectName: "usernameField"
                label: "Username"
                source: registration
                key: "username"
                leadingIcon: "qrc:/Tolvana/assets/icons/accounts/person.png"
                inputHints: Qt.ImhNoAutoUppercase
                Layout.fillWidth: true
                onAccepted: registration.signUp()
            }

            AccountsField {
                objectName: "phoneField"
                label: "Phone Number"
                source: registration
                key: "phone"
                leadingIcon: "qrc:/Tolvana/assets/icons/accounts/phone.png"
                inputHints: Qt.ImhDialableCharactersOnly
                Layout.fillWidth: true
                onAccepted: registration.signUp()
            }

            AccountsField {
                objectName: "emailField"
                label: "Email Address"
                source: registration
                key: "email"
                leadingIcon: "qrc:/Tolvana/assets/icons/ui/email.png"
                inputHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                Layout.fillWidth: true
                onAccepted: registration.signUp()
            }

            AccountsField {
                objectName: "passwordField"
                label: "Password"
                source: registration
                key: "password"
                leadingIcon: "qrc:/Tolvana/assets/icons/ui/lock.png"
                trailingIcon: page.eyeIcon
                trailingName: page.eyeName
                masked: registration.passwordHidden
                passwordField: true
                inputHints: Qt.ImhHiddenText | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                Layout.fillWidth: true
                onTrailingClicked: registration._toggle()
                onAccepted: registration.signUp()
            }

            AccountsField {
                objectName: "confirmPasswordField"
                label: "Confirm Password"
                source: registration
                key: "passwordConfirmation"
                leadingIcon: "qrc:/Tolvana/assets/icons/ui/lock.png"
                trailingIcon: page.eyeIcon
                trailingName: page.eyeName
                masked: registration.passwordHidden
                passwordField: true
                inputHints: Qt.ImhHiddenText | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                Layout.fillWidth: true
                onTrailingClicked: registration._toggle()
                onAccepted: registration.signUp()
            }

            Button {
                objectName: "signUpButton"
                text: "Sign Up"
                font.capitalization: Font.MixedCase
                icon.source: "qrc:/Tolvana/assets/icons/ui/login.png"
                highlighted: true
                Material.accent: "#53677D"
                Layout.fillWidth: true
                Layout.topMargin: 4
                Accessible.name: text
                onClicked: registration.signUp()
            }

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 4
                Label {
                    text: "Already have an account?"
                }
                Button {
                    objectName: "signInButton"
                    text: "Sign In"
                    font.capitalization: Font.MixedCase
                    flat: true
                    Accessible.name: text
                    onClicked: Router.push(Router.loginRoute)
                }
            }
        }
    }
}
