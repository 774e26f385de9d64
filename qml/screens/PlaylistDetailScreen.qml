pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Orvanta
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Screens
import Orvanta.Services

// One playlist: a cover header, the action row and the tracks. The user's own playlist can be
// reordered (a long press and a drag, or Ctrl+Up/Down), have rows swiped or deleted away, get
// tracks added, be renamed and deleted.
ScreenPage {
    id: screen

    required property playlist playlist

    PlaylistDetailModel {
        id: detail
        playlist: screen.playlist
        onCloseRequested: result => Navigation.close(screen, result)
        // However the screen is left, its opener then loads the playlists again.
        onEditedChanged: Navigation.setResult(screen, detail.edited)
    }
    readonly property PlaylistDownload download: detail.download
    // For the rows: inside a row, the name "detail" is the row's own property.
    readonly property PlaylistDetailModel detailModel: detail
    Component.onCompleted: detail.reload()

    // The bar over the cover header below stands for the title bar.
    hasTitleBar: false
    model: detail
    hasContent: detail.hasData
    failureIcon: "error"
    failureTitle: "Не удалось загрузить треки"
    failureTopMargin: 56
    onRetry: detail.reload()

    ListView {
        id: list
        objectName: "trackList"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        visible: detail.hasData
        model: detail.tracks
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        // The header lives in the space above the rows, in the content (so it scrolls and takes
        // the wheel with them) but outside the rows (which move under it).
        topMargin: headerBlock.height
        // Scrollable also when short, so the header can be pulled.
        footer: Item { width: 1; height: Math.max(32, list.height - headerBlock.height - list.count * 70 + 1) }
        keyNavigationEnabled: false

        Column {
            id: headerBlock
            parent: list.contentItem
            y: -height
            width: list.width
            spacing: 0

            Item {
                width: parent.width
                height: 260
                clip: true
                Cover {
                    anchors.centerIn: parent
                    // Pulled beyond the top, the picture grows.
                    width: Math.max(parent.width, parent.height) * (1 + Math.max(0, -(list.contentY + list.topMargin)) / 260)
                    url: detail.coverUrl
                }
                Rectangle {
                    anchors.fill: parent
                    gradient: Gradient {
                        GradientStop { position: 0.3; color: "transparent" }
                        GradientStop { position: 0.75; color: Qt.rgba(0x12 / 255, 0x12 / 255, 0x12 / 255, 0.8) }
                        GradientStop { position: 1.0; color: Theme.background }
                    }
                }
                StyledText {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 16
                    text: detail.name
                    textStyle: Theme.body(22, { weight: 700 })
                    maximumLineCount: 2
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }

            RowLayout {
                width: parent.width - 32
                x: 16
                height: 64
                spacing: 12

                FilledButton {
                    objectName: "listen"
                    text: "Слушать"
                    iconName: "play"
                    onClicked: detail.play(0)
                }
                PlaylistDownloadButton { download: screen.download }
                StyledText {
                    objectName: "trackCount"
                    text: Format.plural(detail.tracks.count, "трек", "трека", "треков")
                    textStyle: Theme.bodySmall
                }
                Item { Layout.fillWidth: true }
                IconButton {
                    objectName: "addTracks"
                    visible: detail.isOwn
                    iconName: "add"
                    tip: "Добавить треки"
                    onClicked: detail.addTracks()
                }
                IconButton {
                    id: more
                    objectName: "playlistMenu"
                    visible: detail.isOwn
                    iconName: "more"
                    tip: "Ещё"
                    onClicked: menu.open()
                    PopupMenu {
                        id: menu
                        y: more.height
                        x: more.width - width
                        entries: [
                            { label: "Переименовать", value: "rename" },
                            { label: "Удалить плейлист", value: "delete", alert: true }
                        ]
                        onChosen: value => {
                            if (value === "rename")
                                renameDialog.ask(detail.name)
                            else
                                detail.deletePlaylist()
                        }
                    }
                }
            }
        }

        delegate: PlaylistTrackRow {
            detail: screen.detailModel
            view: list
        }
    }

    // The bar over the header: the back control, and the name once the header is scrolled away.
    Rectangle {
        id: bar
        readonly property real scrolled: detail.hasData
            ? Math.min(1, Math.max(0, list.contentY + list.topMargin) / (260 - 56)) : 1
        width: parent.width
        height: 56
        color: Qt.rgba(Theme.background.r, Theme.background.g, Theme.background.b, scrolled)
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 16
            spacing: 4
            IconButton {
                objectName: "back"
                iconName: "arrow-back"
                tip: "Назад"
                onClicked: Navigation.close(screen)
            }
            StyledText {
                Layout.fillWidth: true
                text: detail.name
                opacity: bar.scrolled
                textStyle: Theme.body(16, { weight: 600 })
                maximumLineCount: 1
                Accessible.ignored: true
            }
        }
    }

    RenameDialog {
        id: renameDialog
        onAccepted: detail.rename(renameDialog.text)
    }
}
