#!/usr/bin/env bash
# Installs what is missing, builds the Linux and the Windows programs from
# nothing and runs every test: the Windows build's tests under Wine, the
# Linux suites once more built with ASan and UBSan, then the whole Linux
# suite through CTest (whose summary is the last line).
set -euo pipefail
cd "$(dirname "$0")/.."

# One line per phase: wall-clock seconds and the CPU seconds (user + system)
# of the programs it ran, so that a slow phase shows in CI's log.
TICKS=$(getconf CLK_TCK)
children_cpu() {  # user + system ticks of this shell's finished children
  local stat
  stat=$(< /proc/$$/stat)
  set -- ${stat##*) }
  echo $(( ${14} + ${15} ))
}
TIMES=$(mktemp)
trap 'rm -f "$TIMES" "$TIMES.ctest"' EXIT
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
        'BEGIN { printf "test.sh phase %-24s %7.1f s wall %7.1f s cpu\n", n, w, c / t }' | tee -a "$TIMES"
  fi
  PHASE_NAME=$1 PHASE_START=$now PHASE_CPU=$cpu
}

phase install-deps
bash scripts/install-deps.sh

JOBS=$(nproc)
phase build-linux
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$JOBS"

phase build-windows
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release
cmake --build build-win -j"$JOBS"
phase test-windows-wine
bash scripts/test-windows.sh build-win
phase test-gui-wine
bash tests/wine/gui_test.sh build-win build/qd-sim
bash tests/wine/gui_emulated_unit_test.sh build-win build

# The unit, dialog, CLI, qd-sim, qd-update end-to-end and Qt tests under
# ASan and UBSan: only their programs are built, and the emulated unit's
# tests (real time on simavr, nothing the sanitizers would add to) and the
# package test (it packs the plain build's programs) are left to the plain
# build. Any report fails the test that caused it.
phase build-sanitize
SANITIZED_TARGETS=(qd_unit_tests qd_dialog_tests qd_sim_tests qd-update qd-sim)
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQD_SANITIZE=ON -DQD_BUILD_BENCH=OFF
if grep -q '^qd_qt_tests' <(cmake --build build-sanitize --target help | sed -n 's/^\.\.\. //p'); then
  SANITIZED_TARGETS+=(qd_qt_tests)
fi
cmake --build build-sanitize -j"$JOBS" --target "${SANITIZED_TARGETS[@]}"
phase test-sanitize
(
  cd build-sanitize
  export ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$JOBS" --timeout 600 -LE 'emulated-unit|package' -E '_NOT_BUILT'
)

phase test-linux-ctest
set +e
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$JOBS" --timeout 600) | tee "$TIMES.ctest"
status=$?
set -e
phase ""
awk -v w="$(awk -v a="$RUN_START" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')" \
    -v c="$(( $(children_cpu) - RUN_CPU0 ))" -v t="$TICKS" \
    'BEGIN { printf "test.sh total %-24s %7.1f s wall %7.1f s cpu\n", "", w, c / t }'
# CTest's summary closes the output.
sed -n '/tests passed, /,$p' "$TIMES.ctest"
rm -f "$TIMES.ctest"
exit $status
