import QtQuick
import Orvanta.Ui

// A button's optional icon and its label as one block in the middle of the button, however
// wide the button is laid out.
Item {
    id: root

    property string iconName: ""
    property color iconColor: Theme.text
    property string text
    property var textStyle: Theme.labelLarge
    property color textColor: Theme.text
    property real spacing: 8
    // How far the button's centre lies right of this item's centre (unequal paddings beside an
    // icon): a wide button centres the block on itself, a snug one keeps its paddings.
    property real balance: 0

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    Row {
        id: row
        objectName: "buttonContent"
        x: Math.max(0, Math.min(root.width - width, (root.width - width) / 2 + root.balance))
        anchors.verticalCenter: parent.verticalCenter
        spacing: root.spacing
        Icon {
            visible: root.iconName !== ""
            name: root.iconName
            size: 20
            color: root.iconColor
            anchors.verticalCenter: parent.verticalCenter
        }
        StyledText {
            text: root.text
            textStyle: root.textStyle
            color: root.textColor
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
