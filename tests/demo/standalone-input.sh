#!/usr/bin/env bash
# The Standalone starts with its audio input on, and keeps the user's own choice after that.
# Runs the real Standalone under Xvfb (no sound card needed) with a scratch HOME, quits it with
# SIGINT as a desktop session would, and reads the mute JUCE saved in ~/.config/Kelvra.settings.
# Usage: standalone-input.sh PATH/TO/Kelvra
set -euo pipefail
app="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Starts the app with HOME=$1, lets it open its window and audio device, quits it and prints
# the saved mute (1 muted, 0 on). The window position that JUCE saves on a clean quit shows the
# app really started and ended.
run_once() {
    local home="$1"
    local name
    name="$(basename "$app")"
    mkdir -p "$home/.config"
    HOME="$home" xvfb-run -a "$app" > "$home/app.log" 2>&1 &
    local runner=$!
    local pid=""
    for _ in $(seq 1 200); do
        pid="$(pgrep -P "$runner" -x "$name" || true)"
        [ -n "$pid" ] && break
        sleep 0.1
    done
    if [ -z "$pid" ]; then
        echo "FAIL: the Standalone did not start"
        kill "$runner" 2> /dev/null || true
        return
    fi
    sleep 2
    kill -INT "$pid"
    wait "$runner" || true
    if ! grep -q 'name="windowX"' "$home/.config/Kelvra.settings"; then
        echo "FAIL: the Standalone did not start and quit cleanly"
    fi
    sed -n 's/.*name="shouldMuteInput" val="\([01]\)".*/\1/p' "$home/.config/Kelvra.settings"
}

fail=0

fresh="$(run_once "$scratch/fresh")"
echo "$fresh" | grep FAIL || true
fresh="$(echo "$fresh" | tail -n 1)"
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
echo "$muted" | grep FAIL || true
muted="$(echo "$muted" | tail -n 1)"
if [ "$muted" != "1" ]; then
    echo "FAIL: the user's mute should stay (saved mute: '${muted}')"
    fail=1
fi

[ "$fail" -eq 0 ] && echo "input on by default; the user's choice kept"
exit "$fail"
