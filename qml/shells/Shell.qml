import QtQuick

// The signed-in layout: the wide one from 640 logical pixels of width, the compact one below.
// Crossing the threshold discards the old layout with its state; the new one starts fresh.
Item {
    id: shell

    readonly property bool wide: width >= 640
    readonly property real bottomBarHeight: (layout.item as DesktopShell)?.bottomBarHeight
                                            ?? (layout.item as AppShell)?.bottomBarHeight ?? 0

    Loader {
        id: layout
        anchors.fill: parent
        sourceComponent: shell.wide ? desktopComponent : compactComponent
    }

    Component { id: desktopComponent; DesktopShell {} }
    Component { id: compactComponent; AppShell {} }
}
