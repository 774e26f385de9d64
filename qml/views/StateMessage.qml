import QtQuick
import QtQuick.Layouts
import Orvanta.Ui

// The one view for empty, prompt and error states: a badge with an icon, a title, an optional
// explanation and, only when both a label and an action are given, a button running it.
Item {
    id: root

    property string icon
    property string title
    property string subtitle: ""
    property string actionLabel: ""
    property var action: null
    readonly property bool hasAction: actionLabel !== "" && typeof action === "function"

    implicitWidth: 320
    implicitHeight: column.implicitHeight + 64

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.max(0, root.width - 64)
        spacing: 0

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 64
            implicitHeight: 64
            radius: 32
            color: Theme.inputFill
            Icon {
                anchors.centerIn: parent
                name: root.icon
                size: 28
                color: Theme.muted
            }
        }
        StyledText {
            objectName: "stateTitle"
            Layout.fillWidth: true
            Layout.topMargin: 16
            text: root.title
            textStyle: Theme.titleMedium
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            elide: Text.ElideNone
        }
        StyledText {
            objectName: "stateSubtitle"
            Layout.fillWidth: true
            Layout.topMargin: 8
            visible: root.subtitle !== ""
            text: root.subtitle
            textStyle: Theme.bodySmall
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            elide: Text.ElideNone
        }
        Loader {
            id: actionLoader
            objectName: "stateAction"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 20
            active: root.hasAction
            visible: active
            sourceComponent: FilledButton {}
        }
        // Wired from out here: the checker does not follow names from inside a component.
        Binding {
            target: actionLoader.item
            property: "text"
            value: root.actionLabel
            when: actionLoader.item !== null
        }
        Connections {
            target: actionLoader.item
            ignoreUnknownSignals: true
            function onClicked() { root.action.call() }
        }
    }
}
