pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Orvanta
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Screens
import Orvanta.Services

// Registration: local checks, the request, the confirmation letter, then the compact layout.
ScreenPage {
    id: screen

    title: "Регистрация"
    hasMiniPlayer: false

    RegisterForm {
        id: form
        onRegistered: Navigation.showAccount(Navigation.SignedIn)
    }

    function submit() {
        if (form.busy)
            return
        screen.forceActiveFocus()
        form.submit()
    }

    Flickable {
        id: scroller
        objectName: "registerScroller"
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        // Scrolls just far enough for `item` (in the column) to be seen whole.
        function reveal(item: Item) {
            const top = column.y + item.y
            const bottom = top + item.height + column.spacing
            if (bottom > contentY + height)
                contentY = Math.min(bottom - height, contentHeight - height)
            if (top < contentY)
                contentY = top
        }

        ColumnLayout {
            id: column
            width: Math.min(420, screen.width - 48)
            x: (screen.width - width) / 2
            y: 24
            spacing: 14

            Image {
                Layout.alignment: Qt.AlignHCenter
                source: "qrc:/assets/img/logo.png"
                sourceSize.width: 64; sourceSize.height: 64
                Layout.preferredWidth: 64
                Layout.preferredHeight: 64
            }
            StyledText {
                Layout.alignment: Qt.AlignHCenter
                text: "Создайте аккаунт"
                textStyle: Theme.headlineMedium
            }
            StyledText {
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 12
                text: "Он общий с сайтом " + Root.siteHost
                textStyle: Theme.bodySmall
            }
            InputField {
                Layout.fillWidth: true
                label: "E-mail"
                leadingIcon: "email"
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                enabled: !form.busy
                text: form.email
                onTextEdited: form.email = text
                Keys.onReturnPressed: passwordField.forceActiveFocus()
                Keys.onEnterPressed: passwordField.forceActiveFocus()
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                InputField {
                    id: passwordField
                    Layout.fillWidth: true
                    label: "Пароль"
                    leadingIcon: "lock"
                    echoMode: form.passwordHidden ? TextInput.Password : TextInput.Normal
                    passwordCharacter: "•"
                    enabled: !form.busy
                    text: form.password
                    onTextEdited: form.password = text
                    Keys.onReturnPressed: screen.submit()
                    Keys.onEnterPressed: screen.submit()
                    trailing: IconButton {
                        iconName: form.passwordHidden ? "visibility" : "visibility-off"
                        iconSize: 20
                        tip: form.passwordHidden ? "Показать пароль" : "Скрыть пароль"
                        onClicked: form.passwordHidden = !form.passwordHidden
                    }
                }
                StyledText {
                    text: "Минимум 6 символов"
                    textStyle: Theme.body(12, { color: "#66646F" })
                }
            }

            // A refusal is read in full however short the window: the page scrolls to a
            // new message as it is laid out, until the user scrolls.
            ErrorBox {
                id: errorBox
                objectName: "registerError"
                property bool keepInView: false
                Layout.fillWidth: true
                message: form.error
                onMessageChanged: keepInView = message !== ""
                onYChanged: if (keepInView) scroller.reveal(errorBox)
                onHeightChanged: if (keepInView) scroller.reveal(errorBox)
                Connections {
                    target: scroller
                    function onMovementStarted() { errorBox.keepInView = false }
                }
            }

            FilledButton {
                // The ring runs while the request is in flight, not behind the
                // confirmation dialog.
                readonly property bool waiting: form.busy && !form.created
                Layout.fillWidth: true
                Layout.topMargin: 6
                text: "Создать аккаунт"
                busy: waiting
                enabled: !form.busy
                Accessible.name: "Создать аккаунт"
                onClicked: screen.submit()
            }
            TextButton {
                Layout.alignment: Qt.AlignHCenter
                text: "У меня уже есть аккаунт"
                textColor: "#9C9AA8"
                enabled: !form.busy
                onClicked: Navigation.showAccount(Navigation.SignIn)
            }
            StyledText {
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: "Создавая аккаунт, вы принимаете условия на " + Root.siteHost + "/legal"
                textStyle: Theme.labelSmall
            }
        }
    }
}
