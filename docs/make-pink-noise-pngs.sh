#!/usr/bin/env bash
# Makes docs/spectrum.png and docs/room.png: ten seconds of pink noise through
# kelvra-analyze --snapshot, with the Techno reference corridor on the Spectrum tab and the measured
# session of docs/room-demo-session.json in The Room. Usage: docs/make-pink-noise-pngs.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Pink noise (Paul Kellet's filter over uniform white noise), 48 kHz, 16-bit stereo, -14 dBFS RMS.
python3 - "$work/pink.wav" <<'PY'
import random, struct, sys, wave
rate, seconds = 48000, 10
random.seed(5)
b = [0.0] * 7
frames = bytearray()
for _ in range(rate * seconds):
    w = random.uniform(-1.0, 1.0)
    b[0] = 0.99886 * b[0] + w * 0.0555179
    b[1] = 0.99332 * b[1] + w * 0.0750759
    b[2] = 0.96900 * b[2] + w * 0.1538520
    b[3] = 0.86650 * b[3] + w * 0.3104856
    b[4] = 0.55000 * b[4] + w * 0.5329522
    b[5] = -0.7616 * b[5] - w * 0.0168980
    x = (sum(b) + w * 0.5362) * 0.11
    b[6] = w * 0.115926
    s = max(-32767, min(32767, int(x * 32767)))
    frames += struct.pack('<hh', s, s)
with wave.open(sys.argv[1], 'wb') as f:
    f.setnchannels(2)
    f.setsampwidth(2)
    f.setframerate(rate)
    f.writeframes(bytes(frames))
PY

"$build/tools/analyze/kelvra-analyze" --snapshot "$work" --ref-genre 4 --session docs/room-demo-session.json \
    "$work/pink.wav" > /dev/null
for name in spectrum room; do
    cp "$work/$name.png" "docs/$name.png"
    echo "docs/$name.png"
done
