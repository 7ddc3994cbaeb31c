#!/usr/bin/env bash
# The threads of qd-update's station (one thread per port) under
# ThreadSanitizer: qd-update, qd-sim, the station's model (src/station) and
# the unit, station and qd-sim test programs built with -DQD_SANITIZE=thread,
# then the unit tests, the station model's tests (simulated units on threads
# of their own) and every qd-update and qd-sim end-to-end case (several units,
# Ctrl-C, --repeat, a unit unplugged or missing, the run log written by two
# processes at once).
# Any report fails the run, also one from a qd-sim that a case stopped.
#
#   scripts/test-tsan.sh [BUILD_FOLDER]     (default: build-tsan beside the sources)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-tsan}
JOBS=$(nproc)

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Check -DCMAKE_UNITY_BUILD=ON -DQD_SANITIZE=thread \
  -DQD_BUILD_BENCH=OFF -DQD_BUILD_QT=OFF -DCMAKE_C_FLAGS=-g1 -DCMAKE_CXX_FLAGS=-g1
cmake --build "$BUILD" -j"$JOBS" --target qd_unit_tests qd_station_tests qd_sim_tests \
  qd-update qd-sim run_log_writer

REPORTS=$(mktemp -d "${TMPDIR:-/tmp}/qd-tsan.XXXXXX")
trap 'rm -rf "$REPORTS"' EXIT
# Every report goes to a file of its own (REPORTS/tsan.PID) besides failing
# the program that made it (exit code 66).
export TSAN_OPTIONS="log_path=$REPORTS/tsan second_deadlock_stack=1 history_size=4"
status=0
(
  cd "$BUILD"
  ctest --output-on-failure -j"$JOBS" --timeout 600 -E '_NOT_BUILT' -LE 'emulated-unit|package|qt'
) || status=1
reports=$(find "$REPORTS" -type f | wc -l)
if [[ $reports -gt 0 ]]; then
  cat "$REPORTS"/*
  status=1
fi
echo "ThreadSanitizer: $reports report files"
exit $status
