import QtQuick
import Orvanta.Ui

// Every cover picture: a square of `size` (or as wide as it is given when size is not set),
// a shimmer while the picture loads, the fallback without an address or when it fails.
// With `radius` not 0 all of it has rounded corners; with 0 nothing is clipped.
Item {
    id: root

    property var url: ""
    property real size: -1
    property real radius: 0
    readonly property int status: picture.status

    implicitWidth: size > 0 ? size : 0
    implicitHeight: size > 0 ? size : width
    Accessible.ignored: true

    CoverImage {
        id: picture
        objectName: "coverImage"
        anchors.fill: parent
        source: root.url ? root.url : ""
        decodeSize: root.size > 0 ? root.size : 0
        radius: root.radius
        visible: status === CoverImage.Ready
    }

    // Made only while needed: lists hold many covers. The radius is bound from out here, as
    // the checker does not follow names from inside a component.
    Loader {
        id: shimmer
        anchors.fill: parent
        active: picture.status === CoverImage.Loading
        sourceComponent: Shimmer { objectName: "coverShimmer" }
    }
    Binding { target: shimmer.item; property: "radius"; value: root.radius; when: shimmer.item !== null }
    Loader {
        id: fallback
        anchors.fill: parent
        active: picture.status === CoverImage.Null || picture.status === CoverImage.Error
        sourceComponent: CoverFallback { objectName: "coverFallback" }
    }
    Binding { target: fallback.item; property: "radius"; value: root.radius; when: fallback.item !== null }
}
