import QtQuick
import QtQuick.Templates as T
import Orvanta.Ui
import "press.js" as Press

// An on/off switch with its label before it: a rounded track, violet when on, and a knob that
// slides to the end that is set.
T.Switch {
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

    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: Press.click(control)
    Keys.onReturnPressed: Press.click(control) // Enter as Space
    Keys.onEnterPressed: Press.click(control)
    Accessible.onToggleAction: Press.click(control)

    indicator: Rectangle {
        objectName: "switchTrack"
        implicitWidth: 40
        implicitHeight: 22
        x: control.text === "" ? control.leftPadding + (control.availableWidth - width) / 2
                               : control.mirrored ? control.leftPadding
                                                  : control.width - width - control.rightPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.checked ? Theme.accent : Theme.borderStrong
        opacity: control.enabled ? 1 : 0.4

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "white"
            opacity: control.down ? 0.16 : (control.hovered || control.visualFocus) ? 0.08 : 0
        }
        Rectangle {
            objectName: "switchKnob"
            readonly property real travel: parent.width - width - 6
            x: 3 + Math.max(0, Math.min(1, control.visualPosition)) * travel
            y: (parent.height - height) / 2
            width: 16
            height: 16
            radius: width / 2
            color: control.checked ? Theme.text : Theme.muted
            Behavior on x {
                enabled: !control.down && !Motion.reduced
                NumberAnimation { duration: 120; easing.type: Easing.OutCubic }
            }
        }
    }

    contentItem: StyledText {
        leftPadding: control.mirrored && control.indicator ? control.indicator.width + control.spacing : 0
        rightPadding: !control.mirrored && control.indicator ? control.indicator.width + control.spacing : 0
        text: control.text
        textStyle: Theme.body(15)
        color: control.enabled ? Theme.text : Theme.dim
        verticalAlignment: Text.AlignVCenter
    }
}
