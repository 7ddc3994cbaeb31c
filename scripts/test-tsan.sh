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
# --station builds and runs only what the station's threads go through: the
# station's own test programs (the model's tests; qd-update's hot-plugged
# station and its output writer, in qd_thread_tests) and the qd-update and
# qd-sim end-to-end cases, not the whole unit test program (about a minute
# and a half on 2 CPUs from nothing, against 25 minutes for the whole run).
#
# --build-only and --test-only split the run in two (to build beside another
# build and test beside other tests).
#
#   scripts/test-tsan.sh [--station] [--build-only|--test-only] [BUILD_FOLDER]
#                                        (default: build-tsan beside the sources)
set -euo pipefail
cd "$(dirname "$0")/.."
STATION=0 BUILD_STEP=1 TEST_STEP=1
while [[ ${1:-} == --* ]]; do
  case $1 in
  --station) STATION=1 ;;
  --build-only) TEST_STEP=0 ;;
  --test-only) BUILD_STEP=0 ;;
  *) echo "test-tsan.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
BUILD=${1:-build-tsan}
JOBS=$(nproc)

if ((STATION)); then
  TARGETS=(qd_station_tests qd_thread_tests qd-update qd-sim run_log_writer)
  SELECT=(-R '^threads\.|^Station|^qd_update_station\.|^qd_update\.|^qd_sim\.')
  # Most of these wait on their units: twice as many at once as there are CPUs.
  TEST_JOBS=$((JOBS * 2))
else
  TARGETS=(qd_unit_tests qd_station_tests qd_sim_tests qd-update qd-sim run_log_writer)
  SELECT=(-E '_NOT_BUILT')
  TEST_JOBS=$JOBS
fi
if ((BUILD_STEP)); then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Check -DCMAKE_UNITY_BUILD=ON -DQD_SANITIZE=thread \
    -DQD_BUILD_BENCH=OFF -DQD_BUILD_QT=OFF -DCMAKE_C_FLAGS=-g1 -DCMAKE_CXX_FLAGS=-g1
  cmake --build "$BUILD" -j"$JOBS" --target "${TARGETS[@]}"
fi
((TEST_STEP)) || exit 0

REPORTS=$(mktemp -d "${TMPDIR:-/tmp}/qd-tsan.XXXXXX")
trap 'rm -rf "$REPORTS"' EXIT
# Every report goes to a file of its own (REPORTS/tsan.PID) besides failing
# the program that made it (exit code 66).
export TSAN_OPTIONS="log_path=$REPORTS/tsan second_deadlock_stack=1 history_size=4"
status=0
(
  cd "$BUILD"
  ctest --output-on-failure -j"$TEST_JOBS" --timeout 600 "${SELECT[@]}" -LE 'emulated-unit|package|qt'
) || status=1
reports=$(find "$REPORTS" -type f | wc -l)
if [[ $reports -gt 0 ]]; then
  cat "$REPORTS"/*
  status=1
fi
echo "ThreadSanitizer: $reports report files"
exit $status
