#!/usr/bin/env bash
# Sets the machine up, builds, and runs every test with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
ctest --test-dir "${BREATHLOG_BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" "$@"
