#!/usr/bin/env bash
# kelvra-analyze's speed and memory, side by side with ffmpeg's ebur128 filter on the same files:
#   - one 10-minute stereo 48 kHz file: seconds for kelvra-analyze (its default, the engines on
#     two threads, and -j 1, one thread) and for ffmpeg's ebur128 filter without and with true
#     peak, each the median of five rounds taken in turns, and the ratio to ffmpeg;
#   - eight 3-minute files as one album with -j 1 and -j 2: seconds, audio seconds per second
#     and the scaling from one job to two;
#   - one 3-hour stereo file: seconds and peak resident memory.
#
#   kbuild bench/analyze-bench.sh [build directory]     (from the source folder; default: build)
#
# It generates the files (programme-like: stereo pink noise, a bass tone, a slow swell) in a
# temporary folder, removes them at the end, and installs ffmpeg and GNU time when missing.
set -euo pipefail

build=${1:-build}
tool="$build/tools/analyze/kelvra-analyze"
rounds=5

if [ ! -x "$tool" ]; then
    echo "no $tool: build it first" >&2
    exit 1
fi

missing=()
command -v ffmpeg > /dev/null || missing+=(ffmpeg)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# programme SECONDS OUTPUT SEED [CODEC]
programme() {
    ffmpeg -v error -y \
        -f lavfi -i "anoisesrc=d=$1:c=pink:r=48000:a=0.25:s=$3" \
        -f lavfi -i "anoisesrc=d=$1:c=pink:r=48000:a=0.25:s=$(($3 + 1))" \
        -f lavfi -i "sine=f=55:d=$1:r=48000" \
        -filter_complex "[2]asplit[b1][b2];[0][b1]amix=inputs=2:normalize=0[l];[1][b2]amix=inputs=2:normalize=0[r];[l][r]join=inputs=2:channel_layout=stereo,volume='0.6+0.35*sin(2*PI*t/41)':eval=frame" \
        -c:a "${4:-pcm_s24le}" "$2"
}

# seconds COMMAND...: the wall-clock seconds of one run
seconds() {
    /usr/bin/time -f "%e" -o "$work/time" "$@" > /dev/null 2> "$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
    cat "$work/time"
}

median() { sort -n | sed -n "$(( (rounds + 1) / 2 ))p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "Generating the files in $work ..."
programme 600 "$work/ten-minutes.wav" 1
mkdir "$work/album"
for i in 1 2 3 4 5 6 7 8; do
    programme 180 "$work/album/track-$i.wav" $((10 * i))
done
for i in $(seq 18); do echo "file '$work/ten-minutes.wav'"; done > "$work/three-hours.txt"
ffmpeg -v error -y -f concat -safe 0 -i "$work/three-hours.txt" -c:a pcm_s16le "$work/three-hours.wav"

echo
echo "One 10-minute stereo 48 kHz file (median of $rounds rounds, taken in turns):"
: > "$work/kelvra"; : > "$work/kelvra-j1"; : > "$work/ffmpeg"; : > "$work/ffmpeg-tp"
for _ in $(seq $rounds); do
    seconds "$tool" "$work/ten-minutes.wav" >> "$work/kelvra"
    seconds ffmpeg -nostats -v error -i "$work/ten-minutes.wav" -af ebur128 -f null - >> "$work/ffmpeg"
    seconds "$tool" -j 1 "$work/ten-minutes.wav" >> "$work/kelvra-j1"
    seconds ffmpeg -nostats -v error -i "$work/ten-minutes.wav" -af ebur128=peak=true -f null - >> "$work/ffmpeg-tp"
done
kelvra=$(median < "$work/kelvra"); kelvraOne=$(median < "$work/kelvra-j1")
ffmpeg=$(median < "$work/ffmpeg"); ffmpegTp=$(median < "$work/ffmpeg-tp")
printf "  kelvra-analyze (two threads)       %6.2f s  %5.0fx real time  %s of ffmpeg ebur128 without true peak\n" \
    "$kelvra" "$(ratio 600 "$kelvra")" "$(ratio "$kelvra" "$ffmpeg")"
printf "  kelvra-analyze -j 1 (one thread)   %6.2f s  %5.0fx real time  %s of ffmpeg ebur128 without true peak\n" \
    "$kelvraOne" "$(ratio 600 "$kelvraOne")" "$(ratio "$kelvraOne" "$ffmpeg")"
printf "  ffmpeg ebur128                     %6.2f s  %5.0fx real time\n" "$ffmpeg" "$(ratio 600 "$ffmpeg")"
printf "  ffmpeg ebur128=peak=true           %6.2f s  %5.0fx real time\n" "$ffmpegTp" "$(ratio 600 "$ffmpegTp")"

echo
echo "Eight 3-minute files as one album (median of 3 rounds):"
rounds=3
: > "$work/album-j1"; : > "$work/album-j2"
for _ in $(seq $rounds); do
    seconds "$tool" -j 1 "$work/album" >> "$work/album-j1"
    seconds "$tool" -j 2 "$work/album" >> "$work/album-j2"
done
albumOne=$(median < "$work/album-j1"); albumTwo=$(median < "$work/album-j2")
printf "  -j 1   %6.2f s  %5.0f s of audio per second\n" "$albumOne" "$(ratio 1440 "$albumOne")"
printf "  -j 2   %6.2f s  %5.0f s of audio per second   scaling %sx\n" "$albumTwo" "$(ratio 1440 "$albumTwo")" "$(ratio "$albumOne" "$albumTwo")"

echo
echo "One 3-hour stereo 48 kHz file:"
/usr/bin/time -f "%e %M" -o "$work/time" "$tool" "$work/three-hours.wav" > /dev/null
read -r elapsed peakKiB < "$work/time"
printf "  %6.2f s  %5.0fx real time  peak resident memory %d MB\n" "$elapsed" "$(ratio 10800 "$elapsed")" $((peakKiB / 1024))
