import QtQuick
import QtQuick.Layouts
import Orvanta.Views
import Orvanta.Services

// A page whose screen is not part of this build yet: its title and icon, and nothing made up.
Item {
    id: screen

    property string title
    property string icon
    property bool showBack: false

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        TitleBar {
            Layout.fillWidth: true
            title: screen.title
            showBack: screen.showBack
            onBack: Navigation.close(screen)
        }
        StateMessage {
            Layout.fillWidth: true
            Layout.fillHeight: true
            icon: screen.icon
            title: screen.title
        }
    }
}
