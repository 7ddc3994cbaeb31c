#!/usr/bin/env bash
# End-to-end cases of qd-update against the simulated unit qd-sim over a
# pseudo-terminal, in real time with the line's pacing.
#
#   qd_update_e2e.sh QD_UPDATE QD_SIM CASE     run one case
#   qd_update_e2e.sh QD_UPDATE QD_SIM --list   the case names
#
# Each case works in a folder of its own (settings, page image folder, port
# link) and ends every process it started, whatever happens.
set -u

QD_UPDATE=$1
QD_SIM=$2
CASE=$3
FIXTURES=$(cd "$(dirname "$0")" && pwd)

# Faults of the unit and what the update must answer: case name, qd-sim
# fault arguments, exit code, the failure sentence that leads the report
# (with what the unit answered instead of its identification; a sentence
# ending in * is the start of its line: babble is random).
FAULT_TABLE=(
  'wrong-id|wrong-id|11|Invalid version response from the Corvane Qd Interface. (expected "VE4/8-2.11-2560", got "VE4/8-2.10-2560")'
  'short-id|short-id|11|Invalid version response from the Corvane Qd Interface. (expected "VE4/8-2.11-2560", got "VE4/8-2.11-256")'
  'long-id|long-id|11|Invalid version response from the Corvane Qd Interface. (expected "VE4/8-2.11-2560", got "VE4/8-2.11-25600")'
  'babble|babble|11|Invalid version response from the Corvane Qd Interface. (expected "VE4/8-2.11-2560", got "*'
  "silent-query|silent-query|10|No response from the Corvane Qd Interface."
  "bad-ready|bad-ready|13|Invalid ready response from the Corvane Qd Interface."
  "no-ready|no-ready|12|No ready response from the Corvane Qd Interface."
  "no-ack|no-ack-after-page 1|10|No response from the Corvane Qd Interface."
  "resend-forever|resend-forever-page 1|13|Invalid ready response from the Corvane Qd Interface."
)
OTHER_CASES=(success success-hex-file resend-4 junk-before-ready wait-expired vanish invalid-hex
             missing-hex missing-description image-write-fails busy-port unknown-port interrupt-waiting
             interrupt-transfer interrupt-quit stuck-line stuck-waiting end-not-sent settings-read-only convert bad-usage
             stalled-reader end-lost end-lost-taken unit-restart stop-resume outputs-clash)

if [ "$CASE" = "--list" ]; then
  for row in "${FAULT_TABLE[@]}"; do echo "fault-${row%%|*}"; done
  printf '%s\n' "${OTHER_CASES[@]}"
  exit 0
fi

# Everything the programs keep lies in the case's folder.
source "$FIXTURES/qd_update_case_lib.sh"
SIM_PID=""
SIM_PREFIX="" # a command qd-sim runs under (chrt), or nothing
qd_case_setup qd-update-e2e "1.0 e2e"
PORT=$WORK/ttyQD

show() {
  echo "--- qd-update stdout"; cat "$WORK/out" 2>/dev/null
  echo "--- qd-update stderr"; cat "$WORK/err" 2>/dev/null
  echo "--- qd-sim"; cat "$WORK/sim.out" 2>/dev/null
}

start_sim() {
  $SIM_PREFIX "$QD_SIM" --link "$PORT" --dump "$WORK/flash.bin" "$@" > "$WORK/sim.out" 2>&1 &
  SIM_PID=$!
  for _ in $(seq 100); do
    grep -q '^qd-sim: port' "$WORK/sim.out" 2>/dev/null && [ -e "$PORT" ] && return 0
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.05
  done
  fail "qd-sim did not start"; show; exit 1
}

stop_sim() {
  [ -n "$SIM_PID" ] || return 0
  kill -TERM "$SIM_PID" 2>/dev/null
  wait "$SIM_PID" 2>/dev/null
  SIM_PID=""
}

# Into a file, each line of a run on stderr starts with its time.
STAMP_RE='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z '

# unstamp FILE: the lines without their times, which FILE.stamped keeps.
unstamp() {
  cp "$1" "$1.stamped"
  sed -E "s/$STAMP_RE//" "$1.stamped" > "$1"
}

# Runs qd-update to its end; RC holds its exit code. A run that hangs is
# ended by timeout (exit 124), which no case expects.
run_update() {
  timeout 60 "$QD_UPDATE" --progress lines "$@" > "$WORK/out" 2> "$WORK/err"
  RC=$?
  unstamp "$WORK/err"
}

# Starts qd-update in the background and waits until stderr shows `line`.
start_update_until() {
  local line=$1; shift
  "$QD_UPDATE" --progress lines "$@" > "$WORK/out" 2> "$WORK/err" &
  UPDATE_PID=$!
  for _ in $(seq 200); do
    grep -qF -- "$line" "$WORK/err" 2>/dev/null && return 0
    kill -0 "$UPDATE_PID" 2>/dev/null || break
    sleep 0.05
  done
  fail "qd-update never showed \"$line\""; show; exit 1
}

expect_err_line() { grep -qxF -- "$1" "$WORK/err" || fail "stderr lacks the line \"$1\""; }
expect_err_text() { grep -qF -- "$1" "$WORK/err" || fail "stderr lacks \"$1\""; }
expect_no_trailing_blanks() {
  ! grep -n ' $' "$WORK/err" > /dev/null || fail "stderr has lines ending in blanks"
}

# The failure report: the sentence leads, then the common failure text.
expect_failure_report() {
  local sentence=$1
  local first
  if [ "${sentence: -1}" = "*" ]; then
    first=$(awk -v s="${sentence%\*}" 'index($0, s) == 1 { print NR; exit }' "$WORK/err")
  else
    first=$(grep -n -m1 -xF -- "$sentence" "$WORK/err" | cut -d: -f1)
  fi
  if [ -z "$first" ]; then fail "stderr lacks the sentence \"$sentence\""; return; fi
  [ "$(sed -n "$((first + 1))p" "$WORK/err")" = "" ] || fail "no blank line after the sentence"
  [ "$(sed -n "$((first + 2))p" "$WORK/err")" = "Firmware update terminated." ] ||
    fail "the common failure text does not follow the sentence"
  expect_err_line "If you continue to have problems, contact Brinmark Systems for support."
  [ ! -s "$WORK/out" ] || fail "stdout is not empty after a failure"
}

expect_flash_is_image() {
  "$QD_UPDATE" --convert "$1" "$WORK/image.bin" > /dev/null || { fail "--convert failed"; return; }
  stop_sim # writes the dump
  cmp "$WORK/image.bin" "$WORK/flash.bin" || fail "the unit's flash differs from the page image"
}

expect_success() {
  expect_rc 0
  [ "$(cat "$WORK/out")" = "Corvane Qd Interface firmware successfully updated" ] || fail "no success line on stdout"
  expect_err_line "Press & release the Corvane Qd Reset button to start update."
  expect_err_line "Boot loader version  =  VE4/8-2.11-2560"
  expect_err_line "Sending hex file page  3  of  3"
  grep -v '^$' "$WORK/err.stamped" | grep -vqE "$STAMP_RE" && fail "a line on stderr without its time"
  expect_no_image
  expect_no_trailing_blanks
}

case_fault() {
  local row=$1 name faultargs code sentence
  IFS='|' read -r name faultargs code sentence <<< "$row"
  # shellcheck disable=SC2086
  start_sim --reset-on-poll --fault $faultargs
  run_update --port "$PORT" --firmware "$DESCRIPTION"
  expect_rc "$code"
  expect_failure_report "$sentence"
  expect_no_image
  expect_no_trailing_blanks
  [ ! -e "$SETTINGS" ] || fail "a failed update remembered the port"
}

case_success() {
  # The dialog remembered another adapter before; the port used now replaces
  # it, the device beside the number, so the dialog's next start selects it.
  mkdir -p "$(dirname "$SETTINGS")"
  printf '[Settings]\nComPort=5\nComDevice=/dev/serial/by-id/usb-adapter-A\n' > "$SETTINGS"
  start_sim --reset-after 1200
  run_update --port "$PORT" --firmware "$DESCRIPTION"
  expect_success
  expect_err_line "Firmware version  =  1.0 e2e"
  grep -qx 'ComPort=19' "$SETTINGS" 2>/dev/null || fail "the port was not remembered as 19 (the first extra device)"
  grep -q 'usb-adapter-A' "$SETTINGS" && fail "the device of the adapter used before is still remembered"
  grep -qx "ComDevice=$(readlink -f "$PORT")" "$SETTINGS" || grep -qx "ComDevice=$PORT" "$SETTINGS" ||
    fail "the device used was not remembered beside its number: $(cat "$SETTINGS")"
  expect_flash_is_image "$WORK/fw/fw.hex"
}

# A reader of the output that takes nothing (a full pipe nobody reads) holds
# up no transfer: the unit is updated in its usual time, and Ctrl-C then ends
# qd-update at once with the unit's result.
case_stalled-reader() {
  "$QD_UPDATE" --convert "$WORK/fw/fw.hex" "$WORK/image.bin" > /dev/null || fail "--convert failed"
  start_sim --reset-on-poll
  mkdir -p "$WORK/stall"
  mkfifo "$WORK/stall/fifo"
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
time.sleep(120)' "$WORK/stall/fifo" "$WORK/stall/full" &
  local stall=$!
  for _ in $(seq 100); do [ -e "$WORK/stall/full" ] && break; sleep 0.05; done
  "$QD_UPDATE" --progress lines --port "$PORT" --firmware "$DESCRIPTION" > "$WORK/stall/fifo" 2>&1 &
  UPDATE_PID=$!
  local updated=""
  for _ in $(seq 200); do
    cmp -s "$WORK/image.bin" "$WORK/flash.bin" && { updated=1; break; }
    sleep 0.05
  done
  [ -n "$updated" ] || fail "the unit was not updated within 10 s while the output was stuck"
  local start; start=$(date +%s%N)
  kill -INT "$UPDATE_PID"
  wait_update
  local took=$(( ($(date +%s%N) - start) / 1000000 ))
  [ "$took" -le 1500 ] || fail "Ctrl-C took $took ms to end qd-update"
  expect_rc 0
  kill "$stall" 2>/dev/null; wait "$stall" 2>/dev/null
  expect_no_image
}

# A settings file made read-only is left as it is; the run says the port was
# not remembered.
case_settings-read-only() {
  mkdir -p "$(dirname "$SETTINGS")"
  printf '[Settings]\nComPort=3\n' > "$SETTINGS"
  chmod 0444 "$SETTINGS"
  start_sim --reset-on-poll
  run_update --port "$PORT" --firmware "$DESCRIPTION"
  expect_success
  expect_err_line "Note: the port could not be remembered for the next start (the settings file cannot be written)."
  [ "$(cat "$SETTINGS")" = "$(printf '[Settings]\nComPort=3')" ] || fail "the read-only settings file was changed"
  [ "$(stat -c %a "$SETTINGS")" = 444 ] || fail "the settings file lost its mode"
}

case_success-hex-file() {
  start_sim --reset-on-poll
  run_update --port "$PORT" --firmware "$WORK/fw/fw.hex" --no-remember
  expect_success
  [ ! -e "$SETTINGS" ] || fail "--no-remember stored the port"
  expect_flash_is_image "$WORK/fw/fw.hex"
}

case_resend-4() {
  start_sim --reset-on-poll --fault resend 4
  run_update --port "$PORT" --firmware "$DESCRIPTION"
  expect_success
  [ "$(grep -c 'sent again' "$WORK/err")" -eq 12 ] || fail "expected 4 resends of each of 3 pages"
  expect_flash_is_image "$WORK/fw/fw.hex"
}

case_junk-before-ready() {
  start_sim --reset-on-poll --fault junk-before-ready
  run_update --port "$PORT" --firmware "$DESCRIPTION"
  expect_success
  expect_flash_is_image "$WORK/fw/fw.hex"
}

case_wait-expired() {
  start_sim --reset-on-poll --fault silence
  run_update --port "$PORT" --firmware "$DESCRIPTION" --wait 1.5
  expect_rc 9
  expect_err_text "did not answer within 1.5 s (--wait)"
  expect_no_image
}

case_vanish() {
  start_sim --reset-on-poll --fault vanish-after-page 1
  run_update --port "$PORT" --firmware "$DESCRIPTION"
  expect_rc 14
  expect_err_text "The serial port $PORT stopped working"
  expect_err_line "Firmware update terminated."
  expect_no_image
}

# The line stops taking bytes after page 0 (a hung adapter): the next write
# ends at its time limit and the run with the lost port, long before any
# answer limit.
case_stuck-line() {
  start_sim --reset-on-poll --fault stop-reading-after-page 0
  local start=$SECONDS
  run_update --port "$PORT" --firmware "$DESCRIPTION"
  expect_rc 14
  expect_err_text "The serial port $PORT stopped working"
  expect_err_line "Firmware update terminated."
  [ ! -s "$WORK/out" ] || fail "stdout is not empty after a failure"
  [ $((SECONDS - start)) -lt 10 ] || fail "the stuck write was not ended by its time limit"
  expect_no_image
  [ ! -e "$SETTINGS" ] || fail "a failed update remembered the port"
}

# A line that takes not even the poll byte ends the wait at the first poll.
case_stuck-waiting() {
  start_sim --fault stop-reading
  run_update --port "$PORT" --firmware "$DESCRIPTION"
  expect_rc 14
  expect_err_text "The serial port $PORT stopped working"
  expect_no_image
}

# Every page accepted, then the end command cannot be written: a failure with
# words of its own, never the success line.
case_end-not-sent() {
  start_sim --reset-on-poll --fault stop-reading-after-page 2
  run_update --port "$PORT" --firmware "$DESCRIPTION"
  expect_rc 14
  expect_err_text "The serial port $PORT stopped working"
  expect_err_line "Every page was written, but the unit was not told to start its firmware: the end command could not be sent to the Corvane Qd Interface."
  [ ! -s "$WORK/out" ] || fail "stdout is not empty although the end command was lost"
  grep -q 'successfully updated' "$WORK/err" && fail "success reported"
  expect_no_image
  [ ! -e "$SETTINGS" ] || fail "a failed update remembered the port"
}

# Every page accepted, the end command written into the driver, then the
# line hangs up in the pause after it: the end command may never have
# reached the unit, so no success; whether the unit went away before it
# (vanish-after-page on the last page) or as it took it (vanish-at-end).
expect_end_lost() {
  expect_rc 14
  expect_err_line "Every page was accepted, but the line failed as the end command went out, so the end command may not have reached the Corvane Qd Interface."
  expect_err_line "You should retry the firmware update procedure."
  [ ! -s "$WORK/out" ] || fail "stdout is not empty although the end command may be lost"
  grep -q 'successfully updated' "$WORK/err" && fail "success reported"
  grep -q '"ok":true' "$WORK/log.jsonl" && fail "the run log records an updated unit"
  grep -q '"exit_code":14' "$WORK/log.jsonl" || fail "the run log lacks the failure: $(cat "$WORK/log.jsonl")"
  expect_no_image
  [ ! -e "$SETTINGS" ] || fail "a failed update remembered the port"
}

# The unit's line must hang up within qd-update's 20 ms pause after the end
# command: qd-sim runs at a real-time priority where the system allows it,
# so that a loaded machine (or a sanitized build) does not make it late. A
# hang-up that came only after the pause is a success qd-update cannot tell
# from a real one; such a run is tried again, twice at most, and a third
# late one fails the case all the same.
end_lost_with() {
  local tries=0
  SIM_PREFIX=""
  chrt -f 50 true 2> /dev/null && SIM_PREFIX="chrt -f 50"
  while :; do
    tries=$((tries + 1))
    rm -f "$WORK/log.jsonl" "$SETTINGS"
    start_sim --reset-on-poll "$@"
    run_update --port "$PORT" --firmware "$DESCRIPTION" --log "$WORK/log.jsonl"
    stop_sim
    [ "$RC" -eq 0 ] && [ "$tries" -lt 3 ] || break
    echo "the line hung up only after the pause (try $tries); again"
  done
  SIM_PREFIX=""
  expect_end_lost
}

case_end-lost() {
  end_lost_with --fault vanish-after-page 2
}

case_end-lost-taken() {
  end_lost_with --fault vanish-at-end
}

# The unit restarts after page 0: its boot loader answers a 0xC0 in page 1's
# data with its ready byte, which qd-update reports as a restart.
case_unit-restart() {
  start_sim --reset-on-poll --fault restart-after-page 0
  run_update --port "$PORT" --firmware "$DESCRIPTION" --log "$WORK/log.jsonl"
  expect_rc 13
  expect_err_line "The unit restarted during the transfer: its boot loader sent its ready byte (0xD0) instead of an answer."
  expect_failure_report "Invalid ready response from the Corvane Qd Interface."
  grep -q 'The unit restarted during the transfer' "$WORK/log.jsonl" || fail "the run log does not say the unit restarted"
  expect_no_image
}

# qd-update is stopped (Ctrl-Z, SIGSTOP) while it waits for page 1's answer,
# which comes 2.5 s into the wait, and resumed 3.5 s later, past the wait's
# 3 s: the answer waiting on the line is taken and the update goes on.
case_stop-resume() {
  start_sim --reset-on-poll --fault slow-ack 2500
  start_update_until "Sending hex file page  1  of  3" --port "$PORT" --firmware "$DESCRIPTION"
  sleep 0.3 # the frame and its pauses are out: the wait for the answer has begun
  kill -STOP "$UPDATE_PID"
  sleep 3.5
  kill -CONT "$UPDATE_PID"
  wait_update
  unstamp "$WORK/err"
  expect_success
  expect_flash_is_image "$WORK/fw/fw.hex"
}

# A trace aimed at the run log under another spelling, or at the firmware,
# is refused before anything is written: both files stay as they were.
case_outputs-clash() {
  start_sim --reset-on-poll
  printf '{"kept":1}\n' > "$WORK/run.log"
  cp "$WORK/run.log" "$WORK/run.log.before"
  cp "$WORK/fw/fw.hex" "$WORK/fw.hex.before"
  run_update --port "$PORT" --firmware "$DESCRIPTION" --log "$WORK/run.log" --trace "$WORK/./run.log"
  expect_rc 2
  expect_err_text "--log and --trace name the same file"
  cmp -s "$WORK/run.log" "$WORK/run.log.before" || fail "the run log was changed"
  run_update --port "$PORT" --firmware "$DESCRIPTION" --trace "$WORK/fw/../fw/fw.hex"
  expect_rc 2
  expect_err_text "--trace names the firmware file"
  cmp -s "$WORK/fw/fw.hex" "$WORK/fw.hex.before" || fail "the firmware file was changed"
  expect_no_image
}

case_invalid-hex() {
  cp "$FIXTURES/qd_update_bad.hex" "$WORK/fw/fw.hex"
  start_sim --reset-on-poll
  run_update --port "$PORT" --firmware "$DESCRIPTION"
  expect_rc 5
  expect_err_line "Invalid firmware hex file."
  expect_err_line "$WORK/fw/fw.hex, line 6: checksum mismatch"
  expect_no_image
  expect_no_trailing_blanks
  grep -q 'Press & release' "$WORK/err" && fail "the reset prompt came although the HEX file is invalid"
}

case_missing-hex() {
  rm "$WORK/fw/fw.hex"
  start_sim --reset-on-poll
  run_update --port "$PORT" --firmware "$DESCRIPTION"
  expect_rc 4
  [ "$(head -n1 "$WORK/err")" = "Unable to open the firmware hex file:" ] || fail "wrong first line"
  expect_err_text "     fw.hex (No such file or directory)"
  expect_no_trailing_blanks
}

case_missing-description() {
  run_update --port "$PORT" --firmware "$WORK/fw/none.txt"
  expect_rc 3
  [ "$(head -n1 "$WORK/err")" = "Unable to open the firmware description file:" ] || fail "wrong first line"
  expect_err_text "$WORK/fw/none.txt"
}

case_image-write-fails() {
  # A file size limit of 0 makes every write to a file fail (EFBIG), as a
  # full disk does (ENOSPC); the output goes through a pipe, which it spares.
  start_sim --reset-on-poll
  ( trap '' XFSZ; ulimit -f 0; exec "$QD_UPDATE" --progress lines --wait 10 --port "$PORT" \
      --firmware "$DESCRIPTION" 2>&1 ) | cat > "$WORK/err"
  RC=${PIPESTATUS[0]}
  unstamp "$WORK/err"
  expect_rc 7
  expect_err_line "Unable to create the temporary firmware file."
  expect_err_text "failed (File too large); it was removed."
  expect_no_image
  grep -q 'Press & release' "$WORK/err" && fail "the reset prompt came although the page image could not be written"
}

case_busy-port() {
  start_sim
  start_update_until "Press & release" --port "$PORT" --firmware "$DESCRIPTION"
  local holder=$UPDATE_PID
  timeout 30 "$QD_UPDATE" --port "$PORT" --firmware "$DESCRIPTION" > "$WORK/out2" 2> "$WORK/err2"
  local rc2=$?
  unstamp "$WORK/err2"
  [ "$rc2" -eq 8 ] || fail "second updater: exit code $rc2, expected 8"
  grep -qxF "Unable to open serial port $PORT" "$WORK/err2" || fail "no 'Unable to open serial port' sentence"
  grep -qF "in use by another program" "$WORK/err2" || fail "no busy hint"
  UPDATE_PID=$holder
  kill -TERM "$UPDATE_PID"
  wait_update
  expect_rc 130
  [ "$FAILED" -eq 0 ] || { echo "--- second updater"; cat "$WORK/err2"; }
}

case_unknown-port() {
  run_update --port "$WORK/no-such-tty" --firmware "$DESCRIPTION"
  expect_rc 8
  expect_err_line "Unable to open serial port $WORK/no-such-tty"
  expect_err_text "does not exist"
}

case_interrupt-waiting() {
  start_sim
  start_update_until "Press & release" --port "$PORT" --firmware "$DESCRIPTION"
  [ -n "$(image_files)" ] || fail "no page image while waiting"
  sleep 0.7 # a poll or two
  kill -INT "$UPDATE_PID"
  wait_update
  expect_rc 130
  expect_err_text "interrupted while waiting for the boot loader"
  expect_no_image
  # The port was let go: the next update gets it.
  stop_sim
  start_sim --reset-on-poll
  run_update --port "$PORT" --firmware "$DESCRIPTION"
  expect_success
}

case_interrupt-transfer() {
  # Each page is sent five times, so the transfer lasts long enough to stop it.
  start_sim --reset-on-poll --fault resend 4
  start_update_until "Sending hex file page  1  of  3" --port "$PORT" --firmware "$DESCRIPTION"
  kill -INT "$UPDATE_PID"
  wait_update
  expect_rc 130
  expect_err_text "Firmware update interrupted after"
  expect_err_text "stays in its boot loader"
  expect_no_image
  [ ! -s "$WORK/out" ] || fail "stdout is not empty after an interrupt"
}

# Ctrl-\ (SIGQUIT) ends the run as Ctrl-C does: port closed, image removed, 130.
case_interrupt-quit() {
  start_sim
  start_update_until "Press & release" --port "$PORT" --firmware "$DESCRIPTION"
  kill -QUIT "$UPDATE_PID"
  wait_update
  expect_rc 130
  expect_err_text "interrupted while waiting for the boot loader"
  expect_no_image
}

case_convert() {
  run_update --convert "$FIXTURES/qd_update_fw.hex" "$WORK/image.bin"
  expect_rc 0
  [ "$(stat -c %s "$WORK/image.bin")" -eq 768 ] || fail "the image is not 3 pages"
  # An invalid file leaves no output, and an earlier output as it was.
  run_update --convert "$FIXTURES/qd_update_bad.hex" "$WORK/new.bin"
  expect_rc 5
  [ "$(head -n1 "$WORK/err")" = "Invalid firmware hex file." ] || fail "wrong first line"
  [ ! -e "$WORK/new.bin" ] || fail "--convert left an output for an invalid file"
  cp "$WORK/image.bin" "$WORK/keep.bin"
  run_update --convert "$FIXTURES/qd_update_bad.hex" "$WORK/image.bin"
  cmp -s "$WORK/image.bin" "$WORK/keep.bin" || fail "a failed --convert changed an existing output"
  # A write that fails (a file size limit standing in for a full disk) leaves nothing.
  ( trap '' XFSZ; ulimit -f 0; exec "$QD_UPDATE" --convert "$FIXTURES/qd_update_fw.hex" "$WORK/full.bin" 2>&1 ) |
    cat > "$WORK/err"
  RC=${PIPESTATUS[0]}
  expect_rc 15
  expect_err_text "Unable to write the page image $WORK/full.bin (File too large)"
  [ ! -e "$WORK/full.bin" ] || fail "a failed write left its output"
  ls -A "$WORK" | grep -q '\.part$' && fail "--convert left a partial file"
}

case_bad-usage() {
  local args
  for args in "" "--port" "--port X --wait 0" "--port X --wait soon" "--bogus" "--convert a" "--list-ports --convert a b"; do
    # shellcheck disable=SC2086
    run_update $args
    [ "$RC" -eq 2 ] || fail "\"$args\": exit code $RC, expected 2"
    grep -q '^qd-update: ' "$WORK/err" || fail "\"$args\": no message"
  done
}

case $CASE in
  fault-*)
    found=""
    for row in "${FAULT_TABLE[@]}"; do
      [ "fault-${row%%|*}" = "$CASE" ] && { found=1; case_fault "$row"; }
    done
    [ -n "$found" ] || { echo "unknown case $CASE"; exit 2; }
    ;;
  *)
    if ! printf '%s\n' "${OTHER_CASES[@]}" | grep -qx -- "$CASE"; then echo "unknown case $CASE"; exit 2; fi
    "case_$CASE"
    ;;
esac

if [ "$FAILED" -ne 0 ]; then show; exit 1; fi
echo "PASS: $CASE"
