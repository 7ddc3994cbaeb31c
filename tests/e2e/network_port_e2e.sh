#!/usr/bin/env bash
# qd-update through a real serial device server: ser2net on 127.0.0.1, a
# free port and a configuration of the case's own, with qd-sim's
# pseudo-terminal behind it, in RFC 2217 (telnet) and raw TCP modes.
#
#   network_port_e2e.sh QD_UPDATE QD_SIM CASE [QD_STATION]   run one case
#   network_port_e2e.sh QD_UPDATE QD_SIM --list                the case names
#
# The station-* cases run qd-station (the Qt program, offscreen) instead of
# qd-update; they need QD_STATION.
#
# ser2net runs in the foreground (-n) with its own configuration (-c), pid
# file (-P) and no UUCP locks (-u); it is killed on every way out. The
# system's own ser2net service, if any, is never touched.
set -u

QD_UPDATE=$1
QD_SIM=$2
CASE=$3
QD_STATION=${4:-}
HERE=$(cd "$(dirname "$0")" && pwd)

CASES=(rfc2217-update raw-update rfc2217-banner-repeat two-ports drop-mid-transfer taken-over no-unit
       refused bad-name connect-interrupted rfc2217-reconnect station-rfc2217)

if [ "$CASE" = "--list" ]; then
  printf '%s\n' "${CASES[@]}"
  exit 0
fi

if ! command -v ser2net > /dev/null; then
  echo "ser2net is not installed (scripts/install-deps.sh installs it)"
  exit 1
fi

source "$HERE/qd_update_case_lib.sh"
SIM_PIDS=()
SER2NET_PID=""
HOLDER_PID=""
qd_case_setup network-port-e2e "1.0 net"

cleanup_all() {
  if [ -n "$HOLDER_PID" ]; then
    kill -KILL "$HOLDER_PID" 2>/dev/null
    wait "$HOLDER_PID" 2>/dev/null
  fi
  if [ -n "$SER2NET_PID" ]; then
    kill -KILL "$SER2NET_PID" 2>/dev/null
    wait "$SER2NET_PID" 2>/dev/null
  fi
  qd_case_cleanup
}
trap cleanup_all EXIT

show() {
  echo "--- qd-update stdout"; cat "$WORK/out" 2>/dev/null
  echo "--- qd-update stderr"; cat "$WORK/err" 2>/dev/null
  for f in "$WORK"/sim*.out; do [ -e "$f" ] && { echo "--- $f"; cat "$f"; }; done
  echo "--- ser2net"; cat "$WORK/ser2net.out" 2>/dev/null
}

# A TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# start_sim N ARGS...: qd-sim number N on $WORK/ttyQDN, its flash dumped to
# $WORK/flashN.bin.
start_sim() {
  local n=$1; shift
  "$QD_SIM" --link "$WORK/ttyQD$n" --dump "$WORK/flash$n.bin" "$@" > "$WORK/sim$n.out" 2>&1 &
  SIM_PIDS+=($!)
  for _ in $(seq 100); do
    grep -q '^qd-sim: port' "$WORK/sim$n.out" 2>/dev/null && [ -e "$WORK/ttyQD$n" ] && return 0
    sleep 0.05
  done
  fail "qd-sim $n did not start"; show; exit 1
}

stop_sims() {
  for pid in "${SIM_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  SIM_PIDS=()
}

# connection NAME MODE PORT DEVICE [OPTION...]: one connection of the
# configuration (ser2net 4's YAML), appended to $WORK/ser2net.yaml; MODE
# rfc2217 (telnet with the COM-PORT-OPTION) or raw.
connection() {
  local name=$1 mode=$2 port=$3 device=$4; shift 4
  local accepter="tcp,127.0.0.1,$port"
  [ "$mode" = rfc2217 ] && accepter="telnet(rfc2217),$accepter"
  {
    echo "connection: &$name"
    echo "  accepter: $accepter"
    echo "  connector: serialdev,$device,57600n81,local"
    if [ $# -gt 0 ]; then
      echo "  options:"
      for o in "$@"; do echo "    $o"; done
    fi
  } >> "$WORK/ser2net.yaml"
}

# Starts ser2net on the configuration and waits until each PORT listens.
start_ser2net() {
  ser2net -n -u -c "$WORK/ser2net.yaml" -P "$WORK/ser2net.pid" > "$WORK/ser2net.out" 2>&1 &
  SER2NET_PID=$!
  for port in "$@"; do
    local up=""
    for _ in $(seq 100); do
      if ss -Hltn "sport = :$port" 2>/dev/null | grep -q .; then up=1; break; fi
      kill -0 "$SER2NET_PID" 2>/dev/null || break
      sleep 0.05
    done
    [ -n "$up" ] || { fail "ser2net does not listen on $port"; show; exit 1; }
  done
}

stop_ser2net() {
  [ -n "$SER2NET_PID" ] || return 0
  kill -KILL "$SER2NET_PID" 2>/dev/null
  wait "$SER2NET_PID" 2>/dev/null
  SER2NET_PID=""
}

# A port on 127.0.0.1 that never answers a connect: it listens, but the
# one place of its accept queue is taken, so the system drops each SYN.
# FULL_PORT is its port; the holder runs until the case ends.
start_full_listener() {
  python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(0)
c = socket.create_connection(s.getsockname(), timeout=2)
print(s.getsockname()[1], flush=True)
time.sleep(120)' > "$WORK/full.port" 2>&1 &
  HOLDER_PID=$!
  for _ in $(seq 100); do
    [ -s "$WORK/full.port" ] && { FULL_PORT=$(cat "$WORK/full.port"); return 0; }
    sleep 0.05
  done
  fail "the listener with a full queue did not start"; exit 1
}

run_update() {
  timeout 60 "$QD_UPDATE" --progress lines "$@" > "$WORK/out" 2> "$WORK/err"
  RC=$?
}

start_update_until() {
  local line=$1; shift
  "$QD_UPDATE" --progress lines "$@" > "$WORK/out" 2> "$WORK/err" &
  UPDATE_PID=$!
  for _ in $(seq 300); do
    grep -qF -- "$line" "$WORK/err" 2>/dev/null && return 0
    kill -0 "$UPDATE_PID" 2>/dev/null || break
    sleep 0.05
  done
  fail "qd-update never showed \"$line\""; show; exit 1
}

expect_err_text() { grep -qF -- "$1" "$WORK/err" || fail "stderr lacks \"$1\""; }

# The flash of qd-sim N holds exactly the page image of the firmware.
expect_flash_is_image() {
  "$QD_UPDATE" --convert "$WORK/fw/fw.hex" "$WORK/image.bin" > /dev/null || { fail "--convert failed"; return; }
  stop_sims # writes the dumps
  for n in "$@"; do
    cmp "$WORK/image.bin" "$WORK/flash$n.bin" || fail "the flash of unit $n differs from the page image"
  done
}

expect_updated() {
  expect_rc 0
  grep -qx "Corvane Qd Interface firmware successfully updated" "$WORK/out" || fail "no success line on stdout"
  expect_err_text "Boot loader version  =  VE4/8-2.11-2560"
  expect_no_image
}

# What the unit received is exactly what a local port would carry: the host's
# bytes recorded by qd-sim hold no doubled 0xFF of the telnet escaping, and
# end with the end command 0xFF 0xFF.
expect_unescaped_record() {
  python3 - "$WORK/record.bin" "$WORK/image.bin" <<'EOF' || fail "the unit did not receive the bytes as sent"
import sys
rec = open(sys.argv[1], "rb").read()
image = open(sys.argv[2], "rb").read()
pages = [image[i:i + 256] for i in range(0, len(image), 256)]
for k, page in enumerate(pages):
    frame = bytes([k >> 8, k & 0xFF]) + page + bytes([sum(page) & 0xFF])
    if frame not in rec:
        sys.exit("page %d is not in the record as a whole frame" % k)
if not rec.endswith(b"\xff\xff"):
    sys.exit("the record does not end with the end command")
EOF
}

case_rfc2217-update() {
  local port; port=$(free_port)
  start_sim 1 --reset-after 1200 --record "$WORK/record.bin"
  connection unit1 rfc2217 "$port" "$WORK/ttyQD1"
  start_ser2net "$port"
  run_update --port "rfc2217://127.0.0.1:$port" --firmware "$DESCRIPTION"
  expect_updated
  [ ! -e "$SETTINGS" ] || ! grep -q '^ComPort=' "$SETTINGS" || fail "a network port was remembered as a number"
  expect_flash_is_image 1
  expect_unescaped_record
}

case_raw-update() {
  local port; port=$(free_port)
  start_sim 1 --reset-after 1200 --record "$WORK/record.bin"
  connection unit1 raw "$port" "$WORK/ttyQD1"
  start_ser2net "$port"
  run_update --port "TCP://127.0.0.1:$port" --firmware "$DESCRIPTION"
  expect_updated
  expect_flash_is_image 1
  expect_unescaped_record
}

# A banner on connect is no answer of the unit; --repeat updates the unit
# twice over the same server, each time on a fresh connection.
case_rfc2217-banner-repeat() {
  local port; port=$(free_port)
  start_sim 1 --reset-on-poll
  connection unit1 rfc2217 "$port" "$WORK/ttyQD1" 'banner: "ser2net port \\p on \\d\r\n"'
  start_ser2net "$port"
  "$QD_UPDATE" --progress lines --repeat --port "rfc2217://127.0.0.1:$port" --firmware "$DESCRIPTION" \
    > "$WORK/out" 2> "$WORK/err" &
  UPDATE_PID=$!
  local done=""
  for _ in $(seq 300); do
    [ "$(grep -c "successfully updated" "$WORK/err" "$WORK/out" 2>/dev/null | awk -F: '{s += $2} END {print s}')" -ge 1 ] &&
      { done=1; break; }
    sleep 0.05
  done
  [ -n "$done" ] || fail "the first unit was not updated"
  # The next unit: Reset pressed again on the same line.
  kill -USR1 "${SIM_PIDS[0]}"
  done=""
  for _ in $(seq 300); do
    [ "$(grep -c '^qd-sim: done' "$WORK/sim1.out")" -ge 2 ] && { done=1; break; }
    sleep 0.05
  done
  [ -n "$done" ] || fail "the second unit was not updated"
  kill -INT "$UPDATE_PID"
  wait_update
  expect_rc 0
  expect_flash_is_image 1
}

# Two units at once, one through each mode.
case_two-ports() {
  local p1 p2; p1=$(free_port); p2=$(free_port)
  start_sim 1 --reset-after 1200
  start_sim 2 --reset-after 1500
  connection unit1 rfc2217 "$p1" "$WORK/ttyQD1"
  connection unit2 raw "$p2" "$WORK/ttyQD2"
  start_ser2net "$p1" "$p2"
  run_update --port "rfc2217://127.0.0.1:$p1" --port "tcp://127.0.0.1:$p2" --firmware "$DESCRIPTION"
  expect_rc 0
  expect_flash_is_image 1 2
}

# The server goes away while the unit is on its pages: the port is lost
# (exit 14), not a unit that stopped answering.
case_drop-mid-transfer() {
  local port; port=$(free_port)
  start_sim 1 --reset-after 1200 --fault no-ack-after-page 1
  connection unit1 rfc2217 "$port" "$WORK/ttyQD1"
  start_ser2net "$port"
  start_update_until "Sending hex file page  1  of  3" --port "rfc2217://127.0.0.1:$port" --firmware "$DESCRIPTION"
  local start; start=$(date +%s%N)
  stop_ser2net
  wait_update
  local took=$(( ($(date +%s%N) - start) / 1000000 ))
  expect_rc 14
  expect_err_text "The network port rfc2217://127.0.0.1:$port stopped working: the connection was closed (the server stopped, the network failed, or another client took the port over)."
  [ "$took" -le 2000 ] || fail "the dropped connection took $took ms to end the run"
  expect_no_image
}

# A second client takes the port over (kickolduser): the first one's port is
# lost, at once.
case_taken-over() {
  local port; port=$(free_port)
  start_sim 1 --fault silence
  connection unit1 raw "$port" "$WORK/ttyQD1" "kickolduser: true"
  start_ser2net "$port"
  start_update_until "Press & release" --port "tcp://127.0.0.1:$port" --firmware "$DESCRIPTION"
  sleep 0.3
  python3 -c 'import socket, sys, time; s = socket.create_connection(("127.0.0.1", int(sys.argv[1]))); time.sleep(3)' \
    "$port" &
  local other=$!
  wait_update
  kill "$other" 2>/dev/null; wait "$other" 2>/dev/null
  expect_rc 14
  expect_err_text "tcp://127.0.0.1:$port stopped working"
}

# A server whose serial device does not exist: the open fails and says why.
case_no-unit() {
  local port; port=$(free_port)
  connection unit1 rfc2217 "$port" "$WORK/no-such-tty"
  start_ser2net "$port"
  run_update --wait 3 --port "rfc2217://127.0.0.1:$port" --firmware "$DESCRIPTION"
  expect_rc 8
  expect_err_text "Unable to open serial port rfc2217://127.0.0.1:$port"
  expect_err_text "closed the connection at once"
}

case_refused() {
  local port; port=$(free_port)
  run_update --port "tcp://127.0.0.1:$port" --firmware "$DESCRIPTION"
  expect_rc 8
  expect_err_text "Unable to open serial port tcp://127.0.0.1:$port"
  expect_err_text "127.0.0.1:$port refused the connection: nothing listens on that port."
  # --list-ports lists a network port given with it by its name.
  "$QD_UPDATE" --list-ports --port "tcp://127.0.0.1:$port" > "$WORK/out" 2> "$WORK/err" || fail "--list-ports failed"
  grep -qE "^127\.0\.0\.1:$port +tcp://127\.0\.0\.1:$port\$" "$WORK/out" || fail "--list-ports lacks the network port"
}

# Ctrl-C while the connect waits for an answer that never comes: the run
# ends within a second as an interrupted one (exit 130), alone and with
# --repeat, never as a port that could not be opened.
case_connect-interrupted() {
  start_full_listener
  local port=$FULL_PORT how
  for how in lone repeat; do
    local extra=()
    [ "$how" = repeat ] && extra=(--repeat)
    "$QD_UPDATE" --progress lines "${extra[@]}" --port "tcp://127.0.0.1:$port" --firmware "$DESCRIPTION" \
      > "$WORK/out" 2> "$WORK/err" &
    UPDATE_PID=$!
    # Its connect is on its way (the SYN unanswered), then Ctrl-C.
    local connecting=""
    for _ in $(seq 100); do
      ss -Htn state syn-sent "dport = :$port" 2>/dev/null | grep -q . && { connecting=1; break; }
      sleep 0.05
    done
    [ -n "$connecting" ] || fail "$how: qd-update did not connect"
    sleep 0.3
    local start; start=$(date +%s%N)
    kill -INT "$UPDATE_PID"
    wait_update
    local took=$(( ($(date +%s%N) - start) / 1000000 ))
    expect_rc 130
    [ "$took" -le 1000 ] || fail "$how: Ctrl-C took $took ms to end the run"
    grep -q "Unable to open" "$WORK/err" "$WORK/out" && fail "$how: the interrupted connect was told as a failed port"
    [ "$how" = lone ] &&
      expect_err_text "Firmware update interrupted before the boot loader answered; nothing was sent to the unit."
    expect_no_image
  done
}

# --repeat over RFC 2217: the first unit updated, then the server is killed
# while the port waits for the next unit and started again on the same port
# a moment later; the port says once that it connects again, is connected
# again, and updates the second unit.
case_rfc2217-reconnect() {
  local port; port=$(free_port)
  start_sim 1 --reset-after 1200
  connection unit1 rfc2217 "$port" "$WORK/ttyQD1"
  start_ser2net "$port"
  local name="rfc2217://127.0.0.1:$port"
  "$QD_UPDATE" --progress lines --repeat --port "$name" --firmware "$DESCRIPTION" > "$WORK/out" 2> "$WORK/err" &
  UPDATE_PID=$!
  local done=""
  for _ in $(seq 400); do
    grep -q "successfully updated" "$WORK/err" && { done=1; break; }
    sleep 0.05
  done
  [ -n "$done" ] || { fail "the first unit was not updated"; return; }
  # The port waits for the next unit on a fresh connection.
  for _ in $(seq 100); do [ "$(grep -c "Press & release" "$WORK/err")" -ge 2 ] && break; sleep 0.05; done
  # What is said from the server's end on (on a loaded machine ser2net may
  # turn the second connection away once more than the quiet tries wait,
  # which is told too).
  local from; from=$(wc -l < "$WORK/err")
  stop_ser2net
  local lost="The network port $name lost its connection; connecting again until the server answers, or press Ctrl-C."
  local back="The network port $name is connected again."
  for _ in $(seq 100); do grep -qF -- "$lost" "$WORK/err" && break; sleep 0.05; done
  expect_err_text "$lost"
  # Away for a while: at least one try finds nothing listening.
  sleep 1.5
  start_ser2net "$port"
  for _ in $(seq 300); do grep -qF -- "$back" "$WORK/err" && break; sleep 0.05; done
  expect_err_text "$back"
  for _ in $(seq 100); do [ "$(grep -c "Press & release" "$WORK/err")" -ge 3 ] && break; sleep 0.05; done
  kill -USR1 "${SIM_PIDS[0]}" # the second unit's Reset
  done=""
  for _ in $(seq 400); do
    [ "$(grep -c "successfully updated" "$WORK/err")" -ge 2 ] && { done=1; break; }
    sleep 0.05
  done
  [ -n "$done" ] || fail "the second unit was not updated after the server came back"
  kill -INT "$UPDATE_PID"
  wait_update
  expect_rc 0
  [ "$(tail -n +$((from + 1)) "$WORK/err" | grep -cF -- "$lost")" -eq 1 ] || fail "the lost connection was not told exactly once"
  [ "$(tail -n +$((from + 1)) "$WORK/err" | grep -cF -- "$back")" -eq 1 ] || fail "the new connection was not told exactly once"
  grep -q "\[exit" "$WORK/err" && fail "a unit failed"
  expect_flash_is_image 1
  expect_no_image
}

# qd-station with a network port named on its command line: started with the
# others, the unit behind ser2net updated, its run-log line under the whole
# name, the flash equal to the image.
case_station-rfc2217() {
  [ -n "$QD_STATION" ] && [ -x "$QD_STATION" ] || { fail "no qd-station given"; return; }
  local port; port=$(free_port)
  start_sim 1 --reset-after 1500
  connection unit1 rfc2217 "$port" "$WORK/ttyQD1"
  start_ser2net "$port"
  local name="rfc2217://127.0.0.1:$port"
  mkdir -p "$WORK/config" "$WORK/data"
  QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" \
    "$QD_STATION" "$DESCRIPTION" "$name" --start --exit-after 1 --log "$WORK/units.log" > "$WORK/out" 2> "$WORK/err" &
  UPDATE_PID=$!
  local waited=0
  while kill -0 "$UPDATE_PID" 2>/dev/null && [ $waited -lt 600 ]; do sleep 0.05; waited=$((waited + 1)); done
  wait_update
  expect_rc 0
  grep -qF "\"port\":\"$name\"" "$WORK/units.log" 2>/dev/null || fail "no run-log line under $name"
  grep -qF '"ok":true' "$WORK/units.log" 2>/dev/null || fail "the unit's line does not say it was updated"
  [ "$(grep -c . "$WORK/units.log" 2>/dev/null)" -eq 1 ] || fail "the run log holds other lines than the unit's"
  [ -n "$(ls -A "$WORK/config" 2>/dev/null)" ] && grep -rq "NetworkPorts" "$WORK/config" && fail "a port named on the command line was remembered"
  expect_flash_is_image 1
  expect_no_image
}

case_bad-name() {
  run_update --port "rfc2217://127.0.0.1" --firmware "$DESCRIPTION"
  expect_rc 8
  expect_err_text "\"rfc2217://127.0.0.1\" is not a network port: the port number is missing (HOST:PORT)"
  run_update --port $'tcp://bad\033name:4000' --firmware "$DESCRIPTION"
  expect_rc 8
  grep -q $'\033' "$WORK/err" && fail "the escape character of the name reached the terminal"
  expect_err_text "is not a network port: a host name holds only letters, digits, '.', '-' and '_'"
}

"case_$CASE"
[ -z "${QD_E2E_SHOW:-}" ] || show
[ "$FAILED" -eq 0 ] || { show; exit 1; }
echo "ok: $CASE"
