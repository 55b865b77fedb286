#!/usr/bin/env bash
# Sets the machine up, builds, and starts breathlog from its working folder (build/bin).
# Arguments go to breathlog, e.g. --demo-tester.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
cd "${BREATHLOG_BUILD_DIR:-build}/bin"
# The map window's browser (QtWebEngine) will not start its sandbox as root.
if [ "$(id -u)" -eq 0 ] && [ -z "${QTWEBENGINE_DISABLE_SANDBOX:-}" ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found; starting breathlog under Xvfb (a virtual screen)"
  exec xvfb-run -a -s "-screen 0 1280x1024x24" ./breathlog "$@"
fi
exec ./breathlog "$@"
