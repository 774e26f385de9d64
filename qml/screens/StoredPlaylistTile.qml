import QtQuick
import QtQuick.Layouts
import Orvanta.Ui
import Orvanta.Views

// A saved playlist on the downloads page: its cover under a play button, name and what is
// stored of it, and a small × at the end. A tap on the card emits `open`.
ButtonBase {
    id: root

    property string title
    property string subtitle
    property string coverUrl
    signal open()
    signal play()
    signal remove()

    objectName: "storedPlaylist"
    implicitWidth: 360
    implicitHeight: 76
    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: subtitle
    onClicked: open()

    background: Rectangle {
        radius: 16
        color: root.hovered ? Qt.lighter(Theme.surface, 1.25) : Theme.surface
        border.color: root.visualFocus ? Theme.borderStrong : Theme.border
        border.width: 1
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 8
        spacing: 12

        Item {
            Layout.preferredWidth: 52
            Layout.preferredHeight: 52
            Cover {
                anchors.fill: parent
                url: root.coverUrl
                size: 52
                radius: 8
            }
            IconButton {
                objectName: "playStoredPlaylist"
                anchors.centerIn: parent
                iconName: "play"
                iconSize: 22
                tip: "Слушать «" + root.title + "»"
                background: Rectangle {
                    radius: width / 2
                    color: Qt.rgba(0, 0, 0, 0.55)
                }
                onClicked: root.play()
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            StyledText {
                objectName: "title"
                Layout.fillWidth: true
                text: root.title
                textStyle: Theme.body(14.5, { weight: 700 })
                maximumLineCount: 1
            }
            StyledText {
                objectName: "subtitle"
                Layout.fillWidth: true
                text: root.subtitle
                textStyle: Theme.body(11.5, { color: Theme.muted, tabular: true })
                maximumLineCount: 1
            }
        }
        IconButton {
            objectName: "removeStoredPlaylist"
            iconName: "close"
            iconSize: 18
            tip: "Удалить подборку с устройства"
            onClicked: root.remove()
        }
    }
}
