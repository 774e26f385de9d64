import QtQuick
import QtQuick.Templates as T
import Orvanta.Ui

// A short hint on the raised surface, centred above its parent, or below it where the window
// leaves no room above. Shown after `delay` once made visible.
T.ToolTip {
    id: control

    x: parent ? (parent.width - width) / 2 : 0
    // Placed when it opens, where its parent stands then.
    onAboutToShow: {
        const roomAbove = parent ? parent.mapToItem(null, 0, 0).y : 0
        y = roomAbove >= implicitHeight + 12 ? -implicitHeight - 6 : (parent ? parent.height : 0) + 6
    }
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    margins: 6
    leftPadding: 10
    rightPadding: 10
    topPadding: 6
    bottomPadding: 6
    delay: 600
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent
                 | T.Popup.CloseOnReleaseOutsideParent

    contentItem: StyledText {
        text: control.text
        textStyle: Theme.body(13)
        wrapMode: Text.Wrap
        elide: Text.ElideNone
    }
    background: Rectangle {
        radius: 8
        color: Theme.raised
        border.color: Theme.borderStrong
    }

    enter: Transition {
        enabled: !Motion.reduced
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120 }
    }
    exit: Transition {
        enabled: !Motion.reduced
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 80 }
    }
}
