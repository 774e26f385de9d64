import QtQuick
import QtQuick.Templates as T
import Orvanta.Ui

// A filled text input with a label that floats above the text once the field has focus or
// content, an optional leading icon and an optional trailing item.
T.TextField {
    id: control

    property string label: ""
    property string leadingIcon: ""
    // An item placed at the end of the field (a button), owned by the field.
    property Item trailing: null
    readonly property bool floating: activeFocus || length > 0 || preeditText.length > 0

    readonly property real _labelTop: 9
    readonly property real _iconSpace: leadingIcon !== "" ? 32 : 0

    implicitWidth: 280
    implicitHeight: Math.max(56, contentHeight + topPadding + bottomPadding)
    leftPadding: 16 + _iconSpace
    rightPadding: 16 + (trailing ? trailing.width + 8 : 0)
    topPadding: label !== "" ? 26 : 16
    bottomPadding: label !== "" ? 10 : 16
    verticalAlignment: TextInput.AlignVCenter

    font: Theme.body(15).font
    color: Theme.text
    selectionColor: Theme.accent
    selectedTextColor: Theme.text
    placeholderTextColor: Theme.hint
    Accessible.name: label !== "" ? label : placeholderText
    // Qt 6.4 answers an empty name for a field marked as a password edit, and marks this one as
    // accessibility comes on and at every echo mode change. Assistive technology still knows a
    // password field from its echo mode (the role reads "password text"), so the mark goes.
    Accessible.onPasswordEditChanged: if (Accessible.passwordEdit) Accessible.passwordEdit = false

    background: Rectangle {
        radius: 14
        color: Theme.inputFill
        border.color: control.activeFocus ? Theme.accent : Theme.border
        border.width: control.activeFocus ? 1.5 : 1
    }

    Icon {
        visible: control.leadingIcon !== ""
        name: control.leadingIcon
        size: 20
        color: Theme.dim
        x: 16
        anchors.verticalCenter: parent.verticalCenter
    }

    // The hint shows only while the label is out of the way.
    StyledText {
        x: control.leftPadding
        y: control.topPadding
        width: control.width - control.leftPadding - control.rightPadding
        height: control.height - control.topPadding - control.bottomPadding
        verticalAlignment: Text.AlignVCenter
        text: control.placeholderText
        textStyle: Theme.body(15, { color: Theme.hint })
        visible: control.length === 0 && control.preeditText.length === 0
                 && (control.label === "" || control.floating)
    }

    StyledText {
        id: labelText
        visible: control.label !== ""
        text: control.label
        textStyle: Theme.body(14, { color: Theme.muted })
        x: control.leftPadding
        width: (control.width - control.leftPadding - control.rightPadding) / scale
        transformOrigin: Item.TopLeft
        scale: control.floating ? 0.75 : 1
        y: control.floating ? control._labelTop : (control.height - height) / 2
        Behavior on y { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
    }

    // An item rather than a component: a screen's component could not be made here.
    onTrailingChanged: placeTrailing()
    Component.onCompleted: placeTrailing()
    function placeTrailing() {
        if (!trailing)
            return
        trailing.parent = control
        trailing.anchors.right = control.right
        trailing.anchors.rightMargin = 8
        trailing.anchors.verticalCenter = control.verticalCenter
    }
}
