#!/usr/bin/env bash
# Installs what is missing, builds the Linux and the Windows programs from
# nothing and runs every test: the Windows build's tests under Wine, the
# Linux suites once more built with ASan and UBSan, then the whole Linux
# suite through CTest (whose summary is the last line).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

JOBS=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$JOBS"

cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release
cmake --build build-win -j"$JOBS"
bash scripts/test-windows.sh build-win
bash tests/wine/gui_test.sh build-win build/qd-sim
bash tests/wine/gui_emulated_unit_test.sh build-win build

# The unit, dialog, CLI, qd-sim, qd-update end-to-end and Qt tests under
# ASan and UBSan: only their programs are built, and the emulated unit's
# tests (real time on simavr, nothing the sanitizers would add to) and the
# package test (it packs the plain build's programs) are left to the plain
# build. Any report fails the test that caused it.
SANITIZED_TARGETS=(qd_unit_tests qd_dialog_tests qd_sim_tests qd-update qd-sim)
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQD_SANITIZE=ON -DQD_BUILD_BENCH=OFF
if grep -q '^qd_qt_tests' <(cmake --build build-sanitize --target help | sed -n 's/^\.\.\. //p'); then
  SANITIZED_TARGETS+=(qd_qt_tests)
fi
cmake --build build-sanitize -j"$JOBS" --target "${SANITIZED_TARGETS[@]}"
(
  cd build-sanitize
  export ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$JOBS" --timeout 600 -LE 'emulated-unit|package' -E '_NOT_BUILT'
)

cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$JOBS" --timeout 600
