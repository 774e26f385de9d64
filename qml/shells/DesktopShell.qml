pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Services

// The wide layout: a sidebar with one button per page, the selected page beside it (each page
// with its own navigation stack, all kept alive), and the player bar along the bottom.
Item {
    id: shell
    objectName: "desktopShell"

    property int currentIndex: 0
    // What the player bar takes at the bottom; notices float above it.
    readonly property real bottomBarHeight: playerBar.height

    function openOnPage(source: url, input: var): Item {
        const stack = pages.itemAt(currentIndex) as StackView
        return stack ? stack.push(source, input) : null
    }

    function shownScreen(): Item {
        const stack = pages.itemAt(currentIndex) as StackView
        return stack ? stack.currentItem : null
    }

    // Pressing the page already shown returns it to its root screen.
    function select(index) {
        if (index === currentIndex) {
            const stack = pages.itemAt(index) as StackView
            if (stack && stack.depth > 1)
                stack.pop(null)
            return
        }
        currentIndex = index
    }

    function showSearch() {
        const index = Navigation.pageOf(Navigation.Search, false)
        currentIndex = index
        const stack = pages.itemAt(index) as StackView
        if (!stack)
            return
        if (stack.depth > 1)
            stack.pop(null)
        const search = stack.get(0) as SearchScreen
        if (search)
            search.focusField()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // Sidebar
            ColumnLayout {
                Layout.preferredWidth: 232 - 32
                Layout.maximumWidth: 232 - 32
                Layout.fillWidth: false
                Layout.fillHeight: true
                Layout.margins: 16
                spacing: 4

                RowLayout {
                    Layout.bottomMargin: 20
                    Layout.topMargin: 8
                    spacing: 10
                    Image {
                        source: "qrc:/assets/img/logo.png"
                        sourceSize.width: 28; sourceSize.height: 28
                        Layout.preferredWidth: 28
                        Layout.preferredHeight: 28
                    }
                    StyledText {
                        text: "Orvanta"
                        textStyle: Theme.body(17, { weight: 700, color: Theme.text })
                    }
                }

                Repeater {
                    model: Navigation.desktopPages
                    NavButton {
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        text: modelData.label
                        iconName: modelData.icon
                        selectedIconName: modelData.selectedIcon
                        selected: index === shell.currentIndex
                        onClicked: shell.select(index)
                    }
                }

                Item { Layout.fillHeight: true }
                OfflineHint { Layout.leftMargin: 8; Layout.bottomMargin: 8 }
            }

            // Content panel: rounded top-left corner, content centred and at most 1180 wide.
            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: 8
                color: Theme.surface
                radius: 18
                clip: true

                Rectangle { // squares the corners other than the top-left one
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    width: parent.width - 18
                    height: parent.height
                    color: parent.color
                }
                Rectangle {
                    anchors.left: parent.left
                    anchors.bottom: parent.bottom
                    width: 18
                    height: parent.height - 18
                    color: parent.color
                }

                Repeater {
                    id: pages
                    model: Navigation.desktopPages
                    StackView {
                        required property var modelData
                        required property int index
                        width: Math.min(parent.width, 1180)
                        height: parent.height
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: index === shell.currentIndex
                        enabled: visible
                        Component.onCompleted: push(modelData.source, modelData.input)
                        pushEnter: null; pushExit: null; popEnter: null; popExit: null
                    }
                }
            }
        }

        DesktopPlayerBar {
            id: playerBar
            Layout.fillWidth: true
        }
    }

    // After the first frame: the update check runs once and its periodic timer restarts.
    Component.onCompleted: Root.shellShown(shell)
}
