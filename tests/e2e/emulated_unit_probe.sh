#!/usr/bin/env bash
# The harness's own models, proven on a program that breaks their rules
# (device/harness/probe): a second SPM while the flash is busy must be
# ignored, and a burst into a slow reader must overrun the receiver.
#   emulated_unit_probe.sh QD_EMULATED_UNIT PROBE_HEX
set -u
unit=$1 probe=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qd-probe.XXXXXX")
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
# Unthrottled: the probe has no time limits of its own, so this also covers --fast.
"$unit" --bootloader "$probe" --link "$work/tty" --fast </dev/null >/dev/null 2>"$work/unit.log" &
pid=$!
for _ in $(seq 200); do [ -L "$work/tty" ] && break; sleep 0.05; done
echo=$(python3 - "$work/tty" <<'PY'
import os, select, sys, termios, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
a = termios.tcgetattr(fd)
a[0] = a[1] = a[3] = 0
a[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
a[4] = a[5] = termios.B57600
termios.tcsetattr(fd, termios.TCSANOW, a)
time.sleep(0.5)
os.write(fd, b"ABCDEFGHIJ")
out, end = b"", time.monotonic() + 2
while time.monotonic() < end:
    if select.select([fd], [], [], 0.1)[0]:
        out += os.read(fd, 64)
print(out.decode(errors="replace"))
PY
)
kill -TERM "$pid"; wait "$pid"; pid=""
echo "echoed: $echo"
cat "$work/unit.log"
[ -n "$echo" ] && [ ${#echo} -lt 10 ] || { echo "FAIL: a slow reader should lose part of a burst"; exit 1; }
python3 "$here/emulated_unit_check.py" status --log "$work/unit.log" spm_ignored=1 erases=1 \
    overruns=$((10 - ${#echo})) || exit 1
echo PASS
