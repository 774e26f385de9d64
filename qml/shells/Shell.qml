import QtQuick

// The signed-in layout: the wide one from 640 logical pixels of width, the compact one below.
// Crossing the threshold discards the old layout with its state; the new one starts fresh.
Item {
    id: shell

    readonly property bool wide: width >= 640
    readonly property real bottomBarHeight: (layout.item as DesktopShell)?.bottomBarHeight
                                            ?? (layout.item as AppShell)?.bottomBarHeight ?? 0

    // Opens a screen on the wide layout's current page; null when the layout has no page
    // stacks (the compact one), so that the root stack takes it.
    function openOnPage(source: url, input: var): Item {
        const desktop = layout.item as DesktopShell
        return desktop ? desktop.openOnPage(source, input) : null
    }

    // The screen on top of the layout's current page.
    function shownScreen(): Item {
        const desktop = layout.item as DesktopShell
        const compact = layout.item as AppShell
        return desktop ? desktop.shownScreen() : compact ? compact.shownScreen() : null
    }

    // Shows the search page with the cursor in its field.
    function showSearch() {
        const desktop = layout.item as DesktopShell
        const compact = layout.item as AppShell
        if (desktop)
            desktop.showSearch()
        else if (compact)
            compact.showSearch()
    }

    Loader {
        id: layout
        anchors.fill: parent
        sourceComponent: shell.wide ? desktopComponent : compactComponent
    }

    Component { id: desktopComponent; DesktopShell {} }
    Component { id: compactComponent; AppShell {} }
}
