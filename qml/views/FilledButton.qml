import QtQuick
import QtQuick.Templates as T
import Orvanta.Ui

// The main action: accent fill, fully rounded ends, label in bold body text.
T.Button {
    id: control

    property string iconName: ""

    implicitWidth: Math.max(64, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(40, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: iconName !== "" ? 16 : 24
    rightPadding: 24
    topPadding: 10
    bottomPadding: 10
    spacing: 8
    hoverEnabled: true

    background: Rectangle {
        radius: height / 2
        color: control.enabled ? Theme.primary : Qt.rgba(1, 1, 1, 0.12)
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "white"
            opacity: control.pressed ? 0.16 : (control.hovered || control.visualFocus) ? 0.08 : 0
        }
    }
    contentItem: ButtonContent {
        spacing: control.spacing
        balance: (control.rightPadding - control.leftPadding) / 2
        iconName: control.iconName
        iconColor: Theme.onPrimary
        text: control.text
        textStyle: Theme.body(15, { weight: 700 })
        textColor: control.enabled ? Theme.onPrimary : Theme.muted
    }
}
