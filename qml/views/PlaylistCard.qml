import QtQuick
import QtQuick.Templates as T
import Orvanta.Ui
import "Press.js" as Press

// A collection card of exactly `width`: the cover under a dark veil with a play button, then
// the title and the subtitle. A tap on the card emits `tap`, on the play button `play`.
T.AbstractButton {
    id: root

    property string title
    property string subtitle
    property var coverUrl: ""
    signal tap()
    signal play()

    readonly property real _inset: 8
    readonly property real _coverWidth: width - 2 * _inset

    implicitWidth: 172
    implicitHeight: _inset + coverBox.height + 10 + titleText.height + 2 + subtitleText.height + 12
    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: subtitle
    onClicked: tap()
    Accessible.onPressAction: Press.click(root)

    background: Rectangle {
        radius: 16
        color: root.hovered ? Qt.lighter(Theme.surface, 1.25) : Theme.surface
        border.color: root.visualFocus ? Theme.borderStrong : Theme.border
        border.width: 1
    }

    Item {
        id: coverBox
        x: root._inset
        y: root._inset
        width: root._coverWidth
        height: width / 1.05

        Cover {
            anchors.fill: parent
            url: root.coverUrl
            size: root.width
            radius: 12
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: Qt.rgba(0, 0, 0, 0.28)
        }
        PlayButton {
            objectName: "playButton"
            anchors.centerIn: parent
            size: 52
            accessibleName: "Слушать «" + root.title + "»"
            onClicked: root.play()
        }
    }

    StyledText {
        id: titleText
        objectName: "title"
        x: root._inset + 2
        y: coverBox.y + coverBox.height + 10
        width: root._coverWidth - 4
        text: root.title
        textStyle: Theme.body(13.5, { weight: 600 })
        maximumLineCount: 1
    }
    StyledText {
        id: subtitleText
        objectName: "subtitle"
        x: titleText.x
        y: titleText.y + titleText.height + 2
        width: titleText.width
        text: root.subtitle
        textStyle: Theme.body(10.5, { color: Theme.muted })
        maximumLineCount: 1
    }
}
