import QtQuick
import QtQuick.Templates as T
import Orvanta.Ui
import "Press.js" as Press

// A quiet action: muted label, no border.
T.Button {
    id: control

    property color textColor: Theme.muted

    implicitWidth: Math.max(48, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(40, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 12
    rightPadding: 12
    hoverEnabled: true
    Accessible.onPressAction: Press.click(control)

    background: Rectangle {
        radius: height / 2
        color: "white"
        opacity: control.pressed ? 0.10 : (control.hovered || control.visualFocus) ? 0.05 : 0
    }
    contentItem: StyledText {
        text: control.text
        textStyle: Theme.body(14, { weight: 600, color: control.textColor })
        color: control.enabled ? control.textColor : Theme.dim
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
