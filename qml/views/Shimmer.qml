import QtQuick
import Orvanta.Ui

// A loading placeholder: a light band sweeps across the box every 1200 ms. Flat and still
// when the desktop asks for reduced motion; runs only while visible.
Rectangle {
    id: root

    // The sweep's position, 0 to 1 once per cycle.
    property real progress: 0
    readonly property bool animated: !Motion.reduced
    readonly property bool running: sweep.running

    readonly property color _base: Theme.inputFill
    readonly property color _highlight: Theme.raised

    // The band's colour at t (0 left edge, 1 right edge): the gradient base–highlight–base
    // spans [progress, progress + 1], base colour before and after it.
    function _colorAt(t) {
        const local = t - progress
        if (local <= 0 || local >= 1)
            return _base
        const f = local <= 0.5 ? local / 0.5 : (1 - local) / 0.5
        return Qt.rgba(_base.r + (_highlight.r - _base.r) * f,
                       _base.g + (_highlight.g - _base.g) * f,
                       _base.b + (_highlight.b - _base.b) * f, 1)
    }

    color: _base
    gradient: animated ? band : null
    Accessible.ignored: true

    Gradient {
        id: band
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: root._base }
        GradientStop { position: root.progress; color: root._base }
        GradientStop { position: Math.min(root.progress + 0.5, 1); color: root._colorAt(Math.min(root.progress + 0.5, 1)) }
        GradientStop { position: 1; color: root._colorAt(1) }
    }

    NumberAnimation {
        id: sweep
        target: root
        property: "progress"
        from: 0
        to: 1
        duration: 1200
        loops: Animation.Infinite
        running: root.animated && root.visible
    }
}
