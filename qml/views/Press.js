.pragma library

// What a pointer click does to a button, for the accessibility Press action (Qt runs nothing
// for it by itself): a checkable button takes its next check state, where a checked exclusive
// one (a radio) stays checked, and then `clicked` follows.
function click(button) {
    if (!button.enabled)
        return
    if (button.checkable && !(button.autoExclusive && button.checked)) {
        button.toggle()
        button.toggled()
    }
    button.clicked()
}
