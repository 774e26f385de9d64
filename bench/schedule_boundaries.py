#!/usr/bin/python3
"""Schedule boundaries in a row: how late each change of music starts after its time, and the
longest silence around it.

Writes a schedule of one-minute slots alternating between two collections (the first starting
at the next minute at least 25 s ahead), lets the app play through `--boundaries` of them with
no one touching it, records the sound, and for each boundary finds where the incoming
collection's first track began in the recording (its position, read back from a second where
it plays alone) and the longest run of silence from 5 s before the boundary to 40 s after it.
Goals: every change begins within 30 s of its time, no silence over 0.5 s.

  bench/schedule_boundaries.py --app build/dev/src/orvanta \\
      --service build/dev/server/orvanta-demo-service [--boundaries 20]

Needs what the walks need (scripts/test starts it: an X display, a D-Bus session with a keyring,
PulseAudio with the sink "orvanta_null"). Takes about a minute per boundary.
"""
import argparse
import datetime
import json
import os
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
from harness.audio import (RATE, decoded_streams, locate, longest_silence,  # noqa: E402
                           recording_mono, rms_windows)

DAYS = ["mon", "tue", "wed", "thu", "fri", "sat", "sun"]
GOAL_DELAY = 30.0
GOAL_SILENCE = 0.5


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--data-dir")
    parser.add_argument("--boundaries", type=int, default=20)
    parser.add_argument("--artifacts", default=os.path.join(tempfile.gettempdir(),
                                                            "orvanta-schedule-bench"))
    args = parser.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)
    harness.need_desktop()
    harness.need_recording()

    with harness.walk(args, "orvanta-schedule-bench-") as (procs, work):
        harness.start_accessibility_bus(procs)
        origin = harness.start_demo_service(procs, args.service, work, args.data_dir)
        app, app_log = harness.start_app(procs, args.app, origin, work,
                                         log_rules="orvanta.schedule.info=true;orvanta.player.info=true")
        service = harness.ServiceApi(origin)
        collections = [(playlist_id, tracks[0]["id"])
                       for playlist_id, _, tracks in harness.collections(service, 2)]
        firsts = decoded_streams(service, [{"id": c[1]} for c in collections], work)

        harness.sign_in()
        harness.wait_node("Главная", 60)
        out = open(os.path.join(args.artifacts, "boundaries.raw"), "wb")
        recorder = procs.start(["parec", "--device=orvanta_null.monitor", "--format=s16le",
                                "--rate=44100", "--channels=2", "--raw", "--latency-msec=50"],
                               stdout=out)
        began = time.time()
        first = (datetime.datetime.now() + datetime.timedelta(seconds=25 + 59)).replace(
            second=0, microsecond=0)
        slots, starts = [], []
        for i in range(args.boundaries):
            start = first + datetime.timedelta(minutes=i)
            end = start + datetime.timedelta(minutes=1)
            starts.append(start)
            slots.append({"days": [DAYS[start.weekday()]], "start": start.strftime("%H:%M"),
                          "end": end.strftime("%H:%M"), "playlist": collections[i % 2][0]})
        path = os.path.join(work, "config", "orvanta", "schedule.json")
        with open(path + ".new", "w") as f:
            json.dump({"enabled": True, "between": "continue", "slots": slots}, f)
        os.replace(path + ".new", path)
        print("%d boundaries from %s" % (args.boundaries, first.strftime("%H:%M")), flush=True)
        left = starts[-1].timestamp() + 45 - time.time()
        time.sleep(max(left, 0))
        recorder.send_signal(signal.SIGTERM)
        recorder.wait(timeout=10)
        out.close()
        if app.poll() is not None:
            harness.fail("the app ended")

        rec = recording_mono(out.name)
        levels = rms_windows(out.name)
        first_sound = next((i for i, level in enumerate(levels) if level > 10 ** (-45 / 20)), 0)
        delays, silences = [], []
        for i, start in enumerate(starts):
            at = start.timestamp() - began
            track_id = collections[i % 2][1]
            began_at = None
            for second in range(int(at) - 2, int(at) + 45):
                chunk = rec[second * RATE:(second + 1) * RATE]
                if len(chunk) < RATE:
                    break
                _, where, score = locate(chunk, {track_id: firsts[track_id]})
                if score >= 0.9:
                    began_at = second - where / RATE
                    break
            # From 5 s before the boundary, or from the first sound (nothing plays before the
            # first slot).
            longest, _ = longest_silence(levels, max(int((at - 5) * 100), first_sound),
                                         int((at + 40) * 100))
            delay = None if began_at is None else began_at - at
            delays.append(delay)
            silences.append(longest / 100)
            print("boundary %2d at %s: change began %s after it, longest silence %.2f s"
                  % (i + 1, start.strftime("%H:%M"),
                     "never" if delay is None else "%.1f s" % delay, longest / 100), flush=True)
        known = [d for d in delays if d is not None]
        print("delay: longest %.1f s, median %.1f s (goal ≤ %.0f s); silence: longest %.2f s "
              "(goal ≤ %.1f s); %d of %d changes found"
              % (max(known, default=float("nan")), sorted(known)[len(known) // 2] if known else float("nan"),
                 GOAL_DELAY, max(silences), GOAL_SILENCE, len(known), len(delays)), flush=True)
        app_log.flush()
        with open(app_log.name) as f:
            applied = f.read().count("boundary: playlist")
        print("boundaries applied (log): %d" % applied, flush=True)
        ok = (len(known) == len(delays) and max(known) <= GOAL_DELAY
              and max(silences) <= GOAL_SILENCE and applied == len(starts))
        print("GOALS MET" if ok else "GOALS NOT MET", flush=True)
        sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
