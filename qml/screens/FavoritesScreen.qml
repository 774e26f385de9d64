import QtQuick
import Orvanta.Screens

// The liked tracks: they follow every heart in the app, and play in order or shuffled.
TrackListPage {
    readonly property FavoritesModel favorites: FavoritesModel {}
    tracks: favorites
    title: "Избранное"
    emptyIcon: "heart-outline"
    emptyTitle: "Пока пусто"
    emptySubtitle: "Нажмите на сердце у трека, чтобы добавить его сюда"
    quietLoad: favorites.quietLoad
    canPull: true
    Component.onCompleted: favorites.loadList()
}
