import QtQuick
import Orvanta.Ui

// A round, borderless button holding one icon, with its tooltip as its accessible name.
ButtonBase {
    id: control

    property string iconName
    property real iconSize: 24
    property color iconColor: Theme.text
    property string tip

    padding: 8
    implicitWidth: iconSize + leftPadding + rightPadding
    implicitHeight: iconSize + topPadding + bottomPadding
    focusPolicy: Qt.TabFocus
    hoverEnabled: true

    Accessible.role: Accessible.Button
    Accessible.name: tip

    HoverTip { target: control; text: control.tip }

    background: Rectangle {
        radius: width / 2
        color: "white"
        opacity: control.pressed ? 0.12 : (control.hovered || control.visualFocus) ? 0.06 : 0
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: control.iconName
            size: control.iconSize
            color: control.iconColor
        }
    }
}
