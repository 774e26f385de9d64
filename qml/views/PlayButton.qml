import QtQuick
import QtQuick.Templates as T
import Orvanta.Ui
import "Press.js" as Press

// The round green play button of cards: a black triangle at 52 % of the diameter.
T.AbstractButton {
    id: control

    property real size: 52
    property string accessibleName: "Воспроизвести"

    implicitWidth: size
    implicitHeight: size
    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: Press.click(control)

    background: Item {
        // A soft drop shadow made of two translucent discs, cheap on every backend.
        Rectangle {
            x: -1
            y: 3
            width: parent.width + 2
            height: parent.height + 2
            radius: width / 2
            color: Qt.rgba(0, 0, 0, 0.22)
        }
        Rectangle {
            y: 1
            width: parent.width
            height: parent.height
            radius: width / 2
            color: Qt.rgba(0, 0, 0, 0.28)
        }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: Theme.play
            scale: control.pressed ? 0.94 : 1
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: "white"
                opacity: control.hovered || control.visualFocus ? 0.12 : 0
            }
        }
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: "play"
            size: control.size * 0.52
            color: "black"
        }
    }
}
