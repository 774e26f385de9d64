import QtQuick
import QtQuick.Templates as T
import Orvanta.Ui
import "press.js" as Press

// One choice of a group: a ring, violet with a violet dot when chosen, and its label after it.
// Buttons with the same parent exclude each other, as the template does.
T.RadioButton {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)
    padding: 6
    spacing: 12
    hoverEnabled: true
    focusPolicy: Qt.TabFocus

    Accessible.role: Accessible.RadioButton
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: Press.click(control)
    Keys.onReturnPressed: Press.click(control) // Enter as Space
    Keys.onEnterPressed: Press.click(control)
    Accessible.onToggleAction: Press.click(control)

    indicator: Rectangle {
        objectName: "radioRing"
        implicitWidth: 20
        implicitHeight: 20
        x: control.mirrored ? control.width - width - control.rightPadding : control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: !control.enabled ? Theme.borderStrong : control.checked ? Theme.accent : Theme.muted

        Rectangle { // hover and press halo
            anchors.centerIn: parent
            width: parent.width + 16
            height: width
            radius: width / 2
            color: "white"
            opacity: control.down ? 0.12 : (control.hovered || control.visualFocus) ? 0.06 : 0
        }
        Rectangle {
            objectName: "radioDot"
            anchors.centerIn: parent
            width: 10
            height: 10
            radius: width / 2
            color: control.enabled ? Theme.accent : Theme.borderStrong
            visible: control.checked
        }
    }

    contentItem: StyledText {
        leftPadding: !control.mirrored && control.indicator ? control.indicator.width + control.spacing : 0
        rightPadding: control.mirrored && control.indicator ? control.indicator.width + control.spacing : 0
        text: control.text
        textStyle: Theme.body(15)
        color: control.enabled ? Theme.text : Theme.dim
        verticalAlignment: Text.AlignVCenter
    }
}
