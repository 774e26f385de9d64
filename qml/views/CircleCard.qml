import QtQuick
import QtQuick.Templates as T
import Orvanta.Ui
import "Press.js" as Press

// A genre: a round cover 124 across with a thin ring, centred title and subtitle.
T.AbstractButton {
    id: root

    property string title
    property string subtitle
    property var coverUrl: ""
    signal tap()

    width: 124
    implicitWidth: 124
    implicitHeight: 124 + 10 + titleText.height + 2 + subtitleText.height
    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: subtitle
    onClicked: tap()
    Accessible.onPressAction: Press.click(root)

    Cover {
        id: cover
        width: 124
        url: root.coverUrl
        size: 124
        radius: 62
    }
    Rectangle {
        anchors.fill: cover
        radius: 62
        color: Qt.rgba(0, 0, 0, root.hovered ? 0.10 : 0.20)
        border.color: root.visualFocus ? Theme.accent : Theme.borderStrong
        border.width: 1
    }
    StyledText {
        id: titleText
        objectName: "title"
        y: cover.height + 10
        width: root.width
        text: root.title
        textStyle: Theme.body(13, { weight: 600 })
        horizontalAlignment: Text.AlignHCenter
        maximumLineCount: 1
    }
    StyledText {
        id: subtitleText
        objectName: "subtitle"
        y: titleText.y + titleText.height + 2
        width: root.width
        text: root.subtitle
        textStyle: Theme.body(10.5, { color: Theme.muted })
        horizontalAlignment: Text.AlignHCenter
        maximumLineCount: 1
    }
}
