import QtQuick
import Tolvana

// The list of the picture strip: which editor its pictures belong to, the drag in progress (the
// picture taken and where it would go), and moving the current picture by the keyboard.
ListView {
    id: view
    property EditProductScreenState editor
    property int dragFrom: -1
    property int dragTo: -1

    function moveCurrent(step) {
        const from = view.currentIndex
        const to = from + step
        if (!view.editor || from < 0 || to < 0 || to >= view.editor.pictures.storedCount)
            return
        view.editor.movePicture(from, to)
        view.currentIndex = to
    }
}
