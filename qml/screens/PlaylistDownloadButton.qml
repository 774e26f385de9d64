import QtQuick
import QtQuick.Layouts
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Screens

// The playlist's download control: downloads the rest, removes every stored track, or, while a
// batch runs, shows how far it is and stops it.
Item {
    id: root

    required property PlaylistDownload download

    implicitWidth: root.download.downloading ? progress.implicitWidth : icon.implicitWidth
    implicitHeight: 40

    ButtonBase {
        id: progress
        objectName: "downloadProgress"
        anchors.verticalCenter: parent.verticalCenter
        visible: root.download.downloading
        hoverEnabled: true
        leftPadding: 12
        rightPadding: 14
        topPadding: 8
        bottomPadding: 8
        Accessible.role: Accessible.Button
        Accessible.name: "Остановить скачивание, " + root.download.label
        onClicked: root.download.press()
        background: Rectangle {
            radius: height / 2
            color: "white"
            opacity: progress.pressed ? 0.12 : (progress.hovered || progress.visualFocus) ? 0.08 : 0.04
        }
        contentItem: RowLayout {
            spacing: 8
            BusyIndicator {
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                running: root.download.downloading
            }
            StyledText {
                text: root.download.label
                textStyle: Theme.body(13, { weight: 600, tabular: true })
            }
        }
        HoverTip { target: progress; text: "Остановить" }
    }

    IconButton {
        id: icon
        objectName: "playlistDownload"
        anchors.verticalCenter: parent.verticalCenter
        visible: !root.download.downloading
        iconName: root.download.allStored ? "download-done" : "download"
        iconColor: root.download.allStored ? Theme.accent : Theme.muted
        tip: root.download.tip
        onClicked: root.download.press()
    }
}
