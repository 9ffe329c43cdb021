#!/usr/bin/env bash
# Makes docs/scope.png, docs/stereo-lissajous.png and docs/stereo-midside.png: six seconds of a
# small stereo mix through kelvra-analyze --snapshot. Usage: docs/make-tab-pngs.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# 48 kHz, 24-bit stereo. Every part sits somewhere else in the stereo field:
#   bass, 55 Hz with its octave: mono (all mid in Sub and Low);
#   pad, A major triad with four harmonics each, the right channel detuned by 7 cents and
#   shifted in phase: wide in Lo-Mid and Mid;
#   lead, 1318.5 Hz, 0.3 ms later on the right: slightly wide from Mid up;
#   hats, eighth notes of independent noise per channel, high-passed: as wide as mid in
#   Presence and Air;
#   shimmer, 12 kHz in opposite phase: more side than mid in Air.
python3 - "$work/mix.wav" <<'PY'
import math, random, struct, sys, wave
rate, seconds = 48000, 6
n = rate * seconds
random.seed(9)
tau = 2.0 * math.pi
pad_notes = [220.0, 277.18, 329.63]
detune = 2.0 ** (7.0 / 1200.0)
eighth = 60.0 / 125.0 / 2.0
frames = bytearray()
hl = [0.0, 0.0, 0.0]
hr = [0.0, 0.0, 0.0]
peak = 0.0
out = []
for i in range(n):
    t = i / rate
    bass = 0.20 * math.sin(tau * 55.0 * t) + 0.06 * math.sin(tau * 110.0 * t + 0.5)
    pad_l = pad_r = 0.0
    for f in pad_notes:
        for k in range(1, 5):
            a = 0.09 / k
            pad_l += a * math.sin(tau * f * k * t)
            pad_r += a * math.sin(tau * f * detune * k * t + 1.6 * k)
    lead_l = 0.06 * math.sin(tau * 1318.5 * t)
    lead_r = 0.06 * math.sin(tau * 1318.5 * (t - 0.0003))
    env = math.exp(-(t % eighth) / 0.025)
    # Second difference of white noise: a steep high-pass for the hats.
    wl, wr = random.uniform(-1, 1), random.uniform(-1, 1)
    hat_l = (wl - 2 * hl[0] + hl[1]) * 0.05 * env
    hat_r = (wr - 2 * hr[0] + hr[1]) * 0.05 * env
    hl = [wl, hl[0], hl[1]]
    hr = [wr, hr[0], hr[1]]
    shimmer = 0.012 * math.sin(tau * 12000.0 * t)
    left = bass + pad_l + lead_l + hat_l + shimmer
    right = bass + pad_r + lead_r + hat_r - shimmer
    out.append((left, right))
    peak = max(peak, abs(left), abs(right))
gain = 0.8 / peak
for left, right in out:
    for x in (left, right):
        s = max(-8388607, min(8388607, int(round(x * gain * 8388607))))
        frames += struct.pack('<i', s)[:3]
with wave.open(sys.argv[1], 'wb') as f:
    f.setnchannels(2)
    f.setsampwidth(3)
    f.setframerate(rate)
    f.writeframes(bytes(frames))
PY

"$build/tools/analyze/kelvra-analyze" --snapshot "$work" "$work/mix.wav" > /dev/null
for name in scope stereo-lissajous stereo-midside; do
    cp "$work/$name.png" "docs/$name.png"
    echo "docs/$name.png"
done
