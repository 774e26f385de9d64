pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Orvanta
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Screens

// The body of a screen that lists tracks (a genre, the favourites): the empty state, the row
// that plays them all (and shuffled) and the track rows, on the screen scaffold.
ScreenPage {
    id: page

    required property TrackListModel tracks
    property string emptyIcon: "music-off"
    property string emptyTitle
    property string emptySubtitle: ""
    // A load that keeps the list on screen.
    property bool quietLoad: false
    // The list can be pulled down to load it again.
    property bool canPull: false

    readonly property bool loaded: tracks.state === ScreenModel.Done || quietLoad

    model: tracks
    hasContent: quietLoad
    failed: tracks.state === ScreenModel.Failed
    onRetry: tracks.reload()
    onReloadRequested: pull.start()

    Connections {
        target: page.tracks
        function onLoadFinished(generation: int) {
            if (generation === pull.generation)
                pull.refreshing = false
        }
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
