#!/usr/bin/env bash
# Smoke run of one target of the libFuzzer binary: seeds from the source tree, new inputs in a
# scratch corpus.
# Inputs may grow to 64 KiB, enough to nest far past every reader's depth limit.
# usage: run_fuzz.sh <fuzzer binary> <target name> <seed corpus dir> <seconds>
set -euo pipefail
fuzzer=$1 target=$2 seeds=$3 seconds=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
args=(-max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 "$scratch")
[ -d "$seeds" ] && args+=("$seeds")
QUILM_FUZZ_TARGET=$target "$fuzzer" "${args[@]}"
