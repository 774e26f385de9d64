import QtQuick
import Orvanta.Ui
import "press.js" as Press

// The favourite toggle for one track. It shows `liked`; a press emits `toggleRequested` at
// once and the owner asks the favourites store, whose state flows back into `liked`. Assistive
// technology sees a check box, checked while liked.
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
    // The accessible state follows the button's own: a click toggles it, and the store's answer
    // (not the click) decides it, so the binding is put back at once.
    checkable: true
    checked: liked
    Accessible.onToggleAction: Press.click(root)
    onClicked: {
        toggleRequested(trackId)
        checked = Qt.binding(() => liked)
    }
}
