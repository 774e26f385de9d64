import QtQuick
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Screens

// One track of a playlist: a tap plays from it. In the user's own playlist a long press lifts
// the row and a drag moves it, a swipe to the left removes it, and with the row focused
// Ctrl+Up/Down move it and Delete removes it.
Item {
    id: row

    required property int index
    required property var modelData
    required property PlaylistDetailModel detail
    required property ListView view

    readonly property bool editable: detail.isOwn
    readonly property int lastIndex: view.count - 1

    width: view.width
    height: 70
    z: gesture.lifted ? 10 : 0

    // Behind a row being swiped away.
    Rectangle {
        anchors.fill: tile
        visible: tile.x < 0
        radius: height / 2
        color: Theme.error
        Icon {
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            name: "delete"
            size: 22
            color: "white"
        }
    }

    TrackTile {
        id: tile
        objectName: "trackRow"
        width: row.width - 32
        height: 62
        x: 16
        y: 4
        track: row.modelData
        active: row.modelData.id === row.detail.currentTrackId
        trailing: TrackDownloadButton { track: row.modelData }
        scale: gesture.lifted ? 1.02 : 1
        onTap: row.detail.play(row.index)
        Accessible.description: row.editable
            ? secondLine + ". Ctrl+стрелки — переместить, Delete — убрать из плейлиста" : secondLine
        Keys.onPressed: event => {
            if (!row.editable)
                return
            if ((event.modifiers & Qt.ControlModifier) && event.key === Qt.Key_Up && row.index > 0) {
                row.detail.moveTrack(row.index, row.index - 1)
                event.accepted = true
            } else if ((event.modifiers & Qt.ControlModifier) && event.key === Qt.Key_Down
                       && row.index < row.lastIndex) {
                row.detail.moveTrack(row.index, row.index + 1)
                event.accepted = true
            } else if (event.key === Qt.Key_Delete) {
                row.detail.removeTrack(row.index)
                event.accepted = true
            }
        }
    }

    // Presses on the row (not on its download control) of an own playlist: tap, lift and drag,
    // or swipe.
    MouseArea {
        id: gesture
        property point start
        property bool lifted: false
        property bool swiping: false
        enabled: row.editable
        x: tile.x
        y: tile.y
        width: tile.width - 52
        height: tile.height
        preventStealing: lifted || swiping

        function target(): int {
            const moved = Math.round((tile.y - 4) / row.height)
            return Math.max(0, Math.min(row.lastIndex, row.index + moved))
        }
        function reset() {
            lifted = false
            swiping = false
            tile.x = 16
            tile.y = 4
        }

        onPressed: mouse => start = Qt.point(mouse.x + x, mouse.y + y)
        onPressAndHold: if (!swiping) lifted = true
        onPositionChanged: mouse => {
            const dx = mouse.x + x - start.x
            const dy = mouse.y + y - start.y
            if (lifted) {
                tile.y = 4 + dy
            } else if (swiping || (dx < -12 && Math.abs(dx) > Math.abs(dy))) {
                swiping = true
                tile.x = 16 + Math.min(0, dx)
            }
        }
        onReleased: {
            if (lifted) {
                const to = target()
                reset()
                if (to !== row.index)
                    row.detail.moveTrack(row.index, to)
            } else if (swiping) {
                const away = tile.x < 16 - tile.width * 0.35
                reset()
                if (away)
                    row.detail.removeTrack(row.index)
            }
        }
        onCanceled: reset()
        onClicked: if (!lifted && !swiping) tile.tap()
    }

    // Where a lifted row would land.
    Rectangle {
        visible: gesture.lifted
        x: 16
        width: tile.width
        height: 2
        color: Theme.accent
        y: (gesture.target() - row.index) * row.height + (gesture.target() > row.index ? row.height : 0)
    }
}
