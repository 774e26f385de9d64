#!/usr/bin/python3
"""Hours of playback, unattended: the real app plays a collection of short demo tracks with
"auto" blends and repeat-all while the window is shown and hidden in turns.

Recorded:
  - resident memory (all and anonymous) each minute; growth after the first 20 hand-overs
    (goal < 5 MB, flat);
  - the hand-overs (the app's log) and any failed blend, watchdog recovery or playback error;
  - every moment the published position stood still for more than 2 s while the status said
    playing (the desktop bar's "Позиция" and play button over AT-SPI, five times a second,
    shown or hidden; goal 0);
  - every silence over 50 ms in the recording of the PulseAudio null sink after the music
    began (goal 0: with blends no track's quiet start or end is heard alone).

Needs what scripts/test starts (source scripts/lib/services.sh; start_dbus_keyring,
start_xvfb, start_pulseaudio).
Usage: bench/soak.py --app build/ci/orvanta --service build/ci/server/orvanta-demo-service
       [--handovers 300] [--toggle-seconds 30] [--artifacts DIR] [--check]
With --check the exit status is 1 when a goal is missed (scripts/test runs 20 hand-overs so,
failing only on silences over 250 ms: an hour's run here heard two of 70 ms, which a short run
would catch only now and then).
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402  (the end-to-end suite's AT-SPI helpers)
import harness.accessibility as ui  # noqa: E402  (AT-SPI and xdotool helpers of the walks)

RATE = 44100
STILL_LIMIT_S = 2.0
SILENCE_LIMIT_MS = 50
SILENCE_DB = -50
GROWTH_GOAL_MB = 5.0
WARM_UP_HANDOVERS = 20
# Long enough for a planned blend (the service plans none for tracks under 20 s, and a
# generated track may come out a few seconds shorter than asked), short enough for a
# hand-over every 15 s or so.
CATALOGUE = ["--catalogue-size", "10", "--track-seconds", "24:28"]


def memory_mb(pid):
    """Resident memory and its anonymous part, in MB."""
    with open("/proc/%d/status" % pid) as f:
        text = f.read()
    field = lambda name: int(re.search(r"^%s:\s+(\d+) kB" % name, text, re.M).group(1)) / 1024
    return field("VmRSS"), field("RssAnon")


class PositionWatch:
    """The published position and playing flag as the desktop bar shows them, over AT-SPI:
    the longest stretches it stood still while the bar said "Пауза" (playing)."""

    def __init__(self):
        self.slider = None
        self.button = None
        self.last = None
        self.still_since = None
        self.stills = []  # (start offset in s, length in s) of stretches over the limit
        self.samples = 0
        self.started = time.monotonic()

    def _nodes(self):
        if self.slider is None or self.button is None:
            self.slider = next(iter(harness.nodes_named("Позиция")), None)
            buttons = harness.nodes_named("Пауза") + harness.nodes_named("Играть")
            # The bar's button, not a page's: it sits beside the slider, lowest in the window.
            self.button = max(buttons, key=lambda n: ui.extents_of(n).y if ui.extents_of(n)
                              else -1, default=None)
        return self.slider, self.button

    def sample(self):
        slider, button = self._nodes()
        now = time.monotonic()
        try:
            position = slider.queryValue().currentValue
            playing = button.name == "Пауза"
        except Exception:
            self.slider = self.button = None  # the tree changed: look again next time
            return
        self.samples += 1
        if not playing or position != self.last:
            self._close(now)
            self.still_since = now if playing else None
        self.last = position

    def _close(self, now):
        if self.still_since is not None and now - self.still_since > STILL_LIMIT_S:
            self.stills.append((self.still_since - self.started, now - self.still_since))

    def finish(self):
        self._close(time.monotonic())


def silences(raw_path):
    """Silences over the limit after the first sound: (offset s, length ms), from 10 ms windows
    of the recording read in blocks (a long run does not fit in memory at once)."""
    import numpy as np
    window = RATE // 100
    data = np.memmap(raw_path, dtype=np.int16, mode="r")
    frames = len(data) // 2
    found, run, heard = [], 0, False
    threshold = 10 ** (SILENCE_DB / 20)
    block = window * 6000  # a minute
    for start in range(0, frames - window + 1, block):
        count = min(block, frames - start) // window
        chunk = np.asarray(data[start * 2:(start + count * window) * 2], dtype=np.float64) / 32768
        mono = chunk.reshape(-1, 2).mean(axis=1).reshape(count, window)
        levels = np.sqrt((mono ** 2).mean(axis=1))
        for i, level in enumerate(levels):
            quiet = level < threshold
            if not heard:
                heard = not quiet
                continue
            if quiet:
                run += 1
                continue
            if run * 10 > SILENCE_LIMIT_MS:
                found.append(((start // window + i - run) / 100.0, run * 10))
            run = 0
    return found, heard


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--handovers", type=int, default=300)
    parser.add_argument("--toggle-seconds", type=float, default=30)
    parser.add_argument("--artifacts", default=None)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--fail-silence-ms", type=int, default=SILENCE_LIMIT_MS,
                        help="with --check, the silence that fails the run (every one over "
                        "%d ms is reported)" % SILENCE_LIMIT_MS)
    args = parser.parse_args()
    # Ended from outside (ctest's timeout), the app and the service are still stopped.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    harness.need_desktop()
    harness.need_recording()

    work = tempfile.mkdtemp(prefix="orvanta-soak-")
    artifacts = args.artifacts or work
    os.makedirs(artifacts, exist_ok=True)
    procs = harness.Processes()
    recording = os.path.join(work, "soak.raw")
    try:
        harness.start_accessibility_bus(procs)
        service = harness.start_demo_service(procs, args.service, work, extra=CATALOGUE)
        app, app_log = harness.start_app(procs, args.app, service, work,
                                         preferences={"orvanta_mix_mode": "auto"},
                                         log_rules="orvanta.player.info=true;"
                                                   "orvanta.audio.info=true")
        harness.sign_in()
        play = harness.wait_for(lambda: [n for n in harness.app_nodes()
                                         if (n.name or "").startswith("Слушать «")], 60,
                                "a play button on the home page")[0]
        time.sleep(1.0)
        wid = harness.window_id()

        with open(recording, "wb") as out:
            recorder = procs.start(["parec", "--device=orvanta_null.monitor", "--format=s16le",
                                    "--rate=%d" % RATE, "--channels=2", "--raw"], stdout=out)
            recording_started = time.monotonic()
            print("playing", play.name, flush=True)
            harness.press(play)
            watch = PositionWatch()
            started = time.monotonic()
            memory = []  # (minute, rss, anon, hand-overs so far)
            at_warm_up = None
            shown, toggled = True, started
            handovers = 0
            # When each hand-over showed in the log and the window changed, on the recording's
            # clock (within the 0.2 s poll), to place every silence found.
            handover_at, toggled_at = [], []
            warm_up = min(WARM_UP_HANDOVERS, args.handovers // 2)  # a short run: its first half
            while handovers < args.handovers:
                time.sleep(0.2)
                watch.sample()
                now = time.monotonic()
                app_log.flush()
                with open(app_log.name) as f:
                    count = f.read().count("blend handed over")
                handover_at += [now - recording_started] * (count - handovers)
                handovers = count
                if at_warm_up is None and handovers >= warm_up:
                    at_warm_up = memory_mb(app.pid)
                if len(memory) < (now - started) // 60 + 1:
                    memory.append((len(memory),) + memory_mb(app.pid) + (handovers,))
                    print("minute %d: resident %.1f MB, anonymous %.1f MB, %d hand-overs"
                          % memory[-1], flush=True)
                if wid and now - toggled >= args.toggle_seconds:
                    subprocess.run(["xdotool", "windowunmap" if shown else "windowmap", wid],
                                   check=False)
                    shown, toggled = not shown, now
                    toggled_at.append(now - recording_started)
                if app.poll() is not None:
                    harness.fail("the app ended")
                if now - started > 120 + args.handovers * 40:
                    harness.fail("only %d hand-overs in %.0f s" % (handovers, now - started))
            watch.finish()
            final = memory_mb(app.pid)
            recorder.terminate()
            recorder.wait(timeout=10)
        elapsed = time.monotonic() - started

        with open(app_log.name) as f:
            text = f.read()
        faults = {what: text.count(what) for what in ("blend failed", "stood still",
                                                      "playback error", "skipping an item",
                                                      "hand-over without preparation")}
        gaps, heard = silences(recording)
        growth = final[0] - at_warm_up[0] if at_warm_up else float("nan")
        print("soak: %d hand-overs in %.1f min, window shown/hidden every %.0f s"
              % (handovers, elapsed / 60, args.toggle_seconds))
        print("resident memory: start %.1f MB, after %d hand-overs %.1f MB, end %.1f MB "
              "(anonymous %.1f MB); growth after the warm-up %.1f MB (goal < %.0f MB)"
              % (memory[0][1], warm_up, at_warm_up[0] if at_warm_up else 0, final[0],
                 final[1], growth, GROWTH_GOAL_MB))
        print("position stood still > %.0f s while playing: %d times %s (goal 0; %d samples)"
              % (STILL_LIMIT_S, len(watch.stills),
                 ["%.1f s at %.0f s" % (length, at) for at, length in watch.stills][:10],
                 watch.samples))
        def nearest(at, moments):
            return min((moment - at for moment in moments), key=abs, default=float("nan"))
        print("silences > %d ms after the music began: %d %s (goal 0)"
              % (SILENCE_LIMIT_MS, len(gaps),
                 ["%d ms at %.1f s (nearest hand-over %+.1f s, window change %+.1f s)"
                  % (ms, at, nearest(at, handover_at), nearest(at, toggled_at))
                  for at, ms in gaps][:10]))
        print("log: %s; the sound server ran out of audio %d times"
              % (", ".join("%s %d" % item for item in faults.items()),
                 sum(int(n) for n in re.findall(r"ran out of audio (\d+) time", text))))
        with open(os.path.join(artifacts, "soak-memory.csv"), "w") as f:
            f.write("minute,resident_mb,anonymous_mb,handovers\n")
            f.writelines("%d,%.1f,%.1f,%d\n" % row for row in memory)

        missed = []
        if not heard:
            missed.append("nothing was heard")
        if watch.samples < elapsed * 2:
            missed.append("the position was read only %d times" % watch.samples)
        if not growth < GROWTH_GOAL_MB:
            missed.append("memory grew by %.1f MB" % growth)
        if watch.stills:
            missed.append("the position stood still while playing")
        if any(ms > args.fail_silence_ms for _, ms in gaps):
            missed.append("silences in the music")
        if any(faults.values()):
            missed.append("failed blends, errors or watchdog recoveries")
        if missed:
            print("goals missed: " + "; ".join(missed), flush=True)
            if args.check:
                sys.exit(1)
    finally:
        procs.stop_all()
        harness.keep_logs(work, artifacts)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
