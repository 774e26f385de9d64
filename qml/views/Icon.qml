import QtQuick
import Orvanta.Ui

// One glyph of the icon font, by the kind's name (see Icons).
Text {
    property string name
    property real size: 24

    width: size
    height: size
    text: name !== "" ? Icons.glyph(name) : ""
    font.family: Icons.family
    font.pixelSize: Math.round(size)
    color: Theme.text
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    textFormat: Text.PlainText
    Accessible.ignored: true
}
