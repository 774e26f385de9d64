import QtQuick
import Orvanta.Ui

// The green round play/pause icon button; the two symbols cross-fade in 150 ms.
ButtonBase {
    id: control

    property real size: 34
    property bool playing: false
    readonly property string tip: playing ? "Пауза" : "Воспроизвести"

    padding: 4
    implicitWidth: size + leftPadding + rightPadding
    implicitHeight: size + topPadding + bottomPadding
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
            objectName: "playSymbol"
            anchors.centerIn: parent
            name: "play-circle"
            size: control.size
            color: Theme.play
            opacity: control.playing ? 0 : 1
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 150 } }
        }
        Icon {
            objectName: "pauseSymbol"
            anchors.centerIn: parent
            name: "pause-circle"
            size: control.size
            color: Theme.play
            opacity: control.playing ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 150 } }
        }
    }
}
