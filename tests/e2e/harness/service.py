"""Processes of a walk, the demo service and the app: started here, stopped by process id; the
service's accounts and API; what the app keeps on disk."""
import base64
import contextlib
import hashlib
import hmac
import json
import os
import re
import shutil
import signal
import struct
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


# The account that asks for a one-time code, and the demo service's documented secret for it.
TWO_FACTOR_ACCOUNT = "2fa@orvanta.local"
TOTP_SECRET = "OZHFWD4SNBRV6JXNQLMY3KPE7TAUCGI2"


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
        from .accessibility import screenshot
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


def a_collection(service):
    """A curated collection with three tracks or more: its name and its tracks."""
    for playlist in service.call("GET", "/api/mobile/home")["curated"]:
        if playlist.get("track_count", 0) < 3:
            continue
        return playlist["name"], service.call("GET", "/api/mobile/playlists/" + playlist["id"])["tracks"]
    fail("the home page has no collection with three tracks")


def collections(service, count, least_tracks=3):
    """`count` curated collections with `least_tracks` tracks or more: (id, name, tracks) each."""
    found = []
    for playlist in service.call("GET", "/api/mobile/home")["curated"]:
        if playlist.get("track_count", 0) >= least_tracks:
            tracks = service.call("GET", "/api/mobile/playlists/" + playlist["id"])["tracks"]
            found.append((playlist["id"], playlist["name"], tracks))
        if len(found) == count:
            return found
    fail("the home page has fewer than %d collections with %d tracks" % (count, least_tracks))


def totp(secret, step):
    """RFC 6238 for one 30 s step: SHA-1, 6 digits."""
    key = base64.b32decode(secret)
    digest = hmac.new(key, struct.pack(">Q", step), hashlib.sha1).digest()
    offset = digest[-1] & 0x0F
    value = struct.unpack(">I", digest[offset:offset + 4])[0] & 0x7FFFFFFF
    return "%06d" % (value % 1000000)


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


def keep_logs(work, artifacts):
    for name in ("app.log", "service.log"):
        path = os.path.join(work, name)
        if os.path.exists(path):
            shutil.copy(path, os.path.join(artifacts, name))


def stored_files(data_home):
    """Sizes of the finished files of the offline library under the app's data directory."""
    found = {}
    for root, _dirs, files in os.walk(data_home):
        if os.path.basename(root) == "offline":
            for f in files:
                if not f.endswith(".part"):
                    found[f] = os.path.getsize(os.path.join(root, f))
    return found
