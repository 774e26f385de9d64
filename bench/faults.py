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
  stop   the service is killed in the middle of a collection's first track, whose second
         track is stored on the computer: the first plays to its end from what it holds,
         the stored one follows, the sidebar shows "Скачано 1" and no dialog or notice comes;
         with the service started again on the same port, "Следующий" streams the third.
  expired
         every session of the service expires in the middle of the first track, and a search
         meets the 401: the sign-in screen comes once; the track plays on to its end and the
         music then stops (the streams answer 401, the sign-out removed the stored copy),
         after a few tries rather than for ever.

Needs what scripts/test starts (source scripts/lib/services.sh; start_dbus_keyring,
start_xvfb, start_pulseaudio); the "sound" scenario runs a sound server of its own.
Usage: bench/faults.py --app build/ci/orvanta --service build/ci/server/orvanta-demo-service
       [--only cut,slow,sound,stop,expired] [--artifacts DIR]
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
from harness.audio import RATE, check_one_stream, decode_mono, recording_mono  # noqa: E402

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
            self.service = self.procs.started[-1]
            self.app, self.log = harness.start_app(self.procs, args.app, self.origin, work,
                                                   preferences={"orvanta_mix_mode": "off"},
                                                   log_rules=LOG_RULES)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        self.env = env or {}
        self.service_binary = args.service
        self.artifacts = args.artifacts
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
        slider = harness.wait_node("Позиция", role="slider")
        playing = any(harness.showing(n) for n in harness.nodes_named("Пауза"))
        try:
            return slider.queryValue().currentValue, playing
        except NotImplementedError:  # a bar just made offers its value a moment later
            return 0, playing

    def collection(self):
        """A collection of the catalogue with three tracks or more: its name and its tracks,
        each with the file the service plays it from."""
        import sqlite3
        api = harness.ServiceApi(self.origin)
        database = os.path.join(self.data_dir, "orvanta-demo.sqlite")
        db = sqlite3.connect("file:%s?mode=ro" % database, uri=True)
        try:
            files = {str(i): f for i, f in db.execute("SELECT id, file_path FROM tracks")}
        finally:
            db.close()
        for playlist in api.call("GET", "/api/mobile/playlists")["playlists"]:
            if playlist.get("is_own") or playlist.get("track_count", 0) < 3:
                continue
            tracks = api.call("GET", "/api/mobile/playlists/" + playlist["id"])["tracks"]
            for track in tracks:
                track["file"] = files[track["id"]]
            return playlist["name"], tracks
        harness.fail("the demo catalogue has no collection of three tracks")

    def open_and_store(self, name, track):
        """Opens the collection `name` from the playlists page and stores `track` of it on
        the computer with the track's own download control."""
        harness.press(harness.wait_node("Плейлисты", role="page tab", timeout=60))
        harness.press(harness.wait_node(name, role="push button"))
        harness.press(harness.wait_node("Скачать этот трек: " + track["title"]))
        harness.wait_node("Скачано — нажмите, чтобы удалить: " + track["title"], timeout=60)
        if len(self.stored_files()) != 1:
            harness.fail("one stored file expected, found %s" % self.stored_files())

    def wait_next_track(self, watch, timeout, then_ms, highest=0):
        """Waits, watching the window, until the bar's position starts again (another track)
        and has reached `then_ms` in it; `highest` is a position the track playing has
        reached already."""
        deadline = time.monotonic() + timeout
        moved_on = False
        while time.monotonic() < deadline:
            watch.poll()
            position, _ = self.position()
            if not moved_on and position < highest - 3000:
                moved_on = True
            highest = max(highest, position)
            if moved_on and position >= then_ms:
                return
            time.sleep(0.5)
        harness.fail("no next track within %d s (at %d ms, the highest %d ms, moved on %s)"
                     % (timeout, position, highest, moved_on))

    def stop_service(self, sig):
        self.service.send_signal(sig)
        self.service.wait(timeout=10)

    def start_service(self, service_args=()):
        """The service again on the same port and data directory."""
        port = int(self.origin.rsplit(":", 1)[1])
        harness.start_demo_service(self.procs, self.service_binary, self.work, self.data_dir,
                                   list(service_args), port=port)
        self.service = self.procs.started[-1]

    def stored_files(self):
        """The finished files of the app's offline library."""
        found = []
        for root, _dirs, files in os.walk(os.path.join(self.work, "data")):
            if os.path.basename(root) == "offline":
                found += [f for f in files if not f.endswith(".part")]
        return found

    def close(self):
        if sys.exc_info()[0] and self.artifacts:  # a failure: how the window looked
            folder = os.path.join(self.artifacts, os.path.basename(self.work))
            os.makedirs(folder, exist_ok=True)
            harness.screenshot(os.path.join(folder, "failure.png"))
            if self.app.poll() is not None:
                print("the app had ended with %s" % self.app.returncode, flush=True)
        self.stop_recording()
        self.procs.stop_all()


def first_sound_seconds(raw_path):
    import numpy as np
    rec = recording_mono(raw_path)
    loud = np.flatnonzero(np.abs(rec) > 1e-3)
    return loud[0] / RATE if len(loud) else None


class Watch:
    """What the window shows over time, read over AT-SPI: dialogs and notices (each counted
    once per appearance), whether the sidebar's count of stored tracks shows, and the sign-in
    screen."""

    def __init__(self):
        self.shown = set()
        self.appeared = []
        self.hint = set()
        self.sign_in = 0  # times the sign-in screen came
        self.sign_in_shown = False

    def poll(self):
        now, sign_in = set(), False
        for node in harness.app_nodes():
            try:
                if not harness.showing(node):
                    continue
                role, name = node.getRoleName(), node.name or ""
            except Exception:
                continue
            if role in ("dialog", "alert"):
                now.add((role, name))
            elif name.startswith("Скачано ") and name[len("Скачано "):].isdigit():
                self.hint.add(name)
            elif name == "Войти" and role == "push button":
                sign_in = True
        self.appeared += sorted(now - self.shown)
        self.shown = now
        if sign_in and not self.sign_in_shown:
            self.sign_in += 1
        self.sign_in_shown = sign_in

    def summary(self):
        return "dialogs and notices %s" % ([name for _, name in self.appeared] or "none")


def heard_runs(raw_path, tracks_dir):
    """What the recording holds, second by second, as runs of one track playing on for 3 s
    or more: (file, recording from s, to s, track from s). Seconds without sound are left out,
    and so is a second or two matched by chance in a track's quiet start or end."""
    import numpy as np
    step = 4  # matched at a quarter of the rate: as sure for these tracks, and quicker
    rate = RATE // step

    def reduced(x):
        return x[:len(x) // step * step].reshape(-1, step).mean(axis=1)
    rec = reduced(recording_mono(raw_path))
    chunk = rate
    prepared = {}
    for name in sorted(os.listdir(tracks_dir)):
        if not name.endswith(".mp3"):
            continue
        track = reduced(decode_mono(os.path.join(tracks_dir, name)))
        n = 1 << int(np.ceil(np.log2(len(track) + chunk)))
        energy = np.concatenate(([0.0], np.cumsum(track * track)))
        norms = np.sqrt(np.clip(energy[chunk:] - energy[:-chunk], 0, None))
        prepared[name] = (np.fft.rfft(track, n), n, norms, len(track))
    runs = []
    for at in range(0, len(rec) - chunk, chunk):
        piece = rec[at:at + chunk]
        if np.sqrt(np.mean(piece * piece)) < 1e-3:
            continue
        best = None
        for name, (spectrum, n, norms, length) in prepared.items():
            corr = np.fft.irfft(spectrum * np.conj(np.fft.rfft(piece, n)), n)[:length - chunk + 1]
            scores = corr / (norms * np.linalg.norm(piece) + 1e-12)
            where = int(np.argmax(scores))
            if best is None or scores[where] > best[2]:
                best = (name, where, scores[where])
        name, where, score = best
        if score < 0.8:
            continue
        t, offset = at / rate, where / rate
        last = runs[-1] if runs else None
        if last and last[0] == name and abs((t - last[1]) - (offset - last[3])) < 0.2 \
                and t - last[2] < 3:  # a second that matched badly (a busy machine)
            runs[-1] = (name, last[1], t + 1, last[3])
        else:
            runs.append((name, t, t + 1, offset))
    return [r for r in runs if r[2] - r[1] >= 3]


def describe(runs, names):
    return "; ".join("%s %.0f-%.0f s (from its %.0f s)" % (names.get(r[0], r[0]), r[1], r[2], r[3])
                     for r in runs)


def longest_silence(raw_path):
    """The longest run of 10 ms windows below -60 dB between the first and the last sound:
    its length and where it ends, in seconds."""
    import numpy as np
    rec = recording_mono(raw_path)
    windows = rec[:len(rec) // 441 * 441].reshape(-1, 441)
    quiet = np.sqrt(np.mean(windows * windows, axis=1)) < 1e-3
    loud = np.flatnonzero(~quiet)
    if not len(loud):
        return None, None
    run = longest = end = 0
    for i in range(loud[0], loud[-1] + 1):
        run = run + 1 if quiet[i] else 0
        if run > longest:
            longest, end = run, i + 1
    return longest / 100, end / 100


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


def play_recorded_collection(session, name):
    """Records from now on and plays the collection `name`, open on its screen, from its first
    track; the recording's path and the moment of the press."""
    recording = os.path.join(session.work, name + ".raw")
    session.record(recording)
    started = time.monotonic()
    harness.press(harness.wait_node("Слушать", role="push button"))
    return recording, started


def scenario_stop(args, work, data_dir, rows):
    session = Session(args, work, data_dir)
    try:
        collection, tracks = session.collection()
        first, stored, third = tracks[:3]
        names = {t["file"]: "«%s»" % t["title"] for t in tracks}
        session.open_and_store(collection, stored)
        recording, started = play_recorded_collection(session, "stop")
        harness.wait_for(lambda: session.position()[0] >= 6000, 40, "6 s of the first track")
        session.stop_service(signal.SIGKILL)
        killed = time.monotonic() - started
        watch = Watch()
        # The first track to its end from what it holds, then the stored one.
        session.wait_next_track(watch, first["duration"] + 20, 8000)
        watch.poll()
        session.start_service()
        restarted = time.monotonic() - started
        before, _ = session.position()
        harness.press(harness.wait_node("Следующий"))
        # A track that is not stored streams again.
        session.wait_next_track(watch, 30, 6000, before)
        watch.poll()
        session.stop_recording()
        text = session.log_text()
        runs = heard_runs(recording, session.media_dir())
        silence, silence_end = longest_silence(recording)
        print("stop: killed at %.1f s, started again at %.1f s; heard %s; longest silence "
              "%.2f s (to %.1f s); %s; hint %s; log: %s"
              % (killed, restarted, describe(runs, names), silence, silence_end,
                 watch.summary(), sorted(watch.hint) or "none", faults_in(text)), flush=True)
        order = [r[0] for r in runs]
        expected = [first["file"], stored["file"], third["file"]]
        if order != expected:
            harness.fail("expected %s, heard %s" % ([names[f] for f in expected],
                                                    [names.get(f, f) for f in order]))
        a, b, c = runs
        if a[3] > 1.5 or b[3] > 1.5 or c[3] > 1.5:
            harness.fail("a track did not play from its start")
        a_end = a[3] + a[2] - a[1]
        if a[2] < killed + 5:
            harness.fail("the first track did not play on after the service stopped")
        if a_end < first["duration"] - 2:
            harness.fail("the first track stopped at %.0f s of %.0f s" % (a_end,
                                                                          first["duration"]))
        if silence > 2.5:
            harness.fail("%.1f s of silence in the recording" % silence)
        if watch.appeared:
            harness.fail("the window showed %s" % watch.summary())
        if "Скачано 1" not in watch.hint:
            harness.fail("the sidebar did not show \"Скачано 1\" while offline")
        rows.append(("service killed mid-track (the next track stored), started again %.0f s "
                     "later" % (restarted - killed),
                     "%s to its end (%.0f s), the stored %s after it, \"Скачано 1\" in the "
                     "sidebar, no dialog or notice; %s streamed again after the restart; "
                     "longest silence %.1f s"
                     % (names[first["file"]], a_end, names[stored["file"]],
                        names[third["file"]], silence), "none"))
    finally:
        session.close()


def expire_sessions(data_dir):
    """Every session of the demo service ends now, as when its 30 days are over (the
    service checks the expiry at every request)."""
    import sqlite3
    db = sqlite3.connect(os.path.join(data_dir, "orvanta-demo.sqlite"), timeout=10)
    try:
        with db:
            db.execute("UPDATE sessions SET expires_at = CAST(strftime('%s', 'now') AS INTEGER) "
                       "WHERE expires_at > CAST(strftime('%s', 'now') AS INTEGER)")
    finally:
        db.close()


def scenario_expired(args, work, data_dir, rows):
    session = Session(args, work, data_dir)
    try:
        collection, tracks = session.collection()
        first = tracks[0]
        names = {t["file"]: "«%s»" % t["title"] for t in tracks}
        session.open_and_store(collection, tracks[1])
        stored = session.stored_files()
        recording, started = play_recorded_collection(session, "expired")
        harness.wait_for(lambda: session.position()[0] >= 6000, 40, "6 s of the first track")
        expire_sessions(data_dir)
        expired = time.monotonic() - started
        watch = Watch()
        # The next request of a screen meets the expired session: a search.
        harness.press(harness.wait_node("Поиск", role="page tab"))
        harness.fill("Трек, жанр или плейлист", "Neon")
        harness.wait_for(lambda: watch.poll() or watch.sign_in_shown, 20, "the sign-in screen")
        signed_out = time.monotonic() - started
        # Whatever plays goes on to the end of the first track; then 15 s more.
        deadline = started + first["duration"] + 15
        while time.monotonic() < deadline:
            watch.poll()
            time.sleep(0.5)
        session.stop_recording()
        text = session.log_text()
        runs = heard_runs(recording, session.media_dir())
        left = session.stored_files()
        print("expired: at %.1f s, sign-in screen at %.1f s; heard %s; %s; stored before %s, "
              "after %s; log: %s" % (expired, signed_out, describe(runs, names),
                                     watch.summary(), stored, left, faults_in(text)),
              flush=True)
        if watch.sign_in != 1:
            harness.fail("the sign-in screen came %d times" % watch.sign_in)
        # Signing out does not stop the music: the track plays on to its end from what it
        # holds. The next ones cannot play (the streams answer 401 and the sign-out removed
        # the stored copy): the player stops after a few tries instead of trying for ever.
        if not runs or runs[0][0] != first["file"] or runs[0][3] > 1.5:
            harness.fail("the first track was not heard from its start")
        a = runs[0]
        a_end = a[3] + a[2] - a[1]
        if a[2] < signed_out + 5 or a_end < first["duration"] - 2:
            harness.fail("the first track stopped at %.0f s of %.0f s" % (a_end,
                                                                          first["duration"]))
        if len(runs) > 1:
            harness.fail("music after the first track with the session expired: %s"
                         % describe(runs[1:], names))
        skips = text.count("skipping an item")
        if "stopped after" not in text or skips > 3:
            harness.fail("the player did not stop after the next items failed (%d skips)" % skips)
        if any(role == "dialog" for role, _ in watch.appeared) or len(watch.appeared) > 2:
            harness.fail("the window showed %s" % watch.summary())
        if left:
            harness.fail("the sign-out after the expired session left stored tracks %s" % left)
        if harness.session_saved():
            harness.fail("the expired session's token is still in the keyring")
        rows.append(("session expired mid-track (every request answered 401 from then on), "
                     "then a search",
                     "the sign-in screen %.1f s after the search; %s played on to its end "
                     "(%.0f s), then silence: the next tracks cannot play (401, stored copy "
                     "removed), the player stopped after %d skips; notices %s"
                     % (signed_out - expired, names[first["file"]], a_end, skips,
                        [name for _, name in watch.appeared]),
                     "the stored tracks (%d of %d removed by the sign-out) and the cached "
                     "answers; the dead token is forgotten too"
                     % (len(stored) - len(left), len(stored))))
    finally:
        session.close()


SCENARIOS = {"cut": scenario_cut, "slow": scenario_slow, "sound": scenario_sound,
             "stop": scenario_stop, "expired": scenario_expired}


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
