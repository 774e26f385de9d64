import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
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

    // Navigation helpers for every screen: the root stack covers the whole window.
    function pushRoot(component, properties) { return rootStack.push(component, properties || {}) }
    function popRoot() { if (rootStack.depth > 1) rootStack.pop() }
    // Puts `component` on the root stack and removes every page below it.
    function resetRoot(component, properties) {
        return rootStack.replace(null, component, properties || {})
    }
    // Puts `component` in place of the top page.
    function replaceTop(component, properties) { return rootStack.replace(component, properties || {}) }
    function showNotice(text, durationMs) { notices.show(text, durationMs || 4000) }

    StackView {
        id: rootStack
        anchors.fill: parent
        initialItem: window.signedIn ? shellComponent : loginComponent
        // No transitions: a swap of the whole window should not animate.
        pushEnter: null; pushExit: null; popEnter: null; popExit: null
        replaceEnter: null; replaceExit: null
    }

    Component { id: shellComponent; Shell {} }
    Component { id: loginComponent; LoginScreen {} }
    Component { id: registerComponent; RegisterScreen {} }
    Component { id: appShellComponent; AppShell {} }

    // The account screens lead to each other and to the compact layout through these.
    function openRegistration() { rootStack.push(registerComponent) }
    function backToSignIn() { rootStack.replace(loginComponent) }
    function enterSignedIn() { resetRoot(appShellComponent) }

    Notice {
        id: notices
        // Above the bottom bars of the shell shown, not over its controls.
        bottomInset: (rootStack.currentItem as Shell)?.bottomBarHeight
                     ?? (rootStack.currentItem as AppShell)?.bottomBarHeight ?? 0
    }

    Connections {
        target: Root
        function onNoticeRequested(text, durationMs) { notices.show(text, durationMs) }
        function onDialogRequested(requestId, title, text, buttons) {
            dialogComponent.createObject(window.contentItem, {
                requestId: requestId, title: title, text: text, buttons: buttons
            }).open()
        }
        function onLogoutRequested() { window.resetRoot(loginComponent) }
    }

    Component {
        id: dialogComponent
        ConfirmDialog {}
    }

    Component.onCompleted: Root.attach(window)
}
