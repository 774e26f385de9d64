#!/usr/bin/python3
"""End to end: starting the program again while it plays in the tray brings its window back.

Signs in, plays a collection and closes the window (it goes to the tray, the music plays on).
Three times: `orvanta` is started again as the same user with the same settings; it ends with
status 0 at once and the running copy's window is shown again; the window is closed again.
The window's class is what the launcher entry names (StartupWMClass). PulseAudio has one
stream from one process the whole time, and the recording is one track playing on without a
break: every second of it matches the same demo track at the same offset.

Needs DISPLAY, a D-Bus session, PulseAudio with the sink "orvanta_null" (scripts/test starts
them). Exits 77 (skipped) when they are missing, unless ORVANTA_REQUIRE_E2E=1.
"""
import configparser
import os
import shutil
import signal
import subprocess
import time

import harness
from harness import fail, need, wait_for
from harness.accessibility import ask_to_close
from harness.audio import check_one_stream, streams_of_players

ROUNDS = 3
DESKTOP_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                            "orvanta.desktop")


def shown_window(pid):
    """The running copy's main window when it is shown (mapped), else None."""
    out = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid),
                          "--name", "^Orvanta$"], capture_output=True, text=True)
    ids = out.stdout.split()
    return ids[0] if ids else None


def window_class(wid):
    out = subprocess.run(["xprop", "-id", wid, "WM_CLASS"], capture_output=True, text=True)
    # WM_CLASS(STRING) = "instance", "class"
    return [part.strip().strip('"') for part in out.stdout.split("=", 1)[-1].split(",")]


def hide(app, wid):
    ask_to_close(wid)
    wait_for(lambda: not shown_window(app.pid), 10, "the window to go to the tray")


def main():
    args = harness.walk_arguments()

    harness.need_desktop()
    harness.need_recording()
    need(shutil.which("xdotool") and shutil.which("xprop"), "xdotool and xprop")

    with harness.walk(args, "orvanta-e2e-second-") as (procs, work):
        data_dir = args.data_dir or os.path.join(work, "service")
        harness.start_accessibility_bus(procs)
        origin = harness.start_demo_service(procs, args.service, work, data_dir)
        harness.start_tray_host(procs)
        app, app_log = harness.start_app(procs, args.app, origin, work,
                                         log_rules="orvanta.app.info=true")
        harness.sign_in()
        play = wait_for(lambda: [node for node in harness.app_nodes()
                                 if (node.name or "").startswith("Слушать «")], 60,
                        "a play button on the home page")[0]

        wid = wait_for(lambda: shown_window(app.pid), 10, "the window")
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(DESKTOP_FILE, encoding="utf-8")
        wm_class = entry["Desktop Entry"]["StartupWMClass"]
        if window_class(wid)[-1] != wm_class:
            fail("the window's class is %s, the launcher entry says %s"
                 % (window_class(wid), wm_class))

        recording = os.path.join(args.artifacts, "playback.raw")
        with open(recording, "wb") as out:
            recorder = procs.start(["parec", "--device=orvanta_null.monitor", "--format=s16le",
                                    "--rate=44100", "--channels=2", "--raw"], stdout=out)
            harness.press(play)
            harness.wait_node("Пауза", role="push button")
            time.sleep(2)

            # The first close explains itself once; the window then goes to the tray.
            ask_to_close(wid)
            harness.press(harness.wait_node("Свернуть к часам", role="push button"))
            wait_for(lambda: not shown_window(app.pid), 10, "the window to go to the tray")

            env = harness.app_environment(work)
            for round in range(1, ROUNDS + 1):
                started = time.monotonic()
                again = subprocess.run([args.app, "--service-origin", origin], env=env,
                                       capture_output=True, text=True, timeout=30)
                took = time.monotonic() - started
                if again.returncode != 0:
                    fail("the second start ended with %d: %s" % (again.returncode, again.stderr))
                shown = wait_for(lambda: shown_window(app.pid), 10, "the window shown again (round %d)" % round)
                print("round %d: the second start ended with 0 after %.2f s, window %s shown"
                      % (round, took, shown), flush=True)
                if round == 1:
                    harness.screenshot(os.path.join(args.artifacts, "shown-again-1280x800.png"), shown)
                if app.poll() is not None:
                    fail("the running copy ended")
                players = streams_of_players()
                if players != [str(app.pid)]:
                    fail("playback streams from processes %s, expected one from %d"
                         % (players, app.pid))
                time.sleep(2)  # music goes on under the shown window too
                hide(app, shown)
            time.sleep(2)
            recorder.send_signal(signal.SIGTERM)
            recorder.wait(timeout=10)

        app_log.flush()
        with open(app_log.name) as f:
            asked = f.read().count("a second start asks for the window")
        if asked != ROUNDS:
            fail("the running copy was asked %d times, not %d" % (asked, ROUNDS))
        check_one_stream(recording, os.path.join(data_dir, "library", "tracks"))
        print("PASS", flush=True)


if __name__ == "__main__":
    main()
