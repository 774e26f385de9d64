import QtQuick
import Orvanta.Views

// A stored track: its cover, title (green while it plays) and artist with the file's size, and
// a small × at the end. A tap emits `tap`, the × `remove`.
TrackTile {
    id: row

    property string trackId
    property string title
    property string subtitle
    property string coverUrl
    property string removeTip
    signal remove()

    objectName: "storedTrack"
    implicitHeight: 62
    // No length: the second line is the artist and the size.
    track: ({ id: row.trackId, title: row.title, artist: row.subtitle, genre: "",
              coverUrl: row.coverUrl, duration: -1 })
    trailing: IconButton {
        objectName: "removeStored"
        iconName: "close"
        iconSize: 18
        tip: row.removeTip
        onClicked: row.remove()
    }
}
