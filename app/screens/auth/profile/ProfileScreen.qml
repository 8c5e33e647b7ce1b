import QtQuick
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Tolvana

TolvanaPage {
    id: page
    objectName: "profileScreen"
    title: "Profile"
    scroller: scroller
    screenState: profile

    ProfileScreenState {
        id: profile
        routeId: page.routeId
    }
    // The message under each input, by the input's key (a plain record: each field reads its own).
    readonly property var messages: profile.messages

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: DesktopLayout.columnWidth(scroller.availableWidth - 32, DesktopLayout.readableWidth)
            x: (scroller.availableWidth - width) / 2
            spacing: 12

            Label {
                objectName: "tokensLine"
                text: profile.tokensLine
                font.pixelSize: 16
                Layout.topMargin: 16
            }

            Label {
                text: "Update Personal Info:"
                font.pixelSize: 18
                font.bold: true
            }

            AccountsField {
                objectName: "nameField"
                label: "Name"
                hint: label
                source: profile
                key: "name"
                message: page.messages.name
                Layout.fillWidth: true
            }

            // The gallery is only reachable where the platform has an image picker.
            RowLayout {
                objectName: "imageRow"
                visible: !Shell.desktop && profile.canPickImages
                Layout.fillWidth: true
                spacing: 12

                Button {
                    objectName: "photoButton"
                    text: "Photo"
                    font.capitalization: Font.MixedCase
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    icon.source: profile.photoFile !== "" ? profile.photoUrl
                                                        : "qrc:/Tolvana/assets/icons/accounts/image.png"
                    icon.color: profile.photoFile !== "" ? "transparent" : Material.foreground
                    icon.width: 24
                    icon.height: 24
                    Material.background: profile.photoFile !== "" ? "#4CAF50" : undefined
                    Accessible.name: text
                    onClicked: profile._getPhotoFromGallery()
                }

                Button {
                    objectName: "coverButton"
                    text: "Cover Image"
                    font.capitalization: Font.MixedCase
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    icon.source: profile.coverFile !== "" ? profile.coverUrl
                                                        : "qrc:/Tolvana/assets/icons/accounts/image_outline.png"
                    icon.color: profile.coverFile !== "" ? "transparent" : Material.foreground
                    icon.width: 24
                    icon.height: 24
                    Material.background: profile.coverFile !== "" ? "#4CAF50" : undefined
                    Accessible.name: text
                    onClicked: profile._getCoverFromGallery()
                }
            }

            AccountsField {
                objectName: "usernameField"
                label: "Username"
                hint: label
                source: profile
                key: "username"
                message: page.messages.username
                inputHints: Qt.ImhNoAutoUppercase
                Layout.fillWidth: true
            }

            AccountsField {
                objectName: "phoneField"
                label: "Phone Number"
                hint: label
                source: profile
                key: "phone"
                message: page.messages.phone
                inputHints: Qt.ImhDigitsOnly
                Layout.fillWidth: true
            }

            AccountsField {
                objectName: "aboutField"
                label: "About Me"
                hint: label
                source: profile
                key: "about"
                Layout.fillWidth: true
            }

            AccountsField {
                objectName: "latitudeField"
                label: "Latitude"
                hint: label
                source: profile
                key: "latitude"
                Layout.fillWidth: true
            }

            AccountsField {
                objectName: "longitudeField"
                label: "Longitude"
                hint: label
                source: profile
                key: "longitude"
                Layout.fillWidth: true
            }

            AccountsField {
                objectName: "countryField"
                label: "Country"
                hint: label
                source: profile
                key: "country"
                message: page.messages.country
                Layout.fillWidth: true
            }

            AccountsField {
                objectName: "emailField"
                label: "Email Address"
                hint: label
                source: profile
                key: "email"
                message: page.messages.email
                inputHints: Qt.ImhNoAutoUppercase
                Layout.fillWidth: true
            }

            AccountsField {
                objectName: "passwordField"
                label: "Password"
                hint: label
                source: profile
                key: "password"
                message: page.messages.password
                masked: true
                passwordField: true
                inputHints: Qt.ImhHiddenText | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                Layout.fillWidth: true
            }

            AccountsField {
                objectName: "confirmPasswordField"
                label: "Confirm Password"
                hint: label
                source: profile
                key: "confirmPassword"
                message: page.messages.confirmPassword
                masked: true
                passwordField: true
                inputHints: Qt.ImhHiddenText | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                Layout.fillWidth: true
            }

            // A new e-mail address or password takes the account's password as it is now; what
            // the service says about it shows under the field.
            AccountsField {
                objectName: "currentPasswordField"
                visible: profile.needsCurrentPassword
                label: "Current password"
                hint: label
                source: profile
                key: "currentPassword"
                message: profile.currentPasswordMessage
                masked: true
                passwordField: true
                inputHints: Qt.ImhHiddenText | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                Layout.fillWidth: true
            }

            Button {
                objectName: "updateButton"
                text: "Update"
                font.capitalization: Font.MixedCase
                highlighted: true
                Material.accent: "#53677D"
                Layout.fillWidth: true
                Layout.topMargin: 4
                Layout.bottomMargin: 24
                Accessible.name: text
                onClicked: profile.update()
            }

            // On the desktop the pictures come from the file dialog (scaled down as a listing's are);
            // they go with the next "Update".
            RowLayout {
                objectName: "desktopPictureRow"
                visible: Shell.desktop || !profile.canPickImages
                spacing: 4
                Layout.fillWidth: true

                Image {
                    visible: profile.photoFile !== ""
                    source: profile.photoUrl
                    sourceSize.height: 32
                    Layout.preferredHeight: 32
                    Layout.preferredWidth: 32
                    fillMode: Image.PreserveAspectCrop
                    Accessible.ignored: true
                }
                Label {
                    text: "Profile photo"
                    Accessible.name: text
                }
                Button {
                    objectName: "changePhotoButton"
                    text: "Change picture"
                    flat: true
                    font.capitalization: Font.MixedCase
                    topInset: 0
                    bottomInset: 0
                    Layout.preferredHeight: 32
                    Accessible.name: text
                    Accessible.description: "Profile photo"
                    onClicked: {
                        pictureDialog.forCover = false
                        pictureDialog.open()
                    }
                }
                Item { Layout.fillWidth: true }
                Image {
                    visible: profile.coverFile !== ""
                    source: profile.coverUrl
                    sourceSize.height: 32
                    Layout.preferredHeight: 32
                    Layout.preferredWidth: 48
                    fillMode: Image.PreserveAspectCrop
                    Accessible.ignored: true
                }
                Label {
                    text: "Cover picture"
                    Accessible.name: text
                }
                Button {
                    objectName: "changeCoverButton"
                    text: "Change picture"
                    flat: true
                    font.capitalization: Font.MixedCase
                    topInset: 0
                    bottomInset: 0
                    Layout.preferredHeight: 32
                    Accessible.name: text
                    Accessible.description: "Cover picture"
                    onClicked: {
                        pictureDialog.forCover = true
                        pictureDialog.open()
                    }
                }
            }
            Label {
                objectName: "pictureMessage"
                visible: text !== ""
                text: profile.pictureMessage
                textFormat: Text.PlainText
                color: "#D32F2F"
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            FileDialog {
                id: pictureDialog
                objectName: "profilePictureDialog"
                property bool forCover: false
                title: forCover ? "Cover picture" : "Profile photo"
                fileMode: FileDialog.OpenFile
                parentWindow: page.Window.window
                nameFilters: ["Pictures (*.jpg *.jpeg *.png *.webp *.JPG *.JPEG *.PNG *.WEBP)"]
                onAccepted: profile.choosePicture(forCover, selectedFile)
            }

            AccountDataSection {
                objectName: "accountDataSection"
                routeId: page.routeId
                Layout.fillWidth: true
            }
        }
    }
}
