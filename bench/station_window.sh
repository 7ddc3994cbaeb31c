#!/usr/bin/env bash
# Units from the station window: 1 to 16 qd-sim (realistic line pacing, as in
# bench/parallel_update.sh), each on a pseudo-terminal of its own, updated by
# one qd-station (offscreen, --start --exit-after N). Prints the wall time
# against the one-unit run, qd-station's CPU time (user + system, window
# and repaint included) as a share of one core, its peak resident memory and
# its most threads at once, and those two per unit beyond the one-unit run.
# Figures, not a test.
#
#   bench/station_window.sh [BUILD_DIR] [UNIT_COUNTS...]
#
# The counts default to 1 4 16. Each unit's result goes to a run log of the
# benchmark's own (--log), as it goes to the user's in production.
set -u

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
shift $(( $# > 0 ? 1 : 0 ))
COUNTS=("$@")
[ ${#COUNTS[@]} -gt 0 ] || COUNTS=(1 4 16)
QD_STATION=$BUILD/qd-station
QD_UPDATE=$BUILD/qd-update
QD_SIM=$BUILD/qd-sim
for f in "$QD_STATION" "$QD_UPDATE" "$QD_SIM"; do
  [ -x "$f" ] || { echo "no $f; build the qd-station, qd-update and qd-sim targets first" >&2; exit 2; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qd-station-bench.XXXXXX")
SIM_PIDS=()
cleanup() {
  for pid in "${SIM_PIDS[@]}"; do kill -TERM "$pid" 2> /dev/null && wait "$pid" 2> /dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -m 700 "$WORK/run"
export XDG_RUNTIME_DIR=$WORK/run XDG_CONFIG_HOME=$WORK/config QT_QPA_PLATFORM=offscreen

python3 "$(dirname "$0")/full_image_hex.py" "$WORK/full.hex"
"$QD_UPDATE" --convert "$WORK/full.hex" "$WORK/image.bin" > /dev/null || exit 1

printf '%5s %10s %9s %8s %8s %6s %7s %7s %8s %8s\n' units wall_ms x_1unit cpu_ms cpu_pct ok rss_mb threads mb_unit thr_unit
ONE=""
ONE_RSS=""
ONE_THREADS=""
for n in "${COUNTS[@]}"; do
  rm -f "$WORK"/tty* "$WORK"/flash* "$WORK/units.log"
  SIM_PIDS=()
  ports=()
  for i in $(seq "$n"); do
    "$QD_SIM" --link "$WORK/tty$i" --reset-on-poll --dump "$WORK/flash$i.bin" > "$WORK/sim$i.out" 2>&1 &
    SIM_PIDS+=($!)
    ports+=("$WORK/tty$i")
  done
  for i in $(seq "$n"); do
    for _ in $(seq 100); do [ -e "$WORK/tty$i" ] && break; sleep 0.05; done
  done
  start=$EPOCHREALTIME
  /usr/bin/time -o "$WORK/time" -f '%U %S %M' "$QD_STATION" "$WORK/full.hex" --start --exit-after "$n" --log "$WORK/units.log" "${ports[@]}" \
    > "$WORK/out" 2> "$WORK/err" &
  timer=$!
  # The most threads the station had at once, sampled every 200 ms.
  threads=0
  while kill -0 "$timer" 2> /dev/null; do
    station=$(pgrep -P "$timer" -n 2> /dev/null)
    if [ -n "$station" ]; then
      t=$(awk '/^Threads:/ { print $2 }' "/proc/$station/status" 2> /dev/null)
      [ "${t:-0}" -gt "$threads" ] && threads=$t
    fi
    sleep 0.2
  done
  wait "$timer"
  rc=$?
  end=$EPOCHREALTIME
  for pid in "${SIM_PIDS[@]}"; do kill -TERM "$pid" 2> /dev/null; wait "$pid" 2> /dev/null; done
  SIM_PIDS=()
  good=0
  for i in $(seq "$n"); do cmp -s "$WORK/image.bin" "$WORK/flash$i.bin" && good=$((good + 1)); done
  logged=$(grep -c '"ok":true' "$WORK/units.log" 2> /dev/null)
  [ "${logged:-0}" -eq "$good" ] || echo "$good units updated, $logged logged as updated" >&2
  if [ "$rc" -ne 0 ]; then echo "qd-station exit $rc with $n units:" >&2; tail -5 "$WORK/err" >&2; fi
  read -r user sys rss < <(tail -n1 "$WORK/time")
  wall=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", (e - s) * 1000 }')
  [ -n "$ONE" ] || { ONE=$wall; ONE_RSS=$rss; ONE_THREADS=$threads; ONE_N=$n; }
  awk -v n="$n" -v w="$wall" -v one="$ONE" -v u="$user" -v sy="$sys" -v good="$good" -v rss="$rss" -v thr="$threads" \
    -v one_rss="$ONE_RSS" -v one_thr="$ONE_THREADS" -v one_n="$ONE_N" 'BEGIN {
    cpu = (u + sy) * 1000
    more = n - one_n
    printf "%5d %10.1f %9.4f %8.0f %7.2f%% %3d/%-3d %7.1f %7d", n, w, w / one, cpu, 100 * cpu / w, good, n, rss / 1024, thr
    if (more > 0)
      printf " %8.3f %8.2f\n", (rss - one_rss) / 1024 / more, (thr - one_thr) / more
    else
      printf " %8s %8s\n", "-", "-" }'
done
