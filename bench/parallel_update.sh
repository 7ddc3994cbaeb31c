#!/usr/bin/env bash
# Several units from one qd-update: 1, 4, 8 and 16 qd-sim (realistic line
# pacing: 57600 baud 8N1 both ways, 9 ms page write), each on a pseudo-terminal
# of its own, all updated by one `qd-update --port ... --port ...`. Prints the
# wall time against the single-unit floor (docs/qd-update-development.md) and against the
# one-unit run, qd-update's total CPU time (user + system) as a share of
# one core, its peak memory and its most threads at once, and those two per
# unit beyond the first count's run. Figures, not a test.
#
#   bench/parallel_update.sh [BUILD_DIR] [UNIT_COUNTS...]
#
# BUILD_DIR (default build) holds qd-update and qd-sim; the counts default to
# 1 4 8 16. The firmware is a full image of 255 pages (random data
# 0x0000-0xFEFF). Every unit's flash is compared with the page image.
set -u

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
shift $(( $# > 0 ? 1 : 0 ))
COUNTS=("$@")
[ ${#COUNTS[@]} -gt 0 ] || COUNTS=(1 4 8 16)
QD_UPDATE=$BUILD/qd-update
QD_SIM=$BUILD/qd-sim
for f in "$QD_UPDATE" "$QD_SIM"; do
  [ -x "$f" ] || { echo "no $f; build the qd-update and qd-sim targets first" >&2; exit 2; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qd-parallel-bench.XXXXXX")
SIM_PIDS=()
cleanup() {
  for pid in "${SIM_PIDS[@]}"; do kill -TERM "$pid" 2> /dev/null && wait "$pid" 2> /dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -m 700 "$WORK/run"
export XDG_RUNTIME_DIR=$WORK/run XDG_CONFIG_HOME=$WORK/config

python3 "$(dirname "$0")/full_image_hex.py" "$WORK/full.hex"
"$QD_UPDATE" --convert "$WORK/full.hex" "$WORK/image.bin" > /dev/null || exit 1
PAGES=$(($(stat -c %s "$WORK/image.bin") / 256))
# The floor of one unit, in ms (docs/qd-update-development.md): settle, three poll ticks,
# identification and ready answer, the pages, the end command.
FLOOR=$(awk -v p="$PAGES" 'BEGIN { tau = 10000 / 57600; print 1700 + 120 + p * (20 + 258 * tau + 9) + 20 }')

printf '%5s %10s %10s %8s %9s %8s %8s %6s %7s %7s %8s %8s\n' units wall_ms floor_ms x_floor x_1unit cpu_ms cpu_pct ok \
  rss_mb threads mb_unit thr_unit
ONE=""
for n in "${COUNTS[@]}"; do
  rm -f "$WORK"/tty* "$WORK"/flash*
  SIM_PIDS=()
  ports=()
  for i in $(seq "$n"); do
    "$QD_SIM" --link "$WORK/tty$i" --reset-on-poll --exit-when-done --dump "$WORK/flash$i.bin" \
      > "$WORK/sim$i.out" 2>&1 &
    SIM_PIDS+=($!)
    ports+=(--port "$WORK/tty$i")
  done
  for i in $(seq "$n"); do
    for _ in $(seq 100); do [ -e "$WORK/tty$i" ] && break; sleep 0.05; done
  done
  start=$EPOCHREALTIME
  /usr/bin/time -o "$WORK/time" -f '%U %S %M' "$QD_UPDATE" "${ports[@]}" --firmware "$WORK/full.hex" --json \
    --no-remember > "$WORK/out.json" 2> "$WORK/err" &
  timer=$!
  # The most threads qd-update had at once, sampled every 200 ms.
  threads=0
  while kill -0 "$timer" 2> /dev/null; do
    updater=$(pgrep -P "$timer" -n 2> /dev/null)
    if [ -n "$updater" ]; then
      t=$(awk '/^Threads:/ { print $2 }' "/proc/$updater/status" 2> /dev/null)
      [ "${t:-0}" -gt "$threads" ] && threads=$t
    fi
    sleep 0.2
  done
  wait "$timer"
  rc=$?
  end=$EPOCHREALTIME
  for pid in "${SIM_PIDS[@]}"; do wait "$pid" 2> /dev/null; done
  SIM_PIDS=()
  good=0
  for i in $(seq "$n"); do cmp -s "$WORK/image.bin" "$WORK/flash$i.bin" && good=$((good + 1)); done
  if [ "$rc" -ne 0 ]; then echo "qd-update exit $rc with $n units:" >&2; tail -5 "$WORK/err" "$WORK/out.json" >&2; fi
  read -r user sys rss < <(tail -n1 "$WORK/time")
  wall=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", (e - s) * 1000 }')
  [ -n "$ONE" ] || { ONE=$wall; ONE_RSS=$rss; ONE_THREADS=$threads; ONE_N=$n; }
  awk -v n="$n" -v w="$wall" -v f="$FLOOR" -v one="$ONE" -v u="$user" -v sy="$sys" -v good="$good" -v rss="$rss" \
    -v thr="$threads" -v one_rss="$ONE_RSS" -v one_thr="$ONE_THREADS" -v one_n="$ONE_N" 'BEGIN {
    cpu = (u + sy) * 1000
    more = n - one_n
    printf "%5d %10.1f %10.1f %8.4f %9.4f %8.0f %7.2f%% %3d/%-3d %7.1f %7d", n, w, f, w / f, w / one, cpu, 100 * cpu / w,
      good, n, rss / 1024, thr
    if (more > 0)
      printf " %8.3f %8.2f\n", (rss - one_rss) / 1024 / more, (thr - one_thr) / more
    else
      printf " %8s %8s\n", "-", "-" }'
done
