#!/usr/bin/env bash
# Builds the libFuzzer targets as docs/FUZZING.md describes (clang, build-fuzz/, address and
# undefined-behaviour sanitizers) and replays their corpus once, without fuzzing: every input that
# once found a fault (tests/jet/fuzz_regressions), the small sample files the fuzzer is seeded with,
# the SQL seed statements (fuzz/corpus/jetsql), the report templates (fuzz/corpus/report, our
# data/report.fr3, three small samples) and expressions (fuzz/corpus/expression). Any crash,
# sanitizer report or timeout fails.
# Expects scripts/setup.sh to have run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BREATHLOG_FUZZ_DIR:-build-fuzz}
mkdir -p "$build"
if [ ! -f "$build/build.ninja" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DBREATHLOG_FUZZ=ON \
        -DBREATHLOG_BUILD_TESTS=OFF -DBREATHLOG_BUILD_BENCH=OFF "${launcher[@]}" >"$build/configure.log" 2>&1 \
    || { cat "$build/configure.log" >&2; exit 1; }
fi
cmake --build "$build" --target jet_fuzz jetsql_fuzz report_fuzz expression_fuzz -- -j"$(nproc)" --quiet

samples=../shared/access-samples
jet_inputs=(tests/jet/fuzz_regressions/*.mdb)
for f in adox_jet4 empty delColTestV2000 delTestV2000 fixedTextTestV2000 overflowTestV2000 compIndexTestV2000; do
  [ -f "$samples/$f.mdb" ] && jet_inputs+=("$samples/$f.mdb")
done
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
echo "fuzz replay: jet_fuzz on ${#jet_inputs[@]} inputs"
"$build/bin/jet_fuzz" -timeout=60 -rss_limit_mb=2048 "${jet_inputs[@]}" >"$build/jet_fuzz_replay.log" 2>&1 \
  || { cat "$build/jet_fuzz_replay.log" >&2; exit 1; }
sql_inputs=(fuzz/corpus/jetsql/*)
echo "fuzz replay: jetsql_fuzz on ${#sql_inputs[@]} inputs"
"$build/bin/jetsql_fuzz" -timeout=60 "${sql_inputs[@]}" >"$build/jetsql_fuzz_replay.log" 2>&1 \
  || { cat "$build/jetsql_fuzz_replay.log" >&2; exit 1; }
report_inputs=(fuzz/corpus/report/* data/report.fr3)
for f in Kristalsk__OKSMP__report kirilishenyaroslav__fmas-ukraine__AsupAcceptedReport \
         bogdanpolak__fastreport-vcl-demo__02-CustomerSales-MasterDetail; do
  [ -f "../shared/fr3-samples/$f.fr3" ] && report_inputs+=("../shared/fr3-samples/$f.fr3")
done
# Fontconfig keeps its caches until the process ends: no leak detection for the layout.
echo "fuzz replay: report_fuzz on ${#report_inputs[@]} inputs"
QT_QPA_PLATFORM=offscreen "$build/bin/report_fuzz" -detect_leaks=0 -timeout=60 -rss_limit_mb=2048 "${report_inputs[@]}" \
  >"$build/report_fuzz_replay.log" 2>&1 || { cat "$build/report_fuzz_replay.log" >&2; exit 1; }
expression_inputs=(fuzz/corpus/expression/*)
echo "fuzz replay: expression_fuzz on ${#expression_inputs[@]} inputs"
"$build/bin/expression_fuzz" -timeout=60 "${expression_inputs[@]}" >"$build/expression_fuzz_replay.log" 2>&1 \
  || { cat "$build/expression_fuzz_replay.log" >&2; exit 1; }
echo "fuzz replay: no findings"
