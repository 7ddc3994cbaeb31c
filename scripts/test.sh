#!/usr/bin/env bash
# Installs what is missing, builds the Linux and the Windows programs from
# nothing and runs every test: the Windows build's tests under Wine and
# beside them the station's threads under ThreadSanitizer, the Linux suites
# once more built with ASan and UBSan, then the whole Linux suite through
# CTest (whose summary is the last line).
#
# Built as the Check build type (-O0, no debug information) and as unity
# builds, so that it compiles fast; the Wine tests, which mostly
# wait, run while the sanitized build compiles at a lower priority. For a
# build to debug in, configure RelWithDebInfo (the default) yourself.
set -euo pipefail
cd "$(dirname "$0")/.."

# One line per phase: wall-clock seconds and the CPU seconds (user + system)
# of the programs it ran, so that a slow phase shows in CI's log.
TICKS=$(getconf CLK_TCK)
children_cpu() {  # user + system ticks of the finished children of shell $1 (this one)
  local stat
  stat=$(< "/proc/${1:-$$}/stat")
  set -- ${stat##*) }
  echo $(( ${14} + ${15} ))
}
TIMES=$(mktemp)
trap 'rm -f "$TIMES" "$TIMES.ctest" "${TSAN_LOG:-}"' EXIT
PHASE_NAME=""
RUN_START=$(date +%s.%N)
RUN_CPU0=$(children_cpu)
phase() {
  local now cpu
  now=$(date +%s.%N)
  cpu=$(children_cpu)
  if [[ -n $PHASE_NAME ]]; then
    awk -v n="$PHASE_NAME" -v w="$(awk -v a="$PHASE_START" -v b="$now" 'BEGIN { print b - a }')" \
        -v c="$(( cpu - PHASE_CPU ))" -v t="$TICKS" \
        'BEGIN { printf "test.sh phase %-26s %7.1f s wall %7.1f s cpu\n", n, w, c / t }' | tee -a "$TIMES"
  fi
  PHASE_NAME=$1 PHASE_START=$now PHASE_CPU=$cpu
}

phase install-deps
bash scripts/install-deps.sh

JOBS=$(nproc)
# Most tests wait (for a unit's answer, a time limit, a program's start)
# more than they compute: CTest runs twice as many as there are CPUs.
TEST_JOBS=$(( JOBS * 2 ))
phase build-linux
cmake -S . -B build -DCMAKE_BUILD_TYPE=Check -DCMAKE_UNITY_BUILD=ON
cmake --build build -j"$JOBS"

phase build-windows
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Check \
  -DCMAKE_UNITY_BUILD=ON
cmake --build build-win -j"$JOBS"

# The Windows build's tests under Wine (unit tests, then the program in a
# window against qd-sim and against the emulated unit, also meeting its
# faults) in the background,
# their output kept until they end.
phase wine+tsan+build-sanitize
WINE_LOG=$(mktemp)
(
  me=$BASHPID rc=0
  start=$(date +%s.%N) cpu0=$(children_cpu "$me")
  bash scripts/test-windows.sh build-win || rc=1
  bash tests/wine/gui_test.sh build-win build/qd-sim || rc=1
  bash tests/wine/gui_emulated_unit_test.sh build-win build || rc=1
  for fault in brownout unplug; do
    bash tests/wine/gui_emulated_unit_faults_test.sh "$fault" build-win build || rc=1
  done
  bash tests/wine/station_test.sh build-win build || rc=1
  bash tests/wine/station_tiles_test.sh build-win build || rc=1
  bash tests/wine/zip_test.sh build-win || rc=1
  awk -v w="$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')" \
      -v c="$(( $(children_cpu "$me") - cpu0 ))" -v t="$TICKS" \
      'BEGIN { printf "test.sh   of which %-22s %7.1f s wall %7.1f s cpu\n", "wine-tests", w, c / t }'
  exit $rc
) > "$WINE_LOG" 2>&1 &
WINE_PID=$!

# The station's threads under ThreadSanitizer (scripts/test-tsan.sh
# --station: its few programs, then 72 tests that mostly wait on their
# units), beside the Wine tests. Its build runs at the lowest priority, so
# that it takes only the CPU time the sanitized build below leaves (its
# unity groups keep one CPU idle much of the time) and never lengthens that
# build; its tests run at the usual priority. A race fails the run.
TSAN_LOG=$(mktemp)
(
  me=$BASHPID rc=0
  start=$(date +%s.%N) cpu0=$(children_cpu "$me")
  nice -n 19 bash scripts/test-tsan.sh --station --build-only build-tsan || rc=1
  [[ $rc -ne 0 ]] || bash scripts/test-tsan.sh --station --test-only build-tsan || rc=1
  awk -v w="$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')" \
      -v c="$(( $(children_cpu "$me") - cpu0 ))" -v t="$TICKS" \
      'BEGIN { printf "test.sh   of which %-22s %7.1f s wall %7.1f s cpu\n", "tsan-station", w, c / t }'
  exit $rc
) > "$TSAN_LOG" 2>&1 &
TSAN_PID=$!

# The unit, dialog, CLI, qd-sim, qd-update end-to-end and Qt tests under
# ASan and UBSan: only their programs are built, and the emulated unit's
# tests (real time on simavr, nothing the sanitizers would add to) and the
# package test (it packs the plain build's programs) are left to the plain
# build. Any report fails the test that caused it. Line tables (-g1) keep
# the reports' file names and lines.
SANITIZED_TARGETS=(qd_unit_tests qd_dialog_tests qd_sim_tests qd-update qd-sim)
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Check -DCMAKE_UNITY_BUILD=ON -DQD_SANITIZE=ON -DQD_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS=-g1 -DCMAKE_CXX_FLAGS=-g1
# Programs that only some trees have (Qt, the station window), and the
# helper programs that end-to-end tests run.
BUILDABLE=$(cmake --build build-sanitize --target help | sed -n 's/^\.\.\. //p')
for t in qd_qt_tests qd-station qd_station_tests qd_station_qt_tests run_log_writer; do
  if grep -qx -- "$t" <<< "$BUILDABLE"; then
    SANITIZED_TARGETS+=("$t")
  fi
done
set +e
nice -n 10 cmake --build build-sanitize -j"$JOBS" --target "${SANITIZED_TARGETS[@]}"
build_rc=$?
wait "$WINE_PID"
wine_rc=$?
wait "$TSAN_PID"
tsan_rc=$?
set -e
cat "$WINE_LOG"
echo "== the station's threads under ThreadSanitizer"
cat "$TSAN_LOG"
grep -h '^test.sh   of which' "$WINE_LOG" "$TSAN_LOG" >> "$TIMES" || true
rm -f "$WINE_LOG" "$TSAN_LOG"
[[ $build_rc -eq 0 ]] || { echo "test.sh: the sanitized build failed"; exit 1; }
[[ $wine_rc -eq 0 ]] || { echo "test.sh: a Windows test under Wine failed"; exit 1; }
[[ $tsan_rc -eq 0 ]] || { echo "test.sh: the ThreadSanitizer build or a test under it failed, or it reported a race"; exit 1; }

phase test-sanitize
(
  cd build-sanitize
  export ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$TEST_JOBS" --timeout 600 -LE 'emulated-unit|package' -E '_NOT_BUILT'
)

phase test-linux-ctest
set +e
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$TEST_JOBS" --timeout 600) | tee "$TIMES.ctest"
status=$?
set -e
phase ""
echo "== test.sh timings"
cat "$TIMES"
awk -v w="$(awk -v a="$RUN_START" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')" \
    -v c="$(( $(children_cpu) - RUN_CPU0 ))" -v t="$TICKS" \
    'BEGIN { printf "test.sh total %-26s %7.1f s wall %7.1f s cpu\n", "", w, c / t }'
# CTest's summary closes the output.
sed -n '/tests passed, /,$p' "$TIMES.ctest"
rm -f "$TIMES.ctest"
exit $status
