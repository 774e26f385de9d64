pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Screens

// Searches the catalogue as the user types: the found playlists open, a found track plays the
// found tracks from it.
ScreenPage {
    id: screen

    // Ctrl+F and the shells put the cursor here.
    function focusField() {
        field.forceActiveFocus()
        field.selectAll()
    }

    SearchModel {
        id: search
    }

    title: "Поиск"
    // What fills the page follows the text typed, not only the latest load.
    busy: search.body === SearchModel.Spinner
    failed: search.body === SearchModel.Failed
    onRetry: search.retry()

    header: InputField {
        id: field
        objectName: "searchField"
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.bottomMargin: 8
        leadingIcon: "search"
        placeholderText: "Трек, жанр или плейлист"
        EnterKey.type: Qt.EnterKeySearch
        onTextChanged: search.text = text
        trailing: IconButton {
            objectName: "clearSearch"
            visible: search.query !== ""
            iconName: "close"
            iconSize: 20
            tip: "Очистить"
            onClicked: field.clear()
        }
    }

    StateMessage {
        anchors.fill: parent
        visible: search.body === SearchModel.Prompt
        icon: "search"
        title: "Что послушаем?"
        subtitle: "Введите название трека, жанр или имя плейлиста"
    }

    StateMessage {
        anchors.fill: parent
        visible: search.body === SearchModel.NoMatch
        icon: "search-off"
        title: "Ничего не найдено"
        subtitle: "Попробуйте другой запрос"
    }

    ListView {
        id: list
        objectName: "searchResults"
        anchors.fill: parent
        visible: search.body === SearchModel.Results
        clip: true
        model: search.entries
        reuseItems: true
        keyNavigationEnabled: false

        delegate: Item {
            id: entry
            required property int index
            required property string kind
            required property string section
            required property string name
            required property string coverUrl
            required property int trackCount
            required property var track

            width: list.width
            height: entry.kind === "section" ? heading.implicitHeight
                  : entry.kind === "playlist" ? playlistRow.implicitHeight + 8
                  : trackRow.implicitHeight + 8

            SectionTitle {
                id: heading
                visible: entry.kind === "section"
                width: parent.width
                title: entry.section
            }
            RowCard {
                id: playlistRow
                visible: entry.kind === "playlist"
                x: 16
                width: parent.width - 32
                title: entry.name
                subtitle: Format.plural(entry.trackCount, "трек", "трека", "треков")
                coverUrl: entry.coverUrl
                onTap: search.openPlaylist(entry.index)
            }
            TrackTile {
                id: trackRow
                visible: entry.kind === "track"
                x: 16
                width: parent.width - 32
                track: entry.kind === "track" ? entry.track : null
                onTap: search.playTrack(entry.index)
            }
        }
        footer: Item { width: 1; height: 32 }
    }
}
