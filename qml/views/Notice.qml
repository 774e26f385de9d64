import QtQuick
import Orvanta.Ui

// A transient notice floating above the content near the bottom edge, clear of the bars
// that take `bottomInset` there. `show` replaces what is shown; the notice hides after
// `duration` ms (notices about failed edits use the default).
Item {
    id: root

    property int duration: 4000
    property string text: ""
    property real bottomInset: 0
    readonly property bool shown: hideTimer.running

    function show(message, durationMs) {
        root.text = message
        hideTimer.interval = durationMs === undefined ? root.duration : durationMs
        hideTimer.restart()
    }
    function hide() {
        hideTimer.stop()
    }

    anchors.fill: parent
    z: 100

    Timer {
        id: hideTimer
    }

    Rectangle {
        id: box
        objectName: "noticeBox"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24 + root.bottomInset
        width: Math.min(message.implicitWidth + 32, root.width - 32)
        height: message.implicitHeight + 28
        radius: 14
        color: Theme.raised
        border.color: Theme.border
        opacity: root.shown ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 150 } }

        Accessible.role: Accessible.AlertMessage
        Accessible.name: root.text

        StyledText {
            id: message
            anchors.centerIn: parent
            width: parent.width - 32
            text: root.text
            textStyle: Theme.body(14)
            wrapMode: Text.Wrap
            elide: Text.ElideNone
        }
    }
}
