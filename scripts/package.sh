#!/usr/bin/env bash
# Builds the Debian package of breathlog into build/package/ and checks it with lintian.
# Install it with: sudo apt install ./build/package/breathlog_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
build=${BREATHLOG_BUILD_DIR:-build}
(cd "$build" && cpack -G DEB --config CPackConfig.cmake >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
deb=$(ls -t "$build"/package/breathlog_*.deb | head -n1)
# lintian prefers not to run as root but works; its notice about that is noise here.
lintian --fail-on error,warning "$deb" 2> >(grep -v 'root privileges' >&2)
echo "$deb"
