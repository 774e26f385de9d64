import QtQuick
import Orvanta.Ui

// The main action: accent fill, fully rounded ends, label in bold body text, centred. While
// `busy` it keeps its fill and shows a turning ring in place of the label (the owner disables
// it meanwhile).
ButtonBase {
    id: control

    property string iconName: ""
    property bool busy: false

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
        color: control.enabled || control.busy ? Theme.primary : Qt.rgba(1, 1, 1, 0.12)
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "white"
            opacity: control.pressed ? 0.16 : (control.hovered || control.visualFocus) ? 0.08 : 0
        }
        BusyIndicator {
            objectName: "buttonBusy"
            anchors.centerIn: parent
            width: 22
            height: 22
            color: Theme.onPrimary
            running: control.busy
            visible: running
        }
    }
    contentItem: ButtonContent {
        opacity: control.busy ? 0 : 1 // keeps the button's size
        spacing: control.spacing
        balance: (control.rightPadding - control.leftPadding) / 2
        iconName: control.iconName
        iconColor: Theme.onPrimary
        text: control.text
        textStyle: Theme.body(15, { weight: 700 })
        textColor: control.enabled ? Theme.onPrimary : Theme.muted
    }
}
