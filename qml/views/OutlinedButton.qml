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
    contentItem: Item {
        // The label row, centred in whatever width the button is given.
        implicitWidth: children[0].implicitWidth
        implicitHeight: children[0].implicitHeight
        Row {
            anchors.centerIn: parent
            spacing: control.spacing
            Icon {
                visible: control.iconName !== ""
                name: control.iconName
                size: 20
                anchors.verticalCenter: parent.verticalCenter
            }
            StyledText {
                text: control.text
                textStyle: Theme.body(15, { weight: 600 })
                color: control.enabled ? Theme.text : Theme.dim
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
