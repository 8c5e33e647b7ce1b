import QtQuick
import QtQuick.Controls.Material

// An entry of a drop-down list or a menu whose text shows exactly as written: the toolkit's own
// entries read "&" as a keyboard mnemonic ("Steel & Metals" would show as "Steel _Metals" and
// claim a shortcut). The accessible name is the same plain text.
MenuItem {
    id: item
    property string label

    Accessible.name: label
    contentItem: Label {
        text: item.label
        textFormat: Text.PlainText
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        color: item.enabled ? item.Material.foreground : item.Material.hintTextColor
    }
}
