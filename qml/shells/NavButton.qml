import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Orvanta.Ui
import Orvanta.Views

// One sidebar entry: icon and label in a row; the selected one filled, in violet, on a darker
// rounded background.
T.AbstractButton {
    id: button

    property string iconName
    property string selectedIconName
    property bool selected: false

    implicitHeight: 44
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: Press.click(button)
    hoverEnabled: true

    background: Rectangle {
        radius: 12
        color: button.selected ? Theme.raised : (button.hovered ? Qt.rgba(1, 1, 1, 0.04) : "transparent")
    }

    contentItem: RowLayout {
        spacing: 12
        Item { Layout.preferredWidth: 2 }
        Icon {
            name: button.selected ? button.selectedIconName : button.iconName
            size: 21
            color: button.selected ? Theme.accent : Theme.muted
        }
        StyledText {
            Layout.fillWidth: true
            text: button.text
            textStyle: Theme.body(14.5, { weight: button.selected ? 600 : 500,
                                          color: button.selected ? Theme.text : Theme.muted })
            elide: Text.ElideRight
        }
    }
}
