#!/usr/bin/python3
"""End to end: the desktop's media controls (MPRIS on the session bus) drive the running app.

Signs in through the window, plays a collection from the home page with blends off, then uses
`playerctl -p orvanta` as a desktop's media keys and panel widget do: metadata names the track
the recording hears (its track id, title, length and a cover file), pause silences the sink and
turns the window's button to "Играть", play resumes where it stopped, next moves to the
collection's second track from its start, and a position set by the widget is heard there.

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
from harness import ACCOUNT, PASSWORD, fail, need, wait_for
from listening import decoded_streams, heard_at
from play_collection import db, rms_windows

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
    return dict(zip(FIELDS, line.split("\t")))


def track_id(path):
    """The track id an MPRIS track path stands for: the app writes /org/orvanta/track/t<id>
    with every byte outside [A-Za-z0-9] as _XX."""
    m = re.fullmatch(r"/org/orvanta/track/t([A-Za-z0-9_]*)", path)
    if not m:
        fail("%r is not a track path of the app" % path)
    raw = re.sub(r"_([0-9a-f]{2})", lambda g: "\\x" + g.group(1), m.group(1))
    return raw.encode("latin-1").decode("unicode_escape").encode("latin-1").decode("utf-8")


def a_collection(service):
    """A curated collection with three tracks or more: its name and its tracks."""
    for playlist in service.call("GET", "/api/mobile/home")["curated"]:
        if playlist.get("track_count", 0) < 3:
            continue
        return playlist["name"], service.call("GET", "/api/mobile/playlists/" + playlist["id"])["tracks"]
    fail("the home page has no collection with three tracks")


def last_second_db(recording):
    levels = rms_windows(recording)[-100:]
    return db(max(levels)) if levels else -120.0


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
        by_id = {t["id"]: t for t in tracks}
        streams = decoded_streams(service, tracks[:3], work)
        print("collection %s: %s" % (name, [t["title"] for t in tracks[:3]]), flush=True)

        app, app_log = harness.start_app(procs, args.app, origin, work,
                                         preferences={"orvanta_mix_mode": "off"},
                                         log_rules="orvanta.desktop.info=true")
        harness.fill("E-mail", ACCOUNT)
        harness.fill("Пароль", PASSWORD, "password text")
        harness.press(harness.wait_node("Войти", role="push button"))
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
            time.sleep(3)

            # Metadata: what the recording hears, as the window shows it.
            first = metadata()
            print("metadata: %s" % first, flush=True)
            playing_id = track_id(first["mpris:trackid"])
            heard, where = heard_at(recording, 1.2, streams)
            if playing_id != tracks[0]["id"] or heard != playing_id:
                fail("metadata names %s, the collection starts with %s, %s is heard"
                     % (playing_id, tracks[0]["id"], heard))
            if first["xesam:title"] != by_id[playing_id]["title"] or \
                    first["xesam:artist"] != by_id[playing_id]["artist"]:
                fail("metadata %s does not name the track %s" % (first, by_id[playing_id]))
            if abs(int(first["mpris:length"]) - by_id[playing_id]["duration"] * 1_000_000) > 1_000_000:
                fail("the length %s is not the track's %s s" % (first["mpris:length"],
                                                                by_id[playing_id]["duration"]))
            art = first["mpris:artUrl"]
            if not art.startswith("file://") or os.path.getsize(art[len("file://"):]) == 0:
                fail("the cover %r is not a local file" % art)
            harness.wait_node(first["xesam:title"], 10)
            harness.wait_node("Пауза", 10, "push button")

            # Pause: the sink falls silent and the window offers to play.
            playerctl("pause")
            wait_for(lambda: status() == "Paused", 10, "playerctl to report Paused")
            wait_for(lambda: button("Играть"), 10, "the window's play button")
            time.sleep(2.0)
            if last_second_db(recording) > -60:
                fail("still heard after pause (%.1f dBFS)" % last_second_db(recording))

            # Play: on from where it stopped.
            playerctl("play")
            wait_for(lambda: status() == "Playing", 10, "playerctl to report Playing again")
            wait_for(lambda: button("Пауза"), 10, "the window's pause button")
            time.sleep(2.5)
            heard, resumed = heard_at(recording, 1.2, streams)
            print("paused near %.1f s, heard again at %.1f s" % (where, resumed), flush=True)
            if heard != playing_id or not where < resumed < where + 8:
                fail("after play %s is heard at %.1f s (it paused near %.1f s)" % (heard, resumed, where))

            # Next: the collection's second track, from its start.
            playerctl("next")
            wait_for(lambda: track_id(metadata()["mpris:trackid"]) == tracks[1]["id"], 10,
                     "the next track in the metadata")
            harness.wait_node(tracks[1]["title"], 10)
            time.sleep(3)
            heard, at = heard_at(recording, 1.2, streams)
            print("after next: %s at %.1f s" % (heard, at), flush=True)
            if heard != tracks[1]["id"] or at > 4.5:
                fail("after next %s is heard at %.1f s" % (heard, at))

            # A position set from the widget (SetPosition with the current track's path).
            playerctl("position", "20")
            time.sleep(2.5)
            heard, at = heard_at(recording, 1.2, streams)
            print("after position 20: %s at %.1f s" % (heard, at), flush=True)
            if heard != tracks[1]["id"] or not 20 < at < 24:
                fail("after setting the position to 20 s, %s is heard at %.1f s" % (heard, at))
            recorder.send_signal(signal.SIGTERM)
            recorder.wait(timeout=10)

        harness.screenshot(os.path.join(args.artifacts, "after-media-keys-1280x800.png"))
        if app.poll() is not None:
            fail("the app ended")
        print("PASS", flush=True)


if __name__ == "__main__":
    main()
