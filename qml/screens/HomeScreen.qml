pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Orvanta
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Screens

// The first page of both layouts: a greeting and the catalogue's home sections in shelves.
ScreenPage {
    id: screen

    HomeModel {
        id: home
        // Only the load that the pull started ends the pull.
        onLoadFinished: generation => {
            if (generation === pull.generation)
                pull.refreshing = false
        }
    }

    // Read through a typed property: the compiled binding cannot hand the list straight to a
    // Repeater's model.
    readonly property RecordListModel popularRows: home.popular

    Component.onCompleted: home.reload()
    onReloadRequested: pull.start()

    hasTitleBar: false
    model: home
    hasContent: home.hasData
    failed: home.state === HomeModel.Failed
    failureTitle: "Нет связи с сервером"
    failureSubtitle: "Проверьте интернет и попробуйте снова"
    onRetry: home.reload()

    // Placeholders in the shape of the shelves, in place of the ring, while the first load runs.
    placeholder: null
    Flickable {
        anchors.fill: parent
        visible: screen.busy
        interactive: false
        Column {
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 0
            Item { width: 1; height: 24 }
            Repeater {
                model: 2
                Column {
                    spacing: 0
                    Shimmer { width: 180; height: 20; radius: 8 }
                    Item { width: 1; height: 12 }
                    Row {
                        height: 176
                        spacing: 12
                        Repeater { model: 3; Shimmer { width: 132; height: 176; radius: 8 } }
                    }
                    Item { width: 1; height: 24 }
                }
            }
        }
    }

    StateMessage {
        anchors.fill: parent
        visible: home.hasData && home.state !== HomeModel.Failed && home.isEmpty
        icon: "library"
        title: "Пока пусто"
        subtitle: "Загляните в библиотеку — там весь каталог"
        actionLabel: "Обновить"
        action: () => home.reload()
    }

    Flickable {
        id: page
        anchors.fill: parent
        visible: home.hasData && home.state !== HomeModel.Failed && !home.isEmpty
        contentHeight: Math.max(sections.implicitHeight, height + 1) // always scrollable
        clip: true

        PullRefresh {
            id: pull
            property int generation: -1 // of the reload the pull started
            flickable: page
            onRefresh: generation = home.reload()
        }

        ColumnLayout {
            id: sections
            width: page.width
            spacing: 0

            // Greeting: inset at the left, top and right; the first section title spaces itself.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.topMargin: 16
                Layout.rightMargin: 16
                spacing: 12
                RowLayout {
                    spacing: 8
                    Image {
                        source: "qrc:/assets/img/logo.png"
                        sourceSize.width: 28; sourceSize.height: 28
                        Layout.preferredWidth: 28
                        Layout.preferredHeight: 28
                    }
                    StyledText { text: "Orvanta"; textStyle: Theme.display(700, 15) }
                }
                StyledText {
                    text: home.greeting
                    textStyle: Theme.display(700, 28)
                    Accessible.role: Accessible.Heading
                }
            }

            HomeSection {
                title: "Вы слушали"
                model: home.recent
                kind: "tracks"
                onPlayTrack: index => home.playTracks(home.recent, index)
            }
            HomeSection {
                title: "Мои плейлисты"
                model: home.myPlaylists
                kind: "playlists"
                onPlayPlaylist: id => home.playPlaylist(id)
            }
            HomeSection {
                title: "Для заведения"
                model: home.venueCollections
                kind: "playlists"
                onPlayPlaylist: id => home.playPlaylist(id)
            }
            HomeSection {
                title: "По настроению и поводу"
                model: home.moodCollections
                kind: "playlists"
                onPlayPlaylist: id => home.playPlaylist(id)
            }
            HomeSection {
                title: "Жанры"
                model: home.genres
                kind: "genres"
            }

            SectionTitle {
                visible: home.popular.count > 0
                Layout.fillWidth: true
                title: "Новое в каталоге"
            }
            ColumnLayout {
                objectName: "popularRows"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                spacing: 8
                Repeater {
                    model: screen.popularRows
                    RowCard {
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        title: modelData.title
                        subtitle: modelData.artist
                        coverUrl: modelData.coverUrl
                        playAction: () => home.playTracks(home.popular, index)
                        onTap: home.playTracks(home.popular, index)
                    }
                }
            }
            Item { Layout.preferredHeight: 32 }
        }
    }
}
