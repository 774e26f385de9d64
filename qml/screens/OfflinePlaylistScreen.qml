pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Orvanta
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Screens
import Orvanta.Services

// The stored tracks of one saved playlist; closes once the last of them is removed here.
ScreenPage {
    id: screen

    required property savedPlaylist playlist

    OfflinePlaylistModel {
        id: saved
        playlist: screen.playlist
        onCloseRequested: Navigation.close(screen)
    }
    readonly property bool hasTracks: saved.tracks.count > 0

    title: saved.name

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        StateMessage {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !screen.hasTracks
            icon: "download-done"
            title: "В этой подборке ничего не скачано"
            subtitle: "Откройте подборку и нажмите на стрелку вниз"
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 12
            visible: screen.hasTracks
            spacing: 14
            Cover {
                url: saved.coverUrl
                size: 56
                radius: 8
            }
            StyledText {
                objectName: "savedSummary"
                Layout.fillWidth: true
                text: saved.summary
                textStyle: Theme.body(14, { color: Theme.muted, tabular: true })
            }
            FilledButton {
                objectName: "listen"
                text: "Слушать"
                iconName: "play"
                onClicked: saved.play(0)
            }
        }

        ListView {
            id: list
            objectName: "savedTracks"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: screen.hasTracks
            clip: true
            model: saved.tracks
            spacing: 8
            boundsBehavior: Flickable.StopAtBounds
            keyNavigationEnabled: false

            delegate: Item {
                id: entry
                required property int index
                required property string itemId
                required property string title
                required property string subtitle
                required property string coverUrl

                width: list.width
                height: row.implicitHeight
                StoredTrackRow {
                    id: row
                    x: 16
                    width: parent.width - 32
                    trackId: entry.itemId
                    title: entry.title
                    subtitle: entry.subtitle
                    coverUrl: entry.coverUrl
                    active: entry.itemId === saved.currentTrackId
                    removeTip: "Убрать скачанную копию из этой подборки"
                    onTap: saved.play(entry.index)
                    onRemove: saved.removeOne(entry.index)
                }
            }
        }

        StyledText {
            objectName: "savedFooter"
            Layout.fillWidth: true
            Layout.margins: 16
            visible: screen.hasTracks
            text: "Крестик убирает скачанную копию из этой подборки. В каталоге и на сервере трек остаётся."
            textStyle: Theme.bodySmall
            wrapMode: Text.Wrap
            elide: Text.ElideNone
        }
    }
}
