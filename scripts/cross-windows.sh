#!/usr/bin/env bash
# Builds the layers below the windows and jetsql.exe for 64-bit Windows with MinGW-w64 and runs
# jetsql.exe under Wine on a database with Cyrillic names and texts, comparing every answer with
# the Linux build's. Needs the Debian packages g++-mingw-w64-x86-64-posix and wine64 (installed
# here when missing). Build folder: build-windows/ (BREATHLOG_WINDOWS_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
if ((${#need[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "cross-windows: installing ${need[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

build=${BREATHLOG_WINDOWS_BUILD_DIR:-build-windows}
if [ ! -f "$build/build.ninja" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake" \
    -DBREATHLOG_BUILD_GUI=OFF -DBREATHLOG_BUILD_TESTS=OFF -DBREATHLOG_BUILD_BENCH=OFF \
    "${launcher[@]}" >/dev/null
fi
cmake --build "$build" -- --quiet
exe="$build/bin/jetsql.exe"

# The Linux jetsql gives the expected answers.
linux=${BREATHLOG_BUILD_DIR:-build}/bin/jetsql
[ -x "$linux" ] || scripts/build.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEPREFIX="$work/wine" WINEDEBUG=-all
# Wine maps the Linux root as drive Z:, so a Linux path reads as Z:\path on the Windows side.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
win() { /usr/lib/wine/wine64 "$exe" "$@" 2>&1 | tr -d '\r'; }
# A fresh Wine prefix, made before the runs so that its first-start notices stay out of them.
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true

# The same steps on both sides, each into its own file, in a folder with a Cyrillic name.
steps=(
  "CREATE TABLE [Люди] (Id COUNTER PRIMARY KEY, [Фамилия] TEXT(50), [Когда] DATETIME)"
  "INSERT INTO [Люди] ([Фамилия], [Когда]) VALUES ('Иванов', #12/31/2024 13:45#), ('O''Brien', Null)"
  "SELECT * FROM [Люди] WHERE [Фамилия] = 'иванов'"
  "DELETE FROM [Люди] WHERE [Когда] Is Null"
)
fail=0
for side in linux windows; do
  mkdir -p "$work/$side/Папка"
  file="$work/$side/Папка/База.mdb"
  if [ $side = linux ]; then run() { "$linux" "$@" 2>&1; }; arg=$file
  else run() { win "$@"; }; arg=$(winpath "$file"); fi
  { run create "$arg"; echo "exit $?"
    for s in "${steps[@]}"; do run "$arg" "$s"; echo "exit $?"; done
    run "$arg" dump "Люди"; echo "exit $?"
    run "$arg" schema; echo "exit $?"
  } >"$work/$side.out" 2>&1 || true
done
if ! diff -u "$work/linux.out" "$work/windows.out"; then
  echo "cross-windows: jetsql.exe under Wine answers differently from the Linux jetsql" >&2
  fail=1
fi
# Each side's file reads the same on the other side.
if [ $fail -eq 0 ]; then
  a=$("$linux" "$work/windows/Папка/База.mdb" dump "Люди" 2>&1)
  b=$(win "$(winpath "$work/linux/Папка/База.mdb")" dump "Люди")
  if [ "$a" != "$b" ] || [ -z "$a" ]; then
    echo "cross-windows: the two builds read each other's files differently" >&2; fail=1
  fi
fi
# A sample written by Access, when the samples are beside the repository.
sample=$root/../shared/access-samples/testV2000.mdb
if [ $fail -eq 0 ] && [ -f "$sample" ]; then
  [ "$("$linux" "$sample" dump Table1 2>&1)" = "$(win "$(winpath "$(realpath "$sample")")" dump Table1)" ] \
    || { echo "cross-windows: the Access sample reads differently under Wine" >&2; fail=1; }
fi
[ $fail -eq 0 ] && echo "cross-windows: $exe reads and writes as the Linux build does"
exit $fail
