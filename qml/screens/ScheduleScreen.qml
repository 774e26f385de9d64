pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Orvanta
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Screens

// The schedule: the switch, what plays now, the week in seven columns of slots and the
// exceptions under it. Every change is written to the schedule's file at once.
ScreenPage {
    id: screen

    // Height of one minute of the week view.
    readonly property real minute: 0.5
    readonly property var dayNames: ["Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"]

    function openSlotForm() {
        slotDialog.open()
    }

    title: "Расписание"
    titleBarName: "scheduleBar"

    // The names and choices come from the library: loaded again each time the page shows.
    onVisibleChanged: if (visible) Schedule.reloadPlaylists()

    ScheduleSlotDialog {
        id: slotDialog
        editor: Schedule.slotEditor
        playlists: Schedule.playlists
        playlistsFailed: Schedule.playlistsFailed
    }

    ScheduleExceptionDialog {
        id: exceptionDialog
        editor: Schedule.exceptionEditor
    }

    ListView {
        id: list
        objectName: "scheduleList"
        anchors.fill: parent
        clip: true
        model: Schedule.exceptions
        spacing: 8
        boundsBehavior: Flickable.StopAtBounds
        keyNavigationEnabled: false
        bottomMargin: 16
        // What stands above the exceptions lives in the space over the rows, in the content, so
        // it scrolls with them.
        topMargin: topBlock.height

        ColumnLayout {
            id: topBlock
            parent: list.contentItem
            y: -height
            width: list.width
            spacing: 10
            // A line that appears or goes (what plays, an error) changes the margin, not the
            // view's position: a view showing the top keeps showing all of it.
            onHeightChanged: if (list.contentY <= 0) list.contentY = -height

            Switch {
                objectName: "scheduleSwitch"
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                text: "Играть по расписанию"
                checkable: false
                checked: Schedule.enabled
                Accessible.checkable: true
                onClicked: Schedule.enabled = !Schedule.enabled
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: Schedule.nowLine !== "" || Schedule.overridden
                spacing: 12
                StyledText {
                    objectName: "scheduleNow"
                    Layout.fillWidth: true
                    text: Schedule.nowLine
                    textStyle: Theme.body(15, { weight: 600, color: Theme.text })
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                OutlinedButton {
                    objectName: "returnToSchedule"
                    visible: Schedule.overridden
                    text: "Вернуться к расписанию"
                    onClicked: Schedule.returnToSchedule()
                }
            }
            ErrorBox {
                objectName: "scheduleError"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                message: Schedule.error !== ""
                         ? "Файл расписания не прочитан, действует прежнее расписание. " + Schedule.error
                         : Schedule.message
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 6
                StyledText {
                    Layout.fillWidth: true
                    text: "Неделя"
                    textStyle: Theme.titleLarge
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                FilledButton {
                    objectName: "addSlot"
                    text: "Добавить время"
                    iconName: "add"
                    onClicked: {
                        Schedule.addSlot()
                        screen.openSlotForm()
                    }
                }
            }

            // Seven columns, Monday first; a block's height is its length of the day.
            RowLayout {
                id: week
                objectName: "week"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                spacing: 4

                Item {
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 24 + 24 * 60 * screen.minute
                    Repeater {
                        model: [0, 6, 12, 18]
                        StyledText {
                            required property int modelData
                            y: 24 + modelData * 60 * screen.minute - 6
                            text: (modelData < 10 ? "0" : "") + modelData + ":00"
                            textStyle: Theme.labelSmall
                            Accessible.ignored: true
                        }
                    }
                }

                Repeater {
                    model: 7
                    ColumnLayout {
                        id: column
                        required property int index
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        spacing: 0
                        StyledText {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 24
                            horizontalAlignment: Text.AlignHCenter
                            text: screen.dayNames[column.index]
                            textStyle: Theme.body(13, { weight: 600, color: Theme.muted })
                            Accessible.role: Accessible.ColumnHeader
                            Accessible.name: text
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 24 * 60 * screen.minute
                            radius: 8
                            color: Theme.inputFill

                            ListView {
                                id: day
                                objectName: "day" + column.index
                                anchors.fill: parent
                                interactive: false
                                model: Schedule.blocksOn(column.index)
                                delegate: Item {
                                    id: slotItem
                                    required property int gapBefore
                                    required property int start
                                    required property int end
                                    required property string title
                                    required property string timeText
                                    required property bool off
                                    required property bool notDownloaded
                                    required property int slotIndex

                                    width: day.width
                                    height: (gapBefore + end - start) * screen.minute

                                    ButtonBase {
                                        id: block
                                        objectName: "slotBlock"
                                        anchors.left: parent.left
                                        anchors.right: parent.right
                                        anchors.bottom: parent.bottom
                                        height: Math.max(2, (slotItem.end - slotItem.start) * screen.minute)
                                        clip: true
                                        hoverEnabled: true
                                        focusPolicy: Qt.TabFocus
                                        text: slotItem.title
                                        Accessible.role: Accessible.Button
                                        Accessible.name: screen.dayNames[column.index] + " "
                                                         + slotItem.timeText + ", " + slotItem.title
                                        Accessible.description: slotItem.notDownloaded
                                                                ? "Не скачан — без интернета не сыграет" : ""
                                        onClicked: {
                                            Schedule.editSlot(slotItem.slotIndex)
                                            screen.openSlotForm()
                                        }
                                        background: Rectangle {
                                            radius: 6
                                            color: slotItem.off ? Theme.raised : Theme.accent
                                            opacity: block.hovered || block.visualFocus ? 1 : 0.85
                                            border.width: block.visualFocus ? 2 : 0
                                            border.color: Theme.text
                                        }
                                        contentItem: ColumnLayout {
                                            spacing: 0
                                            StyledText {
                                                Layout.fillWidth: true
                                                Layout.leftMargin: 4
                                                text: slotItem.title
                                                textStyle: Theme.body(12, { weight: 600, color: Theme.text })
                                                maximumLineCount: 1
                                            }
                                            StyledText {
                                                Layout.fillWidth: true
                                                Layout.leftMargin: 4
                                                text: slotItem.timeText
                                                textStyle: Theme.body(11, { color: Theme.text })
                                                maximumLineCount: 1
                                            }
                                            StyledText {
                                                objectName: "notDownloadedMark"
                                                Layout.fillWidth: true
                                                Layout.leftMargin: 4
                                                visible: slotItem.notDownloaded
                                                text: "Не скачан — без интернета не сыграет"
                                                textStyle: Theme.body(11, { color: Theme.text })
                                                wrapMode: Text.Wrap
                                                maximumLineCount: 2
                                            }
                                            Item { Layout.fillHeight: true }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 14
                Layout.bottomMargin: 4
                StyledText {
                    Layout.fillWidth: true
                    text: "Исключения"
                    textStyle: Theme.titleLarge
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                OutlinedButton {
                    objectName: "addException"
                    text: "Добавить исключение"
                    iconName: "add"
                    onClicked: {
                        Schedule.addException()
                        exceptionDialog.open()
                    }
                }
            }
            StyledText {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: list.count === 0
                text: "Дни, когда расписание другое: праздники, закрытие"
                textStyle: Theme.bodySmall
                wrapMode: Text.Wrap
            }
        }

        delegate: Rectangle {
            id: exception
            required property int index
            required property string dates
            required property bool closed
            required property var slotTexts

            objectName: "exception"
            x: 16
            width: list.width - 32
            height: rows.implicitHeight + 24
            radius: 14
            color: Theme.surface
            border.color: Theme.border

            ColumnLayout {
                id: rows
                anchors.fill: parent
                anchors.margins: 12
                spacing: 4
                RowLayout {
                    Layout.fillWidth: true
                    StyledText {
                        Layout.fillWidth: true
                        text: exception.dates
                        textStyle: Theme.body(15, { weight: 600, color: Theme.text })
                    }
                    TextButton {
                        objectName: "addExceptionSlot"
                        visible: !exception.closed
                        text: "Добавить время"
                        Accessible.name: "Добавить время на " + exception.dates
                        onClicked: {
                            Schedule.addExceptionSlot(exception.index)
                            screen.openSlotForm()
                        }
                    }
                    TextButton {
                        objectName: "removeException"
                        text: "Удалить"
                        textColor: Theme.error
                        Accessible.name: "Удалить исключение " + exception.dates
                        onClicked: Schedule.removeException(exception.index)
                    }
                }
                StyledText {
                    visible: exception.closed
                    text: "Закрыто весь день"
                    textStyle: Theme.bodySmall
                }
                StyledText {
                    visible: !exception.closed && exception.slotTexts.length === 0
                    text: "Без музыки по расписанию, пока не добавлено время"
                    textStyle: Theme.bodySmall
                    wrapMode: Text.Wrap
                }
                Repeater {
                    model: exception.slotTexts
                    TextButton {
                        required property int index
                        required property string modelData
                        Layout.fillWidth: true
                        text: modelData
                        textColor: Theme.text
                        onClicked: {
                            Schedule.editExceptionSlot(exception.index, index)
                            screen.openSlotForm()
                        }
                    }
                }
            }
        }
    }
}
