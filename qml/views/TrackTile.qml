import QtQuick
import QtQuick.Layouts
import Orvanta.Ui

// Every track row: a pill with the round cover, the title over the genre (or the artist), the
// length or, for the track now playing, a green equaliser; `trailing` at the end. A tap on the
// row outside the trailing control emits `tap`.
//
// `track` is any object with id, title, artist, genre, coverUrl and duration (whole seconds;
// null, undefined or negative when unknown), e.g. a Track record.
ButtonBase {
    id: root

    property var track: null
    property bool active: false
    // An item placed at the end of the row (a small button), owned by the row.
    property Item trailing: null
    signal tap()

    readonly property string secondLine: {
        if (!track)
            return ""
        return track.genre ? track.genre : (track.artist ? track.artist : "")
    }
    readonly property string durationText: track ? Format.formatDuration(track.duration) : ""

    implicitWidth: 360
    implicitHeight: 62
    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: track ? track.title : ""
    Accessible.description: secondLine
    onClicked: tap()

    background: Rectangle {
        objectName: "tileBackground"
        radius: height / 2
        color: root.active ? Theme.raised
                           : root.hovered ? Qt.lighter(Theme.surface, 1.25) : Theme.surface
        border.color: root.active || root.visualFocus ? Theme.borderStrong : Theme.border
        border.width: 1
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 16
        spacing: 12

        Cover {
            url: root.track ? root.track.coverUrl : ""
            size: 46
            radius: 23
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            StyledText {
                objectName: "title"
                Layout.fillWidth: true
                text: root.track ? root.track.title : ""
                textStyle: Theme.body(14.5, { weight: 600 })
                color: root.active ? Theme.play : Theme.text
                maximumLineCount: 1
            }
            StyledText {
                objectName: "secondLine"
                Layout.fillWidth: true
                text: root.secondLine
                textStyle: Theme.body(11.5, { color: Theme.muted })
                maximumLineCount: 1
            }
        }
        Icon {
            objectName: "equaliser"
            visible: root.active
            name: "equaliser"
            size: 18
            color: Theme.play
        }
        StyledText {
            objectName: "duration"
            visible: !root.active
            text: root.durationText
            textStyle: Theme.body(12, { color: Theme.muted, tabular: true })
        }
        Item {
            id: trailingSlot
            objectName: "trailing"
            visible: root.trailing !== null
            implicitWidth: root.trailing ? root.trailing.width : 0
            implicitHeight: root.trailing ? root.trailing.height : 0
            // Presses that the trailing control leaves unhandled stop here, not at the row.
            MouseArea {
                anchors.fill: parent
                z: -1
                acceptedButtons: Qt.AllButtons
            }
        }
    }

    function placeTrailing() {
        if (!trailing)
            return
        trailing.parent = trailingSlot
        trailing.anchors.centerIn = trailingSlot
    }
    onTrailingChanged: placeTrailing()
    Component.onCompleted: placeTrailing()
}
