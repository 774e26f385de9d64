import QtQuick
import Orvanta.Ui

// What lies behind a modal dialog or popup (its Overlay.modal): the theme's scrim.
Rectangle {
    objectName: "modalDim"
    color: Theme.scrim
    Accessible.ignored: true
}
