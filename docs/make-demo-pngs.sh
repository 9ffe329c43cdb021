#!/usr/bin/env bash
# Makes docs/demo/*.png, the README's pictures: the demo session through kelvra-demo, every tab
# of the window. Usage: docs/make-demo-pngs.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$build/tools/demo/kelvra-demo" --out "$work" > /dev/null
mkdir -p docs/demo
for name in spectrum scope stereo-lissajous stereo-midside room; do
    cp "$work/$name.png" "docs/demo/$name.png"
    echo "docs/demo/$name.png"
done
