import QtQuick
import QtQuick.Templates as T
import Orvanta.Ui

// A modal dialog on the card surface, centred in the window over the theme's dim, with its
// title in the large title style. Like every dialog it takes the keyboard focus while open;
// Escape and a press outside close it.
T.Dialog {
    id: control

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(440, parent ? parent.width - 48 : 440)
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding,
                            implicitHeaderWidth, implicitFooterWidth)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding
                             + (implicitHeaderHeight > 0 ? implicitHeaderHeight + spacing : 0)
                             + (implicitFooterHeight > 0 ? implicitFooterHeight + spacing : 0))
    modal: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    padding: 24
    topPadding: 20

    background: Rectangle {
        radius: 20
        color: Theme.surface
        border.color: Theme.border
    }

    header: StyledText {
        text: control.title
        visible: text !== ""
        textStyle: Theme.titleLarge
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
        leftPadding: 24
        rightPadding: 24
        topPadding: 22
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    T.Overlay.modal: ModalDim {}
    T.Overlay.modeless: ModalDim {}

    enter: Transition {
        enabled: !Motion.reduced
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 }
    }
    exit: Transition {
        enabled: !Motion.reduced
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 100 }
    }
}
