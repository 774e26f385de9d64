#!/usr/bin/python3
"""End to end: one computer, two accounts, one after the other.

On a 1280x800 window the demo account signs in, plays a collection, likes its first track on
now playing and starts downloading the collection (the service holds every audio answer back
3 s, so the batch is still running), then signs out from the profile while it runs: no failure
notice shows, nothing stays stored, and the desktop's media controls (MPRIS) name nothing. The
two-factor account signs in next (its code computed from the documented secret): it sees no
favourites of the first, the queue is empty, and the first account's liked track shows an empty
heart on its now playing. Signed out and in again as the first account, that heart is filled.
Controls are found by their accessible names over AT-SPI and pressed with their Press action.

Needs DISPLAY, a D-Bus session (scripts/test starts them) and playerctl. Exits 77 (skipped) when
they are missing, unless ORVANTA_REQUIRE_E2E=1.
"""
import os
import shutil
import subprocess
import time

import harness
from harness import ACCOUNT, PASSWORD, fail, need, wait_for
from harness import CODE_FIELD, TWO_FACTOR_ACCOUNT as OTHER_ACCOUNT, confirm_with_a_fresh_code
from harness.accessibility import lowest, press_named, resize
from harness.service import a_collection, stored_files

LIKE = "В избранное"
UNLIKE = "Убрать из избранного"


def mpris_status():
    out = subprocess.run(["playerctl", "-p", "orvanta", "status"], capture_output=True, text=True,
                         timeout=10)
    return out.stdout.strip()


def mpris_title():
    out = subprocess.run(["playerctl", "-p", "orvanta", "metadata", "xesam:title"],
                         capture_output=True, text=True, timeout=10)
    return out.stdout.strip()


def failure_notices():
    return [n.name for n in harness.app_nodes()
            if n.name.startswith("Скачано с ошибками") or n.name.startswith("Не удалось скачать")]


def sign_in(account):
    harness.fill("E-mail", account)
    harness.fill("Пароль", PASSWORD, "password text")
    press_named("Войти")
    if account == OTHER_ACCOUNT:
        code = harness.wait_node(CODE_FIELD, timeout=30, role="text")
        confirm_with_a_fresh_code(code, harness.wait_node("Подтвердить", role="push button"))
    harness.wait_node("Главная", timeout=60, role="page tab")


def sign_out():
    press_named("Профиль", role="page tab")
    press_named("Выйти из аккаунта", in_page=True)
    press_named("Выйти")
    harness.wait_node("E-mail", timeout=30)


def play_collection(name):
    """The collection's play button on the home page, pressed where it is (its shelf may lie
    outside the window)."""
    press_named("Главная", role="page tab")
    play = wait_for(lambda: harness.nodes_named("Слушать «%s»" % name), 60,
                    "the play button of " + name)[0]
    harness.press(play)


def heart_on_now_playing(title):
    """Opens now playing from the compact layout's mini player (the wide layout has no heart)
    and returns the heart's accessible name; the window goes back to 1280 wide after."""
    resize(420)
    harness.press(wait_for(lambda: lowest(title), 30, "the mini player"))
    heart = wait_for(lambda: harness.find_node(LIKE) or harness.find_node(UNLIKE), 20,
                     "the heart on now playing")
    return heart


def close_now_playing():
    press_named("Свернуть")
    resize(1280)
    harness.wait_node("Главная", timeout=30, role="page tab")


def main():
    args = harness.walk_arguments()

    harness.need_desktop()
    need(shutil.which("xdotool"), "xdotool")
    need(shutil.which("playerctl"), "playerctl")

    with harness.walk(args, "orvanta-e2e-accounts-") as (procs, work):
        harness.start_accessibility_bus(procs)
        origin = harness.start_demo_service(
            procs, args.service, work, args.data_dir,
            extra=("--fault-latency-for", "/api/mobile/stream/*=3000"))
        first = harness.ServiceApi(origin)
        name, tracks = a_collection(first)
        liked = tracks[0]
        # A run before on the same library may have left the like in place.
        if first.call("POST", "/api/mobile/favorites", {"track_id": liked["id"]})["liked"]:
            first.call("POST", "/api/mobile/favorites", {"track_id": liked["id"]})
        data = os.path.join(work, "data")
        try:
            app, _log = harness.start_app(procs, args.app, origin, work,
                                          preferences={"orvanta_mix_mode": "off"})
            wait_for(harness.window_id, 30, "the window")
            resize(1280)
            sign_in(ACCOUNT)

            # Play, and like the first track on now playing.
            play_collection(name)
            wait_for(lambda: mpris_status() == "Playing", 40, "the collection to play")
            heart = heart_on_now_playing(liked["title"])
            if heart.name == UNLIKE:
                fail("the track is liked before the walk liked it")
            harness.press(heart)
            harness.wait_node(UNLIKE, timeout=10)
            close_now_playing()

            # Download the collection and sign out while the batch runs.
            press_named("Плейлисты", role="page tab")
            press_named(name)
            press_named("Скачать на устройство")
            press_named("Скачать")
            wait_for(lambda: any(n.name.startswith("Остановить скачивание")
                                 for n in harness.app_nodes() if harness.showing(n)),
                     20, "the download to run")
            sign_out()
            print("signed out while the download ran", flush=True)
            # Longer than one held audio answer: a batch that went on would store a track.
            deadline = time.monotonic() + 8
            while time.monotonic() < deadline:
                if failure_notices():
                    fail("a failure notice after signing out: %s" % failure_notices())
                time.sleep(0.5)
            if stored_files(data):
                fail("tracks stored after signing out: %s" % sorted(stored_files(data)))
            if mpris_status() not in ("Stopped", ""):
                fail("the media controls say %r after signing out" % mpris_status())
            if mpris_title():
                fail("the media controls name %r after signing out" % mpris_title())
            harness.screenshot(os.path.join(args.artifacts, "signed-out-1280x800.png"))

            # The second account: nothing of the first one's likes, nothing queued.
            sign_in(OTHER_ACCOUNT)
            if mpris_title():
                fail("the second account finds %r queued" % mpris_title())
            press_named("Избранное", role="page tab")
            harness.wait_node("Пока пусто", timeout=30)
            play_collection(name)
            heart = heart_on_now_playing(liked["title"])
            if heart.name != LIKE:
                fail("the second account sees the first one's like on %s" % liked["title"])
            harness.screenshot(os.path.join(args.artifacts, "second-account-now-playing-420.png"))
            close_now_playing()
            print("signed in as %s: no like of %s" % (OTHER_ACCOUNT, ACCOUNT), flush=True)
            sign_out()

            # The first account again: its like is there.
            sign_in(ACCOUNT)
            play_collection(name)
            heart = heart_on_now_playing(liked["title"])
            if heart.name != UNLIKE:
                fail("the first account's like on %s is gone" % liked["title"])
            close_now_playing()
            print("signed in as %s again: %s is liked" % (ACCOUNT, liked["title"]), flush=True)
            if app.poll() is not None:
                fail("the app ended")
        finally:
            try:
                again = harness.ServiceApi(origin)
                if again.call("POST", "/api/mobile/favorites", {"track_id": liked["id"]})["liked"]:
                    again.call("POST", "/api/mobile/favorites", {"track_id": liked["id"]})
            except Exception as error:  # the walk's verdict stands; the like is only litter
                print("could not take back the like: %s" % error, flush=True)
        print("PASS", flush=True)


if __name__ == "__main__":
    main()
