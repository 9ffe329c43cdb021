#!/usr/bin/env bash
# Kelvra.lv2 as Debian's LV2 tools see it.
#
#   check_lv2_bundle.sh validate /abs/Kelvra.lv2 URI
#       lv2_validate (lv2-dev) checks every .ttl of the bundle against the LV2 schemas: no error.
#   check_lv2_bundle.sh describe /abs/Kelvra.lv2 URI
#       lv2ls and lv2info (lilv-utils), with LV2_PATH holding only this bundle: the URI is
#       listed; the plug-in is "Kelvra" with two audio inputs and two audio outputs, no MIDI,
#       and no control input other than the host's own (lv2:enabled, lv2:freeWheeling); the
#       binary exports the two LV2 entry points and nothing else.
#
# The tools come from tools/install-deps.sh; a missing one is installed here too (as root).

set -uo pipefail

fail() {
    echo "FAIL: $*"
    exit 1
}

[[ $# -eq 3 ]] || { echo "usage: $0 validate|describe /abs/Kelvra.lv2 URI" >&2; exit 2; }
MODE=$1
BUNDLE=${2%/}
URI=$3
[[ -f "$BUNDLE/manifest.ttl" ]] || fail "no LV2 bundle at $BUNDLE (build the kelvra_core_LV2 target first)"

need() {
    local tool=$1 package=$2
    command -v "$tool" >/dev/null && return 0
    if [[ $(id -u) -eq 0 ]]; then
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 -qq -y --no-install-recommends \
            install "$package" >/dev/null 2>&1 \
            || { apt-get -qq update >/dev/null 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get \
                 -o DPkg::Lock::Timeout=120 -qq -y --no-install-recommends install "$package" >/dev/null 2>&1; }
    fi
    command -v "$tool" >/dev/null || fail "$tool not found (Debian package $package; run tools/install-deps.sh)"
}

case "$MODE" in
validate)
    need lv2_validate lv2-dev
    need sord_validate sordi
    out=$(lv2_validate "$BUNDLE"/*.ttl 2>&1)
    rc=$?
    summary=$(grep -E '^Found [0-9]+ errors' <<<"$out")
    echo "lv2_validate: ${summary:-no summary}"
    # Every error is a block that starts "error:" at the beginning of a line.
    if [[ $rc -ne 0 || "$summary" != "Found 0 errors"* ]] || grep -q '^error:' <<<"$out"; then
        grep -v '^Skipping file' <<<"$out" | head -n 60
        fail "lv2_validate reports errors in $BUNDLE"
    fi
    ;;
describe)
    need lv2ls lilv-utils
    need lv2info lilv-utils
    # Only this bundle: an installed ~/.lv2/Kelvra.lv2 with the same URI must not answer instead.
    export LV2_PATH
    LV2_PATH=$(dirname "$BUNDLE")
    listed=$(lv2ls 2>&1)
    grep -qxF "$URI" <<<"$listed" || fail "lv2ls does not list $URI; it lists: $listed"
    echo "lv2ls: $URI"

    info=$(lv2info "$URI" 2>&1) || fail "lv2info failed: $info"
    grep -qE '^[[:space:]]*Name:[[:space:]]+Kelvra$' <<<"$info" || fail "lv2info shows no name \"Kelvra\":
$info"
    grep -qF "Binary:            file://$BUNDLE/" <<<"$info" || fail "lv2info names another binary:
$info"

    # One line per port: index, its types, its designation.
    ports=$(awk '
        /^\tPort [0-9]+:/ { if (n != "") print n "|" t "|" d; n = $2; t = ""; d = ""; intype = 0; next }
        n == "" { next }
        /^\t\tType:/ { t = $2; intype = 1; next }
        intype && /^\t\t[[:space:]]+[a-z]+:/ { t = t " " $1; next }
        { intype = 0 }
        /^\t\tDesignation:/ { d = $2 }
        END { if (n != "") print n "|" t "|" d }' <<<"$info")
    count() { grep -c -- "$1" <<<"$ports"; }
    audio_in=$(grep 'lv2core#AudioPort' <<<"$ports" | grep -c 'lv2core#InputPort')
    audio_out=$(grep 'lv2core#AudioPort' <<<"$ports" | grep -c 'lv2core#OutputPort')
    echo "ports: $(count '|') ($audio_in audio in, $audio_out audio out)"
    [[ $audio_in -eq 2 && $audio_out -eq 2 ]] || fail "expected 2 audio inputs and 2 audio outputs:
$ports"
    while IFS='|' read -r index types designation; do
        [[ "$types" == *ControlPort* && "$types" == *InputPort* ]] || continue
        case "$designation" in
        *lv2core#enabled | *lv2core#freeWheeling) ;;
        *) fail "control input $index is not one of the host's own (designation: ${designation:-none})" ;;
        esac
    done <<<"$ports"

    grep -q 'midi#MidiEvent\|midi:MidiEvent' "$BUNDLE/dsp.ttl" && fail "dsp.ttl declares MIDI events"

    if command -v nm >/dev/null; then
        exports=$(nm -D --defined-only "$BUNDLE"/*.so | awk '$2 ~ /^[TDBVW]$/ {print $3}' | grep -v '^_' | sort | tr '\n' ' ')
        [[ "$exports" == "lv2_descriptor lv2ui_descriptor " ]] || fail "the binary exports: $exports"
        echo "exports: $exports"
    fi
    ;;
*)
    echo "unknown mode $MODE" >&2
    exit 2
    ;;
esac
echo "PASS: $MODE $BUNDLE"
