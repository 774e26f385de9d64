import QtQuick
import QtQuick.Layouts
import Orvanta.Ui

// A screen's top bar: the title at the start, optional back button and actions at the end.
Rectangle {
    id: root

    property string title
    property bool showBack: false
    default property alias actions: actionRow.data
    signal back()

    implicitHeight: 56
    implicitWidth: 360
    color: Theme.background

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: root.showBack ? 4 : 16
        anchors.rightMargin: 8
        spacing: 4

        IconButton {
            visible: root.showBack
            iconName: "arrow-back"
            tip: "Назад"
            onClicked: root.back()
        }
        StyledText {
            Layout.fillWidth: true
            text: root.title
            textStyle: Theme.appBarTitle
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Row {
            id: actionRow
            spacing: 4
        }
    }
}
