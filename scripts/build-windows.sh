#!/usr/bin/env bash
# Builds breathlog for 64-bit Windows with Debian's MinGW-w64: qtbase, hidapi and libxlsxwriter
# from Debian's source packages once into a cache folder (BREATHLOG_WINDOWS_CACHE, by default
# ~/.cache/breathlog-windows), then breathlog.exe, fieldtitles.exe, jetsql.exe and fr3pdf.exe in
# build-windows/ (BREATHLOG_WINDOWS_BUILD_DIR), with the Qt DLLs, plugins and translations beside
# them in build-windows/bin. A second run reuses the cache and only builds our own code.
#   --qt-only      stop after the libraries (qtbase, hidapi, libxlsxwriter)
#   --installer    also make build-windows/breathlog-<version>-setup.exe with NSIS
# Qt is built with `nice -n 19` so that other builds on the machine go first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
qt_only=0 installer=0
for a in "$@"; do
  case $a in
    --qt-only) qt_only=1 ;;
    --installer) installer=1 ;;
    *) echo "build-windows: unknown option $a" >&2; exit 2 ;;
  esac
done

cache=${BREATHLOG_WINDOWS_CACHE:-$HOME/.cache/breathlog-windows}
build=$(realpath -m "${BREATHLOG_WINDOWS_BUILD_DIR:-build-windows}")
jobs=${BREATHLOG_WINDOWS_JOBS:-2}
triplet=x86_64-w64-mingw32
# The cached builds name the tool chain file by its path, so they use a copy kept in the cache: a
# checkout that moves or goes away must not make them configure again.
toolchain=$cache/toolchain-mingw-w64.cmake
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
log() { echo "build-windows: $*"; }

# --- Tool chain and source entries -------------------------------------------------------------
need=()
command -v $triplet-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix)
command -v $triplet-widl >/dev/null || need+=(mingw-w64-tools)
command -v ninja >/dev/null || need+=(ninja-build)
command -v dpkg-source >/dev/null || need+=(dpkg-dev)
[ -f /usr/$triplet/include/zlib.h ] || need+=(libz-mingw-w64-dev)
[ -d /usr/share/qt6/translations ] && ls /usr/share/qt6/translations/qtbase_ru.qm >/dev/null 2>&1 \
  || need+=(qt6-translations-l10n)
((installer)) && { command -v makensis >/dev/null || need+=(nsis); }
apt_updated=0
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  log "adding a deb-src entry for bookworm"
  $sudo tee /etc/apt/sources.list.d/breathlog-deb-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $sudo apt-get update -qq; apt_updated=1
fi
if ((${#need[@]})); then
  log "installing ${need[*]}"
  ((apt_updated)) || $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

mkdir -p "$cache"
cmp -s "$root/cmake/toolchain-mingw-w64.cmake" "$toolchain" || cp "$root/cmake/toolchain-mingw-w64.cmake" "$toolchain"
# Caches made before the copy named the checkout's file: point them at the copy.
for f in "$cache"/*-build/CMakeCache.txt "$cache"/*-build/build.ninja "$cache"/*-build/CMakeFiles/*/CMakeSystem.cmake \
         "$cache"/qt-build/lib/cmake/Qt6/qt.toolchain.cmake; do
  [ -f "$f" ] && grep -o "[^ \"';=]*/cmake/toolchain-mingw-w64\.cmake" "$f" | grep -qvxF "$toolchain" || continue
  sed -i "s#[^ \"';=]*/cmake/toolchain-mingw-w64\.cmake#$toolchain#g" "$f"
done

# Fetches and unpacks a Debian source package into $cache/src once; prints its folder.
source_package() { # name version folder
  local dir=$cache/src/$3
  if [ ! -d "$dir" ]; then
    mkdir -p "$cache/src"
    (cd "$cache/src" && apt-get source -qq "$1=$2" >/dev/null 2>&1) \
      || { echo "build-windows: apt-get source $1=$2 failed" >&2; exit 1; }
  fi
  echo "$dir"
}

# --- qtbase --------------------------------------------------------------------------------------
# Core, Gui, Widgets, PrintSupport and Network with the Windows platform plugin, the vista style,
# schannel and the picture formats a template may hold. Without tablet events (the Windows plugin
# wants wintab.h, which Debian's repack removes) and without OpenGL (all four flags together, or
# the Windows plugin still wants it). Only these targets are built, and the programs are built
# against Qt's build tree, whose CMake packages serve as an installed Qt's would: `cmake --install`
# wants every target of qtbase built (a tenth more work for nothing we ship). ninja resumes an
# interrupted build and costs seconds once everything is there.
qtbuild=$cache/qt-build
qt_targets=(Core Gui Widgets PrintSupport Network EntryPointImplementation QWindowsIntegrationPlugin
            QWindowsVistaStylePlugin QSchannelBackendPlugin QJpegPlugin QGifPlugin QICOPlugin)
src=$(source_package qt6-base 6.4.2+dfsg-10 qt6-base-6.4.2+dfsg)
# Qt 6.4 builds its DirectWrite font engine and font database into Gui only with Direct2D, which is
# off here, but the Windows print engine and platform plugin use them whenever DirectWrite is on:
# give those uses Gui's condition (the unpacked sources patched once).
for use in printsupport/platform/windows/qprintengine_win.cpp:directwrite \
           plugins/platforms/windows/qwindowsintegration.cpp:directwrite3; do
  file=$src/src/${use%%:*} feature=${use##*:}
  grep -q "^#if QT_CONFIG($feature)\$" "$file" \
    && sed -i "s/^#if QT_CONFIG($feature)\$/#if QT_CONFIG($feature) \&\& QT_CONFIG(direct2d)/" "$file"
done
if [ ! -f "$qtbuild/build.ninja" ]; then
  log "configuring qtbase"
  cmake -S "$src" -B "$qtbuild" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$cache/qt" -DCMAKE_BUILD_TYPE=Release \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DINPUT_openssl=no -DFEATURE_system_zlib=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_testlib=OFF \
    -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_opengl_dynamic=OFF -DFEATURE_dynamicgl=OFF \
    >"$cache/qt-configure.log" 2>&1 \
    || { tail -30 "$cache/qt-configure.log" >&2; exit 1; }
fi
if ! ninja -C "$qtbuild" -n "${qt_targets[@]}" 2>/dev/null | grep -q 'ninja: no work to do'; then
  log "building qtbase (about half an hour on two free cores the first time; log in $cache/qt-build.log)"
fi
nice -n 19 ninja -C "$qtbuild" -j"$jobs" "${qt_targets[@]}" >"$cache/qt-build.log" 2>&1 \
  || { grep -m5 -B2 -A8 'error' "$cache/qt-build.log" >&2; exit 1; }

# --- hidapi and libxlsxwriter, static, into one prefix -----------------------------------------
# Qt's toolchain file adds the prefix to the search (QT_ADDITIONAL_PACKAGES_PREFIX_PATH); zlib
# comes from libz-mingw-w64-dev.
deps=$cache/deps
cross_cmake() { # name source-folder cmake-options...
  local name=$1 src=$2; shift 2
  cmake -S "$src" -B "$cache/$name-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_SHARED_LIBS=OFF "$@" \
    >"$cache/$name.log" 2>&1 \
    && nice -n 19 cmake --build "$cache/$name-build" -j"$jobs" >>"$cache/$name.log" 2>&1 \
    && cmake --install "$cache/$name-build" >>"$cache/$name.log" 2>&1 \
    || { tail -30 "$cache/$name.log" >&2; exit 1; }
}
if [ ! -f "$deps/.hidapi-done" ]; then
  log "building hidapi (its Windows backend)"
  src=$(source_package hidapi 0.13.1-1 hidapi-0.13.1)
  cross_cmake hidapi "$src" -DHIDAPI_WITH_TESTS=OFF -DHIDAPI_BUILD_HIDTEST=OFF
  touch "$deps/.hidapi-done"
fi
if [ ! -f "$deps/.xlsxwriter-done" ]; then
  log "building libxlsxwriter"
  src=$(source_package libxlsxwriter 1.1.4-2 libxlsxwriter-1.1.4)
  # Under MinGW the library hides _WIN32 from its file code and opens files by their bytes in
  # the ANSI code page, so an Excel file in a Cyrillic folder could not be made. Its own wide
  # Windows file code (as under MSVC) takes UTF-8 names, as our report layer hands them.
  if grep -q '^#undef _WIN32' "$src/src/packager.c"; then
    sed -i '/^#ifdef __MINGW32__$/{N;/\n#undef _WIN32/{N;s/.*\n#endif\n\?//}}' "$src/src/packager.c" "$src/src/utility.c"
    sed -i 's|^    if(MSVC)$|    if(WIN32)|' "$src/CMakeLists.txt"
  fi
  cross_cmake xlsxwriter "$src" -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DZLIB_USE_STATIC_LIBS=ON
  touch "$deps/.xlsxwriter-done"
fi
((qt_only)) && { log "libraries ready in $cache"; exit 0; }

# --- breathlog -----------------------------------------------------------------------------------
# Qt's toolchain file (of its build tree) adds Qt and the libraries' prefix to the search and
# takes ours for the compilers. make_empty_stat (the empty stat.mdb the build delivers) runs
# under Wine, in a Wine prefix of the build's own.
qt_toolchain=$qtbuild/lib/cmake/Qt6/qt.toolchain.cmake
if [ -f "$build/CMakeCache.txt" ] && ! grep -q "^CMAKE_TOOLCHAIN_FILE:.*=$qt_toolchain$" "$build/CMakeCache.txt"; then
  log "$build was configured with another tool chain or cache: made afresh"
  rm -rf "$build"
fi
export PKG_CONFIG_LIBDIR=$deps/lib/pkgconfig PKG_CONFIG_PATH=
if [ ! -f "$build/build.ninja" ]; then
  [ -x /usr/lib/wine/wine64 ] || {
    ((apt_updated)) || $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends wine64 >/dev/null; }
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$qt_toolchain" -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain" \
    -DQT_ADDITIONAL_PACKAGES_PREFIX_PATH="$deps" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR="env;WINEPREFIX=$build/wine;WINEDEBUG=-all;/usr/lib/wine/wine64" \
    -DBREATHLOG_BUILD_GUI=ON -DBREATHLOG_BUILD_TESTS=OFF -DBREATHLOG_BUILD_BENCH=OFF \
    "${launcher[@]}" >"$cache/breathlog-configure.log" 2>&1 \
    || { tail -30 "$cache/breathlog-configure.log" >&2; exit 1; }
fi
log "building the programs"
# Qt's headers draw hundreds of "redeclared without dllimport" warnings from MinGW: the output
# goes to a log, of which only the errors are shown.
if ! cmake --build "$build" >"$build/build.log" 2>&1; then
  grep -E -A6 'error|FAILED' "$build/build.log" | grep -v -e Wattributes -e dllimport | head -60 >&2
  echo "build-windows: the build failed (log: $build/build.log)" >&2
  exit 1
fi
for exe in breathlog fieldtitles jetsql fr3pdf; do
  [ -f "$build/bin/$exe.exe" ] || { echo "build-windows: $build/bin/$exe.exe was not built" >&2; exit 1; }
done
# Every DLL a program, a Qt DLL or a plugin imports is beside the programs or part of Windows (as
# far as Wine's own DLLs and the API sets tell): a program that would not start on a clean Windows
# fails the build.
wine_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
missing=0
for f in "$build"/bin/*.exe "$build"/bin/*.dll "$build"/bin/*/*.dll; do
  for dll in $($triplet-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p'); do
    # api-ms-win-*/ext-ms-win-* are API sets, which the loader of Windows 10 (Qt 6's least)
    # maps onto its own DLLs: no file of that name exists anywhere.
    case ${dll,,} in api-ms-win-*|ext-ms-win-*) continue ;; esac
    if [ ! -e "$build/bin/$dll" ] && [ ! -e "$wine_dlls/${dll,,}" ]; then
      echo "build-windows: ${f#"$build/"} needs $dll, which is neither beside it nor part of Windows" >&2
      missing=1
    fi
  done
done
((missing == 0)) || exit 1
log "programs, Qt and the delivered files in $build/bin"

if ((installer)); then
  version=$(sed -n 's/^project(breathlog VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  stage=$build/stage
  rm -rf "$stage"
  cmake --install "$build" --prefix "$stage" >/dev/null
  # What the uninstaller takes away: exactly the installed files, then their folders if empty.
  files=$build/installed-files.nsh
  { (cd "$stage" && find . -type f | sort) | sed 's|^\./||; s|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|'
    (cd "$stage" && find . -mindepth 1 -type d | sort -r) | sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|'
  } >"$files"
  out=$build/breathlog-$version-setup.exe
  makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DFILES="$files" \
    -DOUTFILE="$out" packaging/windows/breathlog.nsi
  log "installer $out"
fi
