pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Screens

// The form of one slot: days, start and end, a playlist or silence, the volume. "Сохранить"
// closes it only when the slot was written; otherwise the form says what is wrong.
Dialog {
    id: dialog

    required property ScheduleSlotEditor editor
    required property RecordListModel playlists
    property bool playlistsFailed: false
    readonly property var dayNames: ["Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"]

    title: editor.heading
    width: Math.min(480, parent ? parent.width - 48 : 480)
    onOpened: startField.forceActiveFocus()
    onClosed: editor.cancel()

    component DayToggle: ButtonBase {
        id: toggle
        required property ScheduleSlotEditor editor
        required property int day
        required property string name
        readonly property bool on: ((editor.days >> day) & 1) === 1
        implicitWidth: 44
        implicitHeight: 36
        focusPolicy: Qt.TabFocus
        hoverEnabled: true
        text: name
        checkable: false
        checked: on
        Accessible.role: Accessible.CheckBox
        Accessible.checkable: true
        onClicked: editor.toggleDay(day)
        background: Rectangle {
            radius: 10
            color: toggle.on ? Theme.accent : Theme.inputFill
            border.width: toggle.visualFocus ? 2 : 1
            border.color: toggle.visualFocus ? Theme.text : Theme.border
        }
        contentItem: StyledText {
            text: toggle.name
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            textStyle: Theme.body(13, { weight: 600, color: Theme.text })
        }
    }

    ColumnLayout {
        objectName: "slotForm"
        width: parent ? parent.width : implicitWidth
        spacing: 10

        Flow {
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: 7
                DayToggle {
                    required property int index
                    editor: dialog.editor
                    day: index
                    name: dialog.dayNames[index]
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            InputField {
                id: startField
                objectName: "slotStart"
                Layout.fillWidth: true
                implicitWidth: 120
                label: "Начало"
                placeholderText: "08:00"
                inputMethodHints: Qt.ImhPreferNumbers
                text: dialog.editor.start
                onTextEdited: dialog.editor.start = text
            }
            InputField {
                objectName: "slotEnd"
                Layout.fillWidth: true
                implicitWidth: 120
                label: "Конец"
                placeholderText: "12:00"
                inputMethodHints: Qt.ImhPreferNumbers
                text: dialog.editor.end
                onTextEdited: dialog.editor.end = text
            }
        }
        Switch {
            objectName: "slotSilence"
            Layout.fillWidth: true
            text: "Тишина"
            checkable: false
            checked: dialog.editor.off
            Accessible.checkable: true
            Accessible.description: "Вместо плейлиста: музыка затихает и ставится на паузу"
            onClicked: dialog.editor.off = !dialog.editor.off
        }
        StyledText {
            visible: !dialog.editor.off
            text: "Плейлист"
            textStyle: Theme.body(14, { color: Theme.muted })
        }
        StyledText {
            Layout.fillWidth: true
            visible: !dialog.editor.off && dialog.playlistsFailed
            text: "Список плейлистов не загрузился: показаны скачанные"
            textStyle: Theme.labelSmall
            wrapMode: Text.Wrap
        }
        ListView {
            id: choices
            objectName: "slotPlaylists"
            Layout.fillWidth: true
            Layout.preferredHeight: 180
            visible: !dialog.editor.off
            clip: true
            model: dialog.playlists
            boundsBehavior: Flickable.StopAtBounds
            keyNavigationEnabled: false
            delegate: RadioButton {
                required property string id
                required property string name
                width: choices.width
                text: name
                checkable: false
                autoExclusive: false
                checked: dialog.editor.playlist === id
                Accessible.checkable: true
                onClicked: dialog.editor.playlist = id
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            StyledText {
                text: "Громкость"
                textStyle: Theme.body(14, { color: Theme.muted })
            }
            Slider {
                objectName: "slotVolume"
                Layout.fillWidth: true
                from: 0
                to: 100
                stepSize: 5
                value: dialog.editor.volume
                Accessible.name: "Громкость"
                onMoved: dialog.editor.volume = Math.round(value)
            }
            StyledText {
                Layout.preferredWidth: 44
                text: dialog.editor.volume + "%"
                textStyle: Theme.body(14, { color: Theme.text })
            }
        }
        StyledText {
            objectName: "slotMessage"
            Layout.fillWidth: true
            visible: text !== ""
            text: dialog.editor.message
            textStyle: Theme.body(13.5, { color: Theme.error })
            wrapMode: Text.Wrap
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }

    footer: RowLayout {
        spacing: 4
        TextButton {
            objectName: "slotRemove"
            Layout.leftMargin: 16
            Layout.bottomMargin: 12
            visible: dialog.editor.existing
            text: "Удалить"
            textColor: Theme.error
            onClicked: if (dialog.editor.remove()) dialog.close()
        }
        Item { Layout.fillWidth: true }
        TextButton {
            text: "Отмена"
            Layout.bottomMargin: 12
            onClicked: dialog.close()
        }
        TextButton {
            objectName: "slotSave"
            text: "Сохранить"
            textColor: Theme.accent
            Layout.bottomMargin: 12
            Layout.rightMargin: 16
            onClicked: if (dialog.editor.save()) dialog.close()
        }
    }
}
