import QtQuick
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import QtQuick.Layouts
import Tolvana

TolvanaPage {
    id: page
    objectName: "faqScreen"
    title: "FAQ"
    scroller: scroller

    FaqScreenState {
        id: faq
    }

    background: Rectangle {
        color: Theme.dark ? page.Material.backgroundColor : "#EEEEEE"
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth

        FaqList {
            faqState: faq
            width: DesktopLayout.columnWidth(scroller.availableWidth - 24, DesktopLayout.readableWidth)
            x: (scroller.availableWidth - width) / 2
            spacing: 8

            Label {
                text: "Frequently Asked Questions (FAQs):"
                font.pixelSize: 18
                font.bold: true
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.topMargin: 16
                Layout.bottomMargin: 4
            }

            Repeater {
                model: faq.questions

                delegate: ColumnLayout {
                    id: panel
                    required property string modelData
                    required property int index
                    readonly property FaqScreenState faqState: panel.parent ? (panel.parent as FaqList).faqState : null
                    readonly property bool open: panel.faqState ? panel.faqState.open[index] === true : false
                    objectName: "panel" + index
                    Layout.fillWidth: true
                    spacing: 0

                    ItemDelegate {
                        id: titleRow
                        objectName: "panelTitle" + panel.index
                        Layout.fillWidth: true
                        // Each question is a stop of Tab, and shows when it has the keyboard.
                        focusPolicy: Qt.StrongFocus
                        Accessible.name: panel.modelData
                        Accessible.role: Accessible.Button
                        Accessible.description: panel.open ? "Expanded" : "Collapsed"
                        onClicked: panel.faqState.toggle(panel.index)
                        Keys.onReturnPressed: panel.faqState.toggle(panel.index)
                        Keys.onEnterPressed: panel.faqState.toggle(panel.index)
                        background: Rectangle {
                            color: Theme.dark ? (panel.open ? "#505050" : "#424242")
                                              : (panel.open ? "#E0E0E0" : "white")
                            border.width: titleRow.activeFocus ? 2 : 0
                            border.color: Theme.dark ? "white" : "#53677D"
                        }
                        contentItem: RowLayout {
                            spacing: 8
                            Label {
                                text: panel.modelData
                                wrapMode: Text.Wrap
                                font.pixelSize: 15
                                font.weight: Font.Medium
                                Layout.fillWidth: true
                            }
                            IconImage {
                                objectName: "chevron"
                                source: panel.open ? "qrc:/Tolvana/assets/icons/accounts/chevron_up.png"
                                                   : "qrc:/Tolvana/assets/icons/accounts/chevron_down.png"
                                sourceSize.width: 18
                                sourceSize.height: 18
                                color: titleRow.Material.foreground
                            }
                        }
                    }

                    Pane {
                        objectName: "answer" + panel.index
                        visible: panel.open
                        Layout.fillWidth: true
                        padding: 14
                        background: Rectangle {
                            color: Theme.dark ? "#424242" : "white"
                        }
                        Label {
                            width: parent.width
                            text: panel.faqState ? panel.faqState.answers[panel.index] : ""
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }

            Item {
                Layout.preferredHeight: 16
            }
        }
    }
}
