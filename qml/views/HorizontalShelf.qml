import QtQuick

// A row of cards that scrolls sideways, built lazily, with a round arrow at each end while
// there is more content that way. An arrow moves the row by about one viewport.
Item {
    id: root

    // A count or any list model; `delegate` builds one item (it sees `index` and `modelData`).
    property alias model: list.model
    property alias delegate: list.delegate
    property real itemWidth: 172
    property real edgeInset: 16
    property real spacing: 12

    // Content lies to the left / to the right of the visible part.
    property bool canGoBack: false
    property bool canGoForward: false

    readonly property alias view: list
    readonly property real offset: _offset()
    readonly property real maxOffset: _maxOffset()

    implicitHeight: 252
    implicitWidth: 400

    // Read straight from the view: a change handler may run before bindings on it update.
    function _offset() {
        return list.contentX - list.originX + list.leftMargin
    }
    function _maxOffset() {
        return Math.max(0, list.contentWidth + list.leftMargin + list.rightMargin - list.width)
    }

    function _attached() {
        return list.width > 0
    }

    function _sync() {
        if (!_attached())
            return
        const current = _offset()
        const back = current > 1.0
        const forward = current < _maxOffset() - 1.0
        if (back !== canGoBack || forward !== canGoForward) {
            canGoBack = back
            canGoForward = forward
        }
    }

    function _step() {
        const viewport = list.width
        return Math.min(viewport, Math.max(itemWidth, viewport - itemWidth))
    }

    function _nudge(direction) {
        if (!_attached())
            return
        const target = Math.max(0, Math.min(_maxOffset(), _offset() + direction * _step()))
        scroller.stop()
        scroller.from = list.contentX
        scroller.to = target + list.originX - list.leftMargin
        scroller.start()
    }

    ListView {
        id: list
        anchors.fill: parent
        orientation: ListView.Horizontal
        leftMargin: root.edgeInset
        rightMargin: root.edgeInset
        spacing: root.spacing
        cacheBuffer: 0
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        onContentXChanged: root._sync()
        // The items usually arrive after the first frame, and the window may be resized: the
        // arrows follow the content and the viewport, not only the scroll position.
        onContentWidthChanged: root._sync()
        onWidthChanged: root._sync()
        onCountChanged: root._sync()
        onMovementStarted: scroller.stop()

        NumberAnimation {
            id: scroller
            target: list
            property: "contentX"
            duration: 320
            easing.type: Easing.OutCubic
        }
    }

    ShelfArrow {
        objectName: "backArrow"
        forward: false
        visible: root.canGoBack
        x: 4
        anchors.verticalCenter: list.verticalCenter
        onClicked: root._nudge(-1)
    }
    ShelfArrow {
        objectName: "forwardArrow"
        forward: true
        visible: root.canGoForward
        x: root.width - width - 4
        anchors.verticalCenter: list.verticalCenter
        onClicked: root._nudge(1)
    }
}
