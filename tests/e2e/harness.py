"""What the end-to-end walks share: processes started and stopped by id, the demo service, the
app with its own settings, and the app's controls reached over AT-SPI as assistive technology
reaches them (by accessible name, with their actions, states and text).
"""
import contextlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77

# The walks share one generated library: the same catalogue options in the same data directory
# generate nothing on a later start.
CATALOGUE = ["--catalogue-size", "6", "--track-seconds", "40:44"]

ACCOUNT = "demo@orvanta.local"
PASSWORD = "orvanta-demo"


def walk_arguments():
    """What every walk is given: the app, the service, the shared library and its artefacts
    folder (made here)."""
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--data-dir", help="the demo service's data directory, shared by the walks")
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)
    return args


@contextlib.contextmanager
def walk(args, prefix):
    """The walk's processes and its work folder: on failure a screenshot of the window is kept;
    at the end every process is stopped, the logs join the artefacts and the folder goes."""
    work = tempfile.mkdtemp(prefix=prefix)
    procs = Processes()
    try:
        yield procs, work
    except BaseException:
        screenshot(os.path.join(args.artifacts, "failure.png"))
        raise
    finally:
        procs.stop_all()
        keep_logs(work, args.artifacts)
        shutil.rmtree(work, ignore_errors=True)


def fail(message):
    print("FAIL:", message, flush=True)
    sys.exit(1)


def need(condition, what):
    if condition:
        return
    if os.environ.get("ORVANTA_REQUIRE_E2E") == "1":
        fail(what + " is missing")
    print("SKIP:", what, "is missing", flush=True)
    sys.exit(SKIP)


def need_recording():
    """PulseAudio to record the null sink from, and numpy to read the recording."""
    need(shutil.which("parec")
         and subprocess.run(["pactl", "info"], capture_output=True).returncode == 0, "PulseAudio")
    try:
        __import__("numpy")
    except ImportError:
        need(False, "numpy")


def need_desktop():
    """A display, a session bus and the AT-SPI bindings."""
    need(os.environ.get("DISPLAY"), "an X display")
    need(os.environ.get("DBUS_SESSION_BUS_ADDRESS"), "a D-Bus session")
    try:
        __import__("pyatspi")
    except ImportError:
        need(False, "pyatspi")


class Processes:
    def __init__(self):
        self.started = []

    def start(self, args, **kwargs):
        proc = subprocess.Popen(args, **kwargs)
        self.started.append(proc)
        return proc

    def stop(self, proc):
        """Ends one of the processes started here and waits for it."""
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    def stop_all(self):
        for proc in reversed(self.started):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
        for proc in reversed(self.started):
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()


def wait_for(predicate, timeout, what, step=0.2):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    fail("timed out waiting for " + what)


def start_accessibility_bus(procs):
    launcher = "/usr/libexec/at-spi-bus-launcher"
    if os.path.exists(launcher):
        procs.start([launcher, "--launch-immediately"], stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
        time.sleep(1)


# Owns the X tray selection and shows nothing: enough for the toolkit to find a tray.
_TRAY_HOST = r"""
import ctypes, signal
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XCreateSimpleWindow.restype = ctypes.c_ulong
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 4 + [
    ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(None)
window = x11.XCreateSimpleWindow(display, x11.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)
x11.XSetSelectionOwner(display, x11.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0), window, 0)
x11.XFlush(display)
print("ready", flush=True)
signal.pause()
"""


def start_tray_host(procs):
    """A stand-in for the desktop's tray on the display, so that closing the window puts the
    app in the tray (hidden) as on a desktop, instead of minimising it."""
    host = procs.start([sys.executable, "-c", _TRAY_HOST], stdout=subprocess.PIPE)
    if host.stdout.readline().strip() != b"ready":
        fail("the stand-in tray did not start")
    return host


def start_demo_service(procs, binary, work, data_dir=None, extra=(), port=0):
    """The demo service with the shared catalogue in `data_dir` (a fresh one under `work` when
    not given), on `port` (any free one when 0); its origin."""
    log = open(os.path.join(work, "service.log"), "w+")
    procs.start([binary, "--port", str(port), "--data-dir", data_dir or os.path.join(work, "service"),
                 *CATALOGUE, *extra], stdout=log, stderr=subprocess.STDOUT)

    def origin():
        log.flush()
        with open(log.name) as f:
            m = re.search(r"^listening on (\S+)", f.read(), re.M)
        return m.group(1) if m else None
    return wait_for(origin, 300, "the demo service")


class ServiceApi:
    """The demo service's API, signed in as the demo account."""

    def __init__(self, origin):
        self.origin = origin
        self.token = self.call("POST", "/api/mobile/auth/login",
                               {"email": ACCOUNT, "password": PASSWORD})["token"]

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.origin + path, data=data, method=method)
        request.add_header("Content-Type", "application/json")
        if getattr(self, "token", None):
            request.add_header("Authorization", "Bearer " + self.token)
        with urllib.request.urlopen(request, timeout=20) as response:
            return json.loads(response.read() or b"{}")


def forget_session():
    """Removes a session token an earlier walk left in the session's keyring, so the app
    starts signed out."""
    if shutil.which("secret-tool"):
        subprocess.run(["secret-tool", "clear", "server", "Orvanta"], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def session_saved():
    """Whether the session's keyring holds a token of the app."""
    if not shutil.which("secret-tool"):
        return False
    out = subprocess.run(["secret-tool", "search", "--all", "server", "Orvanta"],
                         capture_output=True, text=True, check=False)
    return bool(out.stdout.strip() or "secret = " in out.stderr)


def start_app(procs, binary, service, work, preferences=None, log_rules=None):
    """The app against `service`, signed out, with its own settings under `work` (`preferences`
    written to its preference file first) and accessibility on; the process and its log."""
    forget_session()
    config = os.path.join(work, "config", "orvanta")
    os.makedirs(config, exist_ok=True)
    if preferences:
        with open(os.path.join(config, "preferences.ini"), "w") as f:
            f.write("[General]\n" + "".join("%s=%s\n" % kv for kv in preferences.items()))
    log = open(os.path.join(work, "app.log"), "w+")
    app = procs.start([binary, "--service-origin", service], env=app_environment(work, log_rules),
                      stdout=log, stderr=subprocess.STDOUT)
    return app, log


def app_environment(work, log_rules=None):
    """The environment `start_app` gives the app: its settings under `work`, accessibility on.
    Another start with it is the same user's second start of the same copy."""
    env = dict(os.environ)
    env.update({
        "XDG_DATA_HOME": os.path.join(work, "data"),
        "XDG_CONFIG_HOME": os.path.join(work, "config"),
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "QT_ACCESSIBILITY": "1",
    })
    if log_rules:
        env["QT_LOGGING_RULES"] = log_rules
    return env


def sign_in():
    """Signs the demo account in through the sign-in screen's fields and button."""
    fill("E-mail", ACCOUNT)
    fill("Пароль", PASSWORD, "password text")
    press(wait_node("Войти", role="push button"))


def keep_logs(work, artifacts):
    for name in ("app.log", "service.log"):
        path = os.path.join(work, name)
        if os.path.exists(path):
            shutil.copy(path, os.path.join(artifacts, name))


# --- The app over AT-SPI ---------------------------------------------------------------------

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


# --- The window under X ----------------------------------------------------------------------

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
