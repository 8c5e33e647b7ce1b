import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

// The listing screen's banner: nothing at all until a banner has loaded; then a spinner while
// the ad service starts, its failure, or the 320 by 50 banner.
Item {
    id: slot
    property var productState
    readonly property BannerSlotState banner: productState ? productState.banner : null
    visible: banner !== null && banner.loaded
    implicitWidth: visible ? content.implicitWidth : 0
    implicitHeight: visible ? content.implicitHeight : 0

    readonly property int adsStatus: banner ? banner.adsStatus : BannerSlotState.AdsPending

    Item {
        id: content
        anchors.centerIn: parent
        implicitWidth: slot.adsStatus === BannerSlotState.AdsReady ? 320
                       : slot.adsStatus === BannerSlotState.AdsFailed ? failedRow.implicitWidth : spinner.implicitWidth
        implicitHeight: slot.adsStatus === BannerSlotState.AdsReady ? 50
                        : slot.adsStatus === BannerSlotState.AdsFailed ? failedRow.implicitHeight : spinner.implicitHeight

        BusyIndicator {
            id: spinner
            anchors.centerIn: parent
            visible: slot.adsStatus === BannerSlotState.AdsPending
            running: visible
        }

        RowLayout {
            id: failedRow
            anchors.centerIn: parent
            visible: slot.adsStatus === BannerSlotState.AdsFailed
            spacing: 8
            Rectangle {
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                radius: 12
                color: "#F44336"
                Label {
                    anchors.centerIn: parent
                    text: "!"
                    color: "white"
                    font.bold: true
                }
            }
            Label {
                text: "Failed to initialize AdMob SDK"
            }
        }

        // The banner's own view belongs to the ad service; this keeps its place.
        Item {
            objectName: "bannerBox"
            anchors.centerIn: parent
            width: 320
            height: 50
            visible: slot.adsStatus === BannerSlotState.AdsReady
        }
    }
}
