#!/usr/bin/env bash
# The installed-style qd-station, offscreen, updates qd-sim units on their
# pseudo-terminals in real time: every port started at once (--start), the
# program ending itself after its units (--exit-after), every flash compared
# with the page image qd-update makes of the same firmware; one valid run-log
# line per unit in the user's data folder, its fingerprints those of the HEX
# file and the image; the wire trace (QD_WIRE_TRACE) whole, every port in it.
#
#   qd_station_e2e.sh QD_STATION QD_UPDATE QD_SIM LOG_SCHEMA
set -u

QD_STATION=$1
QD_UPDATE=$2
QD_SIM=$3
SCHEMA=$4
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/qd_update_case_lib.sh"
SIM_PIDS=()
qd_case_setup qd-station-window-e2e "3.4 window"
export XDG_DATA_HOME=$WORK/data
LOG="$WORK/data/Brinmark Systems/Ru_Rodadurav_Uzodev/units.log"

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

QD_WIRE_TRACE=$WORK/trace.txt QT_QPA_PLATFORM=offscreen timeout 120 "$QD_STATION" "$DESCRIPTION" --start --exit-after 4 \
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
# The run log: valid lines, one per unit of these ports (a port of the
# machine's own may add its own line), and the fingerprints of what was sent.
python3 "$HERE/check_log.py" "$SCHEMA" "$LOG" > "$WORK/check" || { fail "the run log is not right"; cat "$WORK/check"; }
python3 - "$LOG" "$WORK" "$WORK/fw/fw.hex" "$WORK/image.bin" <<'PY' || fail "the run log's lines do not match the units"
import hashlib, json, sys
log, work, hexfile, image = sys.argv[1:]
sha = lambda p: hashlib.sha256(open(p, "rb").read()).hexdigest()
records = [json.loads(l) for l in open(log, encoding="utf-8")]
for n in (1, 2, 3, 4):
    mine = [r for r in records if r["port"] == f"{work}/tty{n}"]
    assert len(mine) == 1, (n, mine)
    r = mine[0]
    assert r["ok"] == (n != 4) and r["unit"] == 1, r
    assert r["program"] == "qd-station" and r["firmware_version"] == "3.4 window" and r["firmware_file"] == "fw.hex", r
    assert r["hex_sha256"] == sha(hexfile) and r["image_sha256"] == sha(image), r
    assert r["version"] and r["pages"] > 0, r
    assert (r["pages_sent"] == r["pages"]) == r["ok"], r
PY
# The wire trace: whole, every unit's port in it.
head -1 "$WORK/trace.txt" | grep -qx 'qd-wire-trace 1' || fail "the wire trace has no header"
tail -1 "$WORK/trace.txt" | grep -q ' - end events=' || fail "the wire trace has no end line"
for n in 1 2 3 4; do
  grep -q "^[0-9]* $WORK/tty$n open port=" "$WORK/trace.txt" || fail "tty$n is not in the wire trace"
  grep -q "^[0-9]* $WORK/tty$n tx " "$WORK/trace.txt" || fail "nothing sent on tty$n in the wire trace"
done

# Ctrl-C while a port waits for its unit (no Reset comes): the station ends
# within a second with 130, logs no unit for that port and leaves its wire
# trace whole.
start_sim 5
QD_WIRE_TRACE=$WORK/trace5.txt QT_QPA_PLATFORM=offscreen "$QD_STATION" "$DESCRIPTION" --start "$WORK/tty5" \
  > "$WORK/out5" 2>&1 &
STATION=$!
# Once the station holds the port open (a loaded machine may take seconds to
# start it), its polls go out every half second.
PTS=$(readlink -f "$WORK/tty5")
for _ in $(seq 400); do
  ls -l "/proc/$STATION/fd" 2>/dev/null | grep -q -- "-> $PTS\$" && break
  sleep 0.05
done
sleep 1.2
kill -INT "$STATION"
for _ in $(seq 20); do kill -0 "$STATION" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$STATION" 2>/dev/null; then
  fail "qd-station did not end within a second of Ctrl-C"; kill -KILL "$STATION"
fi
wait "$STATION"; RC=$?
[ "$RC" -eq 130 ] || fail "qd-station exited with $RC after Ctrl-C (130 expected)"
grep -q "\"port\":\"$WORK/tty5\"" "$LOG" && fail "a unit was logged for the port that waited"
tail -1 "$WORK/trace5.txt" | grep -q ' - end events=' || fail "the wire trace was not finished at Ctrl-C"
grep -q "^[0-9]* $WORK/tty5 tx " "$WORK/trace5.txt" || fail "the waiting port's polls are not in the trace"

# The page image was converted once and removed: nothing of the station's is left.
[ -z "$(find "$WORK/run" -name 'Hex*.tmp' 2>/dev/null)" ] || fail "a page image was left behind"
exit $FAILED
