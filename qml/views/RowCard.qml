import QtQuick
import QtQuick.Layouts
import Orvanta.Ui

// A collection or track as a row: round cover, title over subtitle, and a play button only
// when `playAction` is a function. A tap on the row emits `tap`.
ButtonBase {
    id: root

    property string title
    property string subtitle
    property var coverUrl: ""
    property var playAction: null
    readonly property bool hasPlayButton: typeof playAction === "function"
    signal tap()

    implicitWidth: 320
    implicitHeight: 72
    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: subtitle
    onClicked: tap()

    background: Rectangle {
        radius: 16
        color: root.hovered ? Qt.lighter(Theme.surface, 1.25) : Theme.surface
        border.color: root.visualFocus ? Theme.borderStrong : Theme.border
        border.width: 1
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 12

        Cover {
            url: root.coverUrl
            size: 48
            radius: 24
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            StyledText {
                objectName: "title"
                Layout.fillWidth: true
                text: root.title
                textStyle: Theme.body(14, { weight: 600 })
                maximumLineCount: 1
            }
            StyledText {
                objectName: "subtitle"
                Layout.fillWidth: true
                text: root.subtitle
                textStyle: Theme.body(11, { color: Theme.muted })
                maximumLineCount: 1
            }
        }
        Loader {
            id: playLoader
            objectName: "playButtonLoader"
            active: root.hasPlayButton
            visible: active
            sourceComponent: PlayButton {
                objectName: "playButton"
                size: 38
            }
        }
        // Wired from out here: the checker does not follow names from inside a component.
        Binding {
            target: playLoader.item
            property: "accessibleName"
            value: "Слушать «" + root.title + "»"
            when: playLoader.item !== null
        }
        Connections {
            target: playLoader.item
            ignoreUnknownSignals: true
            function onClicked() { root.playAction.call() }
        }
    }
}
