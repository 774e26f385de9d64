import QtQuick
import QtQuick.Layouts
import Orvanta.Ui
import Orvanta.Views

// A page whose screen is not part of this build yet: its title and icon, and nothing made up.
Item {
    property string title
    property string icon

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        TitleBar { Layout.fillWidth: true; title: parent.parent.title }
        StateMessage {
            Layout.fillWidth: true
            Layout.fillHeight: true
            icon: parent.parent.icon
            title: parent.parent.title
        }
    }
}
