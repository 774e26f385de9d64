import QtQuick
import QtQuick.Templates as T
import Orvanta.Ui

// A turning ring: violet on dark surfaces, or in `color` (white on the violet buttons). The ring
// is painted once and only turned, and it turns only while running and visible.
T.BusyIndicator {
    id: control

    property color color: Theme.accent
    readonly property bool spinning: spin.running

    implicitWidth: 24
    implicitHeight: 24
    padding: 0
    Accessible.name: "Загрузка"

    contentItem: Canvas {
        objectName: "busyRing"
        // About a tenth of the size: 2 px at the 22 px of a button, 3 px at 32.
        readonly property real stroke: Math.max(2, Math.min(width, height) / 10)
        readonly property color ringColor: control.color
        opacity: control.running ? 1 : 0
        antialiasing: true
        smooth: true
        onRingColorChanged: requestPaint()

        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const r = (Math.min(width, height) - stroke) / 2
            ctx.lineWidth = stroke
            ctx.lineCap = "round"
            ctx.strokeStyle = Qt.rgba(ringColor.r, ringColor.g, ringColor.b, 0.25)
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
            ctx.stroke()
            ctx.strokeStyle = ringColor
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, -Math.PI / 2, Math.PI / 6)
            ctx.stroke()
        }
    }

    RotationAnimator {
        id: spin
        target: control.contentItem
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
        running: control.running && control.visible
    }
}
