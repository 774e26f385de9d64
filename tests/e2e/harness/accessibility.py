"""The app's controls reached over AT-SPI as assistive technology reaches them (by accessible
name, with their actions, states and text), the keyboard and pointer under X, and the window."""
import os
import shutil
import subprocess
import time

from .service import ACCOUNT, PASSWORD, TOTP_SECRET, fail, totp, wait_for


def start_accessibility_bus(procs):
    launcher = "/usr/libexec/at-spi-bus-launcher"
    if os.path.exists(launcher):
        procs.start([launcher, "--launch-immediately"], stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
        time.sleep(1)


def app_nodes():
    """Every accessible node of the app's windows (nodes that fail to answer are skipped)."""
    import pyatspi
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != "orvanta":
            continue
        stack = [app]
        while stack:
            node = stack.pop()
            try:
                yield node
                stack.extend(child for child in node if child is not None)
            except Exception:
                continue


def has_state(node, state):
    try:
        return node.getState().contains(state)
    except Exception:
        return False


def showing(node):
    import pyatspi
    return has_state(node, pyatspi.STATE_SHOWING)


def checked(node):
    import pyatspi
    return has_state(node, pyatspi.STATE_CHECKED)


def nodes_named(name):
    """Every node called `name`, shown or not."""
    result = []
    for node in app_nodes():
        try:
            if node.name == name:
                result.append(node)
        except Exception:
            continue
    return result


def find_node(name, role=None):
    """The shown node called `name` (of the role named `role` when given), or None."""
    for node in nodes_named(name):
        try:
            if showing(node) and (role is None or node.getRoleName() == role):
                return node
        except Exception:
            continue
    return None


def wait_node_in_page(name, timeout=30, role=None):
    """The node called `name`, shown or scrolled out of the page's view (a screen reader's list
    of controls reaches both); a shown one first."""
    def lookup():
        shown = find_node(name, role)
        if shown:
            return shown
        for node in nodes_named(name):
            try:
                if role is None or node.getRoleName() == role:
                    return node
            except Exception:
                continue
        return None
    return wait_for(lookup, timeout, "the control " + name)


def wait_node(name, timeout=30, role=None):
    return wait_for(lambda: find_node(name, role), timeout, "the control " + name)


def action_names(node):
    action = node.queryAction()
    return [action.getName(i) for i in range(action.nActions)]


def act(node, name):
    """Runs the node's action called `name` (what a screen reader's "activate" does)."""
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == name:
            if not action.doAction(i):
                fail("the action %s of %s was refused" % (name, node.name))
            return
    fail("%s offers no action %s (it offers %s)" % (node.name, name, action_names(node)))


def press(node):
    act(node, "Press")


def press_named(name, role="push button", timeout=30, in_page=False):
    """Presses the shown control called `name`; with `in_page`, also one scrolled out of the
    page's view (the profile's lower rows in a short window)."""
    node = (wait_node_in_page if in_page else wait_node)(name, timeout=timeout, role=role)
    print("pressing", name, "(%s)" % node.getRoleName(), flush=True)
    press(node)
    return node


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def focus(node):
    """Gives `node` the keyboard focus through its Component interface, as a screen reader
    does when the user moves to it."""
    import pyatspi
    node.queryComponent().grabFocus()
    wait_for(lambda: has_state(node, pyatspi.STATE_FOCUSED), 10, "the focus on " + node.name)


def type_text(text):
    """Key presses synthesised by the AT-SPI registry; they go to the focused control."""
    import pyatspi
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)


def _x11():
    import ctypes
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    return x11


def key(keysym_name, modifier=None):
    """One key (an X keysym name such as "BackSpace"), synthesised by the AT-SPI registry;
    with `modifier` (such as "Control_L") held down around it."""
    import pyatspi
    x11 = _x11()
    keycode = None
    if modifier:
        display = x11.XOpenDisplay(None)
        keycode = x11.XKeysymToKeycode(display, x11.XStringToKeysym(modifier.encode()))
        x11.XCloseDisplay(display)
        pyatspi.Registry.generateKeyboardEvent(keycode, None, pyatspi.KEY_PRESS)
    try:
        pyatspi.Registry.generateKeyboardEvent(x11.XStringToKeysym(keysym_name.encode()), None,
                                               pyatspi.KEY_SYM)
    finally:
        if keycode is not None:
            pyatspi.Registry.generateKeyboardEvent(keycode, None, pyatspi.KEY_RELEASE)


def type_any(text):
    """Types `text` into the focused control, also letters the keyboard map lacks (Cyrillic):
    each missing one is put on a spare key code first, as a second keyboard layout would."""
    import ctypes
    import pyatspi
    x11 = _x11()
    x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                        ctypes.POINTER(ctypes.c_int)]
    x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                           ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
    x11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                     ctypes.POINTER(ctypes.c_int)]
    display = x11.XOpenDisplay(None)
    try:
        low, high = ctypes.c_int(), ctypes.c_int()
        x11.XDisplayKeycodes(display, ctypes.byref(low), ctypes.byref(high))
        count = high.value - low.value + 1
        per = ctypes.c_int()
        table = x11.XGetKeyboardMapping(display, low.value, count, ctypes.byref(per))
        mapped = {table[i] for i in range(count * per.value)}
        spare = [low.value + k for k in range(count)
                 if all(table[k * per.value + j] == 0 for j in range(per.value))]
        wanted = []
        for ch in dict.fromkeys(text):
            sym = x11.XStringToKeysym(("U%04X" % ord(ch)).encode())
            if sym not in mapped and x11.XKeysymToKeycode(display, sym) == 0:
                wanted.append(sym)
        if len(wanted) > len(spare):
            fail("no spare key codes for " + text)
        for code, sym in zip(spare, wanted):
            syms = (ctypes.c_ulong * 1)(sym)
            x11.XChangeKeyboardMapping(display, code, 1, syms, 1)
        x11.XSync(display, 0)
    finally:
        x11.XCloseDisplay(display)
    time.sleep(0.5)  # the app reads the new map
    for ch in text:
        pyatspi.Registry.generateKeyboardEvent(x11.XStringToKeysym(("U%04X" % ord(ch)).encode()),
                                               None, pyatspi.KEY_SYM)
        time.sleep(0.03)


def fill(name, text, role="text"):
    """Focuses the field called `name` and types `text` into it."""
    field = wait_node(name, role=role)
    focus(field)
    type_text(text)
    wait_for(lambda: field.queryText().characterCount == len(text), 10,
             "%d characters in the field %s" % (len(text), name))
    return field


def sign_in():
    """Signs the demo account in through the sign-in screen's fields and button."""
    fill("E-mail", ACCOUNT)
    fill("Пароль", PASSWORD, "password text")
    press(wait_node("Войти", role="push button"))


# The code field of the sign-in screen's second stage (an account with a one-time code).
CODE_FIELD = "Код из приложения-аутентификатора"


def signed_in_home():
    """The page tab Главная once it is shown as the checked one."""
    node = find_node("Главная", role="page tab")
    return node if node and checked(node) else None


def refused():
    """The error box under the code field (the service refused the code)."""
    return any(n.getRoleName() == "alert" and showing(n) for n in app_nodes())


def confirm_with_a_fresh_code(field, confirm):
    """Types a code and presses Подтвердить. A code signs in once and the walks share the
    service's accounts, so a walk repeated within 30 s finds the current code spent: then the
    next step's code (the service allows a step of drift), or one of a step still to come."""
    import pyatspi
    tried = set()
    deadline = time.monotonic() + 100
    while time.monotonic() < deadline:
        now = int(time.time()) // 30
        step = next((s for s in (now, now + 1) if s not in tried), None)
        if step is None:
            time.sleep(1)
            continue
        tried.add(step)
        wait_for(lambda: has_state(field, pyatspi.STATE_FOCUSED), 10,
                 "the focus on the code field")
        for _ in range(field.queryText().characterCount):
            key("BackSpace")
        value = totp(TOTP_SECRET, step)
        type_text(value)
        wait_for(lambda: text_of(field) == value, 10, "the code in its field")
        press(confirm)
        if wait_for(lambda: signed_in_home() or (refused() and "refused"), 30,
                    "the service's answer to the code") != "refused":
            return
        print("code of step %d refused (spent by an earlier walk)" % step, flush=True)
    fail("no code was accepted")


# --- The pointer and keyboard under X (xdotool) ---------------------------------------------


def extents_of(node):
    import pyatspi
    try:
        return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except Exception:
        return None


def find_accessible(name, role=None):
    for node in app_nodes():
        if node.name == name and (role is None or node.getRoleName() == role):
            extents = extents_of(node)
            if extents and extents.width > 0 and extents.height > 0:
                return extents
    return None


def find_accessible_prefix(prefix, screen_height=800):
    """The topmost fully visible control whose name starts with `prefix`."""
    best = None
    for node in app_nodes():
        if node.name and node.name.startswith(prefix):
            e = extents_of(node)
            visible = e and e.width > 0 and e.height > 0 and e.y >= 0 and e.y + e.height <= screen_height
            if visible and (best is None or (e.y, e.x) < (best[1].y, best[1].x)):
                best = (node.name, e)
    return best


def lowest(name):
    """The shown control called `name` lowest in the window (the mini player under a list that
    shows the same title)."""
    nodes = [n for n in nodes_named(name) if showing(n) and extents_of(n)]
    return max(nodes, key=lambda n: extents_of(n).y) if nodes else None


def is_focused(name):
    import pyatspi
    return any(node.name == name and node.getState().contains(pyatspi.STATE_FOCUSED)
               for node in app_nodes())


def click(extents):
    x = extents.x + extents.width // 2
    y = extents.y + extents.height // 2
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def xdotool_type(text):
    subprocess.run(["xdotool", "type", "--delay", "25", text], check=True)


def xdotool_key(name):
    subprocess.run(["xdotool", "key", name], check=True)


def pointer_fill(name, text):
    """Clicks the field, waits until it has the keyboard focus, then types."""
    for _ in range(5):
        extents = wait_for(lambda: find_accessible(name), 30, "the field " + name)
        click(extents)
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline and not is_focused(name):
            time.sleep(0.1)
        if is_focused(name):
            xdotool_type(text)
            return
    fail("the field %s never took the focus" % name)


def window_id():
    out = subprocess.run(["xdotool", "search", "--name", "^Orvanta$"], capture_output=True, text=True)
    ids = out.stdout.split()
    return ids[0] if ids else None


def screenshot(path, wid=None):
    """The app's window (`wid`, else the first called Orvanta; the whole screen when there is
    none); nothing without ImageMagick or a display."""
    if not shutil.which("import") or not os.environ.get("DISPLAY"):
        return
    subprocess.run(["import", "-window", wid or window_id() or "root", path], check=False)


def resize(width, height=800):
    wid = window_id()
    if not wid:
        fail("the window cannot be found")
    subprocess.run(["xdotool", "windowsize", wid, str(width), str(height)], check=True)
    # Without a window manager the keys go where the pointer is, which may now lie outside.
    subprocess.run(["xdotool", "windowfocus", wid], check=True)
    time.sleep(1.2)


def shoot(artifacts, name):
    time.sleep(0.8)  # covers
    screenshot(os.path.join(artifacts, name))


def ask_to_close(wid):
    """What a window manager sends when the user closes the window (WM_DELETE_WINDOW)."""
    import ctypes
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(Event)]
    display = x11.XOpenDisplay(None)
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(wid)
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, int(wid), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)
