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
        // No transitions: a swap of the whole window should not animate.
        pushEnter: null; pushExit: null; popEnter: null; popExit: null
        replaceEnter: null; replaceExit: null
    }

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
            if (!page)
                page = rootStack.push(source, input)
            Navigation.attach(requestId, page)
        }
        function onCloseRequested(page) {
            const item = page as Item
            const stack = item ? item.StackView.view : null
            if (stack && item.StackView.index > 0)
                stack.pop(stack.get(item.StackView.index - 1))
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
        function onLogoutRequested() { rootStack.replace(null, loginComponent) }
    }

    Component {
        id: dialogComponent
        ConfirmDialog {}
    }

    Component.onCompleted: Root.attach(window)
}
