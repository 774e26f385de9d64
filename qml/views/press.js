.pragma library

// What a click does, run for the accessibility Press action. Qt 6.4's buttons offer that action
// (a screen reader lists it) but do nothing on it; a click toggles a checkable button first
// (never unchecking the checked one of an exclusive group), then reports the click.
function click(button) {
    if (!button.enabled)
        return
    if (button.checkable && !(button.checked && button.autoExclusive)) {
        button.toggle()
        button.toggled()
    }
    button.clicked()
}
