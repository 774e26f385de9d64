import QtQuick
import Orvanta.Ui

// The main action: accent fill, fully rounded ends, label in bold body text.
ButtonBase {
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
    contentItem: Row {
        spacing: control.spacing
        Icon {
            visible: control.iconName !== ""
            name: control.iconName
            size: 20
            color: Theme.onPrimary
            anchors.verticalCenter: parent.verticalCenter
        }
        StyledText {
            text: control.text
            textStyle: Theme.body(15, { weight: 700 })
            color: control.enabled ? Theme.onPrimary : Theme.muted
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
