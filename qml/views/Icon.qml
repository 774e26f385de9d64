import QtQuick
import Orvanta.Ui

// One icon by the kind's name (see icons.cpp), drawn from the embedded icon font.
Image {
    property string name
    property real size: 24
    property color color: Theme.text

    width: size
    height: size
    sourceSize.width: size
    sourceSize.height: size
    // The colour travels as hex digits: "#" would start the address's fragment.
    source: name !== "" ? "image://icon/" + name + "/" + String(color).substring(1) : ""
    fillMode: Image.PreserveAspectFit
    smooth: true
    Accessible.ignored: true
}
