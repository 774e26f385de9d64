import QtQuick
import Orvanta.Ui

// A section heading, inset like the list content below it.
Item {
    id: root

    property string title

    implicitWidth: heading.implicitWidth + 32
    implicitHeight: 24 + heading.height + 12

    StyledText {
        id: heading
        x: 16
        y: 24
        width: root.width - 32
        text: root.title
        textStyle: Theme.titleLarge
        maximumLineCount: 1
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
}
