pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Orvanta
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Screens

// The account and the application's settings on one scrolling page.
ScreenPage {
    id: screen

    ProfileModel { id: profile }

    title: "Профиль"

    Flickable {
        id: page
        objectName: "profilePage"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: rows.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: rows
            x: 16
            width: page.width - 32
            spacing: 10

            RowLayout {
                Layout.topMargin: 8
                Layout.bottomMargin: 10
                spacing: 14
                Image {
                    source: "qrc:/assets/img/logo.png"
                    sourceSize.width: 44
                    sourceSize.height: 44
                    Layout.preferredWidth: 44
                    Layout.preferredHeight: 44
                    Accessible.ignored: true
                }
                ColumnLayout {
                    spacing: 2
                    StyledText {
                        text: "Orvanta"
                        textStyle: Theme.titleLarge
                    }
                    StyledText {
                        text: "Легальная музыка для заведений"
                        textStyle: Theme.bodySmall
                    }
                }
            }

            ProfileRow {
                Layout.fillWidth: true
                iconName: "verified"
                title: "Сертификат на заведение"
                subtitle: "Оформить и скачать"
                onClicked: profile.openSite("/settings/certificate")
            }
            ProfileRow {
                Layout.fillWidth: true
                iconName: "document"
                title: "Документы"
                subtitle: profile.documentsSubtitle
                onClicked: profile.openSite("/legal")
            }
            ProfileRow {
                objectName: "downloadsRow"
                Layout.fillWidth: true
                iconName: "offline-pin"
                title: "Скачано на устройство"
                subtitle: profile.downloadsSubtitle
                onClicked: profile.openDownloads()
            }
            ProfileRow {
                objectName: "scheduleRow"
                Layout.fillWidth: true
                iconName: "schedule"
                title: "Расписание"
                subtitle: "Музыка меняется сама по времени и дням недели"
                onClicked: profile.openSchedule()
            }

            StyledText {
                Layout.topMargin: 14
                Layout.bottomMargin: 2
                text: "Переходы между треками"
                textStyle: Theme.titleMedium
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Repeater {
                model: [
                    { value: "auto", title: "Сведение",
                      subtitle: "Треки перетекают друг в друга с подгоном темпа" },
                    { value: "fade", title: "Простое затухание",
                      subtitle: "Короткое наложение без изменения темпа" },
                    { value: "off", title: "Без перехода",
                      subtitle: "Трек заканчивается, следующий начинается" }
                ]
                RadioButton {
                    id: mode
                    required property var modelData
                    objectName: "mixMode_" + modelData.value
                    Layout.fillWidth: true
                    text: modelData.title
                    // The stored mode decides; a click only asks to change it.
                    checkable: false
                    autoExclusive: false
                    checked: profile.mixMode === modelData.value
                    Accessible.checkable: true
                    Accessible.description: modelData.subtitle
                    onClicked: profile.chooseMixMode(modelData.value)
                    contentItem: ColumnLayout {
                        spacing: 2
                        StyledText {
                            Layout.fillWidth: true
                            Layout.leftMargin: 32
                            text: mode.modelData.title
                            textStyle: Theme.body(15, { color: Theme.text })
                        }
                        StyledText {
                            Layout.fillWidth: true
                            Layout.leftMargin: 32
                            text: mode.modelData.subtitle
                            textStyle: Theme.labelSmall
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }

            ProfileRow {
                objectName: "checkUpdates"
                Layout.fillWidth: true
                Layout.topMargin: 14
                iconName: "system-update"
                title: "Проверить обновления"
                subtitle: profile.updateSubtitle
                onClicked: profile.checkUpdates()
            }
            Switch {
                objectName: "autoUpdate"
                Layout.fillWidth: true
                text: "Обновлять автоматически"
                checkable: false
                checked: profile.autoUpdate
                Accessible.checkable: true
                Accessible.description: profile.autoUpdateSubtitle
                onClicked: profile.setAutoUpdate(!profile.autoUpdate)
            }
            StyledText {
                objectName: "autoUpdateSubtitle"
                Layout.fillWidth: true
                Layout.leftMargin: 6
                Layout.topMargin: -8
                text: profile.autoUpdateSubtitle
                textStyle: Theme.body(13, { color: Theme.muted })
                wrapMode: Text.Wrap
                Accessible.ignored: true
            }
            StyledText {
                Layout.topMargin: 14
                Layout.bottomMargin: 2
                text: "Работа без присмотра"
                textStyle: Theme.titleMedium
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Switch {
                objectName: "launchAtLogin"
                Layout.fillWidth: true
                text: "Запускать вместе с компьютером"
                checkable: false
                checked: profile.launchAtLogin
                Accessible.checkable: true
                onClicked: profile.setLaunchAtLogin(!profile.launchAtLogin)
            }
            Switch {
                objectName: "playOnStart"
                Layout.fillWidth: true
                text: "Включать музыку при запуске"
                checkable: false
                checked: profile.playOnStart
                Accessible.checkable: true
                onClicked: profile.setPlayOnStart(!profile.playOnStart)
            }
            ProfileRow {
                Layout.fillWidth: true
                visible: profile.showBackgroundRow
                iconName: "battery-saver"
                title: "Разрешить работу в фоне"
                subtitle: "Чтобы музыка не обрывалась при погасшем экране"
                onClicked: profile.allowBackground()
            }
            ProfileRow {
                objectName: "signOut"
                Layout.fillWidth: true
                Layout.topMargin: 14
                iconName: "logout"
                title: "Выйти из аккаунта"
                destructive: true
                onClicked: profile.signOut()
            }
        }
    }
}
