# Shared pieces of the Ardour tests: sourced, not run.
#
#   source tests/ardour/ardour_lib.sh
#   ardour_init /abs/path/Kelvra.vst3|Kelvra.lv2 /abs/artefact-dir   # packages, HOME, config
#   step_record; step_reload; step_gui                              # or a script's own steps
#
# What ardour_init sets up for the steps and for other scripts:
#   ART, WORK, LOGS, SESS, SESSION_NAME, TRACK   artefact dir, scratch, logs, session
#   ARDOUR_ENV                                    what /usr/bin's wrappers set (for the scanner)
#   HOME, XDG_*                                   Ardour's own, under $WORK
#   LV2_PATH                                      the LV2 bundle's folder, then Debian's specs
# Helpers: log, fail, fail_log, bounded, lua_run, export_and_compare, start_xvfb,
# find_plugin_window, track_background (background jobs that cleanup ends).
#
# Tunables (environment):
#   KELVRA_PLUGIN_NAME        plug-in name as Ardour lists it   (Kelvra)
#   KELVRA_PLUGIN_TYPE        Ardour plug-in type: VST3, LV2, Lua (VST3)
#   KELVRA_ARDOUR_SECONDS     seconds recorded                  (3)
#   KELVRA_ARDOUR_SIGNAL      Dummy backend signal              (Uniform White Noise)
#   KELVRA_ARDOUR_PARAM       parameter moved before saving: auto, none or a label (auto)
#   KELVRA_EDITOR_SIZE        expected editor size, or "any"    (1080x605)
#   KELVRA_ARDOUR_MIN_STDDEV  blank-editor threshold (grey std-dev, 0..1); 0 disables (0.02)

ARDOUR_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$ARDOUR_LIB_DIR/ardour_home.sh"
PLUGIN_NAME=${KELVRA_PLUGIN_NAME:-Kelvra}
PLUGIN_TYPE=${KELVRA_PLUGIN_TYPE:-VST3}
SECONDS_RECORDED=${KELVRA_ARDOUR_SECONDS:-3}
SIGNAL=${KELVRA_ARDOUR_SIGNAL:-Uniform White Noise}
PARAM_MODE=${KELVRA_ARDOUR_PARAM:-auto}
EDITOR_SIZE=${KELVRA_EDITOR_SIZE:-1080x605}
MIN_STDDEV=${KELVRA_ARDOUR_MIN_STDDEV:-0.02}
TRACK=Rec
SESSION_NAME=kelvra

STEP="0 (setup)"
T0=$(date +%s)
BG_PGIDS=()

log() { printf '[ardour-test %4ss] %s\n' "$(( $(date +%s) - T0 ))" "$*"; }

fail() {
    echo "FAIL: STEP $STEP: $*"
    exit 1
}

# fail_log MESSAGE LOGFILE: fail, showing the end of the log that explains it.
fail_log() {
    if [[ -f "$2" ]]; then
        echo "---- last lines of $2 ----"
        grep -v 'call-slot using functor' "$2" | tail -n 25
        echo "----"
    fi
    fail "$1"
}

cleanup() {
    local pg
    for pg in "${BG_PGIDS[@]}"; do
        kill -TERM -- "-$pg" 2>/dev/null
    done
    for pg in "${BG_PGIDS[@]}"; do
        for _ in 1 2 3 4 5 6 7 8 9 10; do
            kill -0 -- "-$pg" 2>/dev/null || break
            sleep 0.5
        done
        kill -KILL -- "-$pg" 2>/dev/null
    done
    BG_PGIDS=()
}

# track_background PID: a background job (its own process group, under set -m) that cleanup ends.
track_background() {
    disown "$1" 2>/dev/null
    BG_PGIDS+=("$1")
}

# bounded SECS LOG CMD...: run CMD with a hard time limit, output to LOG.
bounded() {
    local secs=$1 logf=$2
    shift 2
    timeout -k 10 "$secs" "$@" >"$logf" 2>&1 </dev/null
    local rc=$?
    if [[ $rc -eq 124 || $rc -eq 137 ]]; then
        echo "timed out after ${secs}s: $*" >>"$logf"
    fi
    return $rc
}

as_root() {
    if [[ $(id -u) -eq 0 ]]; then
        "$@"
    elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
        sudo -n "$@"
    else
        return 1
    fi
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# ardour_install_packages PKG...: installs from Debian whatever of Ardour's packages and PKG is missing.
ardour_install_packages() {
    # Mesa's GLX lets an OpenGL editor render under Xvfb.
    local pkgs=(ardour xvfb xdotool x11-utils imagemagick fonts-dejavu-core libgl1-mesa-dri libglx-mesa0 "$@")
    local missing=() p
    for p in "${pkgs[@]}"; do installed "$p" || missing+=("$p"); done
    (( ${#missing[@]} )) || return 0
    log "installing from Debian: ${missing[*]}"
    apt_install() {
        as_root env DEBIAN_FRONTEND=noninteractive timeout 300 apt-get \
            -o DPkg::Lock::Timeout=120 -q -y --no-install-recommends install "${missing[@]}"
    }
    if ! apt_install >"$ART/apt.log" 2>&1; then
        # Package lists may be missing or stale on a fresh machine.
        as_root env DEBIAN_FRONTEND=noninteractive timeout 180 apt-get \
            -o DPkg::Lock::Timeout=120 -q update >>"$ART/apt.log" 2>&1
        apt_install >>"$ART/apt.log" 2>&1 || fail_log "apt-get install ${missing[*]} failed (root needed)" "$ART/apt.log"
    fi
}

# ardour_init BUNDLE ART: checks the bundle, installs what is missing, and gives Ardour a HOME
# and a configuration of its own under ART/work (cleared first). BUNDLE is "-" for Lua plug-ins.
ardour_init() {
    BUNDLE=$1
    ART=$2
    [[ "$ART" = /* ]] || ART="$PWD/$ART"
    trap cleanup EXIT
    trap 'exit 130' INT TERM

    case "$PLUGIN_TYPE" in
    VST3)
        [[ "$BUNDLE" = /* ]] || BUNDLE="$PWD/$BUNDLE"
        BUNDLE=${BUNDLE%/}
        [[ -d "$BUNDLE" ]] || fail "VST3 bundle not found: $BUNDLE (build the kelvra_core_VST3 target first)"
        ls "$BUNDLE"/Contents/*-linux/*.so >/dev/null 2>&1 \
            || fail "no Linux binary in $BUNDLE/Contents/*-linux/"
        ;;
    LV2)
        [[ "$BUNDLE" = /* ]] || BUNDLE="$PWD/$BUNDLE"
        BUNDLE=${BUNDLE%/}
        [[ -f "$BUNDLE/manifest.ttl" ]] || fail "LV2 bundle not found: $BUNDLE (build the kelvra_core_LV2 target first)"
        ;;
    esac

    mkdir -p "$ART" || fail "cannot create artefact dir $ART"
    ardour_install_packages
    local tool
    for tool in ardour7-lua ardour7-export ardour Xvfb xdotool xwininfo import convert python3; do
        command -v "$tool" >/dev/null || fail "required tool '$tool' not found after install"
    done
    SCANNER=/usr/lib/ardour7/ardour-vst3-scanner
    [[ -x "$SCANNER" ]] || fail "$SCANNER not found"

    WORK="$ART/work"
    if [[ -e "$WORK" && ! -e "$WORK/.kelvra-ardour-test" ]]; then
        fail "refusing to clear $WORK: it was not made by this test"
    fi
    rm -rf "$WORK" "$ART"/ardour-*.png
    mkdir -p "$WORK/logs" || fail "cannot create $WORK"
    touch "$WORK/.kelvra-ardour-test"
    LOGS="$WORK/logs"
    SESS="$WORK/session"

    export HOME="$WORK/home"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
    unset DISPLAY WAYLAND_DISPLAY
    # Ardour finds LV2 bundles through lilv, which reads LV2_PATH: the bundle under test and
    # Debian's LV2 specifications, nothing installed elsewhere (a ~/.lv2/Kelvra.lv2 has the same URI).
    export LV2_PATH="/usr/lib/lv2"
    [[ "$PLUGIN_TYPE" = LV2 ]] && LV2_PATH="$(dirname "$BUNDLE"):$LV2_PATH"
    local vst3_dir
    vst3_dir=$([[ "$PLUGIN_TYPE" = VST3 ]] && dirname "$BUNDLE" || echo "")
    ardour_home "$vst3_dir" "$SIGNAL"

    log "Ardour $(dpkg-query -W -f='${Version}' ardour), plug-in: $PLUGIN_NAME ($PLUGIN_TYPE) ${BUNDLE}"

    if [[ "$PLUGIN_TYPE" = VST3 ]]; then
        # Headless Ardour only reads the scan cache, keyed on the binary's mtime.
        bounded 120 "$LOGS/scan.log" env "${ARDOUR_ENV[@]}" "$SCANNER" -f "$BUNDLE" \
            || fail_log "ardour-vst3-scanner failed on $BUNDLE" "$LOGS/scan.log"
        ls "$XDG_CACHE_HOME"/ardour7/vst/*.v3i >/dev/null 2>&1 \
            || fail_log "ardour-vst3-scanner wrote no cache entry for $BUNDLE" "$LOGS/scan.log"
        log "scanned $(basename "$BUNDLE")"
    fi
}

# lua_run SECS LOG SCRIPT ARGS...: ardour7-lua must reach its final "@@ saved".
lua_run() {
    local secs=$1 logf=$2
    shift 2
    bounded "$secs" "$logf" ardour7-lua "$@"
    local rc=$?
    grep -q '^@@ saved' "$logf" && [[ $rc -eq 0 ]]
}

# export_and_compare SNAPSHOT OUT.wav LOG: ardour7-export the snapshot and
# compare it with the recorded files (SOURCES). (Session:simple_export() inside
# ardour7-lua is not used: it corrupts the heap in a good share of runs.)
# ardour7-export 7.3 itself aborts on a corrupted heap in roughly one run in
# six, with or without any plug-in, while tearing the export down; such a run
# is repeated. Only a clean exit counts, so a crash that keeps coming back
# (a plug-in that breaks the export) still fails.
export_and_compare() {
    local snap=$1 out=$2 logf=$3 attempt rc
    for attempt in 1 2 3 4 5 6; do
        rm -f "$out"
        bounded 120 "$logf" stdbuf -oL -eL ardour7-export -b float -o "$out" "$SESS" "$snap"
        rc=$?
        if [[ $rc -eq 0 ]] && grep -q '^\* Done' "$logf"; then
            break
        fi
        cp "$logf" "$logf.attempt$attempt"
        if [[ $rc -lt 128 || $rc -eq 137 ]]; then
            fail_log "ardour7-export of snapshot '$snap' failed (exit $rc)" "$logf"
        fi
        log "ardour7-export aborted (exit $rc, $(grep -oE 'free\(\)[^*]*|double free[^*]*|corrupt[^*]*' "$logf" | head -n 1)); attempt $attempt of 6"
        rc=1
    done
    [[ $rc -eq 0 ]] || fail_log "ardour7-export of snapshot '$snap' aborted 6 times" "$logf"
    [[ -s "$out" ]] || fail_log "ardour7-export wrote no file for snapshot '$snap'" "$logf"
    python3 "$ARDOUR_LIB_DIR/wavcmp.py" "$out" "${SOURCES[@]}" >"$logf.cmp" 2>&1
    rc=$?
    sed 's/^/    /' "$logf.cmp"
    [[ $rc -eq 0 ]] || fail "exported audio of snapshot '$snap' is not bit-identical to the recorded input"
}

# session_sources SESSION.ardour: the recorded files of TRACK into SOURCES.
session_sources() {
    mapfile -t SOURCES < <(python3 "$ARDOUR_LIB_DIR/session_tool.py" sources "$1" "$TRACK")
    [[ ${#SOURCES[@]} -eq 2 && -f "${SOURCES[0]}" ]] \
        || fail "recorded files not found: ${SOURCES[*]}"
}

# start_xvfb: an X server on a display it picks itself (reported on fd 3); sets DISPLAY.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset \
        3>"$WORK/display" >"$LOGS/xvfb.log" 2>&1 </dev/null &
    local pid=$!
    track_background "$pid"
    for _ in $(seq 100); do
        [[ -s "$WORK/display" ]] && break
        kill -0 "$pid" 2>/dev/null || fail_log "Xvfb exited" "$LOGS/xvfb.log"
        sleep 0.1
    done
    [[ -s "$WORK/display" ]] || fail_log "Xvfb did not start within 10s" "$LOGS/xvfb.log"
    export DISPLAY=":$(head -n 1 "$WORK/display")"
}

# start_ardour_gui SESSION.ardour: Ardour's GUI on the session, in the background (GUI_PID).
# ARDOUR_TRY_AUTOSTART_ENGINE plus the saved Dummy engine state in the
# config skip the audio setup dialog; -a skips the network announcements.
start_ardour_gui() {
    (ulimit -l unlimited 2>/dev/null; cd "$WORK" && \
        ARDOUR_TRY_AUTOSTART_ENGINE=1 exec ardour -a -n "$1") \
        >"$LOGS/gui.log" 2>&1 </dev/null &
    GUI_PID=$!
    track_background "$GUI_PID"
}

# find_plugin_window SECS: the X window of the plug-in's editor (WIN), or empty.
# Ardour titles plug-in windows "<track>: <plug-in> (by <vendor>) [<type>]".
find_plugin_window() {
    local tries=$(( $1 * 2 )) w
    WIN=""
    for _ in $(seq "$tries"); do
        kill -0 "$GUI_PID" 2>/dev/null || fail_log "Ardour's GUI exited before showing the editor" "$LOGS/gui.log"
        for w in $(xdotool search --onlyvisible --name "^${TRACK}: " 2>/dev/null); do
            if xdotool getwindowname "$w" 2>/dev/null | grep -qF "${TRACK}: ${PLUGIN_NAME}"; then
                WIN=$w
                return 0
            fi
        done
        sleep 0.5
    done
}

# ------------------------------------------------------------------ steps

# STEP 1 (record): new 48 kHz session, stereo track with the plug-in inserted, record the Dummy
# backend's signal through it, export with ardour7-export: the export must equal the recording
# bit for bit.
step_record() {
    STEP="1 (record)"
    log "STEP $STEP: recording ${SECONDS_RECORDED}s of '$SIGNAL' through $PLUGIN_NAME"
    lua_run 180 "$LOGS/record.log" "$ARDOUR_LIB_DIR/record_session.lua" "$SESS" "$SESSION_NAME" \
        "$PLUGIN_NAME" "$PLUGIN_TYPE" "$SECONDS_RECORDED" "$SIGNAL" "$PARAM_MODE" \
        || fail_log "creating, recording or saving the session failed" "$LOGS/record.log"
    grep '^@@' "$LOGS/record.log" | sed 's/^@@/   /'
    python3 "$ARDOUR_LIB_DIR/session_tool.py" insert "$SESS/$SESSION_NAME.ardour" "$TRACK" "$PLUGIN_NAME" \
        >"$LOGS/insert.log" 2>&1 || fail_log "$PLUGIN_NAME is not running on the track" "$LOGS/insert.log"
    sed 's/^/    /' "$LOGS/insert.log"
    session_sources "$SESS/$SESSION_NAME.ardour"

    STEP="1 (export)"
    export_and_compare "$SESSION_NAME" "$WORK/export-recorded.wav" "$LOGS/export-recorded.log"
    log "STEP 1 passed: export is bit-identical to the recording"
}

# STEP 2 (reload): reload the saved session in a fresh Ardour process: the plug-in's saved state
# must come back identical and the audio must still pass bit for bit.
step_reload() {
    STEP="2 (reload)"
    [[ -f "$SESS/$SESSION_NAME.ardour" ]] || fail "no recorded session: run the record step first"
    [[ ${#SOURCES[@]} -eq 2 ]] || session_sources "$SESS/$SESSION_NAME.ardour"
    local param_index param_value setting rc
    read -r param_index param_value _ < <(awk '$1=="@@" && $2=="param" {print $3, $4}' "$LOGS/record.log" 2>/dev/null)
    # Kelvra has no parameters to move, so its saved settings are moved instead: the reload must
    # bring back a non-default state, not just the defaults a fresh instance would write anyway.
    if [[ "$PLUGIN_NAME" == Kelvra ]]; then
        for setting in fftOrder=10 speed=2 refGenre=3; do
            python3 "$ARDOUR_LIB_DIR/session_tool.py" set-int-setting "$SESS/$SESSION_NAME.ardour" "$TRACK" "$PLUGIN_NAME" \
                "${setting%%=*}" "${setting#*=}" >>"$LOGS/settings.log" 2>&1 \
                || fail_log "cannot set ${setting} in the saved state" "$LOGS/settings.log"
        done
        log "saved state set to fftOrder 10, speed 2, refGenre 3"
    fi
    log "STEP $STEP: reloading the session in a fresh Ardour process"
    lua_run 180 "$LOGS/reload.log" "$ARDOUR_LIB_DIR/reload_session.lua" "$SESS" "$SESSION_NAME" \
        "$PLUGIN_NAME" reloaded "$SIGNAL" ${param_index:+"$param_index" "$param_value"} \
        || fail_log "reloading the session failed" "$LOGS/reload.log"
    grep '^@@' "$LOGS/reload.log" | sed 's/^@@/   /'
    python3 "$ARDOUR_LIB_DIR/session_tool.py" insert "$SESS/reloaded.ardour" "$TRACK" "$PLUGIN_NAME" \
        >"$LOGS/insert-reloaded.log" 2>&1 \
        || fail_log "$PLUGIN_NAME is not running on the track after reload" "$LOGS/insert-reloaded.log"
    python3 "$ARDOUR_LIB_DIR/session_tool.py" state "$SESS/$SESSION_NAME.ardour" "$TRACK" "$PLUGIN_NAME" "$WORK/state-saved" >/dev/null
    python3 "$ARDOUR_LIB_DIR/session_tool.py" state "$SESS/reloaded.ardour" "$TRACK" "$PLUGIN_NAME" "$WORK/state-reloaded" >/dev/null
    python3 "$ARDOUR_LIB_DIR/session_tool.py" compare-state "$SESS/$SESSION_NAME.ardour" "$SESS/reloaded.ardour" \
        "$TRACK" "$PLUGIN_NAME" >"$LOGS/state.log" 2>&1
    rc=$?
    sed 's/^/    /' "$LOGS/state.log"
    [[ $rc -eq 0 ]] || fail "state chunk differs after reload ($(tail -n 1 "$LOGS/state.log"))"
    export_and_compare reloaded "$WORK/export-reloaded.wav" "$LOGS/export-reloaded.log"
    log "STEP 2 passed: state identical after reload, audio still bit-identical"
}

# STEP 3 (gui): Ardour's GUI under Xvfb with the plug-in's editor open: the editor must be
# EDITOR_SIZE and not blank. The screenshot is kept in the artefact directory.
step_gui() {
    STEP="3 (gui)"
    [[ -f "$SESS/reloaded.ardour" ]] || fail "no reloaded session: run the reload step first"
    log "STEP $STEP: opening the editor in Ardour's GUI under Xvfb"
    python3 "$ARDOUR_LIB_DIR/session_tool.py" show-editor "$SESS/reloaded.ardour" "$SESS/gui.ardour" \
        "$TRACK" "$PLUGIN_NAME" 40 40 >"$LOGS/gui-session.log" 2>&1 \
        || fail_log "cannot mark the editor window visible in the session" "$LOGS/gui-session.log"

    start_xvfb
    start_ardour_gui "$SESS/gui.ardour"
    find_plugin_window 60
    [[ -n "$WIN" ]] || {
        import -window root "$ART/ardour-gui.png" 2>/dev/null
        fail_log "no Ardour window for the $PLUGIN_NAME editor within 60s (screenshot: $ART/ardour-gui.png)" "$LOGS/gui.log"
    }
    log "editor window: $(xdotool getwindowname "$WIN")"
    xdotool windowraise "$WIN" 2>/dev/null

    # The plug-in's own view is a child X window of Ardour's plug-in window.
    # xwininfo -tree: "0x...  (has no name): ()  WxH+x+y  +absX+absY".
    local geom="" sizes
    for _ in $(seq 40); do
        xwininfo -tree -id "$WIN" >"$WORK/tree.txt" 2>/dev/null
        if [[ "$EDITOR_SIZE" = any ]]; then
            geom=$(xwininfo -id "$WIN" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
                /^ *Width:/{w=$NF} /^ *Height:/{h=$NF} END{print w, h, x, y}')
        else
            geom=$(grep -oE "${EDITOR_SIZE}\+-?[0-9]+\+-?[0-9]+ +\+-?[0-9]+\+-?[0-9]+" "$WORK/tree.txt" \
                | head -n 1 | sed -E 's/^([0-9]+)x([0-9]+)\+-?[0-9]+\+-?[0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+)$/\1 \2 \3 \4/')
        fi
        [[ -n "$geom" ]] && break
        sleep 0.5
    done
    # Give the editor time to paint before the screenshot.
    sleep "${KELVRA_ARDOUR_PAINT_WAIT:-3}"
    xdotool windowraise "$WIN" 2>/dev/null
    local shot="$ART/ardour-editor.png"
    import -window root "$shot" 2>"$LOGS/import.log" || fail_log "screenshot failed" "$LOGS/import.log"
    log "screenshot: $shot"
    if [[ -z "$geom" ]]; then
        sizes=$(grep -oE '[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+' "$WORK/tree.txt" | cut -d+ -f1 | sort -u | tr '\n' ' ')
        fail "editor not shown at ${EDITOR_SIZE}; window sizes in Ardour's plug-in window: ${sizes:-none}"
    fi
    local ew eh ex ey
    read -r ew eh ex ey <<<"$geom"
    log "editor view ${ew}x${eh} at +${ex}+${ey}"
    local crop="$ART/ardour-editor-view.png"
    convert "$shot" -crop "${ew}x${eh}+${ex}+${ey}" +repage "$crop" 2>>"$LOGS/import.log" \
        || fail_log "cannot crop the editor from the screenshot" "$LOGS/import.log"
    local stddev colours
    read -r stddev colours < <(convert "$crop" -colorspace Gray -format '%[fx:standard_deviation] %k\n' info: 2>/dev/null)
    log "editor pixels: grey std-dev ${stddev:-?}, ${colours:-?} colours"
    if awk -v s="${stddev:-0}" -v m="$MIN_STDDEV" 'BEGIN{exit !(m > 0 && s < m)}'; then
        fail "editor looks blank: grey std-dev ${stddev:-0} below ${MIN_STDDEV} (see $crop; KELVRA_ARDOUR_MIN_STDDEV=0 skips this check)"
    fi
    # Kelvra's own chrome, with its first tab (Spectrum) active: the teal logo bar in the header and
    # the teal underline under the first tab label. A blank or generic JUCE editor has neither.
    if [[ "$EDITOR_SIZE" == "1080x605" ]]; then
        local probe name at rgb R G B
        for probe in "logo:20,25" "spectrum-tab-underline:40,85"; do
            name=${probe%%:*}
            at=${probe#*:}
            rgb=$(convert "$crop" -format "%[fx:int(255*p{${at}}.r)] %[fx:int(255*p{${at}}.g)] %[fx:int(255*p{${at}}.b)]" info: 2>/dev/null)
            read -r R G B <<<"${rgb:-0 0 0}"
            log "editor pixel $name at $at: rgb($R,$G,$B)"
            if (( R > 40 || G < 180 || B < 140 || B > 200 )); then
                fail "editor does not show Kelvra's Spectrum tab: $name at $at is rgb($R,$G,$B), expected teal (0,212,170) (see $crop)"
            fi
        done
    fi
    cleanup
    log "STEP 3 passed: editor shown at ${ew}x${eh} with the Spectrum tab"
}
