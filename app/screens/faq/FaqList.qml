import QtQuick.Layouts
import Tolvana

// The column of questions. Each question's panel reaches the screen's state through it.
ColumnLayout {
    property FaqScreenState faqState
}
