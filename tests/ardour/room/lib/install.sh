#!/usr/bin/env bash
# Installs from Debian what the Room's Ardour tests need, when missing (root or passwordless sudo):
# Ardour, iproute2 for the private network namespace, and for the GUI run Xvfb, xdotool, the X
# utilities, ImageMagick and a font.
#
#   lib/install.sh [--gui]
set -uo pipefail

packages=(ardour iproute2 util-linux python3)
if [[ "${1:-}" == --gui ]]; then
    packages+=(xvfb xdotool x11-utils imagemagick fonts-dejavu-core libgl1-mesa-dri libglx-mesa0)
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
(( ${#missing[@]} )) || exit 0

as_root() {
    if [[ $(id -u) -eq 0 ]]; then
        "$@"
    elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
        sudo -n "$@"
    else
        echo "need root to install: ${missing[*]}" >&2
        return 1
    fi
}

echo "installing from Debian: ${missing[*]}"
apt_install() {
    as_root env DEBIAN_FRONTEND=noninteractive timeout 600 apt-get -o DPkg::Lock::Timeout=300 -q -y \
        --no-install-recommends install "${missing[@]}"
}
if ! apt_install; then
    # Package lists may be missing or stale on a fresh machine.
    as_root env DEBIAN_FRONTEND=noninteractive timeout 300 apt-get -o DPkg::Lock::Timeout=300 -q update
    apt_install
fi
