pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Orvanta.Ui

// A small menu of text items under the control that opens it. `entries`: a list of maps with
// "label", "value" and optionally "alert" (drawn in the error red); choosing one emits `chosen`
// with its value. Escape or a press outside closes it without a choice.
T.Popup {
    id: menu

    property var entries: []
    signal chosen(string value)

    padding: 6
    modal: false
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent
    implicitWidth: Math.max(200, column.implicitWidth + leftPadding + rightPadding)
    implicitHeight: column.implicitHeight + topPadding + bottomPadding

    background: Rectangle {
        radius: 12
        color: Theme.raised
        border.color: Theme.border
    }

    Column {
        id: column
        Repeater {
            model: menu.entries
            ButtonBase {
                id: item
                required property var modelData
                required property int index
                width: Math.max(implicitWidth, column.width)
                implicitWidth: implicitContentWidth + 32
                implicitHeight: 40
                text: modelData.label
                focus: index === 0
                focusPolicy: Qt.StrongFocus
                hoverEnabled: true
                Accessible.role: Accessible.MenuItem
                Keys.onDownPressed: nextItemInFocusChain().forceActiveFocus()
                Keys.onUpPressed: nextItemInFocusChain(false).forceActiveFocus()
                onClicked: {
                    menu.close()
                    menu.chosen(modelData.value)
                }
                background: Rectangle {
                    radius: 8
                    color: "white"
                    opacity: item.pressed ? 0.10 : (item.hovered || item.activeFocus) ? 0.06 : 0
                }
                contentItem: StyledText {
                    leftPadding: 16
                    rightPadding: 16
                    text: item.modelData.label
                    textStyle: Theme.body(14, { color: item.modelData.alert ? Theme.error : Theme.text })
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
    }
}
