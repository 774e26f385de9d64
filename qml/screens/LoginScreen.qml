pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Orvanta
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Screens
import Orvanta.Services

// Sign-in: e-mail and password, then a one-time code when the service asks for one.
ScreenPage {
    id: screen

    // The first screen of the window: no title bar, nothing to go back to, no player yet.
    hasTitleBar: false
    hasMiniPlayer: false

    LoginForm {
        id: form
        onSignedIn: Navigation.showAccount(Navigation.SignedIn)
    }

    function submit() {
        if (form.busy)
            return
        screen.forceActiveFocus()
        form.submit()
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 64
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            width: Math.min(420, screen.width - 48)
            x: (screen.width - width) / 2
            y: 32
            spacing: 14

            Image {
                Layout.alignment: Qt.AlignHCenter
                source: "qrc:/assets/img/logo.png"
                sourceSize.width: 76; sourceSize.height: 76
                Layout.preferredWidth: 76
                Layout.preferredHeight: 76
            }
            StyledText {
                Layout.alignment: Qt.AlignHCenter
                text: "Orvanta"
                textStyle: Theme.headlineMedium
            }
            StyledText {
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 12
                text: "Легальная музыка для вашего заведения"
                textStyle: Theme.bodySmall
            }

            InputField {
                id: emailField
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
            // The code stage's parts exist only in that stage: hidden ones would still be
            // offered to assistive technology.
            // (A repeater of at most one: its delegate is made in this file's context.)
            Repeater {
                model: form.codeStage ? 1 : 0
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    InputField {
                        id: codeField
                        Layout.fillWidth: true
                        label: "Код из приложения-аутентификатора"
                        inputMethodHints: Qt.ImhNoPredictiveText
                        enabled: !form.busy
                        text: form.code
                        onTextEdited: form.code = text
                        Keys.onReturnPressed: screen.submit()
                        Keys.onEnterPressed: screen.submit()
                        // Made as the stage begins, before the form asks for the code.
                        Connections {
                            target: form
                            function onCodeRequested() { codeField.forceActiveFocus() }
                        }
                    }
                    StyledText {
                        text: "Шесть цифр из приложения или резервный код"
                        textStyle: Theme.body(12, { color: Theme.dim })
                    }
                }
            }

            ErrorBox { Layout.fillWidth: true; message: form.error }

            FilledButton {
                Layout.fillWidth: true
                Layout.topMargin: 6
                readonly property string label: form.codeStage ? "Подтвердить" : "Войти"
                text: label
                busy: form.busy
                enabled: !form.busy
                Accessible.name: label
                onClicked: screen.submit()
            }
            Repeater {
                model: form.codeStage ? 1 : 0
                TextButton {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Ввести другой пароль"
                    textColor: "#66646F"
                    enabled: !form.busy
                    onClicked: form.backToPassword()
                }
            }
            TextButton {
                Layout.alignment: Qt.AlignHCenter
                text: "Создать аккаунт"
                textColor: "white"
                enabled: !form.busy
                onClicked: Navigation.showAccount(Navigation.Registration)
            }
            StyledText {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                text: "Тот же аккаунт, что и на сайте " + Root.siteHost
                textStyle: Theme.labelSmall
            }
        }
    }
}
