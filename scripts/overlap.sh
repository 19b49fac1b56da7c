#!/usr/bin/env bash
# Runs build/check pairs so that each check overlaps the next build: build 1, then check 1 in the
# background while build 2 runs, and so on; at most one check runs at a time. A check's output is
# printed whole when it ends, so outputs never interleave. Every check still runs after a failed
# one; a failed build stops the builds after it. The status is non-zero when any step failed.
# usage: overlap.sh <build command> <check command> [<build command> <check command>]...
set -uo pipefail
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
failed=()
check_pid= check_name= check_log=

collect() {
  [ -n "$check_pid" ] || return 0
  wait "$check_pid"
  local status=$?
  echo "==== $check_name (exit $status)"
  cat "$check_log"
  [ "$status" -eq 0 ] || failed+=("$check_name")
  check_pid=
}

step=0
while [ $# -ge 2 ]; do
  build=$1 check=$2
  shift 2
  step=$((step + 1))
  echo "==== $build"
  if ! bash -c "$build"; then
    failed+=("$build")
    break
  fi
  collect
  check_name=$check check_log=$logs/$step.log
  bash -c "$check" > "$check_log" 2>&1 &
  check_pid=$!
done
collect

if [ ${#failed[@]} -ne 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "==== every build and every check passed"
