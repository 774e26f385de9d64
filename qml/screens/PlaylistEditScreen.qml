pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Screens
import Orvanta.Services

// Picks tracks from the catalogue: for a new playlist (no playlist id), or to add to one of the
// user's own. Closes with true when something was created or added.
ScreenPage {
    id: screen

    // The user's own playlist to add to, or empty for a new one; the ids it holds already.
    required property string playlistId
    required property list<string> existingIds

    PlaylistEditModel {
        id: edit
        playlistId: screen.playlistId
        existingIds: screen.existingIds
        onFinished: changed => Navigation.close(screen, changed)
        // Left by its back control after adding some of the tracks, it still says so.
        onAddedChanged: Navigation.setResult(screen, edit.added)
    }
    Component.onCompleted: edit.loadPool()

    title: edit.isNew ? "Новый плейлист" : "Добавить треки"
    hasMiniPlayer: false
    // A pool that failed to load shows as one where nothing was found.
    busy: edit.state === PlaylistEditModel.Loading

    actions: TextButton {
        objectName: "saveSelection"
        text: edit.isNew ? "Создать" : "Добавить"
        textColor: edit.saving ? Theme.muted : Theme.accent
        enabled: !edit.saving
        onClicked: {
            screen.forceActiveFocus() // takes the focus away from the fields
            edit.save()
        }
    }

    header: [
        InputField {
            objectName: "playlistName"
            visible: edit.isNew
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            label: "Название плейлиста"
            inputMethodHints: Qt.ImhPreferUppercase
            enabled: !edit.saving
            onTextChanged: edit.name = text
        },
        InputField {
            objectName: "trackFilter"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            leadingIcon: "search"
            placeholderText: "Поиск по трекам и жанрам"
            onTextChanged: edit.filter = text
        },
        StyledText {
            objectName: "editError"
            visible: edit.error !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            text: edit.error
            textStyle: Theme.body(13, { color: Theme.error })
            maximumLineCount: 1
        },
        StyledText {
            objectName: "selectedCount"
            visible: edit.selectedIds.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            text: "Выбрано " + Format.plural(edit.selectedIds.length, "трек", "трека", "треков")
            textStyle: Theme.body(13, { color: Theme.accent })
        },
        Item { implicitWidth: 1; implicitHeight: 8 }
    ]

    StateMessage {
        anchors.fill: parent
        visible: edit.state !== PlaylistEditModel.Loading && edit.visibleTracks.count === 0
        icon: "search-off"
        title: "Ничего не найдено"
    }

    ListView {
        id: pool
        objectName: "trackPool"
        anchors.fill: parent
        visible: edit.state !== PlaylistEditModel.Loading && edit.visibleTracks.count > 0
        clip: true
        model: edit.visibleTracks
        reuseItems: true
        spacing: 8
        footer: Item { width: 1; height: 32 }

        delegate: Item {
            id: entry
            required property var modelData
            readonly property bool present: edit.existingIds.indexOf(modelData.id) >= 0
            readonly property bool selected: edit.selectedIds.indexOf(modelData.id) >= 0

            width: pool.width
            height: 62

            TrackTile {
                x: 16
                width: parent.width - 32
                height: parent.height
                track: entry.modelData
                Accessible.name: entry.modelData.title
                                 + (entry.present ? ", уже в плейлисте" : entry.selected ? ", выбран" : "")
                onTap: edit.toggle(entry.modelData.id)
                trailing: Item {
                    implicitWidth: entry.present ? presentText.implicitWidth : 28
                    implicitHeight: 28
                    width: implicitWidth
                    height: implicitHeight
                    StyledText {
                        id: presentText
                        anchors.verticalCenter: parent.verticalCenter
                        visible: entry.present
                        text: "уже в плейлисте"
                        textStyle: Theme.body(12, { color: Theme.muted })
                    }
                    Icon {
                        anchors.centerIn: parent
                        visible: !entry.present
                        name: entry.selected ? "check-circle" : "add-circle-outline"
                        size: 24
                        color: entry.selected ? Theme.accent : Theme.muted
                    }
                }
            }
        }
    }
}
