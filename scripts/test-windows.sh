#!/usr/bin/env bash
# Proof of the Windows build under Wine (not part of CI; the first run builds Qt, see
# scripts/build-windows.sh). In a fresh Wine prefix, under Xvfb:
#  - the installer runs silently (/S) into a folder with a Cyrillic name and makes the Start-menu
#    entries, the uninstall entry and no config.ini beside the programs;
#  - breathlog.exe --demo-tester --download, --export, --import and --report-pdf answer as the
#    Linux build does, for a user with a Cyrillic name (his %APPDATA%\breathlog filled from the
#    installed share folder), on files in a Cyrillic folder, and write the same rows (dumps by the
#    Linux jetsql and by mdb-export, the engine's integrity check on both sides) and the same PDF
#    text (pdftotext);
#  - jetsql.exe reads and writes as the Linux jetsql (the steps of the former cross-windows.sh),
#    fr3pdf.exe renders the same PDF text and Excel cells, fieldtitles.exe names a Cyrillic
#    unknown parameter;
#  - the main window, the download dialog, the report's preview and the settings dialog are
#    started and photographed into docs/screenshots/windows/ (look at them: Russian texts, no
#    boxes in place of letters);
#  - the uninstaller removes the programs and leaves the user's data.
# Exit code 0 when everything agrees; each difference is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

need=()
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
command -v xvfb-run >/dev/null || need+=(xvfb xauth)
command -v xdotool >/dev/null || need+=(xdotool)
command -v xwd >/dev/null || need+=(x11-apps)
command -v pnmtopng >/dev/null || need+=(netpbm)
command -v pdftotext >/dev/null || need+=(poppler-utils)
command -v mdb-export >/dev/null || need+=(mdbtools)
command -v unzip >/dev/null || need+=(unzip)
if ((${#need[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "test-windows: installing ${need[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
# The windows need a display: the whole run goes under Xvfb when there is none.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1366x768x24 -dpi 96" "$0" "$@"
fi

build=$(realpath -m "${BREATHLOG_WINDOWS_BUILD_DIR:-build-windows}")
scripts/build-windows.sh --installer
version=$(sed -n 's/^project(breathlog VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
setup=$build/breathlog-$version-setup.exe
linux_build=${BREATHLOG_BUILD_DIR:-build}
[ -x "$linux_build/bin/breathlog" ] || scripts/build.sh

work=$(mktemp -d)
trap 'WINEPREFIX="$work/wine" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
# Wine names the Windows user after USER: one with a Cyrillic name, whose %APPDATA% has one too.
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" USER="Проверяющий" LOGNAME="Проверяющий"
# A Russian system on both sides. Wine takes its locale from the C library's, so the machine's
# locale list is left alone and a private ru_RU.UTF-8 is made for this run (LOCPATH).
mkdir -p "$work/locale"
localedef -i ru_RU -f UTF-8 "$work/locale/ru_RU.UTF-8" >/dev/null 2>&1 || true
export LOCPATH="$work/locale" LANG=ru_RU.UTF-8 LC_ALL= TZ=Europe/Moscow
unset QT_QPA_PLATFORM
wine=/usr/lib/wine/wine64
fail=0
bad() { echo "test-windows: $*" >&2; fail=1; }
# Wine maps the Linux root as drive Z:, so a Linux path reads as Z:\path on the Windows side.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -w

# --- the installer -------------------------------------------------------------------------------
drive_c=$WINEPREFIX/drive_c
# NSIS takes /D= only unquoted, and Wine quotes an argument with a blank: a folder without one.
install_dir='C:\Программы\breathlog'
inst=$drive_c/Программы/breathlog
$wine "$setup" /S "/D=$install_dir" >/dev/null 2>&1 || bad "the installer ended with an error"
/usr/lib/wine/wineserver -w
for f in breathlog.exe fieldtitles.exe jetsql.exe fr3pdf.exe uninstall.exe Qt6Core.dll Qt6Widgets.dll \
         platforms/qwindows.dll styles/qwindowsvistastyle.dll tls/qschannelbackend.dll \
         translations/qtbase_ru.qm share/breathlog/config.ini share/breathlog/stat.mdb share/breathlog/report.fr3; do
  [ -f "$inst/$f" ] || bad "the installer did not put $f in place"
done
[ ! -e "$inst/config.ini" ] || bad "the installation is a portable copy (config.ini beside the programs)"
menu=$drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Статистика\ Вестарин
for f in "Статистика Вестарин.lnk" "Настройка полей.lnk"; do
  [ -f "$menu/$f" ] || bad "no Start-menu entry $f"
done
$wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\breathlog' /v DisplayVersion 2>/dev/null \
  | grep -q "$version" || bad "no uninstall entry with version $version"

# --- the same work on both sides ------------------------------------------------------------------
# Linux: the installed tree of the Linux build, with a home of its own; Windows: the installed
# programs, with the user's %APPDATA%. Both start with no data folder and make it from the share
# folder. Files go to a folder with a Cyrillic name on each side.
cmake --install "$linux_build" --prefix "$work/linux" >/dev/null
linux_home=$work/дом
mkdir -p "$linux_home"
mkdir -m 700 "$work/run"
# A report's text, without the moment it was printed.
pdftext() { pdftotext "$1" - | sed 's/^\(Дата печати:\).*/\1/'; }
# The two sides' PDFs of one name read alike; otherwise the first differences are shown.
same_pdf_text() {
  local a b
  a=$(pdftext "$work/linux/Папка с файлами/$1") b=$(pdftext "$work/windows/Папка с файлами/$1")
  [ -n "$b" ] && [ "$a" = "$b" ] && return 0
  diff <(echo "$a") <(echo "$b") | head -20 >&2
  return 1
}
appdata=$drive_c/users/$USER/AppData/Roaming/breathlog
for side in linux windows; do
  files="$work/$side/Папка с файлами"
  mkdir -p "$files"
  if [ $side = linux ]; then
    run() { HOME="$linux_home" XDG_DATA_HOME= XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
              "$work/linux/bin/$1" "${@:2}" 2>&1; }
    p() { printf '%s' "$1"; }
  else
    run() { $wine "$inst/$1.exe" "${@:2}" 2>&1 | tr -d '\r'; }
    p() { winpath "$1"; }
  fi
  {
    run breathlog --demo-tester --download; echo "exit $?"
    run breathlog --export "$(p "$files/Выгрузка.mdb")" --from 2020-01-01; echo "exit $?"
    run breathlog --import "$(p "$files/Выгрузка.mdb")"; echo "exit $?"
    run breathlog --report-pdf "$(p "$files/Отчёт.pdf")"; echo "exit $?"
    run fieldtitles --неизвестный; echo "exit $?"
  } >"$work/$side.out" 2>&1 || true
done
# Only the folder names differ in the answers.
sed -i 's|\\|/|g' "$work/windows.out"
sed -i "s|Z:$work/windows/|@/|g" "$work/windows.out"
sed -i "s|$work/linux/|@/|g" "$work/linux.out"
diff -u "$work/linux.out" "$work/windows.out" || bad "breathlog.exe answers differently from the Linux breathlog"

ljetsql=$linux_build/bin/jetsql
# The same rows in the users' stat.mdb and in the exported files, read by our engine and by
# mdb-export; every file written under Windows passes the engine's check on both sides.
declare -A written=(
  [stat.mdb]="$linux_home/.local/share/breathlog/stat.mdb|$appdata/stat.mdb"
  [Выгрузка.mdb]="$work/linux/Папка с файлами/Выгрузка.mdb|$work/windows/Папка с файлами/Выгрузка.mdb")
for name in "${!written[@]}"; do
  a=${written[$name]%%|*} b=${written[$name]#*|}
  [ -f "$a" ] && [ -f "$b" ] || { bad "$name is missing on one side"; continue; }
  table=Tests
  [ "$name" = stat.mdb ] || table=$("$ljetsql" "$b" tables | head -1) || true
  [ "$("$ljetsql" "$a" dump "$table")" = "$("$ljetsql" "$b" dump "$table")" ] || bad "$name: the rows differ"
  [ "$(mdb-export "$a" "$table")" = "$(mdb-export "$b" "$table")" ] || bad "$name: mdb-export reads different rows"
  "$ljetsql" "$b" check >/dev/null || bad "$name written under Windows fails the integrity check"
  $wine "$inst/jetsql.exe" "$(winpath "$b")" check >/dev/null 2>&1 || bad "$name fails jetsql.exe's integrity check"
done
same_pdf_text "Отчёт.pdf" || bad "the PDF of --report-pdf reads differently"

# --- fr3pdf.exe: the delivered template over the downloaded rows, PDF and Excel -----------------------
for side in linux windows; do
  files="$work/$side/Папка с файлами"
  if [ $side = linux ]; then
    XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen "$work/linux/bin/fr3pdf" "$work/linux/share/breathlog/report.fr3" "$files/Шаблон.pdf" \
      --mdb "$linux_home/.local/share/breathlog/stat.mdb" --table Tests --xlsx "$files/Таблица.xlsx" >"$work/$side.fr3" 2>&1 || true
  else
    $wine "$inst/fr3pdf.exe" "$(winpath "$inst/share/breathlog/report.fr3")" "$(winpath "$files/Шаблон.pdf")" \
      --mdb "$(winpath "$appdata/stat.mdb")" --table Tests --xlsx "$(winpath "$files/Таблица.xlsx")" 2>&1 \
      | tr -d '\r' >"$work/$side.fr3" || true
  fi
done
diff -u "$work/linux.fr3" "$work/windows.fr3" || bad "fr3pdf.exe answers differently"
same_pdf_text "Шаблон.pdf" || bad "fr3pdf.exe's PDF reads differently"
sheet() { unzip -p "$1" xl/sharedStrings.xml xl/worksheets/sheet1.xml 2>/dev/null; }
[ -n "$(sheet "$work/windows/Папка с файлами/Таблица.xlsx")" ] \
  && [ "$(sheet "$work/linux/Папка с файлами/Таблица.xlsx")" = "$(sheet "$work/windows/Папка с файлами/Таблица.xlsx")" ] \
  || { bad "fr3pdf.exe's Excel file differs or is missing"
       diff <(sheet "$work/linux/Папка с файлами/Таблица.xlsx" | tr '<' '\n<') \
            <(sheet "$work/windows/Папка с файлами/Таблица.xlsx" | tr '<' '\n<') | head -20 >&2; }

# --- jetsql.exe: a database with Cyrillic names, step by step on both sides ------------------------
steps=(
  "CREATE TABLE [Люди] (Id COUNTER PRIMARY KEY, [Фамилия] TEXT(50), [Когда] DATETIME)"
  "INSERT INTO [Люди] ([Фамилия], [Когда]) VALUES ('Иванов', #12/31/2024 13:45#), ('O''Brien', Null)"
  "SELECT * FROM [Люди] WHERE [Фамилия] = 'иванов'"
  "DELETE FROM [Люди] WHERE [Когда] Is Null"
)
for side in linux windows; do
  file="$work/$side/Папка с файлами/База.mdb"
  if [ $side = linux ]; then js() { "$ljetsql" "$@" 2>&1; }; arg=$file
  else js() { $wine "$inst/jetsql.exe" "$@" 2>&1 | tr -d '\r'; }; arg=$(winpath "$file"); fi
  { js create "$arg"; echo "exit $?"
    for s in "${steps[@]}"; do js "$arg" "$s"; echo "exit $?"; done
    js "$arg" dump "Люди"; echo "exit $?"
    js "$arg" schema; echo "exit $?"
    js "$arg" check; echo "exit $?"
  } >"$work/$side.jetsql" 2>&1 || true
done
diff -u "$work/linux.jetsql" "$work/windows.jetsql" || bad "jetsql.exe answers differently from the Linux jetsql"
a=$("$ljetsql" "$work/windows/Папка с файлами/База.mdb" dump "Люди" 2>&1) || true
b=$($wine "$inst/jetsql.exe" "$(winpath "$work/linux/Папка с файлами/База.mdb")" dump "Люди" 2>&1 | tr -d '\r') || true
[ -n "$a" ] && [ "$a" = "$b" ] || bad "the two jetsql builds read each other's files differently"
sample=$root/../shared/access-samples/testV2000.mdb
if [ -f "$sample" ]; then
  [ "$("$ljetsql" "$sample" dump Table1 2>&1)" = "$($wine "$inst/jetsql.exe" "$(winpath "$(realpath "$sample")")" dump Table1 2>&1 | tr -d '\r')" ] \
    || bad "the Access sample reads differently under Wine"
fi

# --- the windows, photographed ----------------------------------------------------------------------
shots=$root/docs/screenshots/windows
mkdir -p "$shots"
# The picture of one X window (Wine gives each top-level window its own).
photo() { # window-id file
  xwd -silent -id "$1" | xwdtopnm 2>/dev/null | pnmtopng >"$shots/$2" && echo "test-windows: $shots/$2"
}
# The id of the visible window whose title matches $1, waiting up to 60 s; fails without one.
window() {
  local id=""
  for _ in $(seq 120); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -1) || true
    [ -n "$id" ] && break
    sleep 0.5
  done
  [ -n "$id" ] || return 1
  sleep 2  # painted
  echo "$id"
}
# A click at a point given in the window's own coordinates.
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
$wine "$inst/breathlog.exe" --demo-tester >/dev/null 2>&1 &
if main=$(window "Статистика Вестарин.*"); then
  photo "$main" main_window.png
  width=$(xdotool getwindowgeometry --shell "$main" | sed -n 's/^WIDTH=//p')
  # The buttons of the group "База данных" at the right: "Загрузить" 36 px, "Печать" 68 px from the top.
  click "$main" $((width - 66)) 36
  if load=$(window "Загрузка данных"); then photo "$load" download_dialog.png; else bad "no download dialog"; fi
  sleep 5
  xdotool key Return  # the summary
  sleep 2
  click "$main" $((width - 66)) 68
  if preview=$(window "Предварительный просмотр"); then
    photo "$preview" preview.png
    xdotool key --window "$preview" Escape
  else
    bad "no preview"
  fi
  sleep 1
  xdotool mousemove --window "$main" 200 200 click 1 key ctrl+alt+s
  if setup=$(window "Настройка"); then
    photo "$setup" settings_dialog.png
    xdotool key --window "$setup" Escape
  else
    bad "no settings dialog"
  fi
else
  bad "the main window did not appear"
fi
/usr/lib/wine/wineserver -k 2>/dev/null || true
/usr/lib/wine/wineserver -w

# --- the uninstaller ------------------------------------------------------------------------------
$wine "$inst/uninstall.exe" /S >/dev/null 2>&1 || bad "the uninstaller ended with an error"
/usr/lib/wine/wineserver -w
[ ! -e "$inst/breathlog.exe" ] && [ ! -e "$inst/Qt6Core.dll" ] || bad "the uninstaller left the programs"
[ ! -e "$menu" ] || bad "the uninstaller left the Start-menu entries"
[ -f "$appdata/stat.mdb" ] || bad "the uninstaller took the user's stat.mdb"

((fail == 0)) && echo "test-windows: the Windows build installs, runs and answers as the Linux build does"
exit $fail
