#!/usr/bin/env bash
# 16 simulated units under one qd-update --repeat --json whose reader has
# stopped reading (a full pipe), with units whose line stops taking bytes and
# units that vanish mid-transfer; Ctrl-C while the healthy units are in their
# transfer. Prints how long Ctrl-C took to end the run,
# whether every port that is still there is free again and whether a page
# image was left.
#
#   bash bench/station_chaos.sh [BUILD_DIR] [SECONDS_BEFORE_CTRL_C]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
BEFORE=${2:-6}
W=$(mktemp -d "${TMPDIR:-/tmp}/qd-chaos.XXXXXX")
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill -TERM "$p" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$W"
}
trap cleanup EXIT

python3 "$ROOT/bench/full_image_hex.py" "$W/fw.hex"
printf '9.9.9\nfw.hex\n' > "$W/Qd_Interface.txt"
export XDG_CONFIG_HOME=$W/cfg TMPDIR=$W/tmp
mkdir -p "$W/tmp"

ports=()
for i in $(seq 1 16); do
  case $(((i - 1) % 4)) in
    0 | 1) f=(--reset-on-poll) ;;
    2) f=(--reset-on-poll --fault stop-reading-after-page 3) ;;
    3) f=(--reset-on-poll --fault vanish-after-page 3) ;;
  esac
  "$BUILD/qd-sim" --link "$W/tty$i" "${f[@]}" > "$W/sim$i.out" 2>&1 &
  PIDS+=($!)
  ports+=(--port "$W/tty$i")
done
for i in $(seq 1 16); do
  for _ in $(seq 100); do [ -e "$W/tty$i" ] && break; sleep 0.05; done
done

# A reader that holds the pipe open, fills it to the brim and never reads.
mkfifo "$W/out"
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
time.sleep(600)' "$W/out" "$W/full" &
PIDS+=($!)
for _ in $(seq 100); do [ -e "$W/full" ] && break; sleep 0.05; done

"$BUILD/qd-update" --repeat --json --firmware "$W/Qd_Interface.txt" "${ports[@]}" > "$W/out" 2> "$W/err" &
UP=$!
sleep "$BEFORE"
t0=$(date +%s%N)
kill -INT "$UP"
rc=0
wait "$UP" || rc=$?
t1=$(date +%s%N)
printf 'units 16, Ctrl-C after %s s: exit %d, %d ms from Ctrl-C to exit\n' "$BEFORE" "$rc" $(((t1 - t0) / 1000000))

# Every port is free again: a fresh exclusive open of each succeeds.
free=0
for i in $(seq 1 16); do
  [ -e "$W/tty$i" ] || continue
  if python3 -c 'import fcntl, os, sys, termios
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
fcntl.ioctl(fd, termios.TIOCEXCL)
os.close(fd)' "$W/tty$i" 2> /dev/null; then free=$((free + 1)); fi
done
printf 'ports present and free again: %d\n' "$free"
printf 'page images left: %d\n' "$(find "$W/tmp" -name 'Hex-*.tmp' | wc -l)"
printf 'stderr of qd-update:\n'
sed 's/^/  /' "$W/err" | head -20
