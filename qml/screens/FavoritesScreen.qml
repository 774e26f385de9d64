import QtQuick
import Orvanta.Screens
import Orvanta.Services

// The liked tracks: they follow every heart in the app, and play in order or shuffled.
TrackListPage {
    id: screen

    readonly property FavoritesModel favorites: FavoritesModel {}
    tracks: favorites
    title: "Избранное"
    emptyIcon: "heart-outline"
    emptyTitle: "Пока пусто"
    emptySubtitle: "Нажмите на сердце у трека, чтобы добавить его сюда"
    quietLoad: favorites.quietLoad
    canPull: true
    Component.onCompleted: favorites.loadList()
    onBack: Navigation.close(screen)
    Keys.onEscapePressed: Navigation.close(screen)
}
