import QtQuick
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Screens

// The end of a track row: stores the track or removes its stored copy; a ring while it is
// being stored.
Item {
    id: root

    property var track: null

    implicitWidth: 36
    implicitHeight: 36
    width: implicitWidth
    height: implicitHeight

    TrackDownload {
        id: control
        track: root.track
    }

    BusyIndicator {
        anchors.centerIn: parent
        width: 20
        height: 20
        running: control.busy
        visible: running
    }
    IconButton {
        objectName: "trackDownload"
        anchors.centerIn: parent
        visible: !control.busy
        padding: 8
        iconSize: 20
        iconName: control.stored ? "download-done" : "download-circle"
        iconColor: control.stored ? Theme.accent : Theme.muted
        tip: control.tip
        Accessible.name: tip + (root.track ? ": " + root.track.title : "")
        onClicked: control.toggle()
    }
}
