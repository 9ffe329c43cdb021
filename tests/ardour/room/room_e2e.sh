#!/usr/bin/env bash
# The Room end to end in a real Ardour: Debian 12's Ardour 7 GUI under Xvfb with the built Kelvra
# VST3 on the master bus, kelvra-ardour-link between them, and Kelvra's window driven with
# xdotool as a user would drive it.
#
#   room_e2e.sh VST3_BUNDLE LINK ANALYZE GEOMETRY ARTEFACT_DIR
#
# STEP 1 (content)  a 48 kHz session, three mono tracks playing known content from the timeline:
#                   a 110 Hz sine panned left, 800-1600 Hz noise in the centre, noise above 4 kHz
#                   panned right; Ardour's export checked for it.
# STEP 2 (plug-in)  Kelvra inserted on the master bus, its window marked open.
# STEP 3 (setup)    kelvra-ardour-link --setup switches Ardour's OSC surface on (configuration and
#                   the session's own setting).
# STEP 4 (offline)  each track rendered as Ardour plays it onto the master bus (checked against
#                   Ardour's export) and analysed by kelvra-analyze.
# STEP 5 (gui)      Ardour's GUI with Kelvra's window, the link running: The Room tab, then for
#                   each track: pick it, MEASURE. Once with another track soloed by the user
#                   first. After each capture Ardour's solo states must be back as they were
#                   (asked of Ardour itself), and the transport must have been started.
# STEP 6 (saved)    the session saved; Kelvra's ROOM state read from its state chunk: every track
#                   with Ardour's name, id and position, centroids in the content's order, pan and
#                   balance to the right side, levels within 1 dB of the offline analysis.
#
# Runs in a network namespace of its own (the plug-in always dials 127.0.0.1:9877, Ardour's OSC
# surface is 3819): run_in_netns.sh sets it up and installs what is needed from Debian. The
# screenshot of The Room is kept as ARTEFACT_DIR/room-ardour.png.

set -uo pipefail
set -m

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [[ -z "${KELVRA_IN_NETNS:-}" ]]; then
    exec "$HERE/run_in_netns.sh" --gui "$0" "$@"
fi

STEP="0 (setup)"
T0=$(date +%s)
BG_PGIDS=()
SECONDS_RECORDED=10
# Tracks in Ardour's order, and the one the user has soloed before measuring, per capture.
TRACKS=("Low Sine" "Mid Band" "High Noise")
USER_SOLO=("" "" "Low Sine")

log() { printf '[room-e2e %4ss] %s\n' "$(( $(date +%s) - T0 ))" "$*"; }
fail() { echo "FAIL: STEP $STEP: $*"; exit 1; }
fail_log() {
    if [[ -f "$2" ]]; then
        echo "---- last lines of $2 ----"
        grep -av 'call-slot using functor' "$2" | tail -n 30
        echo "----"
    fi
    fail "$1"
}

cleanup() {
    local pg
    for pg in "${BG_PGIDS[@]}"; do kill -TERM -- "-$pg" 2>/dev/null; done
    for pg in "${BG_PGIDS[@]}"; do
        for _ in $(seq 20); do kill -0 -- "-$pg" 2>/dev/null || break; sleep 0.25; done
        kill -KILL -- "-$pg" 2>/dev/null
    done
    BG_PGIDS=()
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bounded() {
    local secs=$1 logf=$2
    shift 2
    timeout -k 10 "$secs" "$@" >"$logf" 2>&1 </dev/null
    local rc=$?
    [[ $rc -eq 124 || $rc -eq 137 ]] && echo "timed out after ${secs}s: $*" >>"$logf"
    return $rc
}

# poll SECONDS COMMAND...: runs COMMAND every 0.25 s until it succeeds or the time is up.
poll() {
    local secs=$1
    shift
    local end=$(( $(date +%s%N) / 1000000 + secs * 1000 ))
    while (( $(date +%s%N) / 1000000 < end )); do
        "$@" && return 0
        sleep 0.25
    done
    return 1
}

[[ $# -eq 5 ]] || { echo "usage: $0 VST3_BUNDLE LINK ANALYZE GEOMETRY ARTEFACT_DIR" >&2; exit 2; }
absolute() { [[ "$1" = /* ]] && echo "$1" || echo "$PWD/$1"; }
BUNDLE=$(absolute "${1%/}")
LINK=$(absolute "$2")
ANALYZE=$(absolute "$3")
GEOMETRY=$(absolute "$4")
ART=$(absolute "$5")
[[ -d "$BUNDLE" ]] || fail "VST3 bundle not found: $BUNDLE"
for exe in "$LINK" "$ANALYZE" "$GEOMETRY"; do [[ -x "$exe" ]] || fail "not built: $exe"; done
for tool in ardour7-lua ardour7-export ardour Xvfb xdotool xwininfo import convert python3 ip; do
    command -v "$tool" >/dev/null || fail "required tool '$tool' not found"
done
SCANNER=/usr/lib/ardour7/ardour-vst3-scanner

WORK="$ART/work"
if [[ -e "$WORK" && ! -e "$WORK/.kelvra-room-test" ]]; then
    fail "refusing to clear $WORK: it was not made by this test"
fi
rm -rf "$WORK" "$ART/room-ardour.png" "$ART/room-ardour-screen.png"
mkdir -p "$WORK/logs" || fail "cannot create $WORK"
touch "$WORK/.kelvra-room-test"
LOGS="$WORK/logs"
SESS="$WORK/session"
ROOM="python3 $HERE/lib/room_tool.py"

export HOME="$WORK/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
unset DISPLAY WAYLAND_DISPLAY
# As a user's configuration before the setup: the Dummy engine, Kelvra's folder, no OSC.
source "$HERE/../ardour_home.sh"
ardour_home "$(dirname "$BUNDLE")" Silence
log "Ardour $(dpkg-query -W -f='${Version}' ardour), $(basename "$BUNDLE"), network namespace with lo $(ip -br addr show lo | awk '{print $3}')"

# ------------------------------------------------------------------ step 1
STEP="1 (content)"
log "STEP $STEP: recording ${SECONDS_RECORDED}s placeholders, then filling them with known content"
bounded $((SECONDS_RECORDED + 120)) "$LOGS/record.log" ardour7-lua "$HERE/lib/content_record.lua" "$SESS" content "$SECONDS_RECORDED"
grep -q '^@@ saved' "$LOGS/record.log" || fail_log "recording the content session failed" "$LOGS/record.log"
python3 "$HERE/lib/content_tool.py" fill "$SESS/content.ardour" >"$LOGS/fill.log" 2>&1 || fail_log "filling the tracks failed" "$LOGS/fill.log"
ok=0
for attempt in 1 2 3 4 5 6; do
    rm -f "$WORK/export.wav"
    bounded 120 "$LOGS/export.log" stdbuf -oL -eL ardour7-export -b float -o "$WORK/export.wav" "$SESS" content
    rc=$?
    if [[ $rc -eq 0 ]] && grep -q '^\* Done' "$LOGS/export.log" && [[ -s "$WORK/export.wav" ]]; then
        python3 "$HERE/lib/content_tool.py" sane "$WORK/export.wav" >"$LOGS/sane.log" 2>&1 && { ok=1; break; }
        # ardour7-export 7.3 sometimes also garbles blocks of a file it reports as done.
        log "ardour7-export wrote garbage ($(head -1 "$LOGS/sane.log")); attempt $attempt of 6"
        continue
    fi
    # ardour7-export 7.3 aborts now and then while tearing down (see tests/ardour/README.md).
    [[ $rc -ge 128 && $rc -ne 137 ]] || fail_log "ardour7-export failed (exit $rc)" "$LOGS/export.log"
    log "ardour7-export aborted (exit $rc); attempt $attempt of 6"
done
[[ $ok -eq 1 ]] || fail_log "ardour7-export failed 6 times" "$LOGS/export.log"
python3 "$HERE/lib/content_tool.py" analyse "$WORK/export.wav" --check >"$LOGS/content.log" 2>&1 \
    || fail_log "Ardour does not play the content as meant" "$LOGS/content.log"
sed 's/^/    /' "$LOGS/content.log"

# ------------------------------------------------------------------ step 2
STEP="2 (plug-in)"
bounded 120 "$LOGS/scan.log" env "${ARDOUR_ENV[@]}" "$SCANNER" -f "$BUNDLE" || fail_log "ardour-vst3-scanner failed" "$LOGS/scan.log"
bounded 120 "$LOGS/insert.log" ardour7-lua "$HERE/lib/insert_plugin.lua" "$SESS" content room Kelvra VST3 Master
grep -q '^@@ saved room' "$LOGS/insert.log" || fail_log "inserting Kelvra on the master bus failed" "$LOGS/insert.log"
python3 "$HERE/../session_tool.py" show-editor "$SESS/room.ardour" "$SESS/room.ardour" Master Kelvra 40 40 \
    >"$LOGS/show.log" 2>&1 || fail_log "cannot mark Kelvra's window open" "$LOGS/show.log"
log "Kelvra on the master bus, snapshot room"

# ------------------------------------------------------------------ step 3
STEP="3 (setup)"
"$LINK" --setup >"$LOGS/setup.log" 2>&1 || fail_log "kelvra-ardour-link --setup failed" "$LOGS/setup.log"
sed 's/^/    /' "$LOGS/setup.log"
grep -q 'room.ardour kept the OSC surface off; switched it on' "$LOGS/setup.log" \
    || fail_log "--setup did not switch the session's own OSC setting on" "$LOGS/setup.log"

# ------------------------------------------------------------------ step 4
STEP="4 (offline)"
$ROOM stems "$SESS/room.ardour" "$WORK/stems" >"$LOGS/stems.log" 2>&1 || fail_log "rendering the stems failed" "$LOGS/stems.log"
mapfile -t STEMS < <(cut -f2 "$LOGS/stems.log")
$ROOM check-stems "$WORK/export.wav" "${STEMS[@]}" >"$LOGS/check-stems.log" 2>&1 \
    || fail_log "the stems are not what Ardour plays" "$LOGS/check-stems.log"
$ROOM levels "$ANALYZE" "${STEMS[@]}" >"$WORK/levels.json" 2>"$LOGS/levels.log" || fail_log "kelvra-analyze failed" "$LOGS/levels.log"
log "offline levels: $(tr -d '\n ' <"$WORK/levels.json")"

# ------------------------------------------------------------------ step 5
STEP="5 (gui)"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$WORK/display" >"$LOGS/xvfb.log" 2>&1 </dev/null &
XVFB_PID=$!
disown "$XVFB_PID"
BG_PGIDS+=("$XVFB_PID")
poll 10 test -s "$WORK/display" || fail_log "Xvfb did not start" "$LOGS/xvfb.log"
export DISPLAY=":$(head -n 1 "$WORK/display")"

"$LINK" >"$LOGS/link.log" 2>&1 </dev/null &
LINK_PID=$!
disown "$LINK_PID"
BG_PGIDS+=("$LINK_PID")

(ulimit -l unlimited 2>/dev/null; cd "$WORK" && ARDOUR_TRY_AUTOSTART_ENGINE=1 exec ardour -a -n "$SESS/room.ardour") \
    >"$LOGS/gui.log" 2>&1 </dev/null &
GUI_PID=$!
disown "$GUI_PID"
BG_PGIDS+=("$GUI_PID")

find_window() {
    local w
    for w in $(xdotool search --onlyvisible --name '^Master: ' 2>/dev/null); do
        if xdotool getwindowname "$w" 2>/dev/null | grep -q 'Master: Kelvra'; then WIN=$w; return 0; fi
    done
    kill -0 "$GUI_PID" 2>/dev/null || fail_log "Ardour's GUI exited" "$LOGS/gui.log"
    return 1
}
WIN=""
poll 90 find_window || { import -window root "$ART/room-ardour-screen.png" 2>/dev/null; fail_log "no Kelvra window in Ardour within 90s" "$LOGS/gui.log"; }
log "window: $(xdotool getwindowname "$WIN")"

# The editor is a child window of Ardour's plug-in window; geometry in the editor's own
# coordinates comes from the editor itself.
declare -A GEO
while read -r name x y w h; do GEO[$name]="$x $y $w $h"; done < <("$GEOMETRY")
read -r _ _ EW EH <<<"${GEO[editor]}"
editor_origin() {
    xwininfo -tree -id "$WIN" 2>/dev/null | grep -oE "${EW}x${EH}\+-?[0-9]+\+-?[0-9]+ +\+-?[0-9]+\+-?[0-9]+" | head -n 1 \
        | sed -E 's/.* +\+(-?[0-9]+)\+(-?[0-9]+)$/\1 \2/'
}
ORIGIN=""
poll 30 bash -c "xwininfo -tree -id $WIN | grep -qE '${EW}x${EH}\+'" || fail "Kelvra's editor (${EW}x${EH}) is not in its window"
read -r EX EY < <(editor_origin)
log "editor ${EW}x${EH} at +$EX+$EY"

# click NAME [DX DY]: a click at the centre of a target of the editor (or at an offset from its corner).
click() {
    local x y w h
    read -r x y w h <<<"${GEO[$1]}"
    local cx=$(( EX + x + ${2:-$(( w / 2 ))} )) cy=$(( EY + y + ${3:-$(( h / 2 ))} ))
    xdotool windowraise "$WIN" mousemove --sync "$cx" "$cy" click 1 2>>"$LOGS/xdotool.log"
}

link_says() { grep -q "$1" "$LOGS/link.log"; }
poll 60 link_says "Ardour answers" || fail_log "the link never reached Ardour's OSC surface" "$LOGS/link.log"
poll 60 link_says "Kelvra connected" || fail_log "Kelvra never connected to the link" "$LOGS/link.log"

click tab3
log "The Room tab"

ardour_state() { $ROOM osc state >"$WORK/state.json" 2>>"$LOGS/osc.log"; }
solos_are() {   # solos_are '[true, false, false]'
    ardour_state && python3 -c "import json,sys; s=json.load(open('$WORK/state.json')); sys.exit(0 if [t['solo'] for t in s['tracks']] == json.loads(sys.argv[1]) else 1)" "$1"
}
rolling_is() { ardour_state && grep -q "\"rolling\": $1" "$WORK/state.json"; }
solo_list() {   # solo_list NAME...: the JSON list of solo states with just those tracks soloed
    local names=("$@") out="" t n on
    for t in "${TRACKS[@]}"; do
        on=false
        for n in "${names[@]}"; do [[ "$t" == "$n" ]] && on=true; done
        out+="${out:+, }$on"
    done
    echo "[$out]"
}

# pick INDEX: opens the track picker and chooses the entry (the picker lists the tracks in order).
pick() {
    local before after popup
    before=$(xwininfo -root -children | grep -oE '^ +0x[0-9a-f]+' | sort)
    click picker
    popup=""
    for _ in $(seq 40); do
        after=$(xwininfo -root -children | grep -oE '^ +0x[0-9a-f]+' | sort)
        # The largest new window on screen (a tooltip could appear as well).
        local best=0 size
        for w in $(comm -13 <(echo "$before") <(echo "$after")); do
            xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
            size=$(xwininfo -id "$w" | awk '/^ *Width:/{w=$NF} /^ *Height:/{h=$NF} END{print w * h}')
            if (( size > best )); then best=$size; popup=$w; fi
        done
        [[ -n "$popup" ]] && break
        sleep 0.1
    done
    [[ -n "$popup" ]] || { import -window root "$ART/room-ardour-screen.png"; fail "the track picker's list did not open"; }
    local px py pw ph
    read -r px py pw ph < <(xwininfo -id "$popup" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /^ *Width:/{w=$NF} /^ *Height:/{h=$NF} END{print x, y, w, h}')
    echo "picker list $popup at ${pw}x${ph}+${px}+${py}" >>"$LOGS/xdotool.log"
    # JUCE's menus ignore a click that comes right after they open (one meant for the opener).
    sleep 0.6
    local n=${#TRACKS[@]}
    xdotool mousemove --sync $(( px + pw / 2 )) $(( py + ph * (2 * $1 + 1) / (2 * n) )) click 1 2>>"$LOGS/xdotool.log"
}

for i in "${!TRACKS[@]}"; do
    target=${TRACKS[$i]}
    user=${USER_SOLO[$i]}
    STEP="5 (gui: $target)"

    # As the user leaves it before measuring: transport stopped at the start, perhaps a track soloed.
    $ROOM osc send /transport_stop >/dev/null
    $ROOM osc send /goto_start >/dev/null
    poll 10 rolling_is false || fail "Ardour's transport did not stop"
    if [[ -n "$user" ]]; then
        for k in "${!TRACKS[@]}"; do [[ "${TRACKS[$k]}" == "$user" ]] && $ROOM osc send /strip/solo i:$((k + 1)) i:1 >/dev/null; done
    fi
    before=$(solo_list ${user:+"$user"})
    poll 10 solos_are "$before" || fail "Ardour's solo states are not $before before the capture"
    # The store needs the session's solo states before MEASURE saves them.
    sleep 1

    # A user whose click did not take clicks again: the picker and MEASURE, up to three times.
    during=$(solo_list "$target")
    for attempt in 1 2 3; do
        pick "$i"
        sleep 0.5
        click measure
        log "MEASURE $target (solo before: $before)$( (( attempt > 1 )) && echo ", attempt $attempt")"
        poll 6 solos_are "$during" && break
        [[ $attempt -eq 3 ]] && { import -window root "$ART/room-ardour-screen.png"; fail "the capture did not solo $target alone: Ardour has $(cat "$WORK/state.json")"; }
        log "  no capture yet; picking $target again"
    done
    rolling_is true || fail "the transport was stopped and the capture did not start it"
    log "  capturing: Ardour solos $during, transport rolling"
    poll 20 solos_are "$before" || fail "after the capture Ardour's solo states are $(cat "$WORK/state.json"), not $before again"
    log "  done: solo states back to $before"
    if [[ -n "$user" ]]; then
        for k in "${!TRACKS[@]}"; do [[ "${TRACKS[$k]}" == "$user" ]] && $ROOM osc send /strip/solo i:$((k + 1)) i:0 >/dev/null; done
    fi
done

STEP="5 (gui: picture)"
$ROOM osc send /transport_stop >/dev/null
sleep 2
xdotool windowraise "$WIN"
sleep 1
import -window root "$ART/room-ardour-screen.png" 2>>"$LOGS/import.log" || fail_log "screenshot failed" "$LOGS/import.log"
convert "$ART/room-ardour-screen.png" -crop "${EW}x${EH}+${EX}+${EY}" +repage "$ART/room-ardour.png" 2>>"$LOGS/import.log" \
    || fail_log "cannot crop the editor" "$LOGS/import.log"
log "screenshot: $ART/room-ardour.png"
$ROOM plugin-session "$WORK/plugin-session.json" >"$LOGS/plugin-session.log" 2>&1 \
    || fail_log "the link did not answer get_session" "$LOGS/plugin-session.log"

# ------------------------------------------------------------------ step 6
STEP="6 (saved)"
stamp=$(stat -c %y "$SESS/room.ardour")
$ROOM osc send /save_state >/dev/null
poll 30 bash -c "[[ \"\$(stat -c %y '$SESS/room.ardour')\" != '$stamp' ]]" || fail "Ardour did not save the session"
sleep 2
$ROOM check-room "$SESS/room.ardour" "$WORK/levels.json" "$WORK/plugin-session.json" >"$LOGS/check-room.log" 2>&1
rc=$?
cat "$LOGS/check-room.log"
[[ $rc -eq 0 ]] || fail "Kelvra's saved ROOM state does not match the session"

cleanup
log "passed in $(( $(date +%s) - T0 ))s; artefacts in $ART"
