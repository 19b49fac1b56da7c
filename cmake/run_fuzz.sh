#!/usr/bin/env bash
# Smoke run of one libFuzzer target: seeds from the source tree, new inputs in a scratch corpus.
# Inputs may grow to 64 KiB, enough to nest far past every reader's depth limit.
# usage: run_fuzz.sh <fuzzer binary> <seed corpus dir> <seconds>
set -euo pipefail
fuzzer=$1 seeds=$2 seconds=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
args=(-max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 "$scratch")
[ -d "$seeds" ] && args+=("$seeds")
"$fuzzer" "${args[@]}"
