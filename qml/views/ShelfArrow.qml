import QtQuick
import QtQuick.Templates as T
import Orvanta.Ui
import "Press.js" as Press

// The round dark button at an end of a shelf, with a chevron pointing to its side.
T.AbstractButton {
    id: control

    property bool forward: true

    implicitWidth: 40
    implicitHeight: 40
    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: forward ? "Прокрутить вперёд" : "Прокрутить назад"
    Accessible.onPressAction: Press.click(control)

    background: Item {
        Rectangle {
            y: 2
            width: parent.width
            height: parent.height
            radius: width / 2
            color: Qt.rgba(0, 0, 0, 0.45)
        }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: control.pressed ? Theme.borderStrong
                                   : control.hovered || control.visualFocus ? Theme.border : Theme.raised
            border.color: Theme.borderStrong
            border.width: 1
        }
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: control.forward ? "chevron-right" : "chevron-left"
            size: 26
        }
    }
}
