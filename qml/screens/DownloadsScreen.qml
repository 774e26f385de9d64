pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Orvanta
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Screens

// Everything stored on this computer: saved playlists, single tracks and the space they take.
ScreenPage {
    id: screen

    DownloadsModel { id: downloads }
    readonly property bool hasStored: downloads.storedCount > 0

    onVisibleChanged: if (visible) downloads.measure()

    title: "Скачано"
    // Pushed from the profile, with a way back; the desktop page is a root.
    titleBarName: "downloadsBar"
    actions: IconButton {
        objectName: "clearAll"
        visible: screen.hasStored
        iconName: "delete"
        tip: "Удалить всё"
        onClicked: downloads.clearAll()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            visible: screen.hasStored
            spacing: 12
            FilledButton {
                objectName: "playAll"
                text: "Слушать скачанное"
                iconName: "play"
                onClicked: downloads.playAll()
            }
            StyledText {
                objectName: "storedCount"
                Layout.fillWidth: true
                text: downloads.countText
                textStyle: Theme.bodySmall
            }
        }

        StateMessage {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !screen.hasStored
            icon: "download"
            title: "Пока ничего не скачано"
            subtitle: "Откройте плейлист и нажмите на стрелку вниз"
        }

        ListView {
            id: list
            objectName: "storedList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: screen.hasStored
            clip: true
            model: downloads.entries
            spacing: 8
            boundsBehavior: Flickable.StopAtBounds
            keyNavigationEnabled: false

            delegate: Item {
                id: entry
                required property int index
                required property string kind
                required property string itemId
                required property string title
                required property string subtitle
                required property string coverUrl

                width: list.width
                height: kind === "heading" ? heading.implicitHeight
                      : kind === "playlist" ? tile.implicitHeight : row.implicitHeight

                SectionTitle {
                    id: heading
                    visible: entry.kind === "heading"
                    width: parent.width
                    title: entry.title
                }
                StoredPlaylistTile {
                    id: tile
                    visible: entry.kind === "playlist"
                    x: 16
                    width: parent.width - 32
                    title: entry.title
                    subtitle: entry.subtitle
                    coverUrl: entry.coverUrl
                    onOpen: downloads.open(entry.index)
                    onPlay: downloads.play(entry.index)
                    onRemove: downloads.remove(entry.index)
                }
                StoredTrackRow {
                    id: row
                    visible: entry.kind === "track"
                    x: 16
                    width: parent.width - 32
                    trackId: entry.itemId
                    title: entry.title
                    subtitle: entry.subtitle
                    coverUrl: entry.coverUrl
                    active: entry.kind === "track" && entry.itemId === downloads.currentTrackId
                    removeTip: "Удалить с устройства"
                    onTap: downloads.play(entry.index)
                    onRemove: downloads.remove(entry.index)
                }
            }
        }

        StyledText {
            objectName: "storedFooter"
            Layout.fillWidth: true
            Layout.margins: 16
            visible: screen.hasStored
            text: downloads.footerText
            textStyle: Theme.bodySmall
            wrapMode: Text.Wrap
            elide: Text.ElideNone
        }
    }
}
