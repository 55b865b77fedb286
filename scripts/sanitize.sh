#!/usr/bin/env bash
# Builds the tests once more with AddressSanitizer and UndefinedBehaviorSanitizer in a build folder
# of their own (build-sanitize/, -O1, no benchmarks) and runs them: a read outside a buffer, a use
# after free, a leak or undefined behaviour ends the test with the sanitizer's report.
# Arguments go to each test program (e.g. --gtest_filter=Journal*). Expects scripts/setup.sh to have run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BREATHLOG_SANITIZE_DIR:-build-sanitize}
mkdir -p "$build"
if [ ! -f "$build/build.ninja" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
        -DBREATHLOG_SANITIZE=ON -DBREATHLOG_BUILD_BENCH=OFF "${launcher[@]}" >"$build/configure.log" 2>&1 \
    || { cat "$build/configure.log" >&2; exit 1; }
fi
# Every layer's tests and the windows' (drawn offscreen); the map window's tests stay in the plain
# build: its browser (Chromium) does not run inside an ASan process.
targets=(common_tests settings_tests jet_read_tests jet_write_tests jet_index_integrity_tests jet_compact_tests jet_fuzz_regressions jetsql_tests
         jetsql_parse_tests jetsql_statement_mode_tests jetsql_statement_tests jetsql_tool_tests device_tests records_tests
         report_tests report_print_job_tests oracle_tests ui_tests breathlog_command_line_tests jetsql_tool)
cmake --build "$build" --target "${targets[@]}" -- -j"$(nproc)" --quiet
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_stack_use_after_return=0:strict_string_checks=1}
export QT_QPA_PLATFORM=offscreen  # the report and window tests draw without a display
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
# The sample-file oracle cases compare other readers' output with ours; our engine reads every
# table of every sample under the sanitizers in jet_read_tests already, and those cases would
# take most of this run's time. The oracle cases on files we write stay in; the compacted files
# are still made (by the engine, under the sanitizers) when the cases are listed.
failed=()
for t in "${targets[@]}"; do
  [ "$t" = jetsql_tool ] && continue
  filter='*'
  [ "$t" = oracle_tests ] && filter='-Samples/*:Compacted/*'
  if ! "$build/tests/$t" --gtest_filter="$filter" --gtest_brief=1 "$@"; then failed+=("$t"); fi
done
# The write tests once more with page sessions of 16 pages, so that every larger change goes
# through the session's temporary file (as ctest runs them in the plain build).
if ! BREATHLOG_TEST_SESSION_PAGES=16 "$build/tests/jet_write_tests" --gtest_brief=1 "$@"; then
  failed+=("jet_write_tests (16-page sessions)")
fi
if ((${#failed[@]})); then echo "sanitize: failed: ${failed[*]}" >&2; exit 1; fi
echo "sanitize: all passed"
