import QtQuick
import QtQuick.Layouts
import Orvanta.Ui
import Orvanta.Views

// Every control of the theme in each of its states, one row per control. The pressed looks are
// set directly; the gallery moves the pointer over the item named "hoverHere".
Window {
    id: page

    property bool showDialog: false

    visible: true
    title: "Orvanta — элементы управления"
    color: Theme.background

    component Cell: ColumnLayout {
        property string label
        default property alias content: holder.data
        spacing: 8
        Layout.alignment: Qt.AlignTop
        Item {
            id: holder
            implicitWidth: childrenRect.width
            implicitHeight: Math.max(childrenRect.height, 24)
        }
        StyledText { text: parent.label; textStyle: Theme.labelSmall }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            x: 24
            y: 8
            width: page.width - 48
            spacing: 4

            SectionTitle { Layout.fillWidth: true; title: "Ползунки" }
            RowLayout {
                spacing: 32
                Cell {
                    label: "обычный"
                    Slider { width: 220; from: 0; to: 245000; value: 86000; Accessible.name: "Позиция" }
                }
                Cell {
                    label: "наведён"
                    Slider { objectName: "hoverHere"; width: 220; value: 0.35; Accessible.name: "Позиция" }
                }
                Cell {
                    label: "нажат"
                    Slider { width: 220; value: 0.6; pressed: true; Accessible.name: "Позиция" }
                }
                Cell {
                    label: "выключен (нет длительности)"
                    Slider { width: 220; value: 0; enabled: false; Accessible.name: "Позиция" }
                }
                Cell {
                    label: "громкость"
                    Row {
                        spacing: 6
                        Icon { name: "volume-up"; size: 20; color: Theme.muted; anchors.verticalCenter: parent.verticalCenter }
                        Slider { width: 104; value: 0.7; Accessible.name: "Громкость" }
                    }
                }
            }

            SectionTitle { Layout.fillWidth: true; title: "Переключатели" }
            RowLayout {
                spacing: 32
                Cell { label: "выключен"; Switch { text: "Автообновление" } }
                Cell { label: "включён"; Switch { text: "Автообновление"; checked: true } }
                Cell { label: "нажат"; Switch { text: "Автообновление"; checked: true; down: true } }
                Cell { label: "недоступен"; Switch { text: "Автообновление"; enabled: false } }
                Cell { label: "недоступен, включён"; Switch { text: "Автообновление"; checked: true; enabled: false } }
            }

            SectionTitle { Layout.fillWidth: true; title: "Выбор одного из нескольких" }
            RowLayout {
                spacing: 32
                Cell { label: "не выбран"; RadioButton { text: "Плавные переходы" } }
                Cell { label: "выбран"; RadioButton { text: "Плавные переходы"; checked: true } }
                Cell { label: "нажат"; RadioButton { text: "Без переходов"; down: true } }
                Cell { label: "недоступен"; RadioButton { text: "Без переходов"; enabled: false } }
                Cell { label: "недоступен, выбран"; RadioButton { text: "Без переходов"; checked: true; enabled: false } }
            }

            SectionTitle { Layout.fillWidth: true; title: "Ожидание и прогресс" }
            RowLayout {
                spacing: 32
                Cell { label: "на тёмном, 24"; BusyIndicator { running: true } }
                Cell {
                    label: "обновление, 32"
                    BusyIndicator {
                        width: 32
                        height: 32
                        running: true
                        background: Rectangle { radius: 16; color: Theme.surface }
                    }
                }
                Cell { label: "остановлен"; BusyIndicator { running: false } }
                Cell { label: "на кнопке"; FilledButton { width: 220; text: "Войти"; busy: true; enabled: false } }
                Cell { label: "кнопка выключена"; FilledButton { width: 220; text: "Войти"; enabled: false } }
            }
            RowLayout {
                Layout.topMargin: 16
                spacing: 32
                Cell { label: "0 %"; ProgressBar { width: 200; value: 0 } }
                Cell { label: "40 %"; ProgressBar { width: 200; value: 0.4 } }
                Cell { label: "готово"; ProgressBar { width: 200; value: 1 } }
                Cell { label: "неопределённый"; ProgressBar { width: 200; indeterminate: true } }
            }

            SectionTitle { Layout.fillWidth: true; title: "Подсказка" }
            RowLayout {
                spacing: 32
                Cell {
                    label: "над кнопкой"
                    Item {
                        width: 220
                        height: 84
                        IconButton {
                            id: tipAnchor
                            anchors.horizontalCenter: parent.horizontalCenter
                            anchors.bottom: parent.bottom
                            iconName: "queue"
                            tip: "Очередь"
                        }
                        ToolTip {
                            id: shownTip
                            parent: tipAnchor
                            text: "Очередь"
                            delay: 0
                        }
                        Timer { interval: 200; running: true; onTriggered: shownTip.open() } // once laid out
                    }
                }
            }
        }
    }

    Dialog {
        id: dialog
        title: "Удалить плейлист?"
        visible: page.showDialog
        contentItem: StyledText {
            text: "Плейлист исчезнет из библиотеки на всех устройствах."
            textStyle: Theme.bodyMedium.withColor(Theme.muted)
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            rightPadding: 16
            bottomPadding: 12
            spacing: 4
            TextButton { text: "Удалить"; textColor: Theme.error; onClicked: dialog.close() }
            TextButton { text: "Отмена"; textColor: Theme.text; onClicked: dialog.close() }
        }
    }
}
