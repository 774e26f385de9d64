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
from harness.accessibility import (ask_to_close, click, find_accessible, find_accessible_prefix,
                                   pointer_fill, xdotool_key, xdotool_type)
from harness.audio import RATE, db, decode_mono, locate, longest_silence, recording_mono, rms_windows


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
        pointer_fill("E-mail", "demo@orvanta.local")
        xdotool_key("Return")  # the e-mail field hands the focus to the password field
        time.sleep(0.3)
        xdotool_type("orvanta-demo")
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
            # Gone before the window is closed again: a dialog still closing on a loaded machine
            # would be taken for a second one.
            wait_for(lambda: not find_accessible("Свернуть к часам"), 20,
                     "the first-close dialog to close")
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
        longest, where = longest_silence(played)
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
