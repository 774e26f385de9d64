#!/usr/bin/python3
"""End to end: a collection whose second track cannot be streamed plays on with the third.

The demo service answers 404 for that one track's stream (a fault option of this run; the
shared library stays whole). Signs in through the window, presses the collection's play button
on the home page and records the PulseAudio null sink: the first track plays to its end (the
blend planned into the missing track is given up without silencing it), the notice "Трек
недоступен, играет следующий" shows, and the third track is heard from its start within a few
seconds after the first one ended. Screenshots of the notice and of the bar afterwards are kept.

Needs DISPLAY, a D-Bus session, PulseAudio with the sink "orvanta_null" (scripts/test starts
them). Exits 77 (skipped) when they are missing, unless ORVANTA_REQUIRE_E2E=1.
"""
import os
import shutil
import signal
import time

import harness
from harness import fail, need, wait_for
from harness.audio import RATE, db, decode_mono, locate, longest_silence, recording_mono, rms_windows

NOTICE = "Трек недоступен, играет следующий"
# The skip waits 1.5 s after the failure; the rest is the 404 and opening the next stream.
LONGEST_GAP = 5.0


def collection_with_a_missing_track(service):
    """The first venue collection of the home page with three tracks or more: its name and the
    ids of its first three tracks."""
    for playlist in service.call("GET", "/api/mobile/home")["curated"]:
        if playlist.get("category") != "venue" or playlist.get("track_count", 0) < 3:
            continue
        tracks = service.call("GET", "/api/mobile/playlists/" + playlist["id"])["tracks"]
        return playlist["name"], [t["id"] for t in tracks[:3]]
    fail("the home page has no venue collection with three tracks")


def contains(path, text):
    with open(path) as f:
        return text in f.read()


def check_recording(recording, media_dir):
    """From the recording: one track to its end, then another from its start a short time
    later. Returns the time between the two in seconds."""
    levels = rms_windows(recording)  # 10 ms windows
    heard = [i for i, level in enumerate(levels) if db(level) > -45]
    if not heard:
        fail("no audio was heard")
    # The longest silent run once the music has started is where the missing track was.
    longest, end = longest_silence(levels, heard[0], heard[-1] + 1)
    gap_from, gap_to = end - longest + 1, end + 1
    print("audio from %.2f s; longest silence %.2f s (%.2f-%.2f s)"
          % (heard[0] / 100, longest / 100, gap_from / 100, gap_to / 100), flush=True)
    if gap_to > heard[-1] - 300:
        fail("less than 3 s of audio after the silence: the next track did not play on")

    rec = recording_mono(recording)
    tracks = {p: decode_mono(os.path.join(media_dir, p))
              for p in sorted(os.listdir(media_dir)) if p.endswith(".mp3")}

    def match(at, what):
        name, where, score = locate(rec[at:at + RATE], tracks)
        if score < 0.9:
            fail("%s does not match a demo track (best %s, %.3f)" % (what, name, score))
        return name, where

    # Where each track lies in the recording, from a second of it on either side.
    before = gap_from * RATE // 100 - 2 * RATE
    a_name, a_at = match(before, "the audio before the silence")
    a_end = before + len(tracks[a_name]) - a_at
    after = gap_to * RATE // 100 + RATE
    c_name, c_at = match(after, "the audio after the silence")
    c_start = after - c_at
    if a_name == c_name:
        fail("the same track %s sounds on both sides of the silence" % a_name)
    # The first track sounded to its last second (the blend into the missing one gave up
    # without silencing it); the next one from its first.
    tail_name, tail_at = match(a_end - 6 * RATE // 5, "the first track's last second")
    if tail_name != a_name or abs(tail_at - (len(tracks[a_name]) - 6 * RATE // 5)) > RATE // 100:
        fail("the first track did not sound to its end")
    if c_start < a_end or abs(c_start - gap_to * RATE // 100) > RATE // 2:
        fail("the next track did not start from its beginning after the silence")
    gap = (c_start - a_end) / RATE
    print("%s ended at %.2f s, %s started from its beginning at %.2f s: %.2f s between them"
          % (a_name, a_end / RATE, c_name, c_start / RATE, gap), flush=True)
    if gap > LONGEST_GAP:
        fail("the next track came %.2f s after the failing one (at most %.1f s)" % (gap, LONGEST_GAP))
    return gap


def main():
    args = harness.walk_arguments()

    harness.need_desktop()
    harness.need_recording()
    need(shutil.which("import"), "ImageMagick")

    with harness.walk(args, "orvanta-e2e-skip-") as (procs, work):
        data_dir = args.data_dir or os.path.join(work, "service")
        harness.start_accessibility_bus(procs)

        # Which track goes missing is only known from the catalogue: asked once, then the
        # service starts again with that track's stream answering 404.
        origin = harness.start_demo_service(procs, args.service, work, data_dir)
        name, (first, missing, third) = collection_with_a_missing_track(harness.ServiceApi(origin))
        procs.stop(procs.started[-1])
        stream = "/api/mobile/stream/" + missing
        origin = harness.start_demo_service(procs, args.service, work, data_dir,
                                            ["--verbose", "--fault-status", stream + "=404"])
        print("collection %s: tracks %s, %s (stream answers 404), %s" % (name, first, missing, third),
              flush=True)

        app, app_log = harness.start_app(
            procs, args.app, origin, work,
            preferences={"orvanta_mix_mode": os.environ.get("ORVANTA_E2E_MIX_MODE", "fade")},
            log_rules="orvanta.player.info=true")
        harness.sign_in()
        # The venue shelf may lie below the window's fold: its button is pressed where it is.
        play = wait_for(lambda: harness.nodes_named("Слушать «%s»" % name), 60,
                        "the play button of " + name)[0]

        recording = os.path.join(args.artifacts, "playback.raw")
        with open(recording, "wb") as out:
            recorder = procs.start(["parec", "--device=orvanta_null.monitor", "--format=s16le",
                                    "--rate=44100", "--channels=2", "--raw"], stdout=out)
            started = time.monotonic()
            harness.press(play)
            # The first track lasts 40-44 s.
            wait_for(lambda: harness.find_node(NOTICE), 75, "the notice about the missing track")
            noticed = time.monotonic() - started
            harness.screenshot(os.path.join(args.artifacts, "notice-1280x800.png"))
            print("notice shown %.1f s after play" % noticed, flush=True)
            wait_for(lambda: contains(app_log.name, "skipping an item that cannot be played"), 10,
                     "the skip in the app's log")
            time.sleep(6)
            recorder.send_signal(signal.SIGTERM)
            recorder.wait(timeout=10)
        harness.screenshot(os.path.join(args.artifacts, "playing-on-1280x800.png"))
        if app.poll() is not None:
            fail("the app ended")

        service_log = os.path.join(work, "service.log")
        if not contains(service_log, stream):
            fail("the app never asked for the missing track's stream")
        app_log.flush()
        with open(app_log.name) as f:
            log = f.read()
        skips = log.count("skipping an item that cannot be played")
        if skips != 1 or "skipping an item that cannot be played to item 2" not in log:
            fail("expected one skip to item 2, the log has %d skips" % skips)
        if "stopped after" in log:
            fail("the player gave up on the queue")
        check_recording(recording, os.path.join(data_dir, "library", "tracks"))
        print("PASS", flush=True)


if __name__ == "__main__":
    main()
