import QtQuick
import QtQuick.Layouts
import Orvanta.Ui
import Orvanta.Views

// The error box of the account screens: rounded, tinted red, an icon and the message.
Rectangle {
    id: box
    property string message
    visible: message !== ""
    implicitHeight: row.implicitHeight + 24
    radius: 12
    color: Qt.rgba(0xF8 / 255, 0x71 / 255, 0x71 / 255, 0.12)
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10
        Icon { name: "error"; size: 20; color: "#F87171" }
        StyledText {
            Layout.fillWidth: true
            text: box.message
            wrapMode: Text.WordWrap
            textStyle: Theme.body(13.5, { color: "#F87171" })
        }
    }
}
