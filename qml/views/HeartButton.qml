import QtQuick
import Orvanta.Ui

// The favourite toggle for one track. It shows `liked`; a press emits `toggleRequested` at
// once and the owner asks the favourites store, whose state flows back into `liked`.
IconButton {
    id: root

    property string trackId
    property bool liked: false
    signal toggleRequested(string trackId)

    padding: 6
    iconName: liked ? "heart" : "heart-outline"
    iconSize: 28
    iconColor: liked ? Theme.liked : Theme.muted
    tip: liked ? "Убрать из избранного" : "В избранное"
    Accessible.checkable: true
    Accessible.checked: liked
    onClicked: toggleRequested(trackId)
}
