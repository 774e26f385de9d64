pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Services

// A modal dialog asked for by C++ code: a title, one muted text and its buttons. Closing it in
// any other way (outside click, Escape) answers "dismissed".
Dialog {
    id: dialog

    property int requestId: 0
    property string text: ""
    property var buttons: []
    property int answer: 2 // Dismissed until a button says otherwise

    contentItem: StyledText {
        text: dialog.text
        textStyle: Theme.bodyMedium.withColor(Theme.muted)
        wrapMode: Text.WordWrap
        elide: Text.ElideNone // the whole explanation, however many lines it takes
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
