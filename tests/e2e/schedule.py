#!/usr/bin/python3
"""End to end: the schedule changes the music by itself at the time it says.

Signs in and plays one collection. Then, as a venue chain's own tools would, writes the
schedule file with a slot of another collection starting at the next minute (at least 25 s
ahead), and opens "Расписание" from the sidebar (the wide layout) and from the profile (the
narrow one), where the line says what comes next. No one touches the app after that: at the
slot's start the music blends into the new collection's first track, within 30 s, with no
silence longer than 50 ms, and the line then says what plays now. Screenshots of the screen in
both layouts are kept.

Needs DISPLAY, a D-Bus session with a keyring, PulseAudio with the sink "orvanta_null"
(scripts/test starts them). Exits 77 (skipped) when they are missing, unless
ORVANTA_REQUIRE_E2E=1.
"""
import datetime
import json
import os
import signal
import time

import harness
from harness import fail, wait_for
from harness.audio import (RATE, db, decoded_streams, locate, longest_silence, recording_mono,
                           rms_windows)

# The blend into the slot's playlist begins within this long of the slot's start.
BLEND_WITHIN = 30.0
# Listened to after the start: the blend's own length on top of BLEND_WITHIN.
LISTEN_AFTER = BLEND_WITHIN + 12.0
DAYS = ["mon", "tue", "wed", "thu", "fri", "sat", "sun"]


def named_prefix(prefix):
    """The shown node whose name starts with `prefix`, or None."""
    for node in harness.app_nodes():
        try:
            if (node.name or "").startswith(prefix) and harness.showing(node):
                return node
        except Exception:
            continue
    return None


def write_schedule(path, start, playlist_id):
    """A schedule with one slot of `playlist_id` from `start` (local) for twenty minutes,
    written as a deployment tool would: whole, then renamed over the old file."""
    end = start + datetime.timedelta(minutes=20)
    plan = {"enabled": True, "between": "continue",
            "slots": [{"days": [DAYS[start.weekday()]], "start": start.strftime("%H:%M"),
                       "end": end.strftime("%H:%M"), "playlist": playlist_id}]}
    with open(path + ".new", "w", encoding="utf-8") as f:
        json.dump(plan, f, ensure_ascii=False, indent=2)
    os.replace(path + ".new", path)


def main():
    args = harness.walk_arguments()
    harness.need_desktop()
    harness.need_recording()

    with harness.walk(args, "orvanta-e2e-schedule-") as (procs, work):
        harness.start_accessibility_bus(procs)
        origin = harness.start_demo_service(procs, args.service, work, args.data_dir)
        app, app_log = harness.start_app(procs, args.app, origin, work,
                                         log_rules="orvanta.schedule.info=true;orvanta.player.info=true")
        service = harness.ServiceApi(origin)
        (_, first_name, _), (slot_id, slot_name, slot_tracks) = harness.collections(service, 2)
        incoming = decoded_streams(service, slot_tracks[:1], work)

        harness.sign_in()
        harness.wait_node("Главная", 60)
        play = harness.wait_node("Слушать «%s»" % first_name, 60)
        recording = os.path.join(args.artifacts, "schedule.raw")
        out = open(recording, "wb")
        recorder = procs.start(["parec", "--device=orvanta_null.monitor", "--format=s16le",
                                "--rate=44100", "--channels=2", "--raw", "--latency-msec=50"],
                               stdout=out)
        recording_began = time.time()
        harness.press(play)
        harness.wait_node("Пауза", role="push button")

        now = datetime.datetime.now()
        start = (now + datetime.timedelta(seconds=25 + 59)).replace(second=0, microsecond=0)
        write_schedule(os.path.join(work, "config", "orvanta", "schedule.json"), start, slot_id)
        print("slot of %s from %s" % (slot_name, start.strftime("%H:%M")), flush=True)

        # The wide layout: the sidebar's entry, and the line saying what comes next.
        harness.resize(1280)
        harness.press_named("Расписание", role=None)
        coming = "Дальше: %s в %s" % (slot_name, start.strftime("%H:%M"))
        wait_for(lambda: named_prefix(coming), 20, "the line " + coming)
        harness.shoot(args.artifacts, "schedule-1280x800.png")
        # The narrow layout: the profile's row.
        harness.resize(420)
        harness.press_named("Профиль", role="page tab")
        harness.press_named("Расписание", role=None, in_page=True)
        wait_for(lambda: named_prefix(coming), 20, "the line " + coming + " (narrow)")
        harness.shoot(args.artifacts, "schedule-420x800.png")

        boundary_at = start.timestamp() - recording_began  # seconds into the recording
        left = start.timestamp() + LISTEN_AFTER - time.time()
        if left > 0:
            time.sleep(left)
        playing = "Сейчас: %s до %s" % (slot_name, (start + datetime.timedelta(minutes=20)).strftime("%H:%M"))
        wait_for(lambda: named_prefix(playing), 20, "the line " + playing)
        harness.shoot(args.artifacts, "schedule-now-420x800.png")
        recorder.send_signal(signal.SIGTERM)
        recorder.wait(timeout=10)
        out.close()
        if app.poll() is not None:
            fail("the app ended")

        # No silence longer than 50 ms from the first sound to the end, the change included.
        levels = rms_windows(recording)
        heard = [i for i, level in enumerate(levels) if db(level) > -45]
        if not heard:
            fail("no audio was heard")
        longest, where = longest_silence(levels, heard[0])
        print("longest silence: %d ms at %.2f s (the slot starts at %.2f s)"
              % (longest * 10, where / 100, boundary_at), flush=True)
        if longest * 10 > 50:
            fail("a silence of %d ms" % (longest * 10))

        # The slot's first track, alone, from within BLEND_WITHIN s of the start (its own blend
        # takes a few seconds more) to the end of the recording.
        rec = recording_mono(recording)
        track_id = slot_tracks[0]["id"]
        heard_from = None
        for second in range(int(boundary_at) - 2, int(boundary_at + LISTEN_AFTER) - 1):
            chunk = rec[second * RATE:(second + 1) * RATE]
            if len(chunk) < RATE:
                break
            _, at, score = locate(chunk, {track_id: incoming[track_id]})
            if score >= 0.9:
                heard_from = second
                print("%s's first track alone from %.0f s of the recording (its %.1f s, match %.3f)"
                      % (slot_name, second, at / RATE, score), flush=True)
                break
        if heard_from is None:
            fail("the slot's first track was never heard alone")
        if heard_from > boundary_at + BLEND_WITHIN + 8:
            fail("the slot's music came %.1f s after its start" % (heard_from - boundary_at))
        if heard_from < boundary_at - 1:
            fail("the slot's music came %.1f s before its start" % (boundary_at - heard_from))
        app_log.flush()
        with open(app_log.name) as f:
            log = f.read()
        if log.count("boundary: playlist") != 1:
            fail("the slot's start was applied %d times" % log.count("boundary: playlist"))
        print("PASS", flush=True)


if __name__ == "__main__":
    main()
