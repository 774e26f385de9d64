import QtQuick

// Pull-down refresh for the Flickable it is placed in: letting go of the content pulled past
// the threshold emits `refresh`; the band above the content stays open with its ring until the
// owner clears `refreshing`.
BusyIndicator {
    id: root

    required property Flickable flickable
    property bool refreshing: false
    readonly property real band: 56
    signal refresh()

    // A refresh as a pull starts it, for the keyboard: the ring shows until the owner clears
    // `refreshing`.
    function start() {
        if (refreshing)
            return
        refreshing = true
        refresh()
    }

    objectName: "pullRing"
    parent: flickable.contentItem // a list view keeps its own children outside the content
    x: (flickable.width - width) / 2
    y: flickable.originY - (band + height) / 2
    width: 40
    height: 40
    running: refreshing

    Binding {
        target: root.flickable
        property: "topMargin"
        value: root.refreshing ? root.band : 0
    }
    onRefreshingChanged: if (!refreshing) flickable.returnToBounds()

    Connections {
        target: root.flickable
        function onDragEnded() {
            if (root.flickable.contentY - root.flickable.originY < -72)
                root.start()
        }
    }
}
