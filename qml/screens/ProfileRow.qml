import QtQuick
import QtQuick.Layouts
import Orvanta.Ui
import Orvanta.Views

// A row of the profile: a rounded card with an icon, a title and an optional line below; a
// destructive row is drawn in the error red. A tap anywhere emits `clicked`.
ButtonBase {
    id: root

    property string iconName
    property string title
    property string subtitle: ""
    property bool destructive: false

    implicitWidth: 360
    implicitHeight: Math.max(56, content.implicitHeight + 24)
    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    text: title
    Accessible.role: Accessible.Button
    Accessible.description: subtitle

    background: Rectangle {
        radius: 18
        color: root.hovered || root.visualFocus ? Qt.lighter(Theme.surface, 1.25) : Theme.surface
        border.width: 1
        border.color: root.destructive ? Qt.rgba(Theme.error.r, Theme.error.g, Theme.error.b, 0.3)
                    : root.visualFocus ? Theme.borderStrong : Theme.border
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 14
        Icon {
            name: root.iconName
            size: 22
            color: root.destructive ? Theme.error : Theme.muted
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            StyledText {
                objectName: "rowTitle"
                Layout.fillWidth: true
                text: root.title
                textStyle: Theme.body(15, { weight: 600, color: root.destructive ? Theme.error : Theme.text })
                maximumLineCount: 1
            }
            StyledText {
                objectName: "rowSubtitle"
                Layout.fillWidth: true
                visible: root.subtitle !== ""
                text: root.subtitle
                textStyle: Theme.labelSmall
                maximumLineCount: 2
                wrapMode: Text.Wrap
            }
        }
    }
}
