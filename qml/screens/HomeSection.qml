pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Screens
import Orvanta.Services

// One shelf of the home page under its title: collections, tracks or genres.
ColumnLayout {
    id: section

    property string title
    property RecordListModel model
    property string kind: "playlists" // "playlists", "tracks" or "genres"

    signal playPlaylist(string playlistId)
    signal playTrack(int index)

    visible: model !== null && model.count > 0
    Layout.fillWidth: true
    spacing: 0

    SectionTitle { Layout.fillWidth: true; title: section.title }

    HorizontalShelf {
        Layout.fillWidth: true
        Layout.preferredHeight: section.kind === "playlists" ? 252 : section.kind === "tracks" ? 226 : 188
        itemWidth: section.kind === "playlists" ? 172 : section.kind === "tracks" ? 150 : 124
        edgeInset: 16
        spacing: 12
        model: section.model
        delegate: section.kind === "genres" ? genreCard : (section.kind === "tracks" ? trackCard : playlistCard)
    }

    Component {
        id: playlistCard
        PlaylistCard {
            required property var modelData
            width: 172
            title: modelData.name
            subtitle: Format.plural(modelData.trackCount, "трек", "трека", "треков")
            coverUrl: modelData.coverUrl
            onTap: Navigation.showPlaylist(modelData)
            onPlay: section.playPlaylist(modelData.id)
        }
    }
    Component {
        id: trackCard
        PlaylistCard {
            required property var modelData
            required property int index
            width: 150
            title: modelData.title
            subtitle: modelData.artist
            coverUrl: modelData.coverUrl
            onTap: section.playTrack(index)
            onPlay: section.playTrack(index)
        }
    }
    Component {
        id: genreCard
        CircleCard {
            required property var modelData
            title: modelData.name
            subtitle: Format.plural(modelData.trackCount, "трек", "трека", "треков")
            coverUrl: modelData.coverUrl
            onTap: Navigation.showGenre(modelData)
        }
    }
}
