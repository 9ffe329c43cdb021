#!/usr/bin/env bash
# Runs a command in a network namespace of its own, with only a loopback interface: Ardour's OSC
# port 3819 and the plug-in's port 9877 are then the test's alone, and nothing else on the machine
# can take them or dial in. Installs what the tests need first (that needs the network).
#
#   run_in_netns.sh [--gui] COMMAND [ARGS...]
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

gui=()
if [[ "${1:-}" == --gui ]]; then
    gui=(--gui)
    shift
fi

if [[ -z "${KELVRA_IN_NETNS:-}" ]]; then
    "$HERE/lib/install.sh" "${gui[@]}"
    # As root a plain new network namespace; otherwise one inside a new user namespace.
    if [[ $(id -u) -eq 0 ]]; then
        exec unshare --net -- env KELVRA_IN_NETNS=1 "$0" "${gui[@]}" "$@"
    else
        exec unshare --map-root-user --net -- env KELVRA_IN_NETNS=1 "$0" "${gui[@]}" "$@"
    fi
fi

ip link set lo up
exec "$@"
