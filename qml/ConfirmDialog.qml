pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Services

// A modal dialog asked for by C++ code: a title, one muted text and its buttons. Closing it in
// any other way (outside click, Escape; not offered when it is not dismissible) answers
// "dismissed". A progress dialog shows a bar and a status line, and closes when its code says.
Dialog {
    id: dialog

    property int requestId: 0
    property string text: ""
    property var buttons: []
    property int answer: 2 // Dismissed until a button says otherwise

    property bool dismissible: true
    property DialogProgress progress: null

    closePolicy: dismissible ? T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
                             : T.Popup.NoAutoClose

    contentItem: ColumnLayout {
        spacing: 12
        ProgressBar {
            objectName: "dialogProgressBar"
            visible: dialog.progress !== null
            Layout.fillWidth: true
            indeterminate: (dialog.progress?.value ?? 0) <= 0
            value: dialog.progress?.value ?? 0
            Accessible.name: dialog.progress?.status ?? ""
        }
        StyledText {
            objectName: "dialogProgressStatus"
            visible: dialog.progress !== null
            text: dialog.progress?.status ?? ""
            textStyle: Theme.bodyMedium
            Layout.fillWidth: true
        }
        StyledText {
            text: dialog.text
            textStyle: Theme.bodyMedium.withColor(Theme.muted)
            wrapMode: Text.WordWrap
            elide: Text.ElideNone // the whole explanation, however many lines it takes
            Layout.fillWidth: true
        }
    }

    Connections {
        target: dialog.progress
        function onCloseRequested() { dialog.close() }
    }

    footer: RowLayout {
        spacing: 4
        Item { Layout.fillWidth: true }
        Repeater {
            model: dialog.buttons
            TextButton {
                required property var modelData
                text: modelData.label
                textColor: modelData.alert ? Theme.error : Theme.text
                Accessible.name: modelData.label
                Layout.bottomMargin: 12
                Layout.rightMargin: index === dialog.buttons.length - 1 ? 16 : 0
                required property int index
                onClicked: {
                    dialog.answer = modelData.answer
                    dialog.close()
                }
            }
        }
    }

    onClosed: {
        Root.answerDialog(requestId, answer)
        destroy()
    }
}
