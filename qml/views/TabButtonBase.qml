import QtQuick
import QtQuick.Templates as T
import "press.js" as Press

// A button that shows one page of several (sidebar entries, bottom tabs). Assistive technology
// sees a page tab that is checked and selected while its page is shown; the owner binds
// `checked` to its own selection. Exclusive among its siblings, so a click on the selected one
// leaves it checked.
T.TabButton {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    Accessible.name: text
    Accessible.checkable: checkable
    Accessible.checked: checked
    Accessible.selected: checked
    Accessible.onPressAction: Press.click(control)
    Keys.onReturnPressed: Press.click(control) // Enter as Space
    Keys.onEnterPressed: Press.click(control)
}
