#!/usr/bin/python3
"""What the sound output costs while the app plays with its window hidden, for each output the
app can use (ORVANTA_AUDIO_OUTPUT=qt: Qt Multimedia's QAudioSink; pulse: libpulse): the app's
wake-ups (voluntary and involuntary context switches of all its threads, per second) and its
CPU (utime + stime, share of one core), over the same collection of the demo service. With
--idle nothing is played: the resting output should not wake at all.

Needs what scripts/test starts (source scripts/lib/services.sh; start_dbus_keyring,
start_xvfb, start_pulseaudio).
Usage: bench/output_wakeups.py --app build/ci/orvanta --service build/ci/server/orvanta-demo-service
       [--seconds 60] [--outputs qt,pulse] [--rounds 1] [--idle]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402  (the end-to-end suite's helpers)

TICK = os.sysconf("SC_CLK_TCK")


def counters(pid):
    """Context switches per thread name (threads of the same name summed) and the process's
    CPU seconds (utime + stime of all its threads, ended ones included)."""
    threads = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                text = f.read()
        except OSError:
            continue  # ended meanwhile
        switches = sum(int(n) for n in re.findall(r"^(?:non)?voluntary_ctxt_switches:\s+(\d+)",
                                                  text, re.M))
        threads[name] = threads.get(name, 0) + switches
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / TICK  # utime, stime
    return threads, cpu


def measure(pid, seconds):
    threads0, cpu0 = counters(pid)
    t0 = time.monotonic()
    time.sleep(seconds)
    threads1, cpu1 = counters(pid)
    elapsed = time.monotonic() - t0
    # A thread that ended in between takes its switches with it; one that started counts whole.
    per_thread = {name: (n - threads0.get(name, 0)) / elapsed for name, n in threads1.items()}
    return sum(per_thread.values()), (cpu1 - cpu0) / elapsed, per_thread, elapsed


def run(args, output, work, data_dir):
    procs = harness.Processes()
    saved = dict(os.environ)
    os.environ["ORVANTA_AUDIO_OUTPUT"] = output
    try:
        origin = harness.start_demo_service(procs, args.service, work, data_dir,
                                            ["--track-seconds", "150:160"])
        app, log = harness.start_app(procs, args.app, origin, work,
                                     preferences={"orvanta_mix_mode": "off"},
                                     log_rules="orvanta.audio.info=true")
    finally:
        os.environ.clear()
        os.environ.update(saved)
    try:
        harness.sign_in()
        play = harness.wait_for(lambda: [n for n in harness.app_nodes()
                                         if (n.name or "").startswith("Слушать «")],
                                90, "a play button on the home page")[0]

        def log_text():
            log.flush()
            with open(log.name) as f:
                return f.read()
        if not args.idle:
            harness.press(play)
        harness.wait_for(lambda: "playing through" in log_text(), 30, "the sound device")
        time.sleep(5)  # (idle: the output rests 3 s after the last command)
        subprocess.run(["xdotool", "windowunmap", harness.window_id()], check=True)
        time.sleep(3)
        wakeups, cpu, per_thread, elapsed = measure(app.pid, args.seconds)
        text = log_text()
        if "sound device lost" in text or "null output" in text:
            harness.fail("the sound device went away while measuring")
        busiest = sorted(per_thread.items(), key=lambda item: -item[1])[:6]
        print("%s: %.0f wake-ups/s, CPU %.2f%% over %.0f s; busiest threads: %s"
              % (output, wakeups, cpu * 100, elapsed,
                 ", ".join("%s %.0f/s" % item for item in busiest)), flush=True)
        return wakeups, cpu, elapsed
    finally:
        procs.stop_all()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--outputs", default="qt,pulse")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--idle", action="store_true", help="measure without playing")
    args = parser.parse_args()
    harness.need_desktop()

    bus = harness.Processes()
    harness.start_accessibility_bus(bus)
    base = tempfile.mkdtemp(prefix="orvanta-wakeups-")
    data_dir = os.path.join(base, "service")
    rows = []
    try:
        for round_ in range(args.rounds):
            for output in args.outputs.split(","):
                work = os.path.join(base, "%s-%d" % (output, round_))
                os.makedirs(work)
                rows.append((output,) + run(args, output, work, data_dir))
        print("\n| output | wake-ups/s | CPU % | run length |\n|---|---|---|---|")
        for output, wakeups, cpu, elapsed in rows:
            print("| %s | %.0f | %.2f | %.0f s |" % (output, wakeups, cpu * 100, elapsed))
    finally:
        bus.stop_all()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
