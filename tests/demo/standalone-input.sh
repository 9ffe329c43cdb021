#!/usr/bin/env bash
# The Standalone starts with its audio input on, and keeps the user's own choice after that.
# Runs the real Standalone under Xvfb (no sound card needed) with a scratch HOME, quits it with
# SIGINT as a desktop session would, and reads the mute JUCE saved in ~/.config/Kelvra.settings.
# Usage: standalone-input.sh PATH/TO/Kelvra
set -euo pipefail
app="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Starts the app with HOME=$1, waits until it has written its settings, quits it and prints the
# saved mute (1 muted, 0 on).
run_once() {
    local home="$1"
    mkdir -p "$home/.config"
    HOME="$home" xvfb-run -a "$app" > "$home/app.log" 2>&1 &
    local runner=$!
    local pid=""
    for _ in $(seq 1 100); do
        pid="$(pgrep -P "$runner" -f "$app" || true)"
        [ -z "$pid" ] && pid="$(pgrep -f "^$app\$" -n || true)"
        if [ -n "$pid" ] && [ -s "$home/.config/Kelvra.settings" ]; then break; fi
        sleep 0.1
    done
    sleep 1   # the window is up and the audio device opened
    kill -INT "$pid"
    wait "$runner" || true
    sed -n 's/.*name="shouldMuteInput" val="\([01]\)".*/\1/p' "$home/.config/Kelvra.settings"
}

fail=0

fresh="$(run_once "$scratch/fresh")"
if [ "$fresh" != "0" ]; then
    echo "FAIL: a first start should leave the input on (saved mute: '${fresh}')"
    fail=1
fi

# A user who muted the input in the options keeps it muted.
mkdir -p "$scratch/muted/.config"
cat > "$scratch/muted/.config/Kelvra.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="shouldMuteInput" val="1"/>
  <VALUE name="kelvraInputOnByDefault" val="1"/>
</PROPERTIES>
XML
muted="$(run_once "$scratch/muted")"
if [ "$muted" != "1" ]; then
    echo "FAIL: the user's mute should stay (saved mute: '${muted}')"
    fail=1
fi

[ "$fail" -eq 0 ] && echo "input on by default; the user's choice kept"
exit "$fail"
