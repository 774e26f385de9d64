import QtQuick
import Orvanta.Ui

// A secondary action: white content inside a thin border, fully rounded ends.
ButtonBase {
    id: control

    property string iconName: ""

    implicitWidth: Math.max(64, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(48, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: iconName !== "" ? 16 : 24
    rightPadding: 24
    spacing: 8
    hoverEnabled: true

    background: Rectangle {
        radius: height / 2
        color: control.pressed ? Qt.rgba(1, 1, 1, 0.10)
                               : (control.hovered || control.visualFocus) ? Qt.rgba(1, 1, 1, 0.05)
                                                                          : "transparent"
        border.color: Theme.borderStrong
        border.width: 1
    }
    contentItem: ButtonContent {
        spacing: control.spacing
        balance: (control.rightPadding - control.leftPadding) / 2
        iconName: control.iconName
        text: control.text
        textStyle: Theme.body(15, { weight: 600 })
        textColor: control.enabled ? Theme.text : Theme.dim
    }
}
