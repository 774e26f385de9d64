#!/usr/bin/python3
"""Faults a venue's network and sound hardware cause, survived by the real app: each scenario
plays a collection of the demo service with one fault injected, records the PulseAudio null
sink and reads the window over AT-SPI, and prints what was heard and seen.

Scenarios (all by default; or name them with --only):
  cut    the service closes every audio download after 50 KB: the stream resumes at the byte
         where it stopped, again and again; the track is heard whole, nothing repeated or lost.
  slow   every request of the service waits 3 s first: the music starts late, with no error
         shown and no item skipped.
  sound  the sound server is killed in the middle of a track and started again 4 s later: the
         track plays on through the silence (its position is not reset), and sound comes back.

Needs what scripts/test starts (source scripts/lib/services.sh; start_dbus_keyring,
start_xvfb, start_pulseaudio); the "sound" scenario runs a sound server of its own.
Usage: bench/faults.py --app build/ci/orvanta --service build/ci/server/orvanta-demo-service
       [--only cut,slow,sound] [--artifacts DIR]
Exits 1 when a scenario's expectation is not met.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402  (the end-to-end suite's helpers)
from play_collection import RATE, recording_mono  # noqa: E402
from second_launch import check_one_stream  # noqa: E402

LOG_RULES = "orvanta.player.info=true;orvanta.audio.info=true"


class Session:
    """The demo service with `service_args`, the app signed in (no blends: one track is heard
    at a time) and a collection playing, recorded from the moment of the press."""

    def __init__(self, args, work, data_dir, service_args=(), env=None):
        self.procs = harness.Processes()
        self.work = work
        self.data_dir = data_dir
        saved = dict(os.environ)
        os.environ.update(env or {})
        try:
            self.origin = harness.start_demo_service(self.procs, args.service, work, data_dir,
                                                     list(service_args))
            self.app, self.log = harness.start_app(self.procs, args.app, self.origin, work,
                                                   preferences={"orvanta_mix_mode": "off"},
                                                   log_rules=LOG_RULES)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        self.env = env or {}
        try:
            harness.sign_in()
            self.play = harness.wait_for(lambda: [n for n in harness.app_nodes()
                                                  if (n.name or "").startswith("Слушать «")],
                                         90, "a play button on the home page")[0]
        except BaseException:
            self.procs.stop_all()  # the caller never gets a session to close
            raise
        self.recordings = []
        self.recorder = None

    def record(self, path):
        """Records the null sink into `path` from now on (a new file after the sound server
        came back)."""
        env = dict(os.environ)
        env.update(self.env)
        self.recordings.append(path)
        self.recorder = self.procs.start(["parec", "--device=orvanta_null.monitor",
                                          "--format=s16le", "--rate=%d" % RATE, "--channels=2",
                                          "--raw"], stdout=open(path, "wb"), env=env)

    def play_recorded(self, name, seconds):
        """Presses play and records for `seconds`: the recording's path and the app's log."""
        recording = os.path.join(self.work, name + ".raw")
        self.record(recording)
        harness.press(self.play)
        time.sleep(seconds)
        self.stop_recording()
        return recording, self.log_text()

    def stop_recording(self):
        if self.recorder and self.recorder.poll() is None:
            self.recorder.terminate()
            self.recorder.wait(timeout=10)

    def log_text(self):
        self.log.flush()
        with open(self.log.name) as f:
            return f.read()

    def media_dir(self):
        return os.path.join(self.data_dir, "library", "tracks")

    def position(self):
        """The desktop bar's position in ms and whether it says playing."""
        slider = harness.wait_node("Позиция")
        playing = any(harness.showing(n) for n in harness.nodes_named("Пауза"))
        return slider.queryValue().currentValue, playing

    def close(self):
        self.stop_recording()
        self.procs.stop_all()


def first_sound_seconds(raw_path):
    import numpy as np
    rec = recording_mono(raw_path)
    loud = np.flatnonzero(np.abs(rec) > 1e-3)
    return loud[0] / RATE if len(loud) else None


def faults_in(text):
    return {what: text.count(what) for what in ("playback error", "skipping an item",
                                                "stood still", "given up")}


def scenario_cut(args, work, data_dir, rows):
    session = Session(args, work, data_dir, ["--fault-drop-after", "50000"])
    try:
        recording, text = session.play_recorded("cut", 25)
        resumed = text.count("stream resumed at byte")
        print("cut: %d resumes at the byte; log: %s" % (resumed, faults_in(text)), flush=True)
        check_one_stream(recording, session.media_dir())
        if resumed < 3:
            harness.fail("the stream was not cut and resumed (%d resumes)" % resumed)
        if any(faults_in(text).values()):
            harness.fail("errors, skips or recoveries while the stream was cut")
        rows.append(("connection closed after every 50 KB",
                     "the track whole, nothing repeated or lost (%d resumes)" % resumed, "none"))
    finally:
        session.close()


def scenario_slow(args, work, data_dir, rows):
    session = Session(args, work, data_dir, ["--fault-latency", "3000"])
    try:
        recording, text = session.play_recorded("slow", 20)
        started = first_sound_seconds(recording)
        print("slow: music after %s s; log: %s" % (started, faults_in(text)), flush=True)
        if started is None or started > 12:
            harness.fail("no music within 12 s of the press (%s)" % started)
        if any(faults_in(text).values()):
            harness.fail("errors, skips or recoveries with a slow service")
        rows.append(("every request answered 3 s late",
                     "music %.1f s after the press, no error" % started, "none"))
    finally:
        session.close()


def start_sound_server(procs, runtime):
    os.makedirs(runtime, exist_ok=True)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, PULSE_RUNTIME_PATH=runtime)
    # Off the session bus, whose sound server name the shared server holds already.
    for name in ("PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"):
        env.pop(name, None)
    server = procs.start(["pulseaudio", "--daemonize=no", "--exit-idle-time=-1",
                          "--disallow-exit", "-n",
                          "--load=module-null-sink sink_name=orvanta_null rate=44100 channels=2",
                          "--load=module-native-protocol-unix socket=%s/native" % runtime,
                          "--load=module-always-sink"], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    socket = "unix:%s/native" % runtime
    harness.wait_for(lambda: subprocess.run(["pactl", "--server", socket, "info"],
                                            capture_output=True).returncode == 0, 10,
                     "the sound server")
    subprocess.run(["pactl", "--server", socket, "set-default-sink", "orvanta_null"],
                   check=False, capture_output=True)
    return server, socket


def scenario_sound(args, work, data_dir, rows):
    servers = harness.Processes()
    runtime = os.path.join(work, "pulse")
    server, socket = start_sound_server(servers, runtime)
    session = Session(args, work, data_dir, env={"PULSE_SERVER": socket})
    try:
        session.record(os.path.join(work, "sound-before.raw"))
        harness.press(session.play)
        harness.wait_for(lambda: session.position()[0] >= 8000, 40, "8 s of music")
        before, _ = session.position()
        server.send_signal(signal.SIGKILL)
        server.wait()
        session.stop_recording()
        time.sleep(4)
        during, playing = session.position()
        server, socket = start_sound_server(servers, runtime)
        after_restart = os.path.join(work, "sound-after.raw")
        session.record(after_restart)
        time.sleep(14)
        after, _ = session.position()
        session.stop_recording()
        text = session.log_text()
        print("sound: position %.1f s when killed, %.1f s 4 s later (playing %s), %.1f s at the "
              "end; log: %s" % (before / 1000, during / 1000, playing, after / 1000,
                                faults_in(text)), flush=True)
        if not playing or during < before:
            harness.fail("the track did not play on while the sound server was gone")
        if after < during + 10000:
            harness.fail("the position did not move on after the sound server came back")
        # Sound is back within a few seconds, the same track playing on.
        back = first_sound_seconds(after_restart)
        if back is None or back > 5:
            harness.fail("no sound within 5 s of the sound server's return (%s)" % back)
        check_one_stream(after_restart, session.media_dir())
        if text.count("playback error"):
            harness.fail("a playback error while the sound server was gone")
        rows.append(("sound server killed mid-track, started 4 s later",
                     "the track went on (position %.0f → %.0f s), sound back %.1f s after the "
                     "server" % (before / 1000, after / 1000, back), "none"))
    finally:
        session.close()
        servers.stop_all()


SCENARIOS = {"cut": scenario_cut, "slow": scenario_slow, "sound": scenario_sound}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--only", default=",".join(SCENARIOS))
    parser.add_argument("--artifacts", default=None)
    parser.add_argument("--data-dir", default=None, help="the demo library to use (made when "
                        "missing; the end-to-end walks' one by default in ctest)")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    harness.need_desktop()
    harness.need_recording()

    rows = []
    # One accessibility bus for every scenario: this process's AT-SPI registry stays bound to
    # the bus it first met.
    bus = harness.Processes()
    harness.start_accessibility_bus(bus)
    base = tempfile.mkdtemp(prefix="orvanta-faults-")
    data_dir = args.data_dir or os.path.join(base, "service")  # one for every scenario
    try:
        for name in args.only.split(","):
            work = os.path.join(base, name)
            os.makedirs(work)
            try:
                SCENARIOS[name](args, work, data_dir, rows)
            finally:
                if args.artifacts:
                    os.makedirs(os.path.join(args.artifacts, name), exist_ok=True)
                    harness.keep_logs(work, os.path.join(args.artifacts, name))
        print("\n| fault | what the user heard and saw | data lost |\n|---|---|---|")
        for row in rows:
            print("| %s | %s | %s |" % row)
    finally:
        bus.stop_all()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
