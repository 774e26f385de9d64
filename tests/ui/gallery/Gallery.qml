import QtQuick
import QtQuick.Layouts
import Orvanta.Ui
import Orvanta.Views

// Every shared view with made-up data, in two columns on wide windows and one on narrow ones.
Window {
    id: page

    property var covers: []
    property bool showLoading: false
    property int scrollY: 0
    readonly property bool twoColumns: width >= 900

    visible: true
    title: "Orvanta — галерея"
    color: Theme.background

    function cover(i) {
        return covers.length ? covers[i % covers.length] : ""
    }

    readonly property var collections: [
        { title: "Утренний кофе", subtitle: Format.plural(24, "трек", "трека", "треков") },
        { title: "Лаунж для ресторана", subtitle: Format.plural(31, "трек", "трека", "треков") },
        { title: "Бодрый ритм", subtitle: Format.plural(12, "трек", "трека", "треков") },
        { title: "Вечер пятницы", subtitle: Format.plural(101, "трек", "трека", "треков") },
        { title: "Спокойный фон для салона красоты", subtitle: Format.plural(22, "трек", "трека", "треков") },
        { title: "Джаз у окна", subtitle: Format.plural(5, "трек", "трека", "треков") },
        { title: "Летняя веранда", subtitle: Format.plural(43, "трек", "трека", "треков") },
    ]
    readonly property var genres: [
        { title: "Лаунж", count: 128 }, { title: "Джаз", count: 64 }, { title: "Поп", count: 21 },
        { title: "Эмбиент", count: 3 }, { title: "Соул", count: 11 }, { title: "Фанк", count: 42 },
        { title: "Босса-нова", count: 7 },
    ]
    readonly property var tracks: [
        { id: "t1", title: "Ночной джаз на крыше", artist: "Amber Drift", genre: "Джаз", duration: 245, coverUrl: cover(1) },
        { id: "t2", title: "Тёплый ветер", artist: "Северный берег", genre: null, duration: 3725, coverUrl: cover(2) },
        { id: "t3", title: "Утро в кофейне", artist: "Amber Drift", genre: "Лаунж", duration: null, coverUrl: cover(3) },
        { id: "t4", title: "Без обложки", artist: "Неизвестный исполнитель", genre: "", duration: 59, coverUrl: "" },
    ]

    Flickable {
        id: scroller
        anchors.fill: parent
        anchors.bottomMargin: mini.height
        contentWidth: width
        contentHeight: grid.implicitHeight + 24
        contentY: Math.min(page.scrollY, Math.max(0, contentHeight - height))
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        GridLayout {
            id: grid
            width: scroller.width
            columns: page.twoColumns ? 2 : 1
            columnSpacing: 0
            rowSpacing: 0

            ColumnLayout {
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: page.twoColumns ? grid.width * 0.58 : grid.width
                spacing: 0

                TitleBar {
                    Layout.fillWidth: true
                    title: "Главная"
                    IconButton { iconName: "search"; tip: "Поиск" }
                    IconButton { iconName: "queue"; tip: "Очередь" }
                }

                Flow {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Layout.topMargin: 8
                    spacing: 10
                    FilledButton { text: "Слушать"; iconName: "play" }
                    OutlinedButton { text: "Отмена" }
                    TextButton { text: "Подробнее" }
                    InputField { width: 250; label: "Электронная почта"; leadingIcon: "email" }
                    InputField { width: 250; label: "Поиск по плейлистам"; leadingIcon: "search"; text: "кофе" }
                }

                SectionTitle { Layout.fillWidth: true; title: "Подборки для заведений" }
                HorizontalShelf {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 252
                    itemWidth: 172
                    model: page.collections
                    delegate: PlaylistCard {
                        width: 172
                        title: modelData.title
                        subtitle: modelData.subtitle
                        coverUrl: page.cover(index)
                    }
                }

                SectionTitle { Layout.fillWidth: true; title: "Жанры" }
                HorizontalShelf {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 188
                    itemWidth: 124
                    model: page.genres
                    delegate: CircleCard {
                        title: modelData.title
                        subtitle: Format.plural(modelData.count, "трек", "трека", "треков")
                        coverUrl: page.cover(index + 3)
                    }
                }
            }

            ColumnLayout {
                Layout.alignment: Qt.AlignTop
                Layout.fillWidth: true
                Layout.leftMargin: page.twoColumns ? 8 : 0
                spacing: 8

                SectionTitle { Layout.fillWidth: true; title: "Треки" }
                Repeater {
                    model: page.tracks
                    delegate: TrackTile {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        track: modelData
                        active: index === 0
                        trailing: HeartButton { trackId: modelData.id; liked: index % 2 === 0; padding: 2; iconSize: 22 }
                    }
                }

                SectionTitle { Layout.fillWidth: true; title: "Популярное" }
                RowCard {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    title: "Лаунж для ресторана"
                    subtitle: Format.plural(31, "трек", "трека", "треков") + " · Подборка"
                    coverUrl: page.cover(4)
                    playAction: function() {}
                }
                RowCard {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    title: "Вечер пятницы (без кнопки воспроизведения)"
                    subtitle: Format.plural(101, "трек", "трека", "треков")
                    coverUrl: page.cover(5)
                }

                SectionTitle { Layout.fillWidth: true; title: "Обложки и заглушки" }
                Row {
                    Layout.leftMargin: 16
                    spacing: 12
                    Cover { size: 56; url: page.cover(6) }
                    Cover { size: 56; radius: 8; url: page.cover(7) }
                    Cover { size: 56; radius: 8; url: "" }
                    Cover { size: 56; url: "http://127.0.0.1:1/missing.png" }
                    Cover { size: 56; radius: 28; url: page.cover(0) }
                    Loader {
                        active: page.showLoading
                        sourceComponent: Row {
                            spacing: 12
                            Shimmer { width: 56; height: 56; radius: 8 }
                            Shimmer { width: 140; height: 56; radius: 14 }
                        }
                    }
                }
                Divider { Layout.fillWidth: true; Layout.margins: 16 }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    StateMessage {
                        Layout.fillWidth: true
                        Layout.preferredHeight: implicitHeight
                        icon: "no-network"
                        title: "Нет связи с сервером"
                        subtitle: "Проверьте интернет и попробуйте снова"
                        actionLabel: "Повторить"
                        action: function() { notice.show("Не удалось обновить", 4000) }
                    }
                    StateMessage {
                        Layout.fillWidth: true
                        Layout.preferredHeight: implicitHeight
                        icon: "queue"
                        title: "Очередь пуста"
                        subtitle: "Включите плейлист или подборку"
                    }
                }
            }
        }
    }

    MiniPlayer {
        id: mini
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        windowWidth: page.width
        hasItem: true
        title: "Ночной джаз на крыше"
        artist: "Amber Drift"
        coverUrl: page.cover(1)
        position: 96
        duration: 245
        playing: true
    }

    Notice {
        id: notice
        anchors.bottomMargin: mini.height
    }

    Component.onCompleted: notice.show("Плейлист сохранён", 3000)
}
