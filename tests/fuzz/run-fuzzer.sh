#!/usr/bin/env bash
# Fuzzes one target for a bounded time, starting from its committed seeds. New inputs go to a
# scratch corpus, so the committed one only changes by hand. Crashes are kept for inspection.
set -euo pipefail

fuzzer="$1"
seeds="$2"
seconds="${3:-60}"

name="$(basename "$fuzzer")"
work="$(dirname "$fuzzer")/fuzz-work/$name"
mkdir -p "$work/corpus" "$work/artifacts"

"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=1048576 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/corpus" "$seeds"
