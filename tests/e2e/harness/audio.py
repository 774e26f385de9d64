"""Audio analysis for the walks: the null sink's recording and the demo tracks as samples, where
in which track a piece of the recording lies, levels."""
import array
import math
import os
import subprocess
import urllib.request

from .service import fail

# The recording's rate, and the rate the tracks are decoded at.
RATE = 44100


def rms_windows(raw_path, rate=44100, channels=2, window_ms=10):
    samples = array.array("h")
    with open(raw_path, "rb") as f:
        samples.frombytes(f.read())
    per_window = rate * channels * window_ms // 1000
    levels = []
    for start in range(0, len(samples) - per_window + 1, per_window):
        chunk = samples[start:start + per_window]
        total = 0
        for v in chunk:
            total += v * v
        levels.append(math.sqrt(total / per_window) / 32768.0)
    return levels


def db(level):
    return 20 * math.log10(level) if level > 0 else -120.0


def longest_silence(levels, start=0, end=None):
    """The longest run of windows of `levels` (from rms_windows) below -60 dBFS between `start`
    and `end`: its length in windows and the index of its last window."""
    run = longest = last = 0
    for i in range(start, len(levels) if end is None else min(end, len(levels))):
        run = run + 1 if db(levels[i]) < -60 else 0
        if run > longest:
            longest, last = run, i
    return longest, last


def decode_mono(path):
    """A track of the demo service as mono float samples at the recording's rate."""
    import numpy as np
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1",
                          "-ar", str(RATE), "-"], capture_output=True, check=True).stdout
    return np.frombuffer(out, dtype=np.int16).astype(np.float64) / 32768.0


def recording_mono(raw_path):
    import numpy as np
    data = np.fromfile(raw_path, dtype=np.int16).astype(np.float64) / 32768.0
    return data.reshape(-1, 2).mean(axis=1)


def locate(chunk, tracks):
    """The track and the sample of it where `chunk` of the recording lies (FFT correlation)."""
    import numpy as np
    best = None
    for name, track in tracks.items():
        if len(track) < len(chunk):
            continue
        n = 1 << int(np.ceil(np.log2(len(track) + len(chunk))))
        corr = np.fft.irfft(np.fft.rfft(track, n) * np.conj(np.fft.rfft(chunk, n)), n)
        corr = corr[:len(track) - len(chunk) + 1]
        # Normalised at every offset: the raw correlation peaks where the track is loud, not
        # where it matches, for short chunks.
        energy = np.concatenate(([0.0], np.cumsum(track * track)))
        norms = np.sqrt(np.clip(energy[len(chunk):] - energy[:-len(chunk)], 0, None))
        scores = corr / (norms * np.linalg.norm(chunk) + 1e-12)
        at = int(np.argmax(scores))
        score = scores[at]
        if best is None or score > best[2]:
            best = (name, at, score)
    return best


def decoded_streams(service, tracks, work):
    """The found tracks' audio as mono samples, by track id, fetched as the app fetches it."""
    out = {}
    for track in tracks:
        request = urllib.request.Request(service.origin + "/api/mobile/stream/" + track["id"])
        request.add_header("Authorization", "Bearer " + service.token)
        path = os.path.join(work, track["id"] + ".audio")
        with urllib.request.urlopen(request, timeout=30) as response, open(path, "wb") as f:
            f.write(response.read())
        out[track["id"]] = decode_mono(path)
    return out


def check_one_stream(recording, media_dir):
    """Every second of the recording (once music sounds) is the same track, where the one
    before it left off: no second stream mixed in, no restart."""
    import numpy as np
    rec = recording_mono(recording)
    tracks = {p: decode_mono(os.path.join(media_dir, p))
              for p in sorted(os.listdir(media_dir)) if p.endswith(".mp3")}
    loud = np.flatnonzero(np.abs(rec) > 1e-3)
    if not len(loud):
        fail("no audio was heard")
    start = int(loud[0]) + RATE // 2
    name, first_at, score = locate(rec[start:start + RATE], tracks)
    print("music from %.2f s: %s from %.2f s (match %.3f)"
          % (start / RATE, name, first_at / RATE, score), flush=True)
    if score < 0.9:
        fail("the start of the recording is not one demo track alone (match %.3f)" % score)
    track, shift = tracks[name], first_at - start
    # Only near where the track should be by now: a restart or another stream mixed in does
    # not match. A short output drop-out (a loaded machine) moves the track on by some ms: the
    # second that holds it matches badly alone, and the next ones match again further on.
    reach = RATE // 10
    seconds, poor, last_poor = 0, [], False
    for at in range(start + RATE, len(rec) - RATE, RATE):
        expected = at + shift
        lo = max(expected - reach, 0)
        piece = track[lo:expected + RATE + reach]
        if len(piece) < RATE + reach:
            fail("the recording runs past the end of %s" % name)
        _, where, score = locate(rec[at:at + RATE], {name: piece})
        moved = lo + where - expected
        if score < 0.9:
            if last_poor:
                fail("from %.1f s the recording is not %s playing on (match %.3f)"
                     % (at / RATE, name, score))
            poor.append("%.1f s (%.3f)" % (at / RATE, score))
        else:
            if moved:
                print("at %.1f s %s moved by %+.1f ms" % (at / RATE, name, moved * 1000 / RATE),
                      flush=True)
            shift += moved
            seconds += 1
        last_poor = score < 0.9
    print("%d s of %s playing on alone; seconds that did not match: %s"
          % (seconds, name, ", ".join(poor) or "none"), flush=True)
    if seconds < 8 or len(poor) > 2:
        fail("%d s of music matched, %d did not" % (seconds, len(poor)))


def streams_of_players():
    """The process ids behind the sink's playback streams, one entry per stream."""
    out = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True).stdout
    return [line.split("=", 1)[1].strip().strip('"') for line in out.splitlines()
            if line.strip().startswith("application.process.id")]
