import QtQuick
import Orvanta.Screens
import Orvanta.Services

// The tracks of one genre, found by searching its name.
TrackListPage {
    id: screen

    required property genre genre

    readonly property GenreModel genreTracks: GenreModel {
        genre: screen.genre
    }
    tracks: genreTracks
    title: genreTracks.name
    emptyIcon: "music-off"
    emptyTitle: "В этом жанре пока пусто"
    Component.onCompleted: tracks.reload()
}
