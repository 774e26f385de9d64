#!/usr/bin/python3
"""End to end: the unattended venue player comes back by itself.

Signs in, turns on "Запускать вместе с компьютером" and "Включать музыку при запуске" by their
accessible names (the autostart entry appears, naming this program with --autostart) and plays a
collection. Then, as after a power cut, the playing process is killed with nothing to bring it
back, and the autostart entry's own Exec line is run: the same track sounds again, without a
press, from a little before where it was. Then the process that plays (now under its
supervisor) is killed again: the same track again within the limit, one playback stream only.

Needs DISPLAY, a D-Bus session with a keyring, PulseAudio with the sink "orvanta_null"
(scripts/test starts them). Exits 77 (skipped) when they are missing, unless
ORVANTA_REQUIRE_E2E=1.
"""
import configparser
import os
import shlex
import signal
import time

import harness
from harness import fail, wait_for
from harness.audio import RATE, decode_mono, locate, recording_mono, streams_of_players

# Streamed tracks (nothing is downloaded here): music again within this long of the kill.
BACK_WITHIN = 15.0
# The restart may start a little before the kill (the last save and the rewind), never after.
EARLIEST = 8.0
BYTES_PER_SECOND = RATE * 2 * 2


def press_named(name, role=None, timeout=30):
    node = harness.wait_node(name, timeout=timeout, role=role)
    print("pressing", name, flush=True)
    harness.press(node)
    return node


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


class Recording:
    """The null sink recorded to a file; a moment is the number of seconds recorded so far."""

    def __init__(self, procs, path):
        self.path = path
        self.out = open(path, "wb")
        self.proc = procs.start(["parec", "--device=orvanta_null.monitor", "--format=s16le",
                                 "--rate=44100", "--channels=2", "--raw", "--latency-msec=50"],
                                stdout=self.out)

    def now(self):
        self.out.flush()
        return os.path.getsize(self.path) / BYTES_PER_SECOND

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)
        self.out.close()


def check_comes_back(rec, tracks, killed_at, label):
    """The track that played before `killed_at` (seconds of the recording) sounds again, from
    a position between EARLIEST s before the kill and the kill, within BACK_WITHIN s."""
    import numpy as np
    before = rec[int((killed_at - 1.6) * RATE):int((killed_at - 0.6) * RATE)]
    name, at, score = locate(before, tracks)
    if score < 0.8:
        fail("%s: what played before the kill is no demo track (match %.3f)" % (label, score))
    position = at / RATE + 1.6
    after = rec[int((killed_at + 0.3) * RATE):]
    # Silence first (the process is gone), then the music again.
    loud = np.flatnonzero(np.abs(after) > 2e-3)
    if not len(loud):
        fail("%s: no music after the kill" % label)
    back = (int(loud[0]) + int(0.3 * RATE)) / RATE
    # A second from 2.5 s in: past the fade-in's quiet start.
    start = int(loud[0] + 2.5 * RATE)
    chunk = after[start:start + RATE]
    if len(chunk) < RATE:
        fail("%s: the recording ends too soon after the music came back" % label)
    again, again_at, again_score = locate(chunk, tracks)
    resumed_from = again_at / RATE - 2.5
    print("%s: %s at %.1f s when killed; music again %.1f s later: %s from %.1f s (match %.3f)"
          % (label, name, position, back, again, resumed_from, again_score), flush=True)
    if again_score < 0.8 or again != name:
        fail("%s: after the kill %s played, not %s" % (label, again, name))
    if back > BACK_WITHIN:
        fail("%s: the music came back after %.1f s, not within %.0f s" % (label, back, BACK_WITHIN))
    if not position - EARLIEST - 0.5 <= resumed_from <= position + 0.5:
        fail("%s: resumed from %.1f s, killed at %.1f s" % (label, resumed_from, position))


def main():
    args = harness.walk_arguments()
    harness.need_desktop()
    harness.need_recording()

    with harness.walk(args, "orvanta-e2e-unattended-") as (procs, work):
        data_dir = args.data_dir or os.path.join(work, "service")
        harness.start_accessibility_bus(procs)
        origin = harness.start_demo_service(procs, args.service, work, data_dir)
        harness.start_tray_host(procs)
        app, _ = harness.start_app(procs, args.app, origin, work,
                                   log_rules="orvanta.app.info=true;orvanta.player.info=true")
        harness.sign_in()
        harness.wait_node("Главная", 60)

        press_named("Профиль", role="page tab")
        for name in ("Запускать вместе с компьютером", "Включать музыку при запуске"):
            # Further down the profile than the window shows.
            switch = harness.wait_node_in_page(name)
            print("pressing", name, flush=True)
            harness.press(switch)
            wait_for(lambda: harness.has_state(switch, __import__("pyatspi").STATE_CHECKED), 10,
                     name + " to be on")
        entry_path = os.path.join(work, "config", "autostart", "orvanta.desktop")
        wait_for(lambda: os.path.exists(entry_path), 10, "the autostart entry")
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(entry_path, encoding="utf-8")
        command = shlex.split(entry["Desktop Entry"]["Exec"])
        if command != [os.path.realpath(args.app), "--autostart"]:
            fail("the autostart entry runs %s" % command)

        press_named("Главная", role="page tab")
        play = wait_for(lambda: [node for node in harness.app_nodes()
                                 if (node.name or "").startswith("Слушать «")], 60,
                        "a play button on the home page")[0]
        recording = Recording(procs, os.path.join(args.artifacts, "unattended.raw"))
        harness.press(play)
        harness.wait_node("Пауза", role="push button")
        time.sleep(14)

        # A power cut: everything ends at once and nothing starts it again.
        os.kill(app.pid, signal.SIGKILL)
        app.wait(timeout=10)
        power_cut_at = recording.now()
        time.sleep(2)
        env = harness.app_environment(work, "orvanta.app.info=true;orvanta.player.info=true")
        log = open(os.path.join(work, "app.log"), "a")
        supervisor = procs.start(command + ["--service-origin", origin], env=env, stdout=log,
                                 stderr=log)
        first = wait_for(lambda: children(supervisor.pid), 20, "the supervised program")[0]
        wait_for(lambda: streams_of_players() == [str(first)], 20, "music from the started copy")
        time.sleep(12)

        # A crash in the middle of the day: the supervisor starts the program again.
        os.kill(first, signal.SIGKILL)
        crashed_at = recording.now()
        second = wait_for(lambda: [p for p in children(supervisor.pid) if p != first], 20,
                          "the program started again")[0]
        wait_for(lambda: streams_of_players() == [str(second)], 20,
                 "music from the restarted copy alone")
        time.sleep(6)
        if streams_of_players() != [str(second)]:
            fail("playback streams from %s, expected one from %d" % (streams_of_players(), second))
        recording.stop()

        tracks = {p: decode_mono(os.path.join(data_dir, "library", "tracks", p))
                  for p in sorted(os.listdir(os.path.join(data_dir, "library", "tracks")))
                  if p.endswith(".mp3")}
        rec = recording_mono(recording.path)
        check_comes_back(rec[:int((crashed_at - 1) * RATE)], tracks, power_cut_at,
                         "cold start after a power cut")
        check_comes_back(rec, tracks, crashed_at, "restart after a crash")
        print("PASS", flush=True)


if __name__ == "__main__":
    main()
