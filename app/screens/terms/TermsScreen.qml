import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

TolvanaPage {
    id: page
    objectName: "termsScreen"
    title: "Terms & Conditions"
    scroller: scroller

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: DesktopLayout.columnWidth(scroller.availableWidth - 32, DesktopLayout.readableWidth)
            x: (scroller.availableWidth - width) / 2
            spacing: 16

            Label {
                objectName: "opening"
                Layout.fillWidth: true
                Layout.topMargin: 16
                wrapMode: Text.Wrap
                font.bold: true
                text: "Thank you for considering Tolvana's services. These are the terms and conditions "
                      + "of the Tolvana app."
            }

            Label {
                objectName: "sections"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                lineHeight: 1.15
                text: (
                    "1. Introduction: Tolvana is an app for selling and buying industrial products, through which "
                    + "users buy the contact information of sellers and buyers from around the world. By "
                    + "downloading and using Tolvana you accept these terms and conditions." + "\n\n"
                    + "2. App Use: Tolvana facilitates the sale and purchase of products between its users. Tolvana "
                    + "is not a party to their transactions and is not responsible for them." + "\n\n"
                    + "3. User Conduct: You may use Tolvana for lawful purposes only. Fraud, spamming, hacking, "
                    + "impersonating another person and any other misuse are forbidden." + "\n\n"
                    + "4. User Information: You are responsible for the accuracy of the information you provide "
                    + "on Tolvana, in your profile and in your listings alike." + "\n\n"
                    + "5. Transactions: Tolvana does not guarantee the quality or the condition of any listed "
                    + "product. Buyers verify a product before they buy it. Any dispute about a transaction is "
                    + "between the parties to it." + "\n\n"
                    + "6. Payment: Payments for products are arranged between the users themselves. The only "
                    + "payment made in Tolvana is the one that buys a seller's or a buyer's information." + "\n\n"
                    + "7. Intellectual Property: All content of Tolvana belongs to Tolvana or its licensors and "
                    + "may not be used without their written consent." + "\n\n"
                    + "8. Disclaimer: Tolvana makes no warranties about the information shown in the app and is "
                    + "not liable for any errors, omissions or damages arising from its use." + "\n\n"
                    + "9. Termination: Tolvana may terminate or suspend your access to the app at any time, "
                    + "without notice." + "\n\n"
                    + "10. Governing Law: These terms are governed by the laws of the jurisdiction in which "
                    + "Tolvana is registered." + "\n\n"
                    + "11. Modification: Tolvana may change these terms at any time without notice. Please "
                    + "review them periodically."
                )
            }

            Label {
                objectName: "closing"
                Layout.fillWidth: true
                Layout.bottomMargin: 24
                wrapMode: Text.Wrap
                font.italic: true
                text: "By using Tolvana you agree to abide by these terms and conditions. If you do not agree "
                      + "with them, please do not download or use the app."
            }
        }
    }
}
