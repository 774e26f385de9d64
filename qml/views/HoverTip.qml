import QtQuick
import QtQuick.Templates as T

// The tooltip of a control: `text` shows by `target` after a pause while the pointer rests on
// it. The popup is made on hover only and dropped after, so a list of buttons does not carry
// one popup each.
Item {
    id: root

    required property T.Control target
    property string text
    property ToolTip tip: null

    readonly property bool wanted: target.hovered && text !== ""
    onWantedChanged: {
        if (wanted && !tip) {
            tip = tipComponent.createObject(target, {
                parent: target,
                text: Qt.binding(() => root.text),
                visible: true
            })
        } else if (!wanted && tip) {
            tip.destroy()
            tip = null
        }
    }

    Component {
        id: tipComponent
        ToolTip { objectName: "hoverTip" }
    }
}
