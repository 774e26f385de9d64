pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls
import Orvanta
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Screens

// The body of a screen that lists tracks (a genre, the favourites): the loading, failure and
// empty states, the row that plays them all (and shuffled), the track rows, and the mini player
// when the page covers the whole window.
ReloadablePage {
    id: page

    required property TrackListModel tracks
    property string title
    property string emptyIcon: "music-off"
    property string emptyTitle
    property string emptySubtitle: ""
    // A load that keeps the list on screen.
    property bool quietLoad: false
    // The list can be pulled down to load it again.
    property bool canPull: false
    signal back()
    onReloadRequested: pull.start()

    readonly property bool loading: tracks.state === ScreenModel.Loading && !quietLoad
    readonly property bool loaded: tracks.state === ScreenModel.Done || quietLoad

    Connections {
        target: page.tracks
        function onLoadFinished(generation: int) {
            if (generation === pull.generation)
                pull.refreshing = false
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TitleBar {
            Layout.fillWidth: true
            title: page.title
            showBack: page.StackView.index > 0
            onBack: page.back()
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                anchors.centerIn: parent
                width: 40
                height: 40
                running: page.loading
                visible: running
            }

            StateMessage {
                anchors.fill: parent
                visible: page.tracks.state === ScreenModel.Failed
                icon: "no-network"
                title: "Не удалось загрузить"
                actionLabel: "Повторить"
                action: () => page.tracks.reload()
            }

            StateMessage {
                anchors.fill: parent
                visible: page.loaded && page.tracks.tracks.count === 0
                icon: page.emptyIcon
                title: page.emptyTitle
                subtitle: page.emptySubtitle
            }

            RowLayout {
                id: actions
                objectName: "trackListActions"
                visible: list.visible
                width: parent.width - 32
                x: 16
                height: visible ? 64 : 0
                spacing: 12
                FilledButton {
                    objectName: "listen"
                    text: "Слушать"
                    iconName: "play"
                    onClicked: page.tracks.playAll()
                }
                IconButton {
                    objectName: "shuffle"
                    iconName: "shuffle"
                    tip: "Перемешать"
                    onClicked: page.tracks.shuffleAll()
                }
                Item { Layout.fillWidth: true }
                StyledText {
                    objectName: "trackCount"
                    text: Format.plural(page.tracks.tracks.count, "трек", "трека", "треков")
                    textStyle: Theme.bodySmall
                }
            }

            ListView {
                id: list
                objectName: "trackList"
                anchors.fill: parent
                anchors.topMargin: actions.height
                visible: page.loaded && page.tracks.tracks.count > 0
                clip: true
                model: page.tracks.tracks
                reuseItems: true
                boundsBehavior: page.canPull ? Flickable.DragOverBounds : Flickable.StopAtBounds
                keyNavigationEnabled: false
                spacing: 8

                PullRefresh {
                    id: pull
                    property int generation: -1
                    flickable: list
                    enabled: page.canPull
                    onRefresh: generation = page.tracks.reload()
                }

                delegate: TrackTile {
                    required property int index
                    required property var modelData
                    x: 16
                    width: list.width - 32
                    track: modelData
                    active: modelData.id === page.tracks.currentTrackId
                    onTap: page.tracks.play(index)
                }
                footer: Item { width: 1; height: 32 }
            }
        }

        // Over the whole window (the compact layout), the player's controls stay at the bottom.
        CurrentMiniPlayer {
            objectName: "screenMiniPlayer"
            Layout.fillWidth: true
            visible: page.StackView.view?.objectName === "rootStack"
        }
    }
}
