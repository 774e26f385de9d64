import QtQuick
import QtQuick.Controls
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Services

// The root view: one navigation stack for the whole window, the notice area and the dialogs
// that C++ code asks for through Root.
ApplicationWindow {
    id: window

    required property bool signedIn

    title: "Orvanta"
    width: 1280
    height: 800
    minimumWidth: 360
    minimumHeight: 480
    visible: false
    color: Theme.background

    StackView {
        id: rootStack
        objectName: "rootStack"
        anchors.fill: parent
        initialItem: window.signedIn ? shellComponent : loginComponent
        // No transitions (a swap of the whole window should not animate), except for the
        // now-playing screen, which slides up over the page and back down.
        property bool sliding: false
        pushEnter: sliding ? slideUp : null
        pushExit: sliding ? holdBeneath : null
        popEnter: sliding ? holdBeneath : null
        popExit: sliding ? slideDown : null
        replaceEnter: null; replaceExit: null

        readonly property Transition slideUp: Transition {
            YAnimator { from: rootStack.height; to: 0; duration: 240; easing.type: Easing.OutCubic }
        }
        readonly property Transition slideDown: Transition {
            YAnimator { from: 0; to: rootStack.height; duration: 150; easing.type: Easing.InCubic }
        }
        // What lies beneath stays in view while the screen slides.
        readonly property Transition holdBeneath: Transition {
            PauseAnimation { duration: 240 }
        }
    }

    // Space plays and pauses wherever no text field takes it; Ctrl+F goes to the search field.
    Shortcut {
        sequence: "Space"
        context: Qt.WindowShortcut
        enabled: window.signedInShown && !(window.activeFocusItem && "cursorPosition" in window.activeFocusItem)
        onActivated: Player.togglePlayPause()
    }
    Shortcut {
        sequence: "Ctrl+F"
        context: Qt.WindowShortcut
        enabled: window.signedInShown
        onActivated: {
            if (rootStack.depth > 1)
                rootStack.pop(null)
            const shell = rootStack.currentItem as Shell
            if (shell)
                shell.showSearch()
        }
    }
    // F5 and Ctrl+R load the screen shown again, as pulling its list down does; also from a
    // text field (the library's filter stays), since neither key edits text.
    Shortcut {
        objectName: "reloadShortcut"
        sequences: ["F5", "Ctrl+R"]
        context: Qt.WindowShortcut
        enabled: window.signedInShown
        onActivated: {
            const top = rootStack.currentItem
            const shell = top as Shell
            const screen = (shell ? shell.shownScreen() : top) as ScreenPage
            if (screen)
                screen.reloadRequested()
        }
    }
    readonly property bool signedInShown: rootStack.depth > 0 && rootStack.get(0) instanceof Shell

    // The signed-in layout follows the width, at start-up and after signing in alike.
    Component { id: shellComponent; Shell {} }
    Component { id: loginComponent; LoginScreen {} }
    Component { id: registerComponent; RegisterScreen {} }

    Connections {
        target: Navigation
        function onOpenRequested(requestId, source, input, coversWindow) {
            // The wide layout opens screens on its current page; everything else covers
            // the window.
            const shell = rootStack.depth === 1 ? rootStack.currentItem as Shell : null
            let page = null
            if (!coversWindow && shell)
                page = shell.openOnPage(source, input)
            if (!page) {
                rootStack.sliding = source.toString().endsWith("/NowPlayingScreen.qml")
                page = rootStack.push(source, input)
            }
            Navigation.attach(requestId, page)
        }
        function onCloseRequested(page) {
            const item = page as Item
            const stack = item ? item.StackView.view : null
            if (stack && item.StackView.index > 0) {
                if (stack === rootStack)
                    rootStack.sliding = item.objectName === "nowPlayingScreen"
                stack.pop(stack.get(item.StackView.index - 1))
            }
        }
        function onAccountRequested(account) {
            switch (account) {
            case Navigation.SignIn:
                rootStack.replace(null, loginComponent)
                break
            case Navigation.Registration:
                rootStack.push(registerComponent)
                break
            case Navigation.SignedIn:
                rootStack.replace(null, shellComponent)
                break
            }
        }
    }

    Notice {
        id: notices
        // Above the bottom bars of the shell shown, not over its controls.
        bottomInset: (rootStack.currentItem as Shell)?.bottomBarHeight
                     ?? (rootStack.currentItem as AppShell)?.bottomBarHeight ?? 0
    }

    Connections {
        target: Root
        function onNoticeRequested(text, durationMs) { notices.show(text, durationMs) }
        function onDialogRequested(requestId, title, text, buttons, dismissible, progress) {
            const dialog = dialogComponent.createObject(window.contentItem, {
                requestId: requestId, title: title, text: text, buttons: buttons,
                dismissible: dismissible, progress: progress
            }) as ConfirmDialog
            dialog.open()
        }
    }

    Component {
        id: dialogComponent
        ConfirmDialog {}
    }

    Component.onCompleted: Root.attach(window)
}
