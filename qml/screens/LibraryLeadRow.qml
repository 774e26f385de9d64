import QtQuick
import QtQuick.Layouts
import Orvanta.Ui
import Orvanta.Views

// A row of the library: a 56 square (a playlist's cover, or the create and favourites
// squares), a title over a line, and a chevron. A tap emits `tap`.
ButtonBase {
    id: root

    property string title
    property string subtitle
    property string coverUrl
    property string kind: "playlist" // "playlist", "create" or "favorites"
    signal tap()

    implicitHeight: 72
    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: subtitle
    onClicked: tap()

    background: Rectangle {
        color: root.hovered || root.visualFocus ? Qt.lighter(Theme.background, 1.6) : "transparent"
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        spacing: 14

        Item {
            Layout.preferredWidth: 56
            Layout.preferredHeight: 56
            Cover {
                anchors.fill: parent
                visible: root.kind === "playlist"
                url: root.coverUrl
                size: 56
                radius: 8
            }
            Rectangle {
                anchors.fill: parent
                visible: root.kind === "create"
                radius: 10
                color: "transparent"
                border.color: Theme.accent
                border.width: 1.5
                Icon { anchors.centerIn: parent; name: "add"; size: 28; color: Theme.accent }
            }
            Rectangle {
                anchors.fill: parent
                visible: root.kind === "favorites"
                radius: 10
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: "#3B82F6" }
                    GradientStop { position: 1; color: Theme.accent }
                }
                Icon { anchors.centerIn: parent; name: "heart"; size: 26; color: "white" }
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            StyledText {
                Layout.fillWidth: true
                text: root.title
                textStyle: Theme.body(15, { weight: 600 })
                wrapMode: Text.WordWrap
                maximumLineCount: 2
            }
            StyledText {
                Layout.fillWidth: true
                text: root.subtitle
                textStyle: Theme.body(12.5, { color: Theme.muted })
                maximumLineCount: 1
            }
        }
        Icon { name: "chevron-right"; size: 22; color: Theme.dim }
    }
}
