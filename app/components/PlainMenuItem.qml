import QtQuick
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl

// An entry of a drop-down list or a menu whose text shows exactly as written: the toolkit's own
// entries read "&" as a keyboard mnemonic ("Steel & Metals" would show as "Steel _Metals" and
// claim a shortcut). The accessible name is the same plain text.
MenuItem {
    id: item
    property string label

    Accessible.name: label
    // Without a text of its own the style would centre the check mark over the entry: it stands
    // before the label, which leaves it room.
    readonly property real markRoom: item.checkable && item.indicator ? item.indicator.width + item.spacing : 0
    indicator: CheckIndicator {
        x: item.mirrored ? item.width - width - item.rightPadding : item.leftPadding
        y: item.topPadding + (item.availableHeight - height) / 2
        visible: item.checkable
        control: item
        checkState: item.checked ? Qt.Checked : Qt.Unchecked
    }
    contentItem: Label {
        leftPadding: item.mirrored ? 0 : item.markRoom
        rightPadding: item.mirrored ? item.markRoom : 0
        text: item.label
        textFormat: Text.PlainText
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        color: item.enabled ? item.Material.foreground : item.Material.hintTextColor
    }
}
