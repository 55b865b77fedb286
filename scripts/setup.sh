#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing breathlog.
# Idempotent and silent when everything is there. apt needs root: run as root or with sudo at hand.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config git
  qt6-base-dev qt6-webengine-dev libgl-dev qt6-translations-l10n
  libhidapi-dev libxlsxwriter-dev zlib1g-dev libzint-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  mdbtools
  xvfb xauth fonts-dejavu-core fonts-dejavu-extra fonts-liberation2 poppler-utils xlsx2csv zbar-tools unzip
  locales
  desktop-file-utils appstream lintian dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Node.js may come from elsewhere with npm bundled; install Debian's only when there is none.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "setup: need root to install: ${missing[*]}" >&2; exit 1; }
    sudo="sudo"
  fi
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The independent Access reader used by the oracle tests.
if [ -f tests/oracle/package.json ] && [ ! -d tests/oracle/node_modules/mdb-reader ]; then
  echo "setup: installing the oracle tests' npm packages"
  (cd tests/oracle && npm install --silent --no-audit --no-fund >/dev/null)
fi
