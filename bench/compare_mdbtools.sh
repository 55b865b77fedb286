#!/usr/bin/env bash
# Our reading speed side by side with mdbtools on the same file, in one run:
#   bench/compare_mdbtools.sh [BUILD_DIR]        (default: build)
# 1. jet_read_bench makes the 1,000,000-row Tests file once (JET_BENCH_FILE) and measures
#    opening and scanning inside the process.
# 2. farm-bench times whole processes in turn, pair by pair: `jetsql FILE scan Tests` (every
#    cell read) and `jetsql FILE dump Tests` (JSON text) against `mdb-export FILE Tests`,
#    all writing to /dev/null. Without farm-bench, one timed run of each.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
# JET_BENCH_SHAPE=downloads: the file of rows shaped like real downloads (see jet_read_bench).
if [ "${JET_BENCH_SHAPE:-}" = downloads ]; then
  file=${JET_BENCH_FILE:-/tmp/jet_read_bench/downloads_1m.mdb}
else
  file=${JET_BENCH_FILE:-/tmp/jet_read_bench/tests_1m.mdb}
fi
export JET_BENCH_FILE=$file
runs=${RUNS:-3}

for tool in "$build/bin/jet_read_bench" "$build/bin/jetsql"; do
  [ -x "$tool" ] || { echo "missing $tool: build the targets jet_read_bench and jetsql_tool" >&2; exit 1; }
done
command -v mdb-export >/dev/null || { echo "mdb-export missing: install mdbtools (scripts/setup.sh)" >&2; exit 1; }

echo "== in-process (Google Benchmark)"
"$build/bin/jet_read_bench" --benchmark_counters_tabular=true

echo
echo "== file: $file ($(du -m "$file" | cut -f1) MB, $("$build/bin/jetsql" "$file" scan Tests) rows)"
if command -v farm-bench >/dev/null; then
  echo "== jetsql scan vs mdb-export (ratio A/B: below 0.2 is 5 times faster)"
  farm-bench -n "$runs" --timeout 1800 --vs "sh -c 'exec mdb-export \"$file\" Tests >/dev/null'" \
    -- sh -c "exec '$build/bin/jetsql' '$file' scan Tests >/dev/null"
  echo "== jetsql dump (JSON) vs mdb-export"
  farm-bench -n "$runs" --timeout 1800 --vs "sh -c 'exec mdb-export \"$file\" Tests >/dev/null'" \
    -- sh -c "exec '$build/bin/jetsql' '$file' dump Tests >/dev/null"
else
  for cmd in "$build/bin/jetsql $file scan Tests" "$build/bin/jetsql $file dump Tests" "mdb-export $file Tests"; do
    echo "-- $cmd"
    if [ -x /usr/bin/time ]; then
      /usr/bin/time -f "%e s wall, %U s user, %S s sys, %M KB peak" sh -c "$cmd >/dev/null"
    else
      time sh -c "$cmd >/dev/null"
    fi
  done
fi
