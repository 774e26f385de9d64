import QtQuick
import QtQuick.Templates as T
import Orvanta.Ui
import "Press.js" as Press

// A round, borderless button holding one icon, with its tooltip as its accessible name.
T.AbstractButton {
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
    Accessible.onPressAction: Press.click(control)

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
