#!/usr/bin/env bash
# What waiting units cost: 1, 16 and 64 qd-sim whose Reset is never pressed,
# each on a pseudo-terminal of its own, all waited for by one
# `qd-update --port ... --wait SECONDS` until the wait runs out (the
# message then names any other program that has a port open). Each count is
# run with a short and a long wait; qd-update's CPU time (user + system of
# the process, from wait4) gives
#   cpu_ms_unit_s   what a waiting unit costs a second (the difference
#                   between the two runs, per unit and second of waiting)
#   fixed_ms_unit   what a unit costs besides (start, port, the looks at the
#                   start and the end of its wait), per unit
# and, counted by strace when it is there, how often the short run read
# where a process's descriptor points (readlink: the look through every
# process's open files for the "also has ... open" note). Figures, not a
# test.
#
#   bench/waiting_cost.sh [BUILD_DIR] [UNIT_COUNTS...]
#
# BUILD_DIR (default build) holds qd-update and qd-sim; the counts default to
# 1 16 64. The waits are 4 and 14 s.
set -u

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
shift $(( $# > 0 ? 1 : 0 ))
COUNTS=("$@")
[ ${#COUNTS[@]} -gt 0 ] || COUNTS=(1 16 64)
SHORT_S=4 LONG_S=14
QD_UPDATE=$BUILD/qd-update
QD_SIM=$BUILD/qd-sim
for f in "$QD_UPDATE" "$QD_SIM"; do
  [ -x "$f" ] || { echo "no $f; build the qd-update and qd-sim targets first" >&2; exit 2; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qd-waiting-bench.XXXXXX")
SIM_PIDS=()
stop_sims() {
  for pid in "${SIM_PIDS[@]}"; do kill -TERM "$pid" 2> /dev/null && wait "$pid" 2> /dev/null; done
  SIM_PIDS=()
}
cleanup() {
  stop_sims
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -m 700 "$WORK/run"
export XDG_RUNTIME_DIR=$WORK/run XDG_CONFIG_HOME=$WORK/config
python3 "$(dirname "$0")/full_image_hex.py" "$WORK/full.hex"

# Runs qd-update; prints its CPU time in ms and its exit code.
cpu_of() {
  python3 -c '
import os, subprocess, sys
p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
_, status, usage = os.wait4(p.pid, 0)
print("%.2f %d" % ((usage.ru_utime + usage.ru_stime) * 1000, os.waitstatus_to_exitcode(status)))' "$@"
}

printf '%5s %13s %13s %15s %14s %10s\n' units cpu_ms_short cpu_ms_long cpu_ms_unit_s fixed_ms_unit readlinks
for n in "${COUNTS[@]}"; do
  rm -f "$WORK"/tty*
  ports=()
  for i in $(seq "$n"); do
    "$QD_SIM" --link "$WORK/tty$i" > /dev/null 2>&1 &
    SIM_PIDS+=($!)
    ports+=(--port "$WORK/tty$i")
  done
  for i in $(seq "$n"); do
    for _ in $(seq 100); do [ -e "$WORK/tty$i" ] && break; sleep 0.05; done
  done
  expected=9
  [ "$n" -eq 1 ] || expected=16 # several ports: 16 when any unit was not updated
  run=("$QD_UPDATE" "${ports[@]}" --firmware "$WORK/full.hex" --json --no-remember --wait)
  read -r short rc_short < <(cpu_of "${run[@]}" "$SHORT_S")
  read -r long rc_long < <(cpu_of "${run[@]}" "$LONG_S")
  for rc in "$rc_short" "$rc_long"; do
    [ "$rc" -eq "$expected" ] || echo "qd-update exit $rc with $n units ($expected expected)" >&2
  done
  reads=-
  if command -v strace > /dev/null; then
    strace -f -qq -c -e trace=readlink -o "$WORK/strace" "${run[@]}" "$SHORT_S" > /dev/null 2>&1
    reads=$(awk '$NF == "readlink" { print $4 }' "$WORK/strace")
    [ -n "$reads" ] || reads=0
  fi
  stop_sims
  awk -v n="$n" -v s="$short" -v l="$long" -v ds="$((LONG_S - SHORT_S))" -v ss="$SHORT_S" -v r="$reads" 'BEGIN {
    per_s = (l - s) / n / ds
    printf "%5d %13.2f %13.2f %15.3f %14.2f %10s\n", n, s, l, per_s, (s - per_s * n * ss) / n, r }'
done
