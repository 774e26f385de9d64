#!/usr/bin/python3
"""End to end: stored music, the profile and signing out, through the real window.

Signs in as the demo account (which owns a playlist made for this walk through the service's
API), downloads a collection from its screen, finds it on the "Скачано" page with its size,
stops the demo service and plays from that page (recorded from the PulseAudio null sink: the
stored tracks are heard), and starts the service again. In the profile it chooses "Простое
затухание", restarts the app and finds it still chosen; then signs out and signs in as the
other demo account: none of the first account's own playlists or favourites show, and the
stored tracks are gone. Controls are found by their accessible names over AT-SPI and pressed with their Press
action. Screenshots of the downloads, saved playlist and profile screens at 1280x800 and
420x800 are kept as artefacts.

Needs DISPLAY, a D-Bus session, PulseAudio with the sink "orvanta_null" (scripts/test starts
them). Exits 77 (skipped) when they are missing, unless ORVANTA_REQUIRE_E2E=1.
"""
import math
import os
import shutil
import signal
import subprocess
import time

import harness
from harness import ACCOUNT, PASSWORD, fail, wait_for
from harness import CODE_FIELD, TWO_FACTOR_ACCOUNT as OTHER_ACCOUNT, checked, confirm_with_a_fresh_code
from harness.accessibility import press_named, resize, shoot
from harness.audio import RATE, db, decode_mono, locate, recording_mono, rms_windows
from harness.service import stored_files


def plural(n):
    if n % 10 == 1 and n % 100 != 11:
        return "%d трек" % n
    if 2 <= n % 10 <= 4 and not 12 <= n % 100 <= 14:
        return "%d трека" % n
    return "%d треков" % n


def format_bytes(size):
    if size < 1024:
        return "%d Б" % size
    if size < 1024 * 1024:
        return "%d КБ" % math.floor(size / 1024 + 0.5)
    return "%.1f МБ" % (size / (1024 * 1024))


def sign_in(account=ACCOUNT):
    harness.fill("E-mail", account)
    harness.fill("Пароль", PASSWORD, "password text")
    press_named("Войти")


def collection_to_download(service):
    """A collection of the catalogue with two to six tracks: its name and id."""
    for playlist in service.call("GET", "/api/mobile/playlists")["playlists"]:
        if not playlist.get("is_own") and 2 <= playlist.get("track_count", 0) <= 6:
            return playlist["name"], playlist["id"]
    fail("the demo catalogue has no collection of two to six tracks")


def check_heard(recording, media_dir):
    levels = rms_windows(recording)  # 10 ms windows
    heard = [i for i, level in enumerate(levels) if db(level) > -45]
    if len(heard) < 200:
        fail("less than 2 s of audio was heard (%d windows)" % len(heard))
    rec = recording_mono(recording)
    tracks = {p: decode_mono(os.path.join(media_dir, p))
              for p in sorted(os.listdir(media_dir)) if p.endswith(".mp3")}
    at = heard[len(heard) // 2] * RATE // 100
    name, where, score = locate(rec[at:at + RATE], tracks)
    if score < 0.9:
        fail("the recording does not match a demo track (best %s, %.3f)" % (name, score))
    print("heard %.1f s of audio: %s at %.1f s" % (len(heard) / 100, name, where / RATE),
          flush=True)


def main():
    args = harness.walk_arguments()

    harness.need_desktop()
    harness.need_recording()
    harness.need(shutil.which("xdotool") and shutil.which("import"), "xdotool and ImageMagick")

    with harness.walk(args, "orvanta-e2e-offline-") as (procs, work):
        data_dir = args.data_dir or os.path.join(work, "service")
        harness.start_accessibility_bus(procs)
        origin = harness.start_demo_service(procs, args.service, work, data_dir)
        service_proc = procs.started[-1]
        port = int(origin.rsplit(":", 1)[1])
        api = harness.ServiceApi(origin)
        own_name = "Walk %d" % int(time.time())
        own = api.call("POST", "/api/mobile/playlists", {"name": own_name})
        collection, _ = collection_to_download(api)
        # A favourite of the first account (the second one likes nothing in these walks).
        liked = api.call("GET", "/api/mobile/home")["popular"][0]
        if not api.call("POST", "/api/mobile/favorites", {"track_id": liked["id"]})["liked"]:
            api.call("POST", "/api/mobile/favorites", {"track_id": liked["id"]})
        try:
            app, _log = harness.start_app(procs, args.app, origin, work)
            sign_in()

            # The first account sees its own playlist; the collection is downloaded.
            press_named("Плейлисты", role="page tab", timeout=60)
            harness.wait_node(own_name, timeout=30)
            press_named(collection)
            press_named("Скачать на устройство")
            press_named("Скачать")
            harness.wait_node("Скачано — нажмите, чтобы удалить", timeout=90)
            files = stored_files(os.path.join(work, "data"))
            expected = plural(len(files)) + " · " + format_bytes(sum(files.values()))
            print("downloaded %s: %s" % (collection, expected), flush=True)

            # The downloads page lists it with its size.
            press_named("Скачано", role="page tab")
            tile = harness.wait_node(collection)
            wait_for(lambda: tile.description == expected, 10,
                     "the tile's line %r (it reads %r)" % (expected, tile.description))
            wait_for(lambda: not harness.find_node("Подборка скачана — играет без интернета"),
                     10, "the download's notice to go")
            shoot(args.artifacts, "downloads-1280x800.png")
            harness.press(tile)
            harness.wait_node("Убрать скачанную копию из этой подборки")
            shoot(args.artifacts, "offline-playlist-1280x800.png")
            press_named("Назад")

            # Without the service, the stored tracks play.
            procs.stop(service_proc)
            recording = os.path.join(args.artifacts, "offline-playback.raw")
            with open(recording, "wb") as out:
                recorder = procs.start(["parec", "--device=orvanta_null.monitor",
                                        "--format=s16le", "--rate=44100", "--channels=2",
                                        "--raw"], stdout=out)
                press_named("Слушать скачанное")
                time.sleep(6)
                recorder.send_signal(signal.SIGTERM)
                recorder.wait(timeout=10)
            check_heard(recording, os.path.join(data_dir, "library", "tracks"))
            origin = harness.start_demo_service(procs, args.service, work, data_dir, port=port)

            # The profile: a transition mode chosen here; both widths shot.
            press_named("Профиль", role="page tab")
            fade = press_named("Простое затухание", role="radio button")
            wait_for(lambda: checked(fade), 10, "Простое затухание to be chosen")
            shoot(args.artifacts, "profile-1280x800.png")
            resize(420, 800)
            press_named("Профиль", role="page tab")
            harness.wait_node("Простое затухание", role="radio button")
            shoot(args.artifacts, "profile-420x800.png")
            press_named("Скачано на устройство")
            tile = harness.wait_node(collection)
            shoot(args.artifacts, "downloads-420x800.png")
            harness.press(tile)
            harness.wait_node("Убрать скачанную копию из этой подборки")
            shoot(args.artifacts, "offline-playlist-420x800.png")
            press_named("Назад")
            press_named("Назад")
            resize(1280, 800)

            # Still chosen after a restart.
            procs.stop(app)
            app, _log = harness.start_app(procs, args.app, origin, work)
            sign_in()
            press_named("Профиль", role="page tab", timeout=60)
            fade = harness.wait_node("Простое затухание", role="radio button")
            if not checked(fade) or checked(harness.wait_node("Сведение", role="radio button")):
                fail("the chosen transition mode did not survive the restart")
            print("Простое затухание still chosen after the restart", flush=True)

            # Signing out, then in as the other account: nothing of the first one shows.
            press_named("Выйти из аккаунта", in_page=True)
            press_named("Выйти")
            harness.wait_node("E-mail", timeout=30)
            if stored_files(os.path.join(work, "data")):
                fail("stored tracks of the first account are left after signing out")
            harness.fill("E-mail", OTHER_ACCOUNT)
            harness.fill("Пароль", PASSWORD, "password text")
            press_named("Войти")
            code = harness.wait_node(CODE_FIELD, timeout=30, role="text")
            confirm_with_a_fresh_code(code, harness.wait_node("Подтвердить", role="push button"))
            press_named("Плейлисты", role="page tab", timeout=60)
            harness.wait_node(collection, timeout=30)  # the library has loaded
            if harness.nodes_named(own_name):
                fail("the first account's playlist %s shows to the second" % own_name)
            press_named("Главная", role="page tab")
            wait_for(lambda: any(n.name.startswith("Слушать «") for n in harness.app_nodes()
                                 if harness.showing(n)), 30, "the home page")
            if harness.nodes_named(own_name):
                fail("the first account's playlist %s shows on the second's home" % own_name)
            press_named("Избранное", role="page tab")
            harness.wait_node("Пока пусто", timeout=30)
            if harness.find_node(liked["title"], "push button"):
                fail("the first account's favourite %s shows to the second" % liked["title"])
            print("signed in as %s: nothing of %s shows" % (OTHER_ACCOUNT, ACCOUNT), flush=True)
        finally:
            try:
                first = harness.ServiceApi(origin)
                first.call("DELETE", "/api/mobile/playlists/" + own["id"])
                if first.call("POST", "/api/mobile/favorites", {"track_id": liked["id"]})["liked"]:
                    first.call("POST", "/api/mobile/favorites", {"track_id": liked["id"]})
            except Exception as error:  # the walk's verdict stands; the playlist is only litter
                print("could not delete %s: %s" % (own_name, error), flush=True)
        print("PASS", flush=True)


if __name__ == "__main__":
    main()
