import QtQuick
import Orvanta.Views
import Orvanta.Services

// The mini player bound to the player: what plays now and its transport; a tap opens now playing.
MiniPlayer {
    hasItem: Player.hasCurrentItem
    title: Player.hasCurrentItem ? Player.currentItem.title : ""
    artist: Player.hasCurrentItem ? Player.currentItem.artist : ""
    coverUrl: Player.hasCurrentItem ? Player.currentItem.coverUrl : ""
    position: Player.positionMs / 1000
    duration: Player.hasCurrentItem && Player.currentItem.duration > 0 ? Player.currentItem.duration : null
    playing: Player.status.playing
    onPlayRequested: Player.togglePlayPause()
    onPauseRequested: Player.togglePlayPause()
    onNextRequested: Player.next()
    onOpenRequested: Navigation.showNowPlaying()
}
