import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Orvanta.Ui
import "Press.js" as Press

// The compact strip with the current track at the bottom of narrow layouts. It takes no space
// in windows 900 wide or more; otherwise it grows (240 ms) from nothing once there is a
// current item. The owner binds the current item and the player's state and answers the
// requests.
Item {
    id: root

    property bool hasItem: false
    property string title
    property string artist
    property var coverUrl: ""
    property real position: 0      // seconds
    property var duration: null    // seconds; null, undefined or 0 when unknown
    property bool playing: false
    property real windowWidth: Window.width

    signal playRequested()
    signal pauseRequested()
    signal nextRequested()
    signal openRequested()

    readonly property bool wide: windowWidth >= 900
    readonly property real barHeight: 2 + 8 + 44 + 8
    property real _contentHeight: hasItem ? barHeight : 0

    Behavior on _contentHeight {
        enabled: !root.wide
        NumberAnimation { duration: 240; easing.type: Easing.OutCubic }
    }

    implicitWidth: 360
    implicitHeight: wide ? 0 : _contentHeight
    visible: !wide && implicitHeight > 0
    clip: true

    T.AbstractButton {
        id: bar
        objectName: "miniBar"
        width: root.width
        height: root.barHeight
        anchors.bottom: parent.bottom
        enabled: root.hasItem
        focusPolicy: Qt.TabFocus
        hoverEnabled: true
        Accessible.role: Accessible.Button
        Accessible.name: root.title
        Accessible.description: root.artist
        Accessible.onPressAction: Press.click(bar)
        onClicked: root.openRequested()

        background: Rectangle {
            color: bar.hovered ? Qt.lighter(Theme.surface, 1.2) : Theme.surface
        }

        PlaybackProgress {
            objectName: "miniProgress"
            width: parent.width
            position: root.position
            duration: root.duration
        }

        RowLayout {
            x: 12
            y: 2 + 8
            width: parent.width - 24
            height: 44
            spacing: 0

            Cover {
                url: root.coverUrl
                size: 44
                radius: 8
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 12
                spacing: 2
                StyledText {
                    objectName: "miniTitle"
                    Layout.fillWidth: true
                    text: root.title
                    textStyle: Theme.body(14, { weight: 600 })
                    maximumLineCount: 1
                }
                StyledText {
                    objectName: "miniArtist"
                    Layout.fillWidth: true
                    text: root.artist
                    textStyle: Theme.body(12, { color: Theme.muted })
                    maximumLineCount: 1
                }
            }
            PlayPauseButton {
                objectName: "miniPlayPause"
                size: 34
                playing: root.playing
                onClicked: root.playing ? root.pauseRequested() : root.playRequested()
            }
            IconButton {
                objectName: "miniNext"
                iconName: "skip-next"
                iconSize: 28
                tip: "Следующий трек"
                onClicked: root.nextRequested()
            }
        }
    }
}
