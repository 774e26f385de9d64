import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Services

// The strip along the bottom of the wide layout: what is playing, the transport with its seek
// bar, the queue button and the volume.
Rectangle {
    id: bar
    objectName: "playerBar"


    readonly property bool hasItem: Player.hasCurrentItem
    readonly property var item: Player.currentItem
    property real volumeValue: 1.0 // the slider's own position; starts at full

    // The side blocks are 260 wide where that leaves the transport room; in narrower windows
    // (down to 640) both give up width evenly so that the seek bar stays usable, and the volume
    // slider narrows with the right one.
    readonly property real minimumTransportWidth: 300
    readonly property real sideWidth: Math.max(0, Math.min(260, (width - 4 * 16 - minimumTransportWidth) / 2))
    // The queue button (40) and the gaps around it (the right block starts with a spacer).
    readonly property real volumeWidth: Math.max(0, Math.min(130, sideWidth - 40 - 2 * 8))

    implicitHeight: 84
    color: Theme.background

    Rectangle { // the thin line along the top
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: Theme.border
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 16

        // Now playing
        Item {
            objectName: "nowPlaying"
            Layout.preferredWidth: bar.sideWidth
            Layout.maximumWidth: bar.sideWidth
            Layout.fillHeight: true
            StyledText {
                visible: !bar.hasItem
                width: parent.width
                anchors.verticalCenter: parent.verticalCenter
                text: "Ничего не играет"
                textStyle: Theme.body(13, { color: Theme.muted })
            }
            RowLayout {
                visible: bar.hasItem
                anchors.fill: parent
                spacing: 12
                Cover {
                    url: bar.hasItem ? bar.item.coverUrl : ""
                    size: 52
                    radius: 8
                    Layout.preferredWidth: 52
                    Layout.preferredHeight: 52
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    StyledText {
                        Layout.fillWidth: true
                        text: bar.hasItem ? bar.item.title : ""
                        textStyle: Theme.body(14, { weight: 600, color: Theme.text })
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    StyledText {
                        Layout.fillWidth: true
                        text: bar.hasItem ? bar.item.artist : ""
                        textStyle: Theme.body(12.5, { color: Theme.muted })
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
            }
        }

        // Transport
        ColumnLayout {
            objectName: "transport"
            Layout.fillWidth: true
            Layout.minimumWidth: bar.minimumTransportWidth
            Layout.alignment: Qt.AlignVCenter
            spacing: 2

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                IconButton {
                    iconName: "skip-previous"
                    tip: "Предыдущий"
                    onClicked: Player.previous()
                }
                ButtonBase {
                    id: playButton
                    readonly property bool playing: Player.status.playing
                    implicitWidth: 44
                    implicitHeight: 44
                    Accessible.role: Accessible.Button
                    Accessible.name: playing ? "Пауза" : "Играть"
                    HoverTip { target: playButton; text: playButton.Accessible.name }
                    hoverEnabled: true
                    background: Rectangle { radius: width / 2; color: Theme.play }
                    contentItem: Item {
                        Icon {
                            anchors.centerIn: parent
                            name: playButton.playing ? "pause" : "play"
                            size: 26
                            color: "black"
                        }
                    }
                    onClicked: Player.togglePlayPause()
                }
                IconButton {
                    iconName: "skip-next"
                    tip: "Следующий"
                    onClicked: Player.next()
                }
            }

            RowLayout {
                id: seekRow
                Layout.fillWidth: true
                Layout.maximumWidth: 560
                Layout.alignment: Qt.AlignHCenter
                spacing: 8

                readonly property real durationMs: bar.hasItem && bar.item.duration > 0 ? bar.item.duration * 1000 : 0
                readonly property real positionMs: Player.positionMs

                StyledText {
                    Layout.preferredWidth: 44
                    horizontalAlignment: Text.AlignRight
                    text: Format.formatDuration(Math.floor(seekRow.positionMs / 1000))
                    textStyle: Theme.body(12, { color: Theme.muted, tabular: true })
                }
                Slider {
                    id: seekSlider
                    objectName: "seekSlider"
                    Layout.fillWidth: true
                    enabled: seekRow.durationMs > 0
                    from: 0
                    to: seekRow.durationMs > 0 ? seekRow.durationMs : 1
                    value: seekRow.durationMs > 0 ? Math.min(Math.max(seekRow.positionMs, 0), seekRow.durationMs) : 0
                    stepSize: 5000 // keys and accessibility step by 5 s
                    Accessible.name: "Позиция"
                    // Every movement while dragging and every click seeks at once.
                    onMoved: Player.seekTo(Math.round(value))
                }
                StyledText {
                    Layout.preferredWidth: 44
                    text: Format.formatDuration(Math.floor(seekRow.durationMs / 1000))
                    textStyle: Theme.body(12, { color: Theme.muted, tabular: true })
                }
            }
        }

        // Queue and volume
        RowLayout {
            objectName: "queueAndVolume"
            Layout.preferredWidth: bar.sideWidth
            Layout.maximumWidth: bar.sideWidth
            Layout.fillWidth: false
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            spacing: 8
            Item { Layout.fillWidth: true }
            IconButton {
                iconName: "queue"
                tip: "Очередь"
                // The queue screen covers the whole window once it exists.
                onClicked: Navigation.showQueue()
            }
            RowLayout {
                objectName: "volume"
                Layout.preferredWidth: bar.volumeWidth
                Layout.maximumWidth: bar.volumeWidth
                Layout.fillWidth: false
                spacing: 6
                Icon {
                    name: bar.volumeValue === 0 ? "volume-off" : (bar.volumeValue < 0.5 ? "volume-down" : "volume-up")
                    size: 20
                    color: Theme.muted
                }
                Slider {
                    objectName: "volumeSlider"
                    Layout.fillWidth: true
                    from: 0
                    to: 1
                    value: bar.volumeValue
                    Accessible.name: "Громкость"
                    onMoved: {
                        bar.volumeValue = value
                        Player.changeVolume(value)
                    }
                }
            }
        }
    }
}
