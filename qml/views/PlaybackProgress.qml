import QtQuick
import Orvanta.Ui

// A thin progress line: position over duration, empty when the duration is unknown or zero.
Rectangle {
    id: root

    property real position: 0
    property var duration: null
    readonly property real fraction: {
        const total = Number(duration)
        if (duration === null || duration === undefined || !(total > 0))
            return 0
        return Math.max(0, Math.min(1, position / total))
    }

    implicitHeight: 2
    color: Theme.border
    Accessible.role: Accessible.ProgressBar

    Rectangle {
        objectName: "progressFill"
        width: parent.width * root.fraction
        height: parent.height
        color: Theme.accent
    }
}
