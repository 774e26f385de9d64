pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Screens
import Orvanta.Services

// The full-size player: a large cover, title and artist with the heart, a seek bar that acts
// only when let go, the transport and the shuffle and repeat toggles. It slides up over what
// lies beneath and follows the player.
ScreenPage {
    id: screen
    objectName: "nowPlayingScreen"

    color: Theme.background
    // Its own header: the collapse control, the album, the queue.
    hasTitleBar: false
    hasMiniPlayer: false
    readonly property bool hasItem: Player.hasCurrentItem
    readonly property var item: Player.currentItem

    NowPlayingModel {
        id: nowPlaying
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.bottomMargin: 16
        spacing: 0
        visible: screen.hasItem

        // Header: collapse, the album, the queue.
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            spacing: 8
            IconButton {
                objectName: "collapse"
                iconName: "chevron-down"
                iconSize: 30
                tip: "Свернуть"
                onClicked: Navigation.close(screen)
            }
            StyledText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: nowPlaying.header
                textStyle: Theme.body(12, { weight: 600, color: Theme.muted })
                font.letterSpacing: 2
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            IconButton {
                objectName: "openQueue"
                iconName: "queue"
                iconColor: Theme.muted
                tip: "Очередь"
                onClicked: Navigation.showQueue()
            }
        }

        // The cover takes what height is left, as a square.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            Layout.topMargin: 8
            Layout.bottomMargin: 16
            Item {
                id: coverBox
                readonly property real side: Math.max(0, Math.min(parent.width, parent.height))
                anchors.centerIn: parent
                width: side
                height: side
                Rectangle { // a deep shadow, cheap on every backend
                    x: 0; y: 10
                    width: parent.width; height: parent.height
                    radius: 28
                    color: Qt.rgba(0, 0, 0, 0.45)
                }
                Cover {
                    objectName: "bigCover"
                    anchors.fill: parent
                    url: screen.hasItem ? screen.item.coverUrl : ""
                    radius: 28
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 28
                    color: "transparent"
                    border.color: Theme.border
                    border.width: 1
                }
            }
        }

        // Title and artist with the heart.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 24
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                StyledText {
                    objectName: "nowPlayingTitle"
                    Layout.fillWidth: true
                    text: screen.hasItem ? screen.item.title : ""
                    textStyle: Theme.display(700, 23)
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                StyledText {
                    Layout.fillWidth: true
                    text: screen.hasItem ? screen.item.artist : ""
                    textStyle: Theme.bodySmall
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            HeartButton {
                objectName: "nowPlayingHeart"
                visible: screen.hasItem && screen.item.trackId !== ""
                trackId: screen.hasItem ? screen.item.trackId : ""
                liked: Favorites.revision >= 0 && Favorites.contains(trackId)
                onToggleRequested: id => Favorites.toggleLater(id)
            }
        }

        // Seek bar: a drag moves the thumb and the time; the player seeks when it is let go.
        Slider {
            id: seekBar
            objectName: "nowPlayingSeek"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 12
            enabled: nowPlaying.durationMs > 0
            live: false
            from: 0
            to: nowPlaying.durationMs > 0 ? nowPlaying.durationMs : 1
            value: nowPlaying.durationMs > 0 ? nowPlaying.shownMs : 0
            stepSize: 5000
            Accessible.name: "Позиция"
            // A drag only moves the thumb and the time; keys and accessibility steps seek at
            // once.
            onMoved: {
                if (pressed)
                    nowPlaying.drag(valueAt(position))
                else
                    nowPlaying.seekTo(value)
            }
            onPressedChanged: {
                if (!pressed)
                    nowPlaying.release()
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            StyledText {
                objectName: "elapsed"
                text: nowPlaying.elapsedText || "0:00"
                textStyle: Theme.body(12, { color: Theme.muted, tabular: true })
            }
            Item { Layout.fillWidth: true }
            StyledText {
                objectName: "length"
                text: nowPlaying.lengthText || "0:00"
                textStyle: Theme.body(12, { color: Theme.muted, tabular: true })
            }
        }

        // Transport.
        Row {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            spacing: 16
            IconButton {
                anchors.verticalCenter: parent.verticalCenter
                objectName: "previous"
                iconName: "skip-previous"
                iconSize: 40
                tip: "Предыдущий трек"
                onClicked: Player.previous()
            }
            PlayPauseButton {
                objectName: "nowPlayingPlayPause"
                size: 72
                playing: Player.status.playing
                onClicked: Player.togglePlayPause()
            }
            IconButton {
                anchors.verticalCenter: parent.verticalCenter
                objectName: "next"
                iconName: "skip-next"
                iconSize: 40
                tip: "Следующий трек"
                onClicked: Player.next()
            }
        }

        // Modes.
        Row {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            spacing: 32
            IconButton {
                objectName: "shuffleMode"
                iconName: "shuffle"
                iconColor: nowPlaying.shuffle ? Theme.accent : Theme.muted
                tip: nowPlaying.shuffle ? "Перемешивание включено" : "Перемешать"
                onClicked: nowPlaying.toggleShuffle()
            }
            IconButton {
                objectName: "repeatMode"
                iconName: nowPlaying.repeatOne ? "repeat-one" : "repeat"
                iconColor: nowPlaying.repeatOne ? Theme.accent : Theme.muted
                tip: nowPlaying.repeatOne ? "Повтор одного трека" : "Повтор плейлиста"
                onClicked: nowPlaying.toggleRepeat()
            }
        }
    }
}
