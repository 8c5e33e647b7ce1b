import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

TolvanaPage {
    id: page
    objectName: "forgotPasswordScreen"
    title: "Reset password"
    scroller: scroller
    screenState: recovery

    ForgotPasswordScreenState {
        id: recovery
        routeId: page.routeId
        email: emailField.text
        code: codeField.text
        password: passwordField.text
        passwordConfirmation: confirmationField.text
        // The code goes to the mailbox: its field is where the user goes on.
        onCodeSentChanged: if (codeSent) codeField.field.forceActiveFocus()
    }

    // The service's messages by field (one map per step).
    readonly property var requestErrors: recovery.request.fieldErrors
    readonly property var resetErrors: recovery.reset.fieldErrors
    // The address first, once the page is the one shown (the button that opened it had the focus).
    StackView.onActivated: if (!recovery.codeSent) emailField.field.forceActiveFocus()

    readonly property url eyeIcon: recovery.passwordHidden ? "qrc:/Tolvana/assets/icons/ui/eye.png"
                                                           : "qrc:/Tolvana/assets/icons/ui/eye_off.png"
    readonly property string eyeName: recovery.passwordHidden ? "Show passwords" : "Hide passwords"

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
                objectName: "forgotIntro"
                text: recovery.codeSent
                      ? "If " + recovery.sentTo + " belongs to an account, a code is on its way there. Enter it with your new password."
                      : "Enter the e-mail address of your account. We will send you a code to set a new password."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.name: text
            }

            LabeledField {
                id: emailField
                objectName: "emailField"
                label: "Email Address"
                leadingIcon: "qrc:/Tolvana/assets/icons/ui/email.png"
                inputHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                message: page.requestErrors.email || page.resetErrors.email || ""
                Layout.fillWidth: true
                Component.onCompleted: field.forceActiveFocus()
                onAccepted: recovery.sendCode()
            }

            Label {
                objectName: "requestMessage"
                visible: text !== ""
                text: recovery.request.message
                textFormat: Text.PlainText
                color: "#D32F2F"
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            Button {
                objectName: "sendCodeButton"
                text: recovery.codeSent ? "Send a new code" : "Send code"
                font.capitalization: Font.MixedCase
                highlighted: !recovery.codeSent
                flat: recovery.codeSent
                enabled: !recovery.request.busy
                Material.elevation: 0
                Layout.fillWidth: true
                Accessible.name: text
                onClicked: recovery.sendCode()
            }

            ColumnLayout {
                visible: recovery.codeSent
                spacing: 14
                Layout.fillWidth: true

                LabeledField {
                    id: codeField
                    objectName: "codeField"
                    label: "Code"
                    inputHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
                    message: page.resetErrors.code || ""
                    Layout.fillWidth: true
                    onAccepted: recovery.setNewPassword()
                }

                LabeledField {
                    id: passwordField
                    objectName: "newPasswordField"
                    label: "New Password"
                    leadingIcon: "qrc:/Tolvana/assets/icons/ui/lock.png"
                    trailingIcon: page.eyeIcon
                    trailingName: page.eyeName
                    masked: recovery.passwordHidden
                    passwordField: true
                    inputHints: Qt.ImhHiddenText | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    message: page.resetErrors.password || ""
                    Layout.fillWidth: true
                    onTrailingClicked: recovery.togglePasswordHidden()
                    onAccepted: recovery.setNewPassword()
                }

                LabeledField {
                    id: confirmationField
                    objectName: "confirmationField"
                    label: "Confirm New Password"
                    leadingIcon: "qrc:/Tolvana/assets/icons/ui/lock.png"
                    trailingIcon: page.eyeIcon
                    trailingName: page.eyeName
                    masked: recovery.passwordHidden
                    passwordField: true
                    inputHints: Qt.ImhHiddenText | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    message: page.resetErrors.password_confirmation || ""
                    Layout.fillWidth: true
                    onTrailingClicked: recovery.togglePasswordHidden()
                    onAccepted: recovery.setNewPassword()
                }

                Label {
                    objectName: "resetMessage"
                    visible: text !== ""
                    text: recovery.reset.message
                    textFormat: Text.PlainText
                    color: "#D32F2F"
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }

                Button {
                    objectName: "setPasswordButton"
                    text: "Set password"
                    font.capitalization: Font.MixedCase
                    highlighted: true
                    enabled: !recovery.reset.busy
                    Material.accent: "#53677D"
                    Material.elevation: 0
                    Layout.fillWidth: true
                    Accessible.name: text
                    onClicked: recovery.setNewPassword()
                }
            }
        }
    }
}
