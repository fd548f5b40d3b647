#!/usr/bin/env bash
# Memcheck over the demo (both back-ends), one GPU back-end's test binary and
# the stand-in's own tests, with several stand-in workers so that blocks run
# on fibers of more than one thread. Fails on any memcheck error or definite
# leak. Usage: .ci/valgrind.sh [build-dir]  (default: build; configured and
# built here when missing). Needs Debian's valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja
fi
cmake --build "$build" -j "$(nproc)"

export ZENORA_STANDIN_WORKERS=4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

memcheck() {
  local started=$SECONDS
  echo "== memcheck: $*"
  valgrind --tool=memcheck --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
    --log-file="$scratch/memcheck.log" "$@" >"$scratch/out.log" 2>&1 || {
    cat "$scratch/out.log" "$scratch/memcheck.log"
    echo "memcheck failed: $*" >&2
    exit 1
  }
  grep 'ERROR SUMMARY' "$scratch/memcheck.log"
  echo "   $((SECONDS - started)) s"
}

# The demo writes into the current folder.
(cd "$scratch" && memcheck "$build/bin/zenora" demo)
(cd "$scratch" && memcheck "$build/bin/zenora" demo --backend gpu)
memcheck "$build/bin/Zenora_GPU_RMP_test"
# Death tests fork a child that aborts on purpose; they are left out.
memcheck "$build/bin/cuda_standin_test" --gtest_filter='-*DeathTest*'
