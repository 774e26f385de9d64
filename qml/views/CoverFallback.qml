import QtQuick
import Orvanta.Ui

// What a cover shows without a picture: a dark square with a music note.
Rectangle {
    color: Theme.raised
    Accessible.ignored: true

    Icon {
        anchors.centerIn: parent
        name: "music-note"
        size: 22
        color: Theme.muted
    }
}
