pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Orvanta
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Services

// The compact layout: four pages switched by a bottom tab bar, the mini player above it. Pages
// open their screens on the root stack; switching tabs and coming back to the foreground
// refresh the shared data.
Item {
    id: shell
    objectName: "appShell"

    property int currentIndex: 0
    // What the mini player and the tab bar take at the bottom; notices float above it.
    readonly property real bottomBarHeight: miniPlayer.height + divider.height + tabBar.height

    function sync(force) {
        Favorites.loadLater(true)
        Refresh.request(force)
    }

    function select(index) {
        currentIndex = index
        sync(false)
    }

    function shownScreen(): Item {
        const page = pages.itemAt(currentIndex) as Loader
        if (!page)
            return null
        return page.item as Item
    }

    function showSearch() {
        const index = Navigation.pageOf(Navigation.Search, true)
        select(index)
        const search = (pages.itemAt(index) as Loader)?.item as SearchScreen
        if (search)
            search.focusField()
    }

    Connections {
        target: Application
        function onStateChanged() {
            if (Application.state === Qt.ApplicationActive)
                shell.sync(true)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Repeater {
                id: pages
                model: Navigation.compactPages
                Loader {
                    required property var modelData
                    required property int index
                    anchors.fill: parent
                    Component.onCompleted: setSource(modelData.source, modelData.input)
                    visible: index === shell.currentIndex
                    enabled: visible
                }
            }
        }

        CurrentMiniPlayer {
            id: miniPlayer
            Layout.fillWidth: true
        }

        Rectangle { id: divider; Layout.fillWidth: true; implicitHeight: 1; color: Theme.border }

        Rectangle {
            id: tabBar
            objectName: "tabBar"
            Layout.fillWidth: true
            implicitHeight: 64
            color: Theme.background
            RowLayout {
                anchors.fill: parent
                spacing: 0
                Repeater {
                    model: Navigation.compactPages
                    TabButtonBase {
                        id: tab
                        required property var modelData
                        required property int index
                        readonly property bool selected: index === shell.currentIndex
                        checked: selected
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        text: modelData.label
                        Accessible.name: modelData.label
                        onClicked: shell.select(index)
                        // Icon over label as one block in the middle of the tab.
                        contentItem: Item {
                            Column {
                                objectName: "tabContent"
                                anchors.centerIn: parent
                                spacing: 4
                                Rectangle {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    implicitWidth: 56
                                    implicitHeight: 30
                                    radius: 15
                                    color: tab.selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.18) : "transparent"
                                    Icon {
                                        anchors.centerIn: parent
                                        name: tab.selected ? tab.modelData.selectedIcon : tab.modelData.icon
                                        size: 22
                                        color: tab.selected ? Theme.accent : Theme.muted
                                    }
                                }
                                StyledText {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: tab.modelData.label
                                    textStyle: Theme.body(12, { weight: 600, color: tab.selected ? Theme.text : Theme.muted })
                                }
                            }
                        }
                        background: Item {}
                    }
                }
            }
        }
    }

    // After the first frame: the update check runs once and its periodic timer restarts.
    Component.onCompleted: Root.shellShown(shell)
}
