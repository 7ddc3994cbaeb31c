#!/usr/bin/env bash
# The main job: a whole firmware update of a simulated Corvane Qd Interface.
#
# Builds qd-update and qd-sim (into build/, unless QD_BUILD_DIR names another
# folder) when they are not built yet, starts qd-sim on a pseudo-terminal,
# runs qd-update against it with the sample firmware in samples/, presses the
# simulated unit's Reset button once the updater waits for it, shows the
# progress to the end, and then compares the unit's flash with the page image
# (qd-update --convert). Exits non-zero when the update fails or the flash
# differs.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${QD_BUILD_DIR:-$ROOT/build}
DESCRIPTION=$ROOT/samples/Qd_Interface.txt
RESET_AFTER_S=2

say() { printf '\ndemo: %s\n' "$*"; }

if [ ! -x "$BUILD/qd-update" ] || [ ! -x "$BUILD/qd-sim" ]; then
  say "building qd-update and qd-sim in $BUILD"
  [ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
  cmake --build "$BUILD" -j"$(nproc)" --target qd-update qd-sim
fi
QD_UPDATE=$BUILD/qd-update
QD_SIM=$BUILD/qd-sim

[ -f "$DESCRIPTION" ] || { echo "demo: no sample firmware at $DESCRIPTION" >&2; exit 2; }
HEX=$ROOT/samples/$(sed -n 2p "$DESCRIPTION" | tr -d '\r')

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qd-demo.XXXXXX")
SIM_PID=""
PRESS_PID=""
cleanup() {
  for pid in $PRESS_PID $SIM_PID; do
    kill -TERM "$pid" 2> /dev/null && wait "$pid" 2> /dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

PORT=$WORK/ttyQD0
say "starting the simulated unit (qd-sim, 57600 baud pacing, 9 ms page writes)"
"$QD_SIM" --link "$PORT" --dump "$WORK/flash.bin" --exit-when-done > "$WORK/sim.out" 2>&1 &
SIM_PID=$!
for _ in $(seq 100); do
  [ -e "$PORT" ] && break
  kill -0 "$SIM_PID" 2> /dev/null || break
  sleep 0.05
done
[ -e "$PORT" ] || { cat "$WORK/sim.out" >&2; echo "demo: qd-sim did not start" >&2; exit 1; }
cat "$WORK/sim.out"

# The user's part: press Reset once the updater shows its prompt.
( sleep "$RESET_AFTER_S"; echo; echo "demo: pressing the simulated unit's Reset button"; kill -USR1 "$SIM_PID" ) &
PRESS_PID=$!

say "qd-update --port $PORT --firmware samples/Qd_Interface.txt --no-remember"
set +e
"$QD_UPDATE" --port "$PORT" --firmware "$DESCRIPTION" --no-remember
RC=$?
set -e
wait "$PRESS_PID" 2> /dev/null || true
PRESS_PID=""
if [ "$RC" -ne 0 ]; then
  say "the update failed (qd-update exit code $RC)"
  exit "$RC"
fi

# qd-sim writes its flash dump when the update has ended and the port is let go.
for _ in $(seq 100); do
  kill -0 "$SIM_PID" 2> /dev/null || break
  sleep 0.05
done
kill -TERM "$SIM_PID" 2> /dev/null || true
wait "$SIM_PID" 2> /dev/null || true
SIM_PID=""

say "comparing the unit's flash with the page image of $(basename "$HEX")"
"$QD_UPDATE" --convert "$HEX" "$WORK/image.bin"
PAGES=$(($(stat -c %s "$WORK/image.bin") / 256))
if cmp -s "$WORK/image.bin" "$WORK/flash.bin"; then
  say "PASS: the unit's flash equals the page image, all $PAGES pages"
else
  DIFF=$(cmp "$WORK/image.bin" "$WORK/flash.bin" 2>&1 | head -n1 || true)
  say "FAIL: the unit's flash differs from the page image ($DIFF)"
  exit 1
fi
