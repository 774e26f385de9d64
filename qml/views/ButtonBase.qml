import QtQuick
import QtQuick.Templates as T
import "press.js" as Press

// The template every button of the app is made from: on the accessibility Press action and on
// Enter it does what a click does, and its accessible name and state follow its own (Qt copies them only while
// accessibility is on, so a button made before a screen reader started would lag).
T.AbstractButton {
    id: control

    Accessible.name: text
    Accessible.checkable: checkable
    Accessible.checked: checked
    Accessible.onPressAction: Press.click(control)
    // Enter does what Space does, as desktop users expect of a focused button.
    Keys.onReturnPressed: Press.click(control)
    Keys.onEnterPressed: Press.click(control)
}
