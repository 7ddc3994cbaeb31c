#!/usr/bin/env bash
# The installed-style qd-station, offscreen, updates qd-sim units on their
# pseudo-terminals in real time: every port started at once (--start), the
# program ending itself after its units (--exit-after), every flash compared
# with the page image qd-update makes of the same firmware.
#
#   qd_station_e2e.sh QD_STATION QD_UPDATE QD_SIM
set -u

QD_STATION=$1
QD_UPDATE=$2
QD_SIM=$3
source "$(dirname "$0")/qd_update_case_lib.sh"
SIM_PIDS=()
qd_case_setup qd-station-window-e2e "3.4 window"

start_sim() {
  local n=$1; shift
  "$QD_SIM" --link "$WORK/tty$n" --dump "$WORK/flash$n.bin" "$@" > "$WORK/sim$n.out" 2>&1 &
  SIM_PIDS[n]=$!
  for _ in $(seq 100); do
    grep -q '^qd-sim: port' "$WORK/sim$n.out" 2>/dev/null && [ -e "$WORK/tty$n" ] && return 0
    sleep 0.05
  done
  echo "FAIL: qd-sim $n did not start"; cat "$WORK/sim$n.out"; exit 1
}

# Three good units and one that refuses its pages.
start_sim 1 --reset-on-poll
start_sim 2 --reset-on-poll --fault resend 1
start_sim 3 --reset-on-poll
start_sim 4 --reset-on-poll --fault resend-forever-page 1

QT_QPA_PLATFORM=offscreen timeout 120 "$QD_STATION" "$DESCRIPTION" --start --exit-after 4 \
  "$WORK/tty1" "$WORK/tty2" "$WORK/tty3" "$WORK/tty4" > "$WORK/out" 2> "$WORK/err"
RC=$?
[ "$RC" -eq 16 ] || { fail "qd-station exited with $RC (16 expected: one unit refused)"; cat "$WORK/out" "$WORK/err"; }
grep -v 'propagateSizeHints\|XDG_RUNTIME_DIR' "$WORK/out" "$WORK/err" | grep -q . &&
  { fail "qd-station printed something"; cat "$WORK/out" "$WORK/err"; }

for n in 1 2 3 4; do
  kill -TERM "${SIM_PIDS[n]}" 2>/dev/null; wait "${SIM_PIDS[n]}" 2>/dev/null; SIM_PIDS[n]=""
done
"$QD_UPDATE" --convert "$WORK/fw/fw.hex" "$WORK/image.bin" > /dev/null || fail "--convert failed"
for n in 1 2 3; do
  cmp -s "$WORK/image.bin" "$WORK/flash$n.bin" || fail "unit $n's flash differs from the page image"
done
cmp -s "$WORK/image.bin" "$WORK/flash4.bin" && fail "the refusing unit holds the whole image"
# The page image was converted once and removed: nothing of the station's is left.
[ -z "$(find "$WORK/run" -name 'Hex*.tmp' 2>/dev/null)" ] || fail "a page image was left behind"
exit $FAILED
