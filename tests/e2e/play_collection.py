#!/usr/bin/python3
"""End to end: the real app under X against the demo service, driven as a person would.

Signs in through the window (controls found by their accessible names over AT-SPI, text typed
with the keyboard), presses a collection's play button on the home page, records the PulseAudio
null sink, lets one "fade" transition happen and checks the recording: audio is heard, and there
is no silence longer than 50 ms around the hand-over. Screenshots are kept as artefacts.

Needs DISPLAY, a D-Bus session, PulseAudio with the sink "orvanta_null" (scripts/test starts
them). Exits 77 (skipped) when they are missing, unless ORVANTA_REQUIRE_E2E=1.
"""
import array
import math
import os
import shutil
import signal
import subprocess
import time

import harness
from harness import app_nodes, fail, need, screenshot, wait_for, window_id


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


def is_focused(name):
    import pyatspi
    return any(node.name == name and node.getState().contains(pyatspi.STATE_FOCUSED)
               for node in app_nodes())


def fill(name, text):
    """Clicks the field, waits until it has the keyboard focus, then types."""
    for _ in range(5):
        extents = wait_for(lambda: find_accessible(name), 30, "the field " + name)
        click(extents)
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline and not is_focused(name):
            time.sleep(0.1)
        if is_focused(name):
            type_text(text)
            return
    fail("the field %s never took the focus" % name)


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


def click(extents):
    x = extents.x + extents.width // 2
    y = extents.y + extents.height // 2
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "25", text], check=True)


def key(name):
    subprocess.run(["xdotool", "key", name], check=True)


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


RATE = 44100


def decode_mono(path):
    """A track of the demo service as mono float samples at the recording's rate."""
    import numpy as np
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1",
                          "-ar", str(RATE), "-"], capture_output=True, check=True).stdout
    return np.frombuffer(out, dtype=np.int16).astype(np.float64) / 32768.0


def recording_mono(raw_path):
    import numpy as np
    data = np.fromfile(raw_path, dtype=np.int16).astype(np.float64) / 32768.0
    return data.reshape(-1, 2).mean(axis=1)


def locate(chunk, tracks):
    """The track and the sample of it where `chunk` of the recording lies (FFT correlation)."""
    import numpy as np
    best = None
    for name, track in tracks.items():
        if len(track) < len(chunk):
            continue
        n = 1 << int(np.ceil(np.log2(len(track) + len(chunk))))
        corr = np.fft.irfft(np.fft.rfft(track, n) * np.conj(np.fft.rfft(chunk, n)), n)
        corr = corr[:len(track) - len(chunk) + 1]
        # Normalised at every offset: the raw correlation peaks where the track is loud, not
        # where it matches, for short chunks.
        energy = np.concatenate(([0.0], np.cumsum(track * track)))
        norms = np.sqrt(np.clip(energy[len(chunk):] - energy[:-len(chunk)], 0, None))
        scores = corr / (norms * np.linalg.norm(chunk) + 1e-12)
        at = int(np.argmax(scores))
        score = scores[at]
        if best is None or score > best[2]:
            best = (name, at, score)
    return best


def blend_gains(rec, a, a_shift, b, b_shift, window):
    """Per window, the gains g1, g2 that best explain the recording as g1*A + g2*B."""
    import numpy as np
    gains = []
    for start in range(0, len(rec) - window, window):
        ia, ib = start + a_shift, start + b_shift
        ref_a = a[ia:ia + window] if 0 <= ia and ia + window <= len(a) else np.zeros(window)
        ref_b = b[ib:ib + window] if 0 <= ib and ib + window <= len(b) else np.zeros(window)
        m = np.stack([ref_a, ref_b], axis=1)
        target = rec[start:start + window]
        g, *_ = np.linalg.lstsq(m, target, rcond=None)
        residual = float(np.linalg.norm(target - m @ g) / (np.linalg.norm(target) + 1e-12))
        gains.append((float(g[0]), float(g[1]), residual))
    return gains


def refine_shift(rec, b, b_shift, around, reach):
    """The shift of track B that matches the recording best within `reach` samples of
    `b_shift`, over the recording's samples `around` (a slice)."""
    import numpy as np
    seg = rec[around]
    lo = around.start + b_shift - reach
    if lo < 0 or lo + len(seg) + 2 * reach > len(b):
        return b_shift
    ref = b[lo:lo + len(seg) + 2 * reach]
    n = 1 << int(np.ceil(np.log2(len(ref) + len(seg))))
    corr = np.fft.irfft(np.fft.rfft(ref, n) * np.conj(np.fft.rfft(seg, n)), n)[:2 * reach + 1]
    return b_shift - reach + int(np.argmax(corr))


def check_fade(recording, media_dir):
    """From the recording: the outgoing track fades out while the incoming one fades in."""
    import numpy as np
    rec = recording_mono(recording)
    tracks = {os.path.basename(p): decode_mono(os.path.join(media_dir, p))
              for p in sorted(os.listdir(media_dir)) if p.endswith(".mp3")}
    if len(tracks) < 2:
        fail("no demo tracks found under " + media_dir)
    loud = np.flatnonzero(np.abs(rec) > 1e-3)
    first = int(loud[0])
    # The outgoing track alone: two seconds in. The incoming one alone: the last two seconds.
    chunk = RATE
    a_name, a_at, a_score = locate(rec[first + 2 * RATE:first + 2 * RATE + chunk], tracks)
    end = len(rec) - chunk - RATE // 2
    b_name, b_at, b_score = locate(rec[end:end + chunk], tracks)
    print("outgoing %s (match %.3f), incoming %s (match %.3f)" % (a_name, a_score, b_name, b_score),
          flush=True)
    if a_name == b_name or min(a_score, b_score) < 0.9:
        fail("the recording does not match two demo tracks")
    a, b = tracks[a_name], tracks[b_name]
    a_shift = a_at - (first + 2 * RATE)
    b_shift = b_at - end
    window = RATE // 10  # 100 ms
    gains = blend_gains(rec, a, a_shift, b, b_shift, window)
    # Until the hand-over the incoming track sounds from the second engine instance, which may
    # be a few milliseconds off where the first one goes on with it: found apart, and each
    # window takes the better fit.
    g1 = np.array([g[0] for g in gains])
    fading = np.flatnonzero((g1 < 0.9) & (g1 > 0.1))
    if len(fading):
        around = slice(int(fading[0]) * window, int(fading[-1] + 1) * window)
        overlap_shift = refine_shift(rec, b, b_shift, around, RATE // 4)
        if overlap_shift != b_shift:
            print("incoming track %.1f ms apart during the overlap"
                  % ((overlap_shift - b_shift) * 1000 / RATE), flush=True)
            other = blend_gains(rec, a, a_shift, b, overlap_shift, window)
            gains = [min(x, y, key=lambda g: g[2]) for x, y in zip(gains, other)]
    g1 = np.array([g[0] for g in gains])
    g2 = np.array([g[1] for g in gains])
    # The blend: the windows where the outgoing track is neither at full nor gone.
    fading = np.flatnonzero((g1 < 0.9) & (g1 > 0.1))
    if len(fading) < 5:
        fail("the outgoing track does not fade out (%d windows in between)" % len(fading))
    start, stop = int(fading[0]), int(fading[-1])
    seconds = (stop - start + 1) * window / RATE
    print("gains per 100 ms (outgoing/incoming): " + " ".join(
        "%.2f/%.2f" % (g1[i], g2[i]) for i in range(max(start - 3, 0), min(stop + 8, len(g1)))),
        flush=True)
    if not 1.0 <= seconds <= 3.5:
        fail("the fade lasted %.2f s, not about 2.5 s" % seconds)
    before = max(start - 12, 0)  # (the incoming track rises early: its gain is a sine)
    if g1[before] < 0.9 or g2[before] > 0.1:
        fail("before the fade the outgoing track was not alone (%.2f/%.2f)" % (g1[before], g2[before]))
    # On an equal-power curve g1 = cos(a) and g2 = T sin(a), T being the incoming level.
    span = slice(start, stop + 1)
    sines = np.sqrt(np.clip(1 - g1[span] ** 2, 1e-6, None))
    target = float(np.median(g2[span] / sines))
    third = max((stop - start + 1) // 3, 1)
    early, late = slice(start, start + third), slice(stop + 1 - third, stop + 1)
    print("fade over %.2f s from %.2f s; incoming level %.2f; outgoing %.2f -> %.2f, "
          "incoming %.2f -> %.2f" % (seconds, (first + start * window) / RATE, target,
                                      np.median(g1[early]), np.median(g1[late]),
                                      np.median(g2[early]), np.median(g2[late])), flush=True)
    if not (np.median(g1[early]) > np.median(g1[late]) + 0.3
            and np.median(g2[late]) > np.median(g2[early]) + 0.2 * target):
        fail("the outgoing track does not fade out while the incoming one fades in")
    power = g1[span] ** 2 + (g2[span] / target) ** 2
    print("equal power: median %.3f" % np.median(power), flush=True)
    if not 0.8 <= np.median(power) <= 1.2:
        fail("the blend is not equal-power (median %.3f)" % np.median(power))
    return (first + start * window) / RATE, (first + stop * window) / RATE


def db(level):
    return 20 * math.log10(level) if level > 0 else -120.0


def main():
    args = harness.walk_arguments()

    harness.need_desktop()
    harness.need_recording()
    need(shutil.which("xdotool"), "xdotool")

    with harness.walk(args, "orvanta-e2e-") as (procs, work):
        harness.start_accessibility_bus(procs)

        service = harness.start_demo_service(procs, args.service, work, args.data_dir, ["--verbose"])
        # The blend mode is a preference, set before start.
        app, app_log = harness.start_app(
            procs, args.app, service, work,
            preferences={"orvanta_mix_mode": os.environ.get("ORVANTA_E2E_MIX_MODE", "fade")},
            log_rules=os.environ.get("ORVANTA_E2E_LOG_RULES", "orvanta.player.info=true"))

        wait_for(lambda: find_accessible("E-mail"), 60, "the sign-in screen")
        time.sleep(0.5)
        screenshot(os.path.join(args.artifacts, "sign-in-1280x800.png"))
        fill("E-mail", "demo@orvanta.local")
        key("Return")  # the e-mail field hands the focus to the password field
        time.sleep(0.3)
        type_text("orvanta-demo")
        click(wait_for(lambda: find_accessible("Войти"), 10, "the sign-in button"))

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

        # Closing the window explains itself once and never stops the music.
        if wid:
            subprocess.run(["xdotool", "windowsize", wid, "1280", "800"], check=False)
            time.sleep(1.0)
            ask_to_close(wid)
            keep = wait_for(lambda: find_accessible("Свернуть к часам"), 20, "the first-close dialog")
            time.sleep(0.5)
            screenshot(os.path.join(args.artifacts, "first-close-1280x800.png"))
            click(keep)
            time.sleep(1.0)
            if app.poll() is not None:
                fail("closing the window ended the app")
            with open(app_log.name) as f:
                if "blend failed" in f.read():
                    fail("a blend failed")
            ask_to_close(wid)
            time.sleep(1.0)
            if find_accessible("Свернуть к часам"):
                fail("the second close asked again")
            if app.poll() is not None:
                fail("the second close ended the app")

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
        check_fade(recording, os.path.join(args.data_dir or os.path.join(work, "service"),
                                           "library", "tracks"))
        print("PASS", flush=True)


if __name__ == "__main__":
    main()
