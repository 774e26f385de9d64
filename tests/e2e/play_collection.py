#!/usr/bin/python3
"""End to end: the real app under X against the demo service, driven as a person would.

Signs in through the window (controls found by their accessible names over AT-SPI, text typed
with the keyboard), presses a collection's play button on the home page, records the PulseAudio
null sink, lets one "fade" transition happen and checks the recording: audio is heard, and there
is no silence longer than 50 ms around the hand-over. Screenshots are kept as artefacts.

Needs DISPLAY, a D-Bus session, PulseAudio with the sink "orvanta_null" (scripts/test starts
them). Exits 77 (skipped) when they are missing, unless ORVANTA_REQUIRE_E2E=1.
"""
import argparse
import array
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77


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


class Processes:
    def __init__(self):
        self.started = []

    def start(self, args, **kwargs):
        proc = subprocess.Popen(args, **kwargs)
        self.started.append(proc)
        return proc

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


def find_accessible(name, role=None):
    import pyatspi
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None or app.name != "orvanta":
            continue
        stack = [app]
        while stack:
            node = stack.pop()
            try:
                if node.name == name and (role is None or node.getRoleName() == role):
                    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                    if extents.width > 0 and extents.height > 0:
                        return extents
                stack.extend(child for child in node if child is not None)
            except Exception:
                continue
    return None


def find_accessible_prefix(prefix, screen_height=800):
    """The topmost fully visible control whose name starts with `prefix`."""
    import pyatspi
    desktop = pyatspi.Registry.getDesktop(0)
    best = None
    for app in desktop:
        if app is None or app.name != "orvanta":
            continue
        stack = [app]
        while stack:
            node = stack.pop()
            try:
                if node.name and node.name.startswith(prefix):
                    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                    visible = e.width > 0 and e.height > 0 and e.y >= 0 and e.y + e.height <= screen_height
                    if visible and (best is None or (e.y, e.x) < (best[1].y, best[1].x)):
                        best = (node.name, e)
                stack.extend(child for child in node if child is not None)
            except Exception:
                continue
    return best


def click(extents):
    x = extents.x + extents.width // 2
    y = extents.y + extents.height // 2
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "25", text], check=True)


def key(name):
    subprocess.run(["xdotool", "key", name], check=True)


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=False)


def window_id():
    out = subprocess.run(["xdotool", "search", "--name", "^Orvanta$"], capture_output=True, text=True)
    ids = out.stdout.split()
    return ids[0] if ids else None


def rms_windows(raw_path, rate=44100, channels=2, window_ms=10):
    samples = array.array("h")
    with open(raw_path, "rb") as f:
        samples.frombytes(f.read())
    per_window = rate * channels * window_ms // 1000
    levels = []
    for start in range(0, len(samples) - per_window + 1, per_window):
        chunk = samples[start:start + per_window]
        total = 0
        for v in chunk:
            total += v * v
        levels.append(math.sqrt(total / per_window) / 32768.0)
    return levels


def db(level):
    return 20 * math.log10(level) if level > 0 else -120.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()

    need(os.environ.get("DISPLAY"), "an X display")
    need(os.environ.get("DBUS_SESSION_BUS_ADDRESS"), "a D-Bus session")
    need(shutil.which("parec") and subprocess.run(["pactl", "info"], capture_output=True).returncode == 0,
         "PulseAudio")
    need(shutil.which("xdotool"), "xdotool")
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        need(False, "pyatspi")

    os.makedirs(args.artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="orvanta-e2e-")
    procs = Processes()
    try:
        # Accessibility bus for this session.
        launcher = "/usr/libexec/at-spi-bus-launcher"
        if os.path.exists(launcher):
            procs.start([launcher, "--launch-immediately"], stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
            time.sleep(1)

        service_log = open(os.path.join(work, "service.log"), "w+")
        procs.start([args.service, "--port", "0", "--data-dir", os.path.join(work, "service"),
                     "--catalogue-size", "6", "--track-seconds", "40:44", "--verbose"],
                    stdout=service_log, stderr=subprocess.STDOUT)

        def origin():
            service_log.flush()
            with open(service_log.name) as f:
                m = re.search(r"^listening on (\S+)", f.read(), re.M)
            return m.group(1) if m else None
        service = wait_for(origin, 240, "the demo service")

        # The blend mode is a preference, set before start.
        config = os.path.join(work, "config", "orvanta")
        os.makedirs(config)
        with open(os.path.join(config, "preferences.ini"), "w") as f:
            f.write("[General]\norvanta_mix_mode=%s\n" % os.environ.get("ORVANTA_E2E_MIX_MODE", "fade"))

        env = dict(os.environ)
        env.update({
            "XDG_DATA_HOME": os.path.join(work, "data"),
            "XDG_CONFIG_HOME": os.path.join(work, "config"),
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "QT_LOGGING_RULES": os.environ.get("ORVANTA_E2E_LOG_RULES", "orvanta.player.info=true"),
        })
        app_log = open(os.path.join(work, "app.log"), "w+")
        procs.start([args.app, "--service-origin", service], env=env, stdout=app_log,
                    stderr=subprocess.STDOUT)

        email = wait_for(lambda: find_accessible("E-mail"), 60, "the sign-in screen")
        time.sleep(0.5)
        screenshot(os.path.join(args.artifacts, "sign-in-1280x800.png"))
        click(email)
        time.sleep(0.5)
        type_text("demo@orvanta.local")
        key("Return")  # the e-mail field hands the focus to the password
        type_text("orvanta-demo")
        key("Return")

        found = wait_for(lambda: find_accessible_prefix("Слушать «"), 60, "a play button on the home page")
        time.sleep(1.0)  # covers
        screenshot(os.path.join(args.artifacts, "home-1280x800.png"))

        recording = os.path.join(args.artifacts, "playback.raw")
        with open(recording, "wb") as out:
            recorder = procs.start(["parec", "--device=orvanta_null.monitor", "--format=s16le",
                                    "--rate=44100", "--channels=2", "--raw"], stdout=out)
            name, button = found
            print("pressing", name, flush=True)
            click(button)

            def handed_over():
                app_log.flush()
                with open(app_log.name) as f:
                    return "blend handed over" in f.read()
            wait_for(handed_over, float(os.environ.get("ORVANTA_E2E_BLEND_WAIT", "90")), "the blend's hand-over", step=0.5)
            time.sleep(4)
            recorder.send_signal(signal.SIGTERM)
            recorder.wait(timeout=10)

        wid = window_id()
        if wid:
            subprocess.run(["xdotool", "windowsize", wid, "420", "800"], check=False)
            time.sleep(1.5)
            screenshot(os.path.join(args.artifacts, "home-420x800.png"))

        levels = rms_windows(recording)
        heard = [i for i, level in enumerate(levels) if db(level) > -45]
        if not heard:
            fail("no audio was heard")
        first = heard[0]
        played = levels[first:]
        loud = sum(1 for level in played if db(level) > -45) / len(played)
        print("recorded %.1f s, audio from %.2f s, %.0f%% of windows above -45 dBFS"
              % (len(levels) / 100, first / 100, loud * 100), flush=True)

        # No silent run longer than 50 ms once the music has started (the hand-over included).
        silent_run = longest = 0
        where = 0
        for i, level in enumerate(played):
            if db(level) < -60:
                silent_run += 1
                if silent_run > longest:
                    longest, where = silent_run, i
            else:
                silent_run = 0
        print("longest silence: %d ms at %.2f s" % (longest * 10, (first + where) / 100), flush=True)
        if longest * 10 > 50:
            fail("a silence of %d ms" % (longest * 10))

        with open(app_log.name) as f:
            log = f.read()
        if "blend started: fade" not in log:
            fail("no fade blend was started")
        print("PASS", flush=True)
    finally:
        procs.stop_all()
        for name in ("app.log", "service.log"):
            path = os.path.join(work, name)
            if os.path.exists(path):
                shutil.copy(path, os.path.join(args.artifacts, name))
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
