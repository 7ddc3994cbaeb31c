#!/usr/bin/env bash
# End-to-end cases of one qd-update updating several units at once: each unit
# a qd-sim of its own on a pseudo-terminal, in real time.
#
#   qd_update_station_e2e.sh QD_UPDATE QD_SIM CASE     run one case
#   qd_update_station_e2e.sh QD_UPDATE QD_SIM --list   the case names
#
# Each case works in a folder of its own and ends every process it started.
set -u

QD_UPDATE=$1
QD_SIM=$2
CASE=$3
HERE=$(cd "$(dirname "$0")" && pwd)
SCHEMA=$HERE/../../docs/qd-update-events.schema.json
CHECK_EVENTS=$HERE/check_events.py

CHECK_LOG=$HERE/check_log.py
CHECK_TRACE=$HERE/check_trace.py
LOG_SCHEMA=$HERE/../../docs/qd-update-log.schema.json

CASES=(mixed-faults event-lines interrupt interrupt-waiting-ports interrupt-transfer same-device repeat repeat-port-gone stalled-reader reader-gone log-and-trace)

if [ "$CASE" = "--list" ]; then
  printf '%s\n' "${CASES[@]}"
  exit 0
fi

source "$HERE/qd_update_case_lib.sh"
SIM_PIDS=()
qd_case_setup qd-station-e2e "1.0 station"

show() {
  echo "--- qd-update stdout"; cat "$WORK/out" 2>/dev/null
  echo "--- qd-update stderr"; cat "$WORK/err" 2>/dev/null
  for f in "$WORK"/sim*.out; do echo "--- $f"; cat "$f"; done 2>/dev/null
}

# start_sim N ARGS...: unit N on $WORK/ttyN, its flash dumped to $WORK/flashN.bin.
start_sim() {
  local n=$1; shift
  "$QD_SIM" --link "$WORK/tty$n" --dump "$WORK/flash$n.bin" "$@" > "$WORK/sim$n.out" 2>&1 &
  SIM_PIDS[n]=$!
  for _ in $(seq 100); do
    grep -q '^qd-sim: port' "$WORK/sim$n.out" 2>/dev/null && [ -e "$WORK/tty$n" ] && return 0
    kill -0 "${SIM_PIDS[n]}" 2>/dev/null || break
    sleep 0.05
  done
  fail "qd-sim $n did not start"; show; exit 1
}

stop_sim() {
  local n=$1
  [ -n "${SIM_PIDS[n]:-}" ] || return 0
  kill -TERM "${SIM_PIDS[n]}" 2>/dev/null
  wait "${SIM_PIDS[n]}" 2>/dev/null
  SIM_PIDS[n]=""
}

run_update() {
  timeout 60 "$QD_UPDATE" "$@" > "$WORK/out" 2> "$WORK/err"
  RC=$?
}

start_update() {
  "$QD_UPDATE" "$@" > "$WORK/out" 2> "$WORK/err" &
  UPDATE_PID=$!
}

# wait_for_lines PATTERN COUNT: until stdout has COUNT lines matching PATTERN.
wait_for_lines() {
  for _ in $(seq 400); do
    [ "$(grep -c -- "$1" "$WORK/out" 2>/dev/null)" -ge "$2" ] && return 0
    kill -0 "$UPDATE_PID" 2>/dev/null || break
    sleep 0.05
  done
  fail "stdout never had $2 lines with $1"; show; exit 1
}

check_events() { python3 "$CHECK_EVENTS" "$SCHEMA" "$WORK/out" "$@" || fail "the JSON lines break their rules"; }

# expect_flash N PAGES: unit N's flash holds the first PAGES pages of the image
# (all of them: the dump equals the image).
expect_flash() {
  local n=$1 pages=$2
  [ -s "$WORK/image.bin" ] || "$QD_UPDATE" --convert "$WORK/fw/fw.hex" "$WORK/image.bin" > /dev/null ||
    { fail "--convert failed"; return; }
  stop_sim "$n"
  local total=$(( $(stat -c %s "$WORK/image.bin") / 256 ))
  if [ "$pages" -eq "$total" ]; then
    cmp "$WORK/image.bin" "$WORK/flash$n.bin" || fail "unit $n: the flash differs from the page image"
  elif [ "$pages" -gt 0 ]; then
    cmp -n $((pages * 256)) "$WORK/image.bin" "$WORK/flash$n.bin" ||
      fail "unit $n: the flash does not hold the $pages accepted pages"
  fi
}

result_field() { # PORT FIELD: from the result line of PORT
  python3 -c 'import json,sys
for l in open(sys.argv[1]):
    o=json.loads(l)
    if o.get("event")=="result" and o.get("port")==sys.argv[2]: print(o[sys.argv[3]])' "$WORK/out" "$1" "$2"
}

# Four units with different fates and a port that is not there, all at once:
# each result is its own, the healthy units are updated whatever the others do.
case_mixed-faults() {
  start_sim 1 --reset-on-poll
  start_sim 2 --reset-on-poll --fault resend 2
  start_sim 3 --reset-on-poll --fault no-ack-after-page 2
  start_sim 4 --reset-on-poll --fault vanish-after-page 1
  start_sim 5 --reset-on-poll --fault wrong-id
  run_update --json --firmware "$DESCRIPTION" --port "$WORK/tty1" --port "$WORK/tty2" --port "$WORK/tty3" \
    --port "$WORK/tty4" --port "$WORK/tty5" --port "$WORK/tty-none"
  expect_rc 16
  [ ! -s "$WORK/err" ] || fail "stderr is not empty with --json"
  check_events "$WORK/tty1=0" "$WORK/tty2=0" "$WORK/tty3=10" "$WORK/tty4=14" "$WORK/tty5=11" "$WORK/tty-none=8"
  [ "$(result_field "$WORK/tty3" page)" = 3 ] || fail "the no-ack unit's result does not name page 3"
  [ "$(result_field "$WORK/tty4" page)" = 3 ] || fail "the vanished unit's result does not name page 3"
  [ "$(result_field "$WORK/tty4" pages_sent)" = 2 ] || fail "the vanished unit's result does not count 2 pages"
  result_field "$WORK/tty-none" message | grep -q "does not exist" || fail "the missing port's result has no hint"
  expect_flash 1 3
  expect_flash 2 3
  expect_flash 3 2
  expect_flash 5 0
  expect_no_image
  [ ! -e "$SETTINGS" ] || fail "several ports remembered a port for the dialog"
}

# Not a terminal, no --json: one time-stamped line per event on stderr, the
# summary table on stdout.
case_event-lines() {
  start_sim 1 --reset-on-poll
  start_sim 2 --reset-on-poll
  run_update --firmware "$DESCRIPTION" --port "$WORK/tty1" --port "$WORK/tty2"
  expect_rc 0
  local stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z'
  grep -qx "Firmware version  =  1.0 station" "$WORK/err" || fail "no firmware version line"
  local port
  for port in "$WORK/tty1" "$WORK/tty2"; do
    grep -qE "^$stamp $port Press & release the Corvane Qd Reset button to start update\.$" "$WORK/err" ||
      fail "$port: no waiting line"
    grep -qE "^$stamp $port Boot loader version  =  VE4/8-2\.11-2560$" "$WORK/err" || fail "$port: no version line"
    grep -qE "^$stamp $port Sending hex file page  3  of  3$" "$WORK/err" || fail "$port: no page line"
    grep -qE "^$stamp $port Corvane Qd Interface firmware successfully updated \(3 pages, [0-9.]+ s\)$" \
      "$WORK/err" || fail "$port: no result line"
    grep -qE "^$port +1 +updated +3/3 +[0-9.]+ s +0$" "$WORK/out" || fail "$port: no summary row"
  done
  grep -v '^Firmware ' "$WORK/err" | grep -vqE "^$stamp " && fail "a stderr line without time and port"
  grep -qx "Updated: 2   Failed: 0" "$WORK/out" || fail "no summary count"
  expect_flash 1 3
  expect_flash 2 3
  [ ! -e "$SETTINGS" ] || fail "several ports remembered a port for the dialog"
}

# Ctrl-C while every unit waits: no unit came, so no result; every port
# closed, every image gone, exit 130.
case_interrupt() {
  start_sim 1
  start_sim 2
  start_sim 3
  start_update --json --firmware "$DESCRIPTION" --port "$WORK/tty1" --port "$WORK/tty2" --port "$WORK/tty3"
  wait_for_lines '"waiting"' 3
  sleep 0.7
  kill -INT "$UPDATE_PID"
  wait_update
  expect_rc 130
  check_events "$WORK/tty1=" "$WORK/tty2=" "$WORK/tty3="
  [ "$(grep -c '"note".*no unit' "$WORK/out")" -eq 3 ] || fail "not every port said it had no unit"
  grep '"summary"' "$WORK/out" | grep -q '"updated":0,"failed":0,"interrupted":true' || fail "summary"
  expect_no_image
  # Every port was let go: a new run gets them all.
  stop_sim 1; stop_sim 2; stop_sim 3
  start_sim 1 --reset-on-poll
  start_sim 2 --reset-on-poll
  start_sim 3 --reset-on-poll
  run_update --json --firmware "$DESCRIPTION" --port "$WORK/tty1" --port "$WORK/tty2" --port "$WORK/tty3"
  expect_rc 0
  check_events "$WORK/tty1=0" "$WORK/tty2=0" "$WORK/tty3=0"
}

# One unit never reset: Ctrl-C while only waiting ports remain ends them with
# no unit. Each named port was one unit to update, so the run did not update
# them all: exit 16, and the summary names the ports without a unit.
case_interrupt-waiting-ports() {
  start_sim 1 --reset-on-poll
  start_sim 2
  start_sim 3
  start_update --json --firmware "$DESCRIPTION" --port "$WORK/tty1" --port "$WORK/tty2" --port "$WORK/tty3"
  wait_for_lines '"result"' 1
  kill -INT "$UPDATE_PID"
  wait_update
  expect_rc 16
  check_events "$WORK/tty1=0" "$WORK/tty2=" "$WORK/tty3="
  grep '"summary"' "$WORK/out" | grep -qF '"updated":1,"failed":0,"interrupted":false,"no_unit":2,"no_unit_ports":["'"$WORK/tty2"'","'"$WORK/tty3"'"]' || fail "summary"
  expect_flash 1 3
  expect_no_image

  # The same without --json: the table names the ports that had no unit.
  stop_sim 2; stop_sim 3
  start_sim 1 --reset-on-poll
  start_sim 2
  start_update --firmware "$DESCRIPTION" --port "$WORK/tty1" --port "$WORK/tty2"
  for _ in $(seq 200); do grep -q 'successfully updated' "$WORK/err" && break; sleep 0.05; done
  kill -INT "$UPDATE_PID"
  wait_update
  expect_rc 16
  grep -qE "^$WORK/tty1 +1 +updated +3/3 +[0-9.]+ s +0$" "$WORK/out" || fail "no row of the updated unit"
  grep -qE "^$WORK/tty2 +- +no unit$" "$WORK/out" || fail "no row of the port without a unit"
  grep -qx "Updated: 1   Failed: 0   No unit: 1" "$WORK/out" || fail "the totals do not count the port without a unit"
  grep -qE " $WORK/tty2 no unit: the port stopped waiting for a boot loader$" "$WORK/err" || fail "no line of the port without a unit"
  expect_no_image
}

# Ctrl-C during a transfer stays what it was: that unit is interrupted, the
# run exits 130; a port that only waited still had no unit.
case_interrupt-transfer() {
  start_sim 1 --reset-on-poll --fault no-ack-after-page 2
  start_sim 2
  start_update --json --firmware "$DESCRIPTION" --port "$WORK/tty1" --port "$WORK/tty2"
  wait_for_lines '"page":3,' 1
  kill -INT "$UPDATE_PID"
  wait_update
  expect_rc 130
  check_events "$WORK/tty1=130" "$WORK/tty2="
  grep '"summary"' "$WORK/out" | grep -q '"updated":0,"failed":1,"interrupted":true' || fail "summary"
  result_field "$WORK/tty1" message | grep -q "stays in its boot loader" || fail "no word of the boot loader"
  expect_no_image
}

# One device under two names is a bad command line, refused before anything
# is opened: the unit sees no poll byte.
case_same-device() {
  start_sim 1 --reset-on-poll --log
  ln -s "$WORK/tty1" "$WORK/alias"
  run_update --firmware "$DESCRIPTION" --port "$WORK/tty1" --port "$WORK/alias"
  expect_rc 2
  grep -qF -- "--port $WORK/tty1 and --port $WORK/alias name the same device" "$WORK/err" || fail "no message"
  [ ! -s "$WORK/out" ] || fail "stdout is not empty"
  sleep 0.3
  grep -qi 'poll\|open' "$WORK/sim1.out" && fail "the port was opened"
  run_update --firmware "$DESCRIPTION" --port "$WORK/tty1" --port "$WORK/tty1"
  expect_rc 2
}

# Station mode: each port goes on to its next unit until Ctrl-C; units are
# counted per port; Ctrl-C while every port waits ends the station as its
# units decide (all updated: 0).
case_repeat() {
  start_sim 1
  start_sim 2
  start_update --repeat --json --firmware "$DESCRIPTION" --port "$WORK/tty1" --port "$WORK/tty2"
  wait_for_lines '"waiting"' 2
  kill -USR1 "${SIM_PIDS[1]}" # Reset pressed on both units
  kill -USR1 "${SIM_PIDS[2]}"
  wait_for_lines '"result"' 2
  wait_for_lines '"waiting"' 4
  kill -USR1 "${SIM_PIDS[1]}" # the next unit on port 1
  wait_for_lines '"result"' 3
  sleep 0.3
  kill -INT "$UPDATE_PID"
  wait_update
  expect_rc 0
  check_events "$WORK/tty1=0,0" "$WORK/tty2=0"
  grep '"summary"' "$WORK/out" | grep -q '"updated":3,"failed":0,"interrupted":false' || fail "summary"
  expect_flash 1 3
  expect_no_image
}

# A port whose adapter goes away while its station waits for the next unit
# reports no failed unit (there was none): a note, and that port's station
# ends; the other port goes on.
case_repeat-port-gone() {
  start_sim 1
  start_sim 2
  start_update --repeat --json --firmware "$DESCRIPTION" --port "$WORK/tty1" --port "$WORK/tty2"
  wait_for_lines '"waiting"' 2
  kill -USR1 "${SIM_PIDS[1]}"
  kill -USR1 "${SIM_PIDS[2]}"
  wait_for_lines '"result"' 2
  wait_for_lines '"waiting"' 4
  stop_sim 1 # the line hangs up and its device node goes
  wait_for_lines '"note".*stopped working' 1
  wait_for_lines '"note".*to come back' 1
  kill -USR1 "${SIM_PIDS[2]}" # the next unit on port 2
  wait_for_lines '"result"' 3
  # The adapter is plugged in again: port 1 waits for its next unit.
  start_sim 1
  wait_for_lines '"waiting"' 6
  kill -USR1 "${SIM_PIDS[1]}"
  wait_for_lines '"result"' 4
  sleep 0.3
  kill -INT "$UPDATE_PID"
  wait_update
  expect_rc 0
  check_events "$WORK/tty1=0,0" "$WORK/tty2=0,0"
  grep '"summary"' "$WORK/out" | grep -q '"updated":4,"failed":0,"interrupted":false' || fail "summary"
  expect_no_image
}

# expect_flash_soon N: within 15 s unit N's flash holds the whole image, while
# qd-update still runs.
expect_flash_soon() {
  local n=$1
  [ -s "$WORK/image.bin" ] || "$QD_UPDATE" --convert "$WORK/fw/fw.hex" "$WORK/image.bin" > /dev/null
  for _ in $(seq 300); do
    cmp -s "$WORK/image.bin" "$WORK/flash$n.bin" && return 0
    sleep 0.05
  done
  fail "unit $n was not updated"
}

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# A --json reader that stops reading (a full pipe nobody reads): every unit is
# updated all the same, and Ctrl-C ends qd-update at once.
case_stalled-reader() {
  start_sim 1 --reset-on-poll
  start_sim 2 --reset-on-poll
  start_sim 3 --reset-on-poll
  mkfifo "$WORK/fifo"
  # Holds the pipe open for reading, fills it to the brim, never reads.
  python3 -c '
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NONBLOCK)
fcntl.fcntl(fd, 1031, 4096)  # F_SETPIPE_SZ: the smallest pipe
try:
    while True:
        os.write(fd, b"x" * 256)
except BlockingIOError:
    pass
open(sys.argv[2], "w").close()
time.sleep(120)' "$WORK/fifo" "$WORK/full" &
  local stall=$!
  for _ in $(seq 100); do [ -e "$WORK/full" ] && break; sleep 0.05; done
  "$QD_UPDATE" --json --firmware "$DESCRIPTION" --port "$WORK/tty1" --port "$WORK/tty2" --port "$WORK/tty3" \
    > "$WORK/fifo" 2> "$WORK/err" &
  UPDATE_PID=$!
  expect_flash_soon 1
  expect_flash_soon 2
  expect_flash_soon 3
  local start; start=$(now_ms)
  kill -INT "$UPDATE_PID"
  wait_update
  local took=$(( $(now_ms) - start ))
  [ "$took" -le 1500 ] || fail "Ctrl-C took $took ms to end qd-update"
  kill "$stall" 2>/dev/null; wait "$stall" 2>/dev/null
  expect_no_image
}

# A --repeat station whose reader is gone stops by itself: the unit in transfer
# when the reader went is updated whole, the ports waiting for a unit stop, and
# stderr says why.
case_reader-gone() {
  start_sim 1 --reset-on-poll
  start_sim 2
  mkfifo "$WORK/pipe"
  # Reads until the first unit has answered, then goes.
  python3 -c '
import sys
for line in sys.stdin:
    if "\"identified\"" in line:
        break' < "$WORK/pipe" &
  local reader=$!
  "$QD_UPDATE" --repeat --json --firmware "$DESCRIPTION" --port "$WORK/tty1" --port "$WORK/tty2" \
    > "$WORK/pipe" 2> "$WORK/err" &
  UPDATE_PID=$!
  wait_update
  wait "$reader" 2>/dev/null
  [ "$RC" -ne 130 ] || fail "the station ended as if interrupted"
  grep -q "reader of the output is gone" "$WORK/err" || fail "no note on stderr"
  expect_flash 1 3

  # The plain form: | head -1 while every port waits for its unit.
  stop_sim 2
  start_sim 2
  start_sim 3
  mkfifo "$WORK/pipe2"
  head -1 < "$WORK/pipe2" > "$WORK/first" &
  reader=$!
  "$QD_UPDATE" --repeat --json --firmware "$DESCRIPTION" --port "$WORK/tty2" --port "$WORK/tty3" \
    > "$WORK/pipe2" 2> "$WORK/err" &
  UPDATE_PID=$!
  wait_update
  wait "$reader" 2>/dev/null
  grep -q '"waiting"' "$WORK/first" || fail "head saw no event"
  grep -q "reader of the output is gone" "$WORK/err" || fail "no note on stderr after head -1"
  expect_no_image
}

# --log and --trace on a station of units with mixed fates: one log line per
# unit, valid against the log's schema, with the hashes of the files that
# went out; the trace holds exactly the bytes each unit received; --report
# counts what the results said.
case_log-and-trace() {
  start_sim 1 --reset-on-poll --record "$WORK/rx1"
  start_sim 2 --reset-on-poll --fault resend 2 --record "$WORK/rx2"
  start_sim 3 --reset-on-poll --fault no-ack-after-page 2 --record "$WORK/rx3"
  start_sim 4 --reset-on-poll --fault vanish-after-page 1 --record "$WORK/rx4"
  start_sim 5 --reset-on-poll --fault wrong-id --record "$WORK/rx5"
  run_update --progress lines --firmware "$DESCRIPTION" --log "$WORK/units.log" --trace "$WORK/run.trace" \
    --port "$WORK/tty1" --port "$WORK/tty2" --port "$WORK/tty3" --port "$WORK/tty4" --port "$WORK/tty5" \
    --port "$WORK/tty-none"
  expect_rc 16
  local n
  for n in 1 2 3 4 5; do stop_sim "$n"; done
  python3 "$CHECK_LOG" "$LOG_SCHEMA" "$WORK/units.log" 6 > "$WORK/log-check" || { cat "$WORK/log-check"; fail "the run log breaks its rules"; }
  grep -qx "units 6 updated 2 failed 4" "$WORK/log-check" || fail "the log's totals: $(tail -1 "$WORK/log-check")"
  "$QD_UPDATE" --convert "$WORK/fw/fw.hex" "$WORK/image.bin" > /dev/null || fail "--convert failed"
  python3 - "$WORK/units.log" "$WORK" "$(sha256sum < "$WORK/fw/fw.hex" | cut -c1-64)" \
    "$(sha256sum < "$WORK/image.bin" | cut -c1-64)" <<'PY' || fail "the log's records do not match the run"
import json, sys
log, work, hex_sha, image_sha = sys.argv[1:5]
expected = {f"{work}/tty1": 0, f"{work}/tty2": 0, f"{work}/tty3": 10, f"{work}/tty4": 14, f"{work}/tty5": 11,
            f"{work}/tty-none": 8}
bad = False
records = [json.loads(l) for l in open(log, encoding="utf-8")]
for r in records:
    port = r["port"]
    want = expected.pop(port, None)
    problems = []
    if r["exit_code"] != want:
        problems.append(f"exit code {r['exit_code']}, expected {want}")
    if r.get("hex_sha256") != hex_sha:
        problems.append("hex_sha256 is not the HEX file's")
    # The image that was (or, for the missing port, would have been) sent.
    if r.get("image_sha256") != image_sha:
        problems.append("image_sha256 is not the page image's")
    if r.get("firmware_version") != "1.0 station" or r.get("firmware_file") != "fw.hex":
        problems.append("wrong firmware fields")
    if r["program"] != "qd-update" or not r.get("host"):
        problems.append("wrong program or no host")
    if r["start"] > r["end"]:
        problems.append("starts after it ends")
    # Where its exchange is: the station's trace, unit by unit.
    if r.get("trace") != f"{work}/run.trace":
        problems.append(f"trace is {r.get('trace')!r}, not the run's trace")
    if problems:
        bad = True
        print(f"FAIL: {port}: " + "; ".join(problems))
if expected:
    bad = True
    print("FAIL: no record for " + ", ".join(expected))
sys.exit(1 if bad else 0)
PY
  python3 "$CHECK_TRACE" "$WORK/run.trace" "$WORK/tty1=$WORK/rx1" "$WORK/tty2=$WORK/rx2" "$WORK/tty3=$WORK/rx3" \
    "$WORK/tty4=$WORK/rx4:prefix" "$WORK/tty5=$WORK/rx5" || fail "the trace is not what the units received"
  # Each port's unit has its section, begun and ended by its notes (that of
  # the port that does not exist holds its open's failure).
  for n in 1 2 3 4 5 -none; do
    grep -q " $WORK/tty$n note unit=1\$" "$WORK/run.trace" && grep -q " $WORK/tty$n note unit=1 end=" "$WORK/run.trace" ||
      fail "no section of tty$n's unit in the trace"
  done
  grep -q " $WORK/tty1 note unit=1 end=updated\$" "$WORK/run.trace" || fail "tty1's unit did not end updated in the trace"
  grep -q " $WORK/tty3 note unit=1 end=failed\$" "$WORK/run.trace" || fail "tty3's unit did not end failed in the trace"
  "$QD_UPDATE" --report "$WORK/units.log" > "$WORK/report" 2>&1 || fail "--report failed"
  grep -qx "Units: 6   Updated: 2   Failed: 4" "$WORK/report" || fail "the report's totals: $(head -1 "$WORK/report")"
  for n in 1 2; do expect_flash "$n" 3; done
  expect_no_image
}

if ! printf '%s\n' "${CASES[@]}" | grep -qx -- "$CASE"; then echo "unknown case $CASE"; exit 2; fi
"case_$CASE"

if [ "$FAILED" -ne 0 ]; then show; exit 1; fi
echo "PASS: $CASE"
