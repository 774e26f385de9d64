import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: root
    title: "Orvanta"
    width: 1280
    height: 800
    visible: true
}
