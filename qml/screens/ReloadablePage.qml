import QtQuick

// A screen that loads from the service and can be loaded again from the keyboard: the window's
// F5 and Ctrl+R ask the screen shown, which does what pulling its list down does.
Item {
    signal reloadRequested()
}
