#!/usr/bin/env bash
# Time of a whole update with qd-update against qd-sim (realistic line pacing:
# 57600 baud 8N1 both ways, 9 ms page write), against the floor that the
# required pauses and the line allow; and qd-update's CPU time. Figures, not a
# test. docs/qd-update-development.md derives the floor.
#
#   bench/update_time.sh [BUILD_DIR] [RUNS] [trace]
#
# With "trace", every run is made twice, without and with --trace (a wire
# trace of the whole run to a file), one after the other, and the mean of
# each is printed with their difference: the trace's cost.
#
# BUILD_DIR (default build) holds qd-update and qd-sim. Inputs: the sample
# firmware of samples/ when it is there, and a full image of 255 pages
# (random data 0x0000-0xFEFF, generated with python3).
#
# Whole run: from the start of qd-update to its exit. The unit is reset by the
# first poll byte and answers the second with the ready byte, which the third
# tick reads: 200 ms settle + 3 x 500 ms before the transfer, by design.
# Page phase: from the "Boot loader version" line (printed when the
# identification has been taken, 120 ms into the transfer) to the exit.
set -u

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
RUNS=${2:-3}
MODES=(off)
[ "${3:-}" = trace ] && MODES=(off trace)
QD_UPDATE=$BUILD/qd-update
QD_SIM=$BUILD/qd-sim
for f in "$QD_UPDATE" "$QD_SIM"; do
  [ -x "$f" ] || { echo "no $f; build the qd-update and qd-sim targets first" >&2; exit 2; }
done
command -v python3 > /dev/null || { echo "python3 is missing" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qd-update-bench.XXXXXX")
SIM_PID=""
cleanup() {
  [ -n "$SIM_PID" ] && kill -TERM "$SIM_PID" 2> /dev/null && wait "$SIM_PID" 2> /dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -m 700 "$WORK/run"
export XDG_RUNTIME_DIR=$WORK/run XDG_CONFIG_HOME=$WORK/config

python3 "$(dirname "$0")/full_image_hex.py" "$WORK/full.hex"

INPUTS=()
if [ -f "$ROOT/samples/Qd_Interface.txt" ]; then
  SAMPLE_HEX=$ROOT/samples/$(sed -n 2p "$ROOT/samples/Qd_Interface.txt" | tr -d '\r')
  [ -f "$SAMPLE_HEX" ] && INPUTS+=("$SAMPLE_HEX")
fi
INPUTS+=("$WORK/full.hex")

# Floor, in ms: see docs/qd-update-development.md.
#   byte time  tau = 10 bits / 57600 baud
#   page       20 + 258 tau + 9      (number pause; 256 data + checksum on the line; page write; the ack)
#   transfer   100 + 20 + P * page + 20
#   whole      200 + 3 * 500 + transfer
floor_ms() { # PAGES WHAT
  awk -v p="$1" -v what="$2" 'BEGIN {
    tau = 10000 / 57600; page = 20 + 258 * tau + 9
    pages = p * page + 20
    if (what == "pages") print pages
    else if (what == "transfer") print 120 + pages
    else print 1700 + 120 + pages }'
}

printf '%-18s %5s %4s %5s %10s %10s %7s %10s %10s %7s %8s\n' input pages run trace whole_ms floor_ms ratio \
  pages_ms floor_ms ratio cpu_ms
for hex in "${INPUTS[@]}"; do
  "$QD_UPDATE" --convert "$hex" "$WORK/image.bin" > /dev/null || exit 1
  pages=$(($(stat -c %s "$WORK/image.bin") / 256))
  for run in $(seq "$RUNS"); do
   for mode in "${MODES[@]}"; do
    extra=()
    [ "$mode" = trace ] && extra=(--trace "$WORK/run.trace")
    rm -f "$WORK/run.trace"
    rm -f "$WORK/flash.bin" "$WORK/ttyQD"
    "$QD_SIM" --link "$WORK/ttyQD" --reset-on-poll --exit-when-done --dump "$WORK/flash.bin" > "$WORK/sim.out" 2>&1 &
    SIM_PID=$!
    for _ in $(seq 100); do [ -e "$WORK/ttyQD" ] && break; sleep 0.05; done

    start=$EPOCHREALTIME
    /usr/bin/time -o "$WORK/time" -f '%U %S' "$QD_UPDATE" --port "$WORK/ttyQD" --firmware "$hex" \
      --progress lines --no-remember "${extra[@]}" 2>&1 > /dev/null |
      while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done > "$WORK/lines"
    rc=${PIPESTATUS[0]}
    end=$EPOCHREALTIME
    wait "$SIM_PID" 2> /dev/null
    SIM_PID=""
    if [ "$rc" -ne 0 ]; then
      echo "update failed (exit $rc):" >&2; cat "$WORK/lines" >&2; exit 1
    fi
    cmp -s "$WORK/image.bin" "$WORK/flash.bin" || { echo "flash differs from the page image" >&2; exit 1; }
    version=$(awk '/Boot loader version/ { print $1; exit }' "$WORK/lines")
    read -r user sys < "$WORK/time"
    if [ "$mode" = trace ] && ! grep -q ' - end ' "$WORK/run.trace"; then
      echo "the trace has no end line" >&2; exit 1
    fi
    awk -v name="$(basename "$hex")" -v p="$pages" -v run="$run" -v s="$start" -v v="$version" -v e="$end" \
        -v fw="$(floor_ms "$pages" whole)" -v fp="$(floor_ms "$pages" pages)" -v u="$user" -v sy="$sys" \
        -v mode="$mode" 'BEGIN {
      whole = (e - s) * 1000; pg = (e - v) * 1000
      printf "%-18s %5d %4d %5s %10.1f %10.1f %7.4f %10.1f %10.1f %7.4f %8.0f\n",
             name, p, run, mode, whole, fw, whole / fw, pg, fp, pg / fp, (u + sy) * 1000 }' | tee -a "$WORK/rows"
   done
  done
done
if [ "${#MODES[@]}" -gt 1 ]; then
  echo
  printf '%-18s %5s %12s %12s %9s %12s %12s %9s\n' input pages whole_off whole_trace cost_% pages_off pages_trace cost_%
  awk '{ k = $1 " " $2; if ($4 == "off") { wo[k] += $5; po[k] += $8; no[k]++ } else { wt[k] += $5; pt[k] += $8; nt[k]++ } }
       END { for (k in wo) { split(k, a, " ")
         printf "%-18s %5s %12.1f %12.1f %+9.2f %12.1f %12.1f %+9.2f\n", a[1], a[2], wo[k] / no[k], wt[k] / nt[k],
                100 * (wt[k] / nt[k] - wo[k] / no[k]) / (wo[k] / no[k]), po[k] / no[k], pt[k] / nt[k],
                100 * (pt[k] / nt[k] - po[k] / no[k]) / (po[k] / no[k]) } }' "$WORK/rows"
fi
