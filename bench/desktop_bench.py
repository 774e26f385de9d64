#!/usr/bin/python3
"""The app beside Audacious, in one run under the same X display and PulseAudio null sink.

Figures, each also as a ratio to Audacious playing the same MP3:
  - time from launch to the first window mapped (the app signed in, the catalogue in its
    response cache from an earlier start);
  - resident memory after start;
  - CPU (share of one core) and resident memory over a playback period with the window shown,
    and with it hidden (unmapped).
Goals: first window <= 1.0x, CPU <= 1.0x shown and <= 0.6x hidden, resident memory while
playing <= 1.3x and flat, anonymous memory while playing <= 24 MB. Audacious repeats its track,
so that it plays through both periods; a program whose sound stream is gone or corked at the end
of a period fails the run (its figures would be void).

Needs what scripts/test starts (source scripts/lib/services.sh; start_dbus_keyring, start_xvfb,
start_pulseaudio) and installs audacious with apt-get when it is missing.
Usage: bench/desktop_bench.py --app build/release/orvanta --service build/release/server/...
       [--seconds 60]
With PERF_OUT=file set, `perf record` samples the app for 20 s of playback first (call graphs).
With SMAPS_OUT=file set, the app's resident memory by mapping while playing is written there.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402  (processes and the demo service of the end-to-end tests)
import harness.accessibility as ui  # noqa: E402  (AT-SPI and xdotool helpers of the walks)

def thread_cpu_seconds(pid):
    """CPU seconds and wake-ups (voluntary context switches) per thread name, threads of the
    same name summed. The time is the scheduler's own count in nanoseconds, not clock ticks:
    a thread that wakes often for a moment is mostly missed by 10 ms ticks."""
    totals = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                spent = int(f.read().split()[0]) / 1e9
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                wakes = int(re.search(r"^voluntary_ctxt_switches:\s+(\d+)", f.read(), re.M).group(1))
        except (OSError, AttributeError, IndexError, ValueError):
            continue
        cpu, woken = totals.get(name, (0.0, 0))
        totals[name] = (cpu + spent, woken + wakes)
    return totals


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        m = re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M)
    return int(m.group(1)) / 1024 if m else 0.0


def rss_kinds(pid):
    """Resident memory by kind: anonymous (heap, stacks), file (code, data of libraries), shared."""
    with open("/proc/%d/status" % pid) as f:
        text = f.read()
    return ", ".join("%s %.1f MB" % (kind.lower(), int(re.search(r"^Rss%s:\s+(\d+)" % kind, text,
                                                                   re.M).group(1)) / 1024)
                     for kind in ("Anon", "File", "Shmem"))


def rss_by_mapping(pid):
    """Resident memory per mapped file (anonymous mappings together), largest first."""
    totals = {}
    name = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                fields = line.split(None, 5)
                name = fields[5].strip() if len(fields) > 5 else "[anonymous]"
            elif line.startswith("Rss:"):
                totals[name] = totals.get(name, 0) + int(line.split()[1])
    return sorted(totals.items(), key=lambda item: -item[1])


def playing_stream(pid):
    """Whether `pid` has an uncorked stream on the sound server."""
    out = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True).stdout
    for block in out.split("Sink Input #")[1:]:
        if re.search(r'application\.process\.id = "%d"' % pid, block):
            return re.search(r"^\s*Corked: no", block, re.M) is not None
    return False


def visible_window(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                         capture_output=True, text=True)
    ids = out.stdout.split()
    return ids[0] if ids else None


def launch_timed(args, env, log=subprocess.DEVNULL):
    """Starts a program; returns it and the seconds until its first window is mapped."""
    started = time.monotonic()
    proc = subprocess.Popen(args, env=env, stdout=log, stderr=subprocess.STDOUT)
    while time.monotonic() - started < 60:
        if visible_window(proc.pid):
            return proc, time.monotonic() - started
        time.sleep(0.005)
    ui.fail("no window from " + args[0])


def measure(pid, seconds):
    """CPU share of one core, resident memory (MB, sampled each second) over `seconds`, and
    the CPU share of each thread name; fails when `pid` is not playing at the end."""
    threads0, t0 = thread_cpu_seconds(pid), time.monotonic()
    samples = []
    while time.monotonic() - t0 < seconds:
        time.sleep(1)
        samples.append(rss_mb(pid))
    elapsed = time.monotonic() - t0
    threads = {name: ((spent - threads0.get(name, (0.0, 0))[0]) / elapsed,
                      (wakes - threads0.get(name, (0.0, 0))[1]) / elapsed)
               for name, (spent, wakes) in thread_cpu_seconds(pid).items()}
    # (a thread that ended meanwhile takes its time with it: the share is a little low then)
    if not playing_stream(pid):
        ui.fail("process %d stopped playing during the measurement" % pid)
    return sum(max(share, 0.0) for share, _ in threads.values()), samples, threads


def thread_shares(threads):
    busiest = sorted(threads.items(), key=lambda item: -item[1][0])[:6]
    return ", ".join("%s %.2f%% (%d wake-ups/s)" % (name, share * 100, wakes)
                     for name, (share, wakes) in busiest if share > 0)


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--seconds", type=int, default=60)
    args = parser.parse_args()
    if not shutil.which("audacious"):
        subprocess.run(["apt-get", "install", "-y", "-q", "audacious"], check=True,
                       stdout=subprocess.DEVNULL)

    work = tempfile.mkdtemp(prefix="orvanta-bench-")
    procs = harness.Processes()
    try:
        harness.start_accessibility_bus(procs)
        service = harness.start_demo_service(procs, args.service, work,
                                             extra=["--track-seconds", "180:200"])

        env = dict(os.environ)
        env.update({"XDG_DATA_HOME": os.path.join(work, "data"),
                    "XDG_CONFIG_HOME": os.path.join(work, "config"),
                    "XDG_CACHE_HOME": os.path.join(work, "cache"),
                    "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                    "QT_LOGGING_RULES": "orvanta.audio.debug=true"})

        # First start: sign in and open the home page, so the token and the catalogue are kept.
        app_log = open(os.path.join(work, "app.log"), "w+")
        first = subprocess.Popen([args.app, "--service-origin", service], env=env,
                                 stdout=app_log, stderr=subprocess.STDOUT)
        ui.wait_for(lambda: ui.find_accessible("E-mail"), 60, "the sign-in screen")
        ui.pointer_fill("E-mail", "demo@orvanta.local")
        ui.xdotool_key("Return")
        time.sleep(0.3)
        ui.xdotool_type("orvanta-demo")
        ui.click(ui.wait_for(lambda: ui.find_accessible("Войти"), 10, "the sign-in button"))
        ui.wait_for(lambda: ui.find_accessible_prefix("Слушать «"), 60, "the home page")
        time.sleep(2)
        stop(first)

        # Second start, timed; then play a collection.
        app_log = open(os.path.join(work, "app-second.log"), "w+")
        app, app_launch = launch_timed([args.app, "--service-origin", service], env, app_log)
        # (the accessibility bridge stays on to find the play button: it costs the app some
        # CPU on every change, which these figures include)
        ui.wait_for(lambda: ui.find_accessible_prefix("Слушать «"), 60, "the home page")
        time.sleep(2)
        app_rss_start = rss_mb(app.pid)
        ui.click(ui.find_accessible_prefix("Слушать «")[1])

        def playing_id():
            app_log.flush()
            with open(app_log.name) as f:
                m = re.search(r"stream request \"([^\"]+/api/mobile/stream/[^\"]+)\"", f.read())
            return m.group(1) if m else None
        time.sleep(3)

        # The same MP3 for Audacious: the collection's first track, fetched with a token.
        body = json.dumps({"email": "demo@orvanta.local", "password": "orvanta-demo"}).encode()
        request = urllib.request.Request(service + "/api/mobile/auth/login", data=body,
                                         headers={"Content-Type": "application/json"})
        token = json.load(urllib.request.urlopen(request))["token"]
        address = playing_id()
        if not address:
            ui.fail("the app did not start playing")
        print("playing", address, flush=True)
        mp3 = os.path.join(work, "track.mp3")
        fetch = urllib.request.Request(address, headers={"Authorization": "Bearer " + token})
        with open(mp3, "wb") as f:
            f.write(urllib.request.urlopen(fetch).read())

        if os.environ.get("PERF_OUT"):
            subprocess.run(["perf", "record", "-F", "999", "-g", "-p", str(app.pid), "-o",
                            os.environ["PERF_OUT"], "--", "sleep", "20"], check=False)
        app_shown = measure(app.pid, args.seconds)
        app_kinds = rss_kinds(app.pid)
        if os.environ.get("SMAPS_OUT"):
            with open(os.environ["SMAPS_OUT"], "w") as f:
                for name, kb in rss_by_mapping(app.pid):
                    f.write("%8.1f MB  %s\n" % (kb / 1024, name))
        wid = visible_window(app.pid)
        subprocess.run(["xdotool", "windowunmap", wid], check=False)
        time.sleep(2)
        app_hidden = measure(app.pid, args.seconds)
        stop(app)

        aud_env = dict(env)
        aud_env["XDG_CONFIG_HOME"] = os.path.join(work, "audacious-config")
        os.makedirs(os.path.join(aud_env["XDG_CONFIG_HOME"], "audacious"))
        with open(os.path.join(aud_env["XDG_CONFIG_HOME"], "audacious", "config"), "w") as f:
            f.write("[audacious]\nrepeat=TRUE\n")
        audacious, aud_launch = launch_timed(["audacious", mp3], aud_env)
        time.sleep(2)
        aud_rss_start = rss_mb(audacious.pid)
        aud_shown = measure(audacious.pid, args.seconds)
        aud_kinds = rss_kinds(audacious.pid)
        subprocess.run(["xdotool", "windowunmap", visible_window(audacious.pid) or "0"], check=False)
        time.sleep(2)
        aud_hidden = measure(audacious.pid, args.seconds)
        stop(audacious)

        def ratio(a, b):
            return a / b if b > 0 else float("inf")
        print("first window mapped: app %.2f s, Audacious %.2f s, ratio %.2f (goal <= 1.0)"
              % (app_launch, aud_launch, ratio(app_launch, aud_launch)))
        print("resident memory after start: app %.1f MB, Audacious %.1f MB"
              % (app_rss_start, aud_rss_start))
        for name, mine, theirs, goal in (("shown", app_shown, aud_shown, 1.0),
                                         ("hidden", app_hidden, aud_hidden, 0.6)):
            print("playing, window %s: CPU app %.2f%%, Audacious %.2f%%, ratio %.2f (goal <= %.1f); "
                  "resident memory app %.1f-%.1f MB, Audacious %.1f-%.1f MB, ratio of the highs "
                  "%.2f (goal <= 1.3, flat)"
                  % (name, mine[0] * 100, theirs[0] * 100, ratio(mine[0], theirs[0]), goal,
                     min(mine[1]), max(mine[1]), min(theirs[1]), max(theirs[1]),
                     ratio(max(mine[1]), max(theirs[1]))))
            print("  threads, app: %s; Audacious: %s" % (thread_shares(mine[2]),
                                                        thread_shares(theirs[2])))
        print("resident memory while playing, by kind (goal: anonymous <= 24 MB): app %s; "
              "Audacious %s" % (app_kinds, aud_kinds))
    finally:
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
