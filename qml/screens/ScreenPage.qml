import QtQuick
import QtQuick.Layouts
import QtQuick.Controls
import Orvanta
import Orvanta.Views
import Orvanta.Screens
import Orvanta.Services

// What every screen has in common: the title bar, with a back control while the screen lies over
// another on its stack; back and Escape through Navigation; the load state of its model (the
// ring while nothing can be shown yet, the failure with a retry); the window's reload keys; and
// the mini player while the screen covers the window. A screen puts its content in the body (the
// default property), what sits between the title bar and the body in `header`, and its buttons
// in the title bar in `actions`.
Rectangle {
    id: page

    property string title
    // Off where the screen draws its own top (home, the playlist's cover, now playing).
    property bool hasTitleBar: true
    property bool showBack: StackView.index > 0
    property alias titleBarName: titleBar.objectName
    property alias actions: titleBar.actions
    property alias header: headerColumn.data
    default property alias content: body.data

    // The load state shown is the model's while the screen has nothing else to show; a screen
    // whose state lies elsewhere binds `busy` and `failed` itself.
    property ScreenModel model: null
    property bool hasContent: false
    property bool busy: model !== null && model.state === ScreenModel.Loading && !hasContent
    property bool failed: model !== null && model.state === ScreenModel.Failed && !hasContent
    property string failureIcon: "no-network"
    property string failureTitle: "Не удалось загрузить"
    property string failureSubtitle: ""
    property real failureTopMargin: 0
    // Shown while busy: the ring, or placeholders in the shape of the content.
    property Component placeholder: ringComponent
    // The failure's "Повторить".
    signal retry()

    // The window's F5 and Ctrl+R ask the screen shown; one that loads from the service loads
    // again, as pulling its list down does.
    signal reloadRequested()

    // Pushed over the whole window (the compact layout, or a screen that always covers it), the
    // player's controls stay at the bottom.
    property bool hasMiniPlayer: true
    readonly property bool coversWindow: StackView.view?.objectName === "rootStack"

    color: "transparent"
    Keys.onEscapePressed: Navigation.close(page)

    // Anchored rather than laid out, so the body has its size from the start: a list there
    // lays out its first rows for the height it will keep.
    TitleBar {
        id: titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        visible: page.hasTitleBar
        height: visible ? implicitHeight : 0
        title: page.title
        showBack: page.showBack
        onBack: Navigation.close(page)
    }

    ColumnLayout {
        id: headerColumn
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: titleBar.bottom
        spacing: 0
    }

    Item {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: headerColumn.bottom
        anchors.bottom: miniPlayer.top

        Loader {
            anchors.fill: parent
            active: page.busy
            sourceComponent: page.placeholder
        }

        StateMessage {
            anchors.fill: parent
            anchors.topMargin: page.failureTopMargin
            visible: page.failed
            icon: page.failureIcon
            title: page.failureTitle
            subtitle: page.failureSubtitle
            actionLabel: "Повторить"
            action: () => page.retry()
        }
    }

    // Made only where it shows: it follows the player's position.
    Loader {
        id: miniPlayer
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        active: page.hasMiniPlayer && page.coversWindow
        visible: active
        sourceComponent: CurrentMiniPlayer {
            objectName: "screenMiniPlayer"
            visible: true // also while nothing plays: the bar keeps its place
        }
    }

    Component {
        id: ringComponent
        Item {
            BusyIndicator {
                anchors.centerIn: parent
                width: 40
                height: 40
                running: true
            }
        }
    }
}
