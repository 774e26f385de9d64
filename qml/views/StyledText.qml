import QtQuick
import Orvanta.Ui

// Text in one of the theme's styles; `color` may still be overridden.
Text {
    property var textStyle: Theme.bodyMedium

    font: textStyle.font
    color: textStyle.color
    lineHeightMode: textStyle.lineHeight > 0 ? Text.FixedHeight : Text.ProportionalHeight
    lineHeight: textStyle.lineHeight > 0 ? textStyle.lineHeight : 1.0
    // Titles and names come from the service: never read them as markup.
    textFormat: Text.PlainText
    elide: Text.ElideRight
}
