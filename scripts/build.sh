#!/usr/bin/env bash
# Configures (once) and builds everything into build/. The working folder is build/bin.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BREATHLOG_BUILD_DIR:-build}
mkdir -p "$build"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/configure.log" 2>&1 \
    || { cat "$build/configure.log" >&2; exit 1; }
fi
# --quiet: ninja prints only compiler output and failures, not one line per step.
cmake --build "$build" -- -j"$(nproc)" --quiet
