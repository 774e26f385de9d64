import QtQuick
import QtQuick.Layouts
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Screens

// The form of a new exception: its dates and whether the place is closed then; an exception
// that is not closed gets its own times afterwards, from its row.
Dialog {
    id: dialog

    required property ScheduleExceptionEditor editor

    title: "Исключение"
    onOpened: fromField.forceActiveFocus()

    ColumnLayout {
        objectName: "exceptionForm"
        width: parent ? parent.width : implicitWidth
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            InputField {
                id: fromField
                objectName: "exceptionFrom"
                Layout.fillWidth: true
                implicitWidth: 150
                label: "С"
                placeholderText: "31.12.2026"
                text: dialog.editor.from
                onTextEdited: dialog.editor.from = text
            }
            InputField {
                objectName: "exceptionTo"
                Layout.fillWidth: true
                implicitWidth: 150
                label: "По"
                placeholderText: "01.01.2027"
                text: dialog.editor.to
                onTextEdited: dialog.editor.to = text
            }
        }
        Switch {
            objectName: "exceptionClosed"
            Layout.fillWidth: true
            text: "Закрыто весь день"
            checkable: false
            checked: dialog.editor.closed
            Accessible.checkable: true
            Accessible.description: "Иначе в эти дни играет своё время, его можно добавить в списке"
            onClicked: dialog.editor.closed = !dialog.editor.closed
        }
        StyledText {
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
        Item { Layout.fillWidth: true }
        TextButton {
            text: "Отмена"
            Layout.bottomMargin: 12
            onClicked: dialog.close()
        }
        TextButton {
            objectName: "exceptionSave"
            text: "Сохранить"
            textColor: Theme.accent
            Layout.bottomMargin: 12
            Layout.rightMargin: 16
            onClicked: if (dialog.editor.save()) dialog.close()
        }
    }
}
