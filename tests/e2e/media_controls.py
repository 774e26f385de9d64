#!/usr/bin/python3
"""End to end: the desktop's media controls (MPRIS on the session bus) drive the running app.

Signs in through the window, plays a collection from the home page with blends off, then uses
`playerctl -p orvanta` as a desktop's media keys and panel widget do: metadata names the
collection's first track (its track id, title, artist, length and a cover file), pause turns the
window's button to "Играть" and play back to "Пауза", next puts the second track in the metadata
and the window, and the widget sets a position. The recording, read afterwards, must hold the
first track with one pause resumed where it stopped, the second from its start, then from 20 s.

Needs DISPLAY, a D-Bus session, PulseAudio with the sink "orvanta_null" (scripts/test starts
them) and playerctl. Exits 77 (skipped) when they are missing, unless ORVANTA_REQUIRE_E2E=1.
"""
import os
import re
import shutil
import signal
import subprocess
import time

import harness
from harness import fail, need, wait_for
from harness.audio import RATE, db, decoded_streams, recording_mono, rms_windows
from harness.service import a_collection

FIELDS = ["mpris:trackid", "xesam:title", "xesam:artist", "mpris:length", "mpris:artUrl"]


def playerctl(*args):
    out = subprocess.run(["playerctl", "-p", "orvanta", *args], capture_output=True, text=True,
                         timeout=10)
    if out.returncode != 0:
        fail("playerctl %s: %s" % (" ".join(args), out.stderr.strip()))
    return out.stdout.strip()


def status():
    out = subprocess.run(["playerctl", "-p", "orvanta", "status"], capture_output=True, text=True,
                         timeout=10)
    return out.stdout.strip()


def metadata():
    line = playerctl("metadata", "--format", "\t".join("{{%s}}" % f for f in FIELDS))
    # playerctl prints an object path in quotes.
    return {f: v.strip("'") for f, v in zip(FIELDS, line.split("\t"))}


def track_id(path):
    """The track id an MPRIS track path stands for: the app writes /org/orvanta/track/t<id>
    with every byte outside [A-Za-z0-9] as _XX."""
    m = re.fullmatch(r"/org/orvanta/track/t([A-Za-z0-9_]*)", path)
    if not m:
        fail("%r is not a track path of the app" % path)
    raw = re.sub(r"_([0-9a-f]{2})", lambda g: "\\x" + g.group(1), m.group(1))
    return raw.encode("latin-1").decode("unicode_escape").encode("latin-1").decode("utf-8")


class Locator:
    """play_collection.locate with the tracks' transforms made once: the recording is looked
    up at many places."""

    def __init__(self, streams):
        import numpy as np
        longest = max(len(t) for t in streams.values())
        self.n = 1 << int(np.ceil(np.log2(longest + RATE)))
        self.tracks = [(name, len(t), np.fft.rfft(t, self.n),
                        np.concatenate(([0.0], np.cumsum(t * t)))) for name, t in streams.items()]

    def locate(self, chunk):
        import numpy as np
        spectrum = np.conj(np.fft.rfft(chunk, self.n))
        best = None
        for name, length, track, energy in self.tracks:
            corr = np.fft.irfft(track * spectrum, self.n)[:length - len(chunk) + 1]
            norms = np.sqrt(np.clip(energy[len(chunk):] - energy[:-len(chunk)], 0, None))
            scores = corr / (norms * np.linalg.norm(chunk) + 1e-12)
            at = int(np.argmax(scores))
            if best is None or scores[at] > best[2]:
                best = (name, at, float(scores[at]))
        return best


def timeline(recording, streams, step=0.5):
    """What the recording holds, second-long chunks every `step` seconds: (time in the
    recording, track id, position in the track at that time), silent or unmatched chunks left
    out; and the silences longer than a second as (from, to) in seconds."""
    rec = recording_mono(recording)
    levels = rms_windows(recording)  # 10 ms windows
    loud = [db(level) > -60 for level in levels]
    if True not in loud:
        fail("no audio was heard")
    first = loud.index(True)
    silences, run_from = [], None
    for i in range(first, len(loud)):
        if not loud[i] and run_from is None:
            run_from = i
        elif loud[i] and run_from is not None:
            if i - run_from > 100:
                silences.append((run_from / 100, i / 100))
            run_from = None
    locator = Locator(streams)
    points = []
    at = first / 100
    while (at + 1) * RATE < len(rec):
        if min(levels[int(at * 100):int(at * 100) + 100]) > 1e-3:
            name, where, score = locator.locate(rec[int(at * RATE):int(at * RATE) + RATE])
            if score > 0.9:
                points.append((at, name, where / RATE))
        at += step
    # The chunks that end at the pause and start at its end, to the sample.
    for edge in silences:
        for at in (edge[0] - 1.05, edge[1] + 0.05):
            name, where, score = locator.locate(rec[int(at * RATE):int(at * RATE) + RATE])
            if score > 0.9:
                points.append((at, name, where / RATE))
    return sorted(points), silences


def check_recording(recording, streams, first, second):
    """The recording, after the fact (it reaches the file with a lag of its own): the first
    track until one pause, resumed where it stopped, then the second track from its start, then
    from 20 s on."""
    points, silences = timeline(recording, streams)
    print("silences: %s" % ["%.2f-%.2f s" % s for s in silences], flush=True)
    if len(silences) != 1 or silences[0][1] - silences[0][0] < 2.0:
        fail("expected one pause of two seconds or more, the recording has %s" % silences)
    paused, resumed = silences[0]
    before = [p for p in points if p[0] + 1 <= paused]
    after = [p for p in points if p[0] >= resumed]
    if not before or before[-1][1] != first or not after or after[0][1] != first:
        fail("the first track does not sound on both sides of the pause")
    stopped_at = before[-1][2] + (paused - before[-1][0])
    went_on_at = after[0][2] - (after[0][0] - resumed)
    print("paused at %.2f s of the track, resumed at %.2f s" % (stopped_at, went_on_at), flush=True)
    if abs(went_on_at - stopped_at) > 0.3:
        fail("paused at %.2f s, resumed at %.2f s" % (stopped_at, went_on_at))
    seconds = [p for p in after if p[1] == second]
    if not seconds or any(p[1] != first for p in after if p[0] < seconds[0][0]):
        fail("the second track does not follow the first")
    print("the second track from %.2f s of it" % seconds[0][2], flush=True)
    if seconds[0][2] > 1.5:  # the chunk half a second before still held the first track
        fail("next started the second track at %.2f s" % seconds[0][2])
    jumped = [p for p in seconds if p[2] > 15]
    if not jumped or not 19.5 < jumped[0][2] < 21.0:
        fail("no jump to 20 s in the second track (%s)" % (jumped[:1],))
    print("position 20 heard from %.2f s" % jumped[0][2], flush=True)


def button(name):
    return harness.find_node(name, "push button")


def main():
    args = harness.walk_arguments()

    harness.need_desktop()
    harness.need_recording()
    need(shutil.which("playerctl"), "playerctl")

    with harness.walk(args, "orvanta-e2e-mpris-") as (procs, work):
        harness.start_accessibility_bus(procs)
        origin = harness.start_demo_service(procs, args.service, work, args.data_dir)
        service = harness.ServiceApi(origin)
        name, tracks = a_collection(service)
        streams = decoded_streams(service, tracks[:2], work)
        print("collection %s: %s" % (name, [t["title"] for t in tracks[:3]]), flush=True)

        app, app_log = harness.start_app(procs, args.app, origin, work,
                                         preferences={"orvanta_mix_mode": "off"},
                                         log_rules="orvanta.desktop.info=true")
        harness.sign_in()
        play = wait_for(lambda: harness.nodes_named("Слушать «%s»" % name), 60,
                        "the play button of " + name)[0]
        with open(app_log.name) as f:
            if "media controls on the session bus as org.mpris.MediaPlayer2.orvanta" not in f.read():
                fail("the app did not take its name on the session bus")

        recording = os.path.join(args.artifacts, "media-controls.raw")
        with open(recording, "wb") as out:
            recorder = procs.start(["parec", "--device=orvanta_null.monitor", "--format=s16le",
                                    "--rate=44100", "--channels=2", "--raw"], stdout=out)
            harness.press(play)
            wait_for(lambda: status() == "Playing", 30, "playerctl to report Playing")

            # Metadata: the collection's first track, as the window shows it.
            first = metadata()
            print("metadata: %s" % first, flush=True)
            playing_id = track_id(first["mpris:trackid"])
            if playing_id != tracks[0]["id"]:
                fail("metadata names %s, the collection starts with %s" % (playing_id, tracks[0]["id"]))
            if first["xesam:title"] != tracks[0]["title"] or \
                    first["xesam:artist"] != tracks[0]["artist"]:
                fail("metadata %s does not name the track %s" % (first, tracks[0]))
            if abs(int(first["mpris:length"]) - tracks[0]["duration"] * 1_000_000) > 1_000_000:
                fail("the length %s is not the track's %s s" % (first["mpris:length"],
                                                                tracks[0]["duration"]))
            art = first["mpris:artUrl"]
            if not art.startswith("file://") or os.path.getsize(art[len("file://"):]) == 0:
                fail("the cover %r is not a local file" % art)
            harness.wait_node(first["xesam:title"], 10)
            harness.wait_node("Пауза", 10, "push button")
            time.sleep(2)

            # Pause, and the window offers to play; then play.
            playerctl("pause")
            wait_for(lambda: status() == "Paused", 10, "playerctl to report Paused")
            wait_for(lambda: button("Играть"), 10, "the window's play button")
            time.sleep(3)
            playerctl("play")
            wait_for(lambda: status() == "Playing", 10, "playerctl to report Playing again")
            wait_for(lambda: button("Пауза"), 10, "the window's pause button")
            time.sleep(2)

            # Next: the collection's second track, in the metadata and the window.
            playerctl("next")
            wait_for(lambda: track_id(metadata()["mpris:trackid"]) == tracks[1]["id"], 10,
                     "the next track in the metadata")
            harness.wait_node(tracks[1]["title"], 10)
            time.sleep(2)

            # A position set from the widget (SetPosition with the current track's path).
            playerctl("position", "20")
            wait_for(lambda: 19.5 < float(playerctl("position")) < 25, 10, "the position at 20 s")
            time.sleep(4)  # the recording reaches the file a few seconds late
            recorder.send_signal(signal.SIGTERM)
            recorder.wait(timeout=10)

        check_recording(recording, streams, tracks[0]["id"], tracks[1]["id"])
        harness.screenshot(os.path.join(args.artifacts, "after-media-keys-1280x800.png"))
        if app.poll() is not None:
            fail("the app ended")
        print("PASS", flush=True)


if __name__ == "__main__":
    main()
