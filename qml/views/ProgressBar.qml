import QtQuick
import QtQuick.Templates as T
import Orvanta.Ui

// A thin violet bar on the border colour. Determinate: filled up to the position.
// Indeterminate: a segment runs across while visible (it rests in the middle when the desktop
// asks for reduced motion).
T.ProgressBar {
    id: control

    readonly property bool sweeping: sweep.running
    // Where the indeterminate segment stands, 0 to 1 across the run; it rests in the middle.
    property real _sweep: 0.5

    implicitWidth: 200
    implicitHeight: 4
    Accessible.role: Accessible.ProgressBar

    background: Rectangle {
        implicitHeight: 4
        radius: height / 2
        color: Theme.border
    }

    contentItem: Item {
        clip: true

        Rectangle {
            objectName: "progressBarFill"
            visible: !control.indeterminate
            width: control.visualPosition * parent.width
            height: parent.height
            radius: height / 2
            color: Theme.accent
        }
        Rectangle {
            objectName: "progressBarSegment"
            visible: control.indeterminate
            // From fully left of the bar to fully right of it.
            x: (control._sweep * 1.3 - 0.3) * parent.width
            width: parent.width * 0.3
            height: parent.height
            radius: height / 2
            color: Theme.accent
        }
    }

    NumberAnimation {
        id: sweep
        target: control
        property: "_sweep"
        from: 0
        to: 1
        duration: 1400
        loops: Animation.Infinite
        running: control.indeterminate && control.visible && !Motion.reduced
    }
}
