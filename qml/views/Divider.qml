import QtQuick
import Orvanta.Ui

// A hairline between sections.
Rectangle {
    implicitHeight: 1
    implicitWidth: 100
    color: Theme.border
}
