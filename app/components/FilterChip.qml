import QtQuick
import QtQuick.Controls.Material

// A filter of the search results that is on or off; it reads as its text.
Button {
    id: chip
    checkable: true
    flat: !checked
    highlighted: checked
    font.capitalization: Font.MixedCase
    Accessible.name: text
}
