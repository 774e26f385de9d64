import QtQuick
import QtQuick.Templates as T
import Orvanta.Ui

// A horizontal slider for seeking and volume: a thin track, the part up to the thumb in violet
// and a small round white thumb. `moved` comes only from the user (drag, click, keys,
// accessibility); with `live: false` the value waits for the release while the thumb follows
// the drag, for views that must not act on every step.
T.Slider {
    id: control

    readonly property real trackHeight: 3
    readonly property real thumbRadius: 5
    readonly property real handleSize: 2 * thumbRadius + 4
    // The accessibility value interface reads the range under these names.
    readonly property real minimumValue: from
    readonly property real maximumValue: to

    implicitWidth: 200
    implicitHeight: 20
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Slider

    // The default increase and decrease write `value` without `moved` and without the range.
    Accessible.onIncreaseAction: control._step(true)
    Accessible.onDecreaseAction: control._step(false)
    function _step(up) {
        if (!enabled)
            return
        if (up)
            increase()
        else
            decrease()
        moved()
    }

    background: Item {
        // The track runs between the thumb's centre at both ends, so the played part is empty
        // at the start and full at the end.
        Rectangle {
            objectName: "sliderTrack"
            x: control.leftPadding + control.handleSize / 2
            y: control.topPadding + (control.availableHeight - height) / 2
            width: control.availableWidth - control.handleSize
            height: control.trackHeight
            radius: height / 2
            color: control.enabled ? Theme.borderStrong : Theme.border

            Rectangle {
                objectName: "sliderFill"
                width: control.visualPosition * parent.width
                height: parent.height
                radius: parent.radius
                color: Theme.accent
                visible: control.enabled
            }
        }
    }

    // The handle keeps one size (the template measures drags against it); the thumb inside
    // grows under the pointer and gets a halo while pressed.
    handle: Item {
        objectName: "sliderHandle"
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: control.handleSize
        implicitHeight: control.handleSize

        Rectangle {
            anchors.centerIn: parent
            width: 2 * control.thumbRadius + 12
            height: width
            radius: width / 2
            color: Theme.accent
            opacity: control.pressed ? 0.35 : control.visualFocus ? 0.25 : 0
        }
        Rectangle {
            objectName: "sliderThumb"
            anchors.centerIn: parent
            width: 2 * (control.enabled && (control.hovered || control.pressed) ? control.thumbRadius + 1
                                                                                : control.thumbRadius)
            height: width
            radius: width / 2
            color: control.enabled ? Theme.text : Theme.dim
        }
    }
}
