#!/usr/bin/python3
"""End to end: search, play a found track, now playing, seek, like, favourites, queue.

Signs in through the window at the compact width, searches for a word of the demo titles,
presses a found track, opens now playing from the mini player, likes the track, drags its seek bar (the
music jumps once the thumb is let go), opens the queue from now playing and jumps
to its third entry, then finds the liked track among the favourites. The PulseAudio null sink
is recorded: after the drag the track is heard from where the thumb was let go, after the jump
the third entry is heard. Screenshots of every screen at 420x800 and 1280x800 are kept.

Needs DISPLAY, a D-Bus session, PulseAudio with the sink "orvanta_null" (scripts/test starts
them). Exits 77 (skipped) when they are missing, unless ORVANTA_REQUIRE_E2E=1.
"""
import os
import shutil
import signal
import subprocess
import time
import urllib.request

import harness
from harness import fail, need, wait_for
from harness.accessibility import extents_of, lowest, resize
from harness.audio import RATE, decoded_streams, locate, recording_mono

SEARCH_FIELD = "Трек, жанр или плейлист"


def search_word(service):
    """A word of the demo titles (or its ending) that finds three tracks or more, and those
    tracks in the service's order."""
    import urllib.parse
    titles = [t["title"] for t in service.call("GET", "/api/mobile/search?q=" +
                                               urllib.parse.quote("а"))["tracks"]]
    # Whole words first, then their endings (a few titles share an adjective's ending).
    words = [word for title in titles for word in title.split()]
    candidates = words + [word[-2:] for word in words]
    for word in dict.fromkeys(candidates):
        if len(word) < 2:
            continue
        found = service.call("GET", "/api/mobile/search?q=" + urllib.parse.quote(word))["tracks"]
        if len(found) >= 3:
            return word, found
    fail("no word of the demo titles finds three tracks")


def shot(args, name, width):
    time.sleep(0.6)  # covers and a transition settle
    harness.screenshot(os.path.join(args.artifacts, "%s-%dx800.png" % (name, width)))


def press_genre(genre):
    """The genre's card on the home page, pressed where it is (the shelf may lie below the
    fold)."""
    card = wait_for(lambda: [n for n in harness.nodes_named(genre)
                             if "Press" in harness.action_names(n)], 20, "the genre " + genre)[0]
    harness.press(card)
    wait_for(lambda: harness.find_node("Слушать", "push button"), 20, "the genre's tracks")


def slider_value(node):
    return node.queryValue().currentValue


def drag(node, start, end):
    """Presses the slider at fraction `start` of its length, moves in steps to `end`, and
    returns a function that lets go."""
    e = extents_of(node)
    y = e.y + e.height // 2

    def at(fraction):
        return str(int(e.x + 9 + fraction * (e.width - 18)))
    subprocess.run(["xdotool", "mousemove", at(start), str(y), "mousedown", "1"], check=True)
    for step in range(1, 9):
        time.sleep(0.05)
        subprocess.run(["xdotool", "mousemove", at(start + (end - start) * step / 8), str(y)],
                       check=True)
    return lambda: subprocess.run(["xdotool", "mouseup", "1"], check=True)


def heard_at(recording_path, offset_from_end, tracks):
    """Which track (id) sounds one second long, `offset_from_end` seconds before the end of
    the recording so far, and where in it (seconds)."""
    rec = recording_mono(recording_path)
    at = len(rec) - int(offset_from_end * RATE)
    if at < 0:
        fail("the recording is too short")
    name, where, score = locate(rec[at:at + RATE], tracks)
    if score < 0.9:
        fail("the recording does not match a found track (best %s, %.3f)" % (name, score))
    return name, where / RATE


def main():
    args = harness.walk_arguments()

    harness.need_desktop()
    harness.need_recording()
    need(shutil.which("xdotool"), "xdotool")
    need(shutil.which("import"), "ImageMagick")

    with harness.walk(args, "orvanta-e2e-listen-") as (procs, work):
        harness.start_accessibility_bus(procs)
        origin = harness.start_demo_service(procs, args.service, work, args.data_dir)
        service = harness.ServiceApi(origin)
        word, found = search_word(service)
        titles = [t["title"] for t in found]
        print("searching %r finds %s" % (word, titles), flush=True)
        streams = decoded_streams(service, found, work)

        # No blends: what is heard is one track at a time.
        app, app_log = harness.start_app(procs, args.app, origin, work,
                                         preferences={"orvanta_mix_mode": "off"})
        harness.sign_in()
        harness.wait_node("Главная", 60)
        resize(420)

        # Search, in the compact layout's tab.
        harness.press(harness.wait_node("Поиск"))
        field = harness.wait_node(SEARCH_FIELD)
        harness.focus(field)
        harness.type_any(word)
        wait_for(lambda: harness.text_of(field) == word, 10, "the query in the field")
        first = wait_for(lambda: harness.find_node(titles[0], "push button"), 30,
                         "the found track " + titles[0])
        shot(args, "search", 420)

        recording = os.path.join(args.artifacts, "listening.raw")
        with open(recording, "wb") as out:
            recorder = procs.start(["parec", "--device=orvanta_null.monitor", "--format=s16le",
                                    "--rate=44100", "--channels=2", "--raw"], stdout=out)
            harness.press(first)
            time.sleep(3)
            name, _ = heard_at(recording, 1.2, streams)
            if name != found[0]["id"]:
                fail("pressing %s played %s" % (titles[0], name))

            # Now playing, from the mini player.
            harness.press(wait_for(lambda: lowest(titles[0]), 10, "the mini player"))
            harness.wait_node("Свернуть", 10)
            shot(args, "now-playing", 420)

            # Like it (a run before on the same library may have liked it already).
            if harness.find_node("Убрать из избранного"):
                harness.press(harness.find_node("Убрать из избранного"))
            harness.press(harness.wait_node("В избранное", 10))
            harness.wait_node("Убрать из избранного", 10)

            # The seek bar: nothing happens while it is held, the music jumps when let go.
            seek = harness.wait_node("Позиция", role="slider")
            length = found[0]["duration"] * 1000
            _, playing_at = heard_at(recording, 1.2, streams)
            measured = time.monotonic()
            let_go = drag(seek, 0.9, 0.05)  # back, far from where it plays
            time.sleep(2.0)
            held = slider_value(seek)
            if abs(held - 0.05 * length) > 4000:
                fail("the thumb stands at %d ms of %d ms while held at 5 %%" % (held, length))
            # The recording reaches the file with a lag of its own: the music played on from
            # where it was, nowhere near the thumb.
            expected = playing_at + time.monotonic() - measured
            name, where = heard_at(recording, 1.2, streams)
            if name != found[0]["id"] or abs(where - expected) > 4 or abs(where - held / 1000) < 5:
                fail("the music moved to %.1f s while the thumb was held at %.1f s (it played "
                     "at %.1f s)" % (where, held / 1000, expected))
            let_go()
            time.sleep(2.5)
            name, where = heard_at(recording, 1.2, streams)
            print("held at %.1f s, after letting go %s at %.1f s of %.1f s"
                  % (held / 1000, name, where, length / 1000), flush=True)
            if name != found[0]["id"] or not held / 1000 - 0.5 < where < held / 1000 + 4:
                fail("after letting go %s is heard at %.1f s" % (name, where))

            # The queue, from now playing's header; jump to the third entry.
            harness.press(harness.wait_node("Очередь", role="push button"))
            third = wait_for(lambda: harness.find_node(titles[2], "push button"), 10,
                             "the queue's third entry")
            shot(args, "queue", 420)
            harness.press(third)
            time.sleep(3)
            name, where = heard_at(recording, 1.2, streams)
            print("after the jump: %s at %.1f s" % (name, where), flush=True)
            if name != found[2]["id"] or where > 4.0:
                fail("after jumping to %s, %s is heard at %.1f s" % (titles[2], name, where))
            recorder.send_signal(signal.SIGTERM)
            recorder.wait(timeout=10)

        # Back to the library, and the favourites.
        harness.press(harness.wait_node("Назад", role="push button"))
        harness.press(harness.wait_node("Свернуть", role="push button"))
        harness.press(harness.wait_node("Библиотека"))
        harness.press(harness.wait_node("Избранное", role="push button"))
        wait_for(lambda: harness.find_node(titles[0], "push button") and
                 harness.find_node("Перемешать", "push button"), 15,
                 "the liked track among the favourites")
        shot(args, "favorites", 420)
        harness.press(harness.wait_node("Назад", role="push button"))

        # A genre from the home page, in both layouts.
        harness.press(harness.wait_node("Главная"))
        genre = found[0].get("genre")
        if genre:
            press_genre(genre)
            shot(args, "genre", 420)
            harness.press(harness.wait_node("Назад", role="push button"))
        resize(1280)
        if genre:
            press_genre(genre)
            shot(args, "genre", 1280)
            harness.press(harness.wait_node("Назад", role="push button"))

        # The wide layout's pages.
        harness.press(harness.wait_node("Поиск"))
        field = harness.wait_node(SEARCH_FIELD)
        harness.focus(field)
        harness.type_any(word)
        wait_for(lambda: harness.text_of(field) == word, 10, "the query in the field")
        wait_for(lambda: harness.find_node(titles[0], "push button"), 30, "the found tracks")
        shot(args, "search", 1280)
        harness.press(harness.wait_node("Избранное"))
        wait_for(lambda: harness.find_node(titles[0], "push button"), 15, "the favourites")
        shot(args, "favorites", 1280)
        harness.press(harness.wait_node("Очередь", role="push button"))
        harness.wait_node("Назад", 10)
        shot(args, "queue", 1280)
        harness.press(harness.wait_node("Назад", role="push button"))
        resize(420)
        harness.press(wait_for(lambda: lowest(titles[2]), 10, "the mini player"))
        harness.wait_node("Свернуть", 10)
        resize(1280)
        shot(args, "now-playing", 1280)

        if app.poll() is not None:
            fail("the app ended")
        print("PASS", flush=True)


if __name__ == "__main__":
    main()
