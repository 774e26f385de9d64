pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Screens

// The player's whole queue: the entry playing now in green, the ones before it muted; a row
// jumps there and plays. It opens scrolled to the entry playing now.
ScreenPage {
    id: screen
    objectName: "queueScreen"

    color: Theme.background
    title: "Очередь"
    hasMiniPlayer: false

    QueueModel {
        id: queue
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        StateMessage {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: queue.entries.count === 0
            icon: "queue"
            title: "Очередь пуста"
            subtitle: "Включите плейлист или подборку"
        }

        ListView {
            id: list
            objectName: "queueList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: queue.entries.count > 0
            clip: true
            model: queue.entries
            reuseItems: true
            keyNavigationEnabled: false
            spacing: 4
            Component.onCompleted: {
                if (queue.currentRow >= 0)
                    positionViewAtIndex(queue.currentRow, ListView.Center)
            }

            delegate: ButtonBase {
                id: row
                objectName: "queueRow"
                required property int index
                required property string id
                required property string title
                required property string artist
                required property string coverUrl
                required property int duration
                readonly property bool current: row.id === queue.currentId
                readonly property bool played: !current && index < queue.currentRow

                x: 16
                width: list.width - 32
                implicitHeight: 60
                focusPolicy: Qt.TabFocus
                hoverEnabled: true
                Accessible.role: Accessible.Button
                Accessible.name: row.title
                Accessible.description: row.artist
                onClicked: queue.jump(row.index)

                background: Rectangle {
                    radius: height / 2
                    color: row.current ? Theme.raised
                         : row.hovered ? Qt.lighter(Theme.surface, 1.25) : Theme.surface
                    border.color: row.current || row.visualFocus ? Theme.borderStrong : Theme.border
                    border.width: 1
                }
                contentItem: RowLayout {
                    spacing: 12
                    Cover {
                        Layout.leftMargin: -8
                        url: row.coverUrl
                        size: 44
                        radius: 22
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        StyledText {
                            Layout.fillWidth: true
                            text: row.title
                            textStyle: Theme.body(15, {
                                weight: row.current ? 600 : 500,
                                color: row.current ? Theme.play : row.played ? Theme.muted : Theme.text
                            })
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        StyledText {
                            Layout.fillWidth: true
                            text: row.artist
                            textStyle: Theme.labelSmall
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                    }
                    Icon {
                        visible: row.current
                        name: "equaliser"
                        size: 18
                        color: Theme.play
                    }
                    StyledText {
                        visible: !row.current
                        text: Format.formatDuration(row.duration)
                        textStyle: Theme.body(12, { color: Theme.muted, tabular: true })
                    }
                }
                leftPadding: 16
                rightPadding: 16
            }
            footer: Item { width: 1; height: 16 }
        }
    }
}
