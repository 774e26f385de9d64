import QtQuick
import QtQuick.Templates as T
import Orvanta.Ui

// An indeterminate progress ring: an arc in `color` turning over an optional round backdrop.
// It shows while `running`; `spinning` false holds the arc still (a pull not yet released).
// The arc is painted once per size or colour and only turned while shown, so a stopped or
// hidden ring costs nothing.
T.BusyIndicator {
    id: control

    property color color: Theme.accent
    property color backdrop: "transparent"
    readonly property real lineWidth: Math.max(2, Math.round(width / 12))
    property bool spinning: true
    readonly property bool turning: spinning && running && visible

    implicitWidth: 32
    implicitHeight: 32
    padding: backdrop.a > 0 ? Math.round(width / 6) : 0
    visible: running
    Accessible.role: Accessible.ProgressBar
    Accessible.name: "Загрузка"

    background: Rectangle {
        visible: control.backdrop.a > 0
        radius: width / 2
        color: control.backdrop
        border.color: Theme.borderStrong
        border.width: 1
    }

    contentItem: Canvas {
        objectName: "progressArc"
        readonly property color strokeColor: control.color
        onStrokeColorChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const r = Math.min(width, height) / 2 - control.lineWidth / 2
            if (r <= 0)
                return
            ctx.lineWidth = control.lineWidth
            ctx.lineCap = "round"
            ctx.strokeStyle = strokeColor
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, -Math.PI / 2, Math.PI)
            ctx.stroke()
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: control.turning
        }
    }
}
