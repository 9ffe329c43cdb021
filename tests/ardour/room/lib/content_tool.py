#!/usr/bin/env python3
"""Content for the three-track test session, and checks on what Ardour plays.

fill SESSION.ardour
    Overwrites, in place, the audio recorded on the tracks "Low Sine",
    "Mid Band" and "High Noise" (mono 32-bit float WAV, as Ardour 7 records
    it) with known content of exactly the same length, keeping the header:
      Low Sine    110 Hz sine, peak 0.25 (-12 dBFS)
      Mid Band    white noise band-passed 800-1600 Hz (4th-order HP + LP), RMS 0.05
      High Noise  white noise high-passed at 4 kHz (4th order), RMS 0.05
    Deletes the sources' peak files so Ardour rebuilds them.
analyse EXPORT.wav [--check]
    Per channel of a stereo export: 110 Hz tone amplitude (Goertzel), RMS in
    the 800-1600 Hz band and above 4 kHz. --check exits 1 unless the low sine
    is left only, the high noise right only and the mid band in both at equal
    level (what the session's pans L / C / R must give).
sane EXPORT.wav
    Exits 3 when a sample is not finite or beyond 4.0 (the content peaks
    below 0.5): a garbled export, to be made again.
"""
import array
import glob
import math
import os
import random
import struct
import sys
import xml.etree.ElementTree as ET

RATE = 48000
TRACKS = ("Low Sine", "Mid Band", "High Noise")
SANE_PEAK = 4.0


# ------------------------------------------------------------------ DSP
def biquad(x, kind, f0, q=0.7071):
    """RBJ cookbook high/low-pass, direct form I."""
    w = 2 * math.pi * f0 / RATE
    cw, sw = math.cos(w), math.sin(w)
    alpha = sw / (2 * q)
    if kind == "lp":
        b0, b1, b2 = (1 - cw) / 2, 1 - cw, (1 - cw) / 2
    else:
        b0, b1, b2 = (1 + cw) / 2, -(1 + cw), (1 + cw) / 2
    a0, a1, a2 = 1 + alpha, -2 * cw, 1 - alpha
    b0, b1, b2, a1, a2 = b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0
    y = [0.0] * len(x)
    x1 = x2 = y1 = y2 = 0.0
    for i, xi in enumerate(x):
        yi = b0 * xi + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, xi, y1, yi
        y[i] = yi
    return y


def rms(x):
    return math.sqrt(sum(v * v for v in x) / max(1, len(x)))


def goertzel_amp(x, f):
    """Amplitude of a sine at f (Hann window)."""
    n = len(x)
    k = 2 * math.cos(2 * math.pi * f / RATE)
    s1 = s2 = 0.0
    wsum = 0.0
    for i, v in enumerate(x):
        w = 0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1))
        wsum += w
        s = v * w + k * s1 - s2
        s2, s1 = s1, s
    power = s1 * s1 + s2 * s2 - k * s1 * s2
    return 2 * math.sqrt(max(power, 0.0)) / wsum


def make(name, n, seed):
    rnd = random.Random(seed)
    if name == "Low Sine":
        return [0.25 * math.sin(2 * math.pi * 110 * i / RATE) for i in range(n)]
    noise = [rnd.gauss(0, 1) for _ in range(n)]
    if name == "Mid Band":
        y = biquad(biquad(noise, "hp", 800), "hp", 800)
        y = biquad(biquad(y, "lp", 1600), "lp", 1600)
    elif name == "High Noise":
        y = biquad(biquad(noise, "hp", 4000), "hp", 4000)
    else:
        raise ValueError(name)
    g = 0.05 / rms(y)
    return [v * g for v in y]


# ------------------------------------------------------------------ WAV
def wav_chunks(data):
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a RIFF/WAVE file")
    pos, out = 12, {}
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        out.setdefault(cid, (pos + 8, size))
        pos += 8 + size + (size & 1)
    return out


def read_wav(path):
    data = open(path, "rb").read()
    ch = wav_chunks(data)
    off, size = ch[b"fmt "]
    fmt, nch, rate, _, _, bits = struct.unpack_from("<HHIIHH", data, off)
    if fmt == 0xFFFE:
        fmt = struct.unpack_from("<H", data, off + 24)[0]
    doff, dsize = ch[b"data"]
    raw = data[doff:doff + dsize]
    if fmt == 3 and bits == 32:
        s = array.array("f"); s.frombytes(raw)
    elif fmt == 1 and bits == 16:
        s = array.array("h"); s.frombytes(raw); s = [v / 32768.0 for v in s]
    elif fmt == 1 and bits == 24:
        s = [int.from_bytes(raw[i:i + 3], "little", signed=True) / 8388608.0 for i in range(0, len(raw), 3)]
    elif fmt == 1 and bits == 32:
        s = array.array("i"); s.frombytes(raw); s = [v / 2147483648.0 for v in s]
    else:
        raise ValueError("unsupported WAV format %d/%d bits" % (fmt, bits))
    return rate, [list(s[c::nch]) for c in range(nch)], (fmt, bits, doff, dsize)


# ------------------------------------------------------------------ session
def track_sources(session_path):
    """{track name: absolute path of its one recorded (mono) file}."""
    root = ET.parse(session_path).getroot()
    sdir = os.path.dirname(os.path.abspath(session_path))
    playlists = {pl.get("id"): pl for pl in root.iter("Playlist")}
    sources = {s.get("id"): s.get("name") for s in root.iter("Source")}
    out = {}
    for route in root.iter("Route"):
        pl = playlists.get(route.get("audio-playlist"))
        if pl is None:
            continue
        regions = pl.findall("Region")
        if len(regions) != 1:
            continue
        name = sources[regions[0].get("source-0")]
        hits = glob.glob(os.path.join(glob.escape(sdir), "interchange", "*", "audiofiles", glob.escape(name)))
        if len(hits) == 1:
            out[route.get("name")] = hits[0]
    return out


def cmd_fill(session_path):
    srcs = track_sources(session_path)
    sdir = os.path.dirname(os.path.abspath(session_path))
    for seed, name in enumerate(TRACKS, 1):
        path = srcs.get(name)
        if not path:
            raise SystemExit("no recorded file for track %r (found %s)" % (name, sorted(srcs)))
        rate, chans, (fmt, bits, doff, dsize) = read_wav(path)
        if (rate, len(chans), fmt, bits) != (RATE, 1, 3, 32):
            raise SystemExit("%s: expected mono 32-bit float at 48 kHz" % path)
        n = len(chans[0])
        buf = array.array("f", make(name, n, seed))
        if sys.byteorder != "little":
            buf.byteswap()
        with open(path, "r+b") as f:
            f.seek(doff)
            f.write(buf.tobytes())
        for peak in glob.glob(os.path.join(glob.escape(sdir), "peaks", "*.peak")):
            os.remove(peak)
        print("%-10s %d samples -> %s" % (name, n, path))
    return 0


def db(v):
    return 20 * math.log10(v) if v > 1e-12 else -240.0


def cmd_analyse(path, check):
    rate, chans, _ = read_wav(path)
    if rate != RATE or len(chans) != 2:
        raise SystemExit("expected a stereo 48 kHz export, got %d ch at %d Hz" % (len(chans), rate))
    n = len(chans[0])
    # two seconds from the middle, clear of start and end
    a = max(0, n // 2 - RATE)
    res = []
    for c, label in ((0, "L"), (1, "R")):
        x = chans[c][a:a + 2 * RATE]
        sine = goertzel_amp(x, 110.0)
        mid = rms(biquad(biquad(biquad(biquad(x, "hp", 800), "hp", 800), "lp", 1600), "lp", 1600)[4800:])
        high = rms(biquad(biquad(biquad(biquad(x, "hp", 5000), "hp", 5000), "hp", 5000), "hp", 5000)[4800:])
        res.append((sine, mid, high))
        print("%s: 110 Hz sine %.4f (%6.1f dBFS)  800-1600 Hz band RMS %.4f (%6.1f dB)  >5 kHz RMS %.4f (%6.1f dB)  whole RMS %.4f"
              % (label, sine, db(sine), mid, db(mid), high, db(high), rms(x)))
    print("length %d samples (%.3f s)" % (n, n / RATE))
    if not check:
        return 0
    (sl, ml, hl), (sr, mr, hr) = res
    fails = []
    if not (0.2 < sl < 0.3):
        fails.append("low sine not at 0.25 on the left (%.4f)" % sl)
    if sr > 0.001:
        fails.append("low sine leaks into the right (%.5f)" % sr)
    if hl > 0.001:
        fails.append("high noise leaks into the left (%.5f)" % hl)
    if hr < 0.01:
        fails.append("high noise missing on the right (%.5f)" % hr)
    if ml < 0.01 or mr < 0.01 or abs(db(ml) - db(mr)) > 0.5:
        fails.append("mid band not centred (L %.4f, R %.4f)" % (ml, mr))
    for f in fails:
        print("FAIL: " + f)
    print("PASS" if not fails else "%d check(s) failed" % len(fails))
    return 1 if fails else 0


def cmd_sane(path):
    """Exit 3 when a sample is not finite or far beyond full scale: ardour7-export 7.3 now and then
    writes garbage over some of its blocks (a corrupted heap) and still reports success."""
    _, chans, _ = read_wav(path)
    bad = sum(1 for c in chans for v in c if not (abs(v) <= SANE_PEAK))
    if bad:
        print("%d garbage samples in %s" % (bad, path))
        return 3
    return 0


def main(argv):
    if len(argv) >= 3 and argv[1] == "sane":
        return cmd_sane(argv[2])
    if len(argv) >= 3 and argv[1] == "fill":
        return cmd_fill(argv[2])
    if len(argv) >= 3 and argv[1] == "analyse":
        return cmd_analyse(argv[2], "--check" in argv[3:])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
