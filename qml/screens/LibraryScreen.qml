pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Screens

// Every playlist the account sees, in sections, with a filter; creates playlists and opens them.
ScreenPage {
    id: screen

    // Named per layout, which also says whether the favourites row is needed.
    required title
    required property bool showFavorites

    LibraryModel {
        id: library
        showFavorites: screen.showFavorites
        onLoadFinished: generation => {
            if (generation === pull.generation)
                pull.refreshing = false
        }
    }
    Component.onCompleted: library.reload()
    onReloadRequested: pull.start()

    model: library
    hasContent: library.hasData
    failureTitle: "Нет связи с сервером"
    onRetry: library.reload()

    actions: IconButton {
        objectName: "newPlaylist"
        iconName: "playlist-add"
        tip: "Новый плейлист"
        onClicked: library.createPlaylist()
    }

    header: InputField {
        id: filterField
        objectName: "libraryFilter"
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.bottomMargin: 8
        leadingIcon: "search"
        placeholderText: "Поиск по плейлистам"
        EnterKey.type: Qt.EnterKeySearch
        onTextChanged: library.filter = text
    }

    StateMessage {
        anchors.fill: parent
        visible: library.hasData && !library.hasMatches
        icon: "search-off"
        title: library.emptyTitle
        subtitle: library.emptySubtitle
    }

    ListView {
        id: list
        objectName: "libraryList"
        anchors.fill: parent
        visible: library.hasData && library.hasMatches
        clip: true
        model: library.entries
        reuseItems: true
        boundsBehavior: Flickable.DragOverBounds
        keyNavigationEnabled: false

        PullRefresh {
            id: pull
            property int generation: -1
            flickable: list
            onRefresh: generation = library.reload()
        }

        delegate: Item {
            id: entry
            required property int index
            required property string kind
            required property string section
            required property string name
            required property string coverUrl
            required property int trackCount
            required property bool isOwn

            width: list.width
            height: kind === "section" ? heading.implicitHeight : row.height

            SectionTitle {
                id: heading
                visible: entry.kind === "section"
                width: parent.width
                title: entry.section
            }
            LibraryLeadRow {
                id: row
                visible: entry.kind !== "section"
                width: parent.width
                kind: entry.kind
                title: entry.kind === "create" ? "Создать плейлист"
                     : entry.kind === "favorites" ? "Избранное" : entry.name
                subtitle: entry.kind === "create" ? "Свой список треков — появится и на сайте"
                        : entry.kind === "favorites" ? "Треки, которые вы отметили"
                        : Format.plural(entry.trackCount, "трек", "трека", "треков")
                          + (entry.isOwn ? " · мой" : "")
                coverUrl: entry.coverUrl
                onTap: {
                    if (entry.kind === "create")
                        library.createPlaylist()
                    else if (entry.kind === "favorites")
                        library.openFavorites()
                    else
                        library.openEntry(entry.index)
                }
            }
        }
        footer: Item { width: 1; height: 32 }
    }
}
