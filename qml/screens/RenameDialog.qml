import QtQuick
import QtQuick.Layouts
import Orvanta.Ui
import Orvanta.Views

// Asks for a playlist's new name; `accepted` hands over the text trimmed. Any other way of
// closing it gives nothing.
Dialog {
    id: dialog

    property alias text: field.text

    function ask(name) {
        field.text = name
        open()
    }

    title: "Название плейлиста"
    onOpened: {
        field.forceActiveFocus()
        field.selectAll()
    }

    InputField {
        id: field
        width: parent ? parent.width : implicitWidth
        objectName: "renameField"
        label: "Название"
        inputMethodHints: Qt.ImhPreferUppercase
        onAccepted: saveButton.clicked()
    }

    footer: RowLayout {
        spacing: 4
        Item { Layout.fillWidth: true }
        TextButton {
            text: "Отмена"
            Layout.bottomMargin: 12
            onClicked: dialog.reject()
        }
        TextButton {
            id: saveButton
            text: "Сохранить"
            textColor: Theme.accent
            Layout.bottomMargin: 12
            Layout.rightMargin: 16
            onClicked: {
                field.text = field.text.trim()
                dialog.accept()
            }
        }
    }
}
