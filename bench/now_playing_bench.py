#!/usr/bin/python3
"""CPU of the app while the now-playing screen is shown during playback, against the wide
layout's home page in the same run and the same playback. Goal: <= 1.2x (a large cover and a
moving seek bar redraw no more than they change).

Needs what scripts/test starts (source scripts/lib/services.sh; start_dbus_keyring, start_xvfb,
start_pulseaudio).
Usage: bench/now_playing_bench.py --app build/release/orvanta --service build/release/server/...
       [--seconds 30]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
sys.path.insert(0, here)
import harness  # noqa: E402
from desktop_bench import measure, thread_shares  # noqa: E402
from harness.accessibility import lowest, resize  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--data-dir")
    parser.add_argument("--seconds", type=float, default=30)
    args = parser.parse_args()
    harness.need_desktop()
    work = tempfile.mkdtemp(prefix="orvanta-np-bench-")
    procs = harness.Processes()
    try:
        harness.start_accessibility_bus(procs)
        origin = harness.start_demo_service(procs, args.service, work,
                                            args.data_dir or os.path.join(work, "service"))
        app, _ = harness.start_app(procs, args.app, origin, work,
                                   preferences={"orvanta_mix_mode": "off"})
        harness.fill("E-mail", harness.ACCOUNT)
        harness.fill("Пароль", harness.PASSWORD, "password text")
        harness.press(harness.wait_node("Войти", role="push button"))
        # Something to play: the first collection's play button on the home page.
        button = harness.wait_for(lambda: [n for n in harness.app_nodes()
                                           if n.name and n.name.startswith("Слушать «")], 60,
                                  "a play button on the home page")[0]
        collection = button.name[len("Слушать «"):-1]
        service = harness.ServiceApi(origin)
        home = service.call("GET", "/api/mobile/home")
        lists = home.get("curated", []) + home.get("my_playlists", [])
        matching = [p for p in lists if p.get("name") == collection]
        # A collection starts at its first track; a track's button plays that track.
        title = collection
        if matching:
            title = service.call("GET", "/api/mobile/playlists/" + matching[0]["id"])["tracks"][0]["title"]
        harness.press(button)
        harness.wait_node("Пауза", 20)
        time.sleep(3)  # covers loaded, the first seconds decoded

        home_cpu, _, home_threads = measure(app.pid, args.seconds)
        # Now playing opens from the mini player of the narrow layout, then covers the window.
        resize(420)
        harness.press(harness.wait_for(lambda: lowest(title), 10, "the mini player"))
        harness.wait_node("Свернуть", 10)
        resize(1280)
        time.sleep(2)
        np_cpu, _, np_threads = measure(app.pid, args.seconds)

        print("home page: CPU %.2f%% of a core (%s)" % (home_cpu * 100, thread_shares(home_threads)))
        print("now playing: CPU %.2f%% of a core (%s)" % (np_cpu * 100, thread_shares(np_threads)))
        print("now playing / home page: %.2fx (goal <= 1.2x)" % (np_cpu / home_cpu))
    finally:
        procs.stop_all()
        subprocess.run(["rm", "-rf", work], check=False)


if __name__ == "__main__":
    main()
