#!/usr/bin/env bash
# A 255-page update through ser2net on the loopback, RFC 2217 and raw TCP,
# against the same unit (qd-sim, realistic 57600-baud pacing) on its local
# pseudo-terminal. Figures, not a test: the mean whole-run and page-phase
# times of each way and their ratio to the local port's.
#
#   bench/network_update.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR (default build) holds qd-update and qd-sim; ser2net must be
# installed; CHARDELAY=true in the environment measures with ser2net's
# default chardelay instead of chardelay: false. ser2net runs in the foreground on its own configuration and a
# free port on 127.0.0.1, and is ended with the benchmark.
#
# Whole run: from qd-update's start to its exit (the network ways include
# the connect and the opening exchange). Page phase: from the "Boot loader
# version" line to the exit.
set -u

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
RUNS=${2:-3}
QD_UPDATE=$BUILD/qd-update
QD_SIM=$BUILD/qd-sim
for f in "$QD_UPDATE" "$QD_SIM"; do
  [ -x "$f" ] || { echo "no $f; build the qd-update and qd-sim targets first" >&2; exit 2; }
done
command -v ser2net > /dev/null || { echo "ser2net is not installed" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qd-network-bench.XXXXXX")
SIM_PID=""
SER2NET_PID=""
cleanup() {
  [ -n "$SER2NET_PID" ] && kill -KILL "$SER2NET_PID" 2> /dev/null && wait "$SER2NET_PID" 2> /dev/null
  [ -n "$SIM_PID" ] && kill -TERM "$SIM_PID" 2> /dev/null && wait "$SIM_PID" 2> /dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -m 700 "$WORK/run"
export XDG_RUNTIME_DIR=$WORK/run XDG_CONFIG_HOME=$WORK/config

python3 "$ROOT/bench/full_image_hex.py" "$WORK/full.hex"
"$QD_SIM" --link "$WORK/ttyQD" --reset-on-poll > "$WORK/sim.out" 2>&1 &
SIM_PID=$!
for _ in $(seq 100); do grep -q '^qd-sim: port' "$WORK/sim.out" && break; sleep 0.05; done

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}
P1=$(free_port)
P2=$(free_port)
# CHARDELAY=true keeps ser2net's default: it holds each byte from the line
# a little (at least a millisecond, some character times) to send several in
# one packet, which the unit's one-byte answers pay for on every page.
CHARDELAY=${CHARDELAY:-false}
cat > "$WORK/ser2net.yaml" <<EOF
connection: &rfc2217
  accepter: telnet(rfc2217),tcp,127.0.0.1,$P1
  connector: serialdev,$WORK/ttyQD,57600n81,local
  options:
    chardelay: $CHARDELAY
connection: &raw
  accepter: tcp,127.0.0.1,$P2
  connector: serialdev,$WORK/ttyQD,57600n81,local
  options:
    chardelay: $CHARDELAY
EOF
ser2net -n -u -c "$WORK/ser2net.yaml" -P "$WORK/ser2net.pid" > "$WORK/ser2net.out" 2>&1 &
SER2NET_PID=$!
for p in "$P1" "$P2"; do
  for _ in $(seq 100); do ss -Hltn "sport = :$p" | grep -q . && break; sleep 0.05; done
done

# run PORT: one update; prints "WHOLE_MS PAGES_MS".
run() {
  local start end first
  start=$(date +%s%N)
  "$QD_UPDATE" --progress lines --no-remember --port "$1" --firmware "$WORK/full.hex" > "$WORK/out" 2> "$WORK/err" ||
    { echo "the update over $1 failed:" >&2; cat "$WORK/err" >&2; exit 1; }
  end=$(date +%s%N)
  first=$(grep -m1 'Boot loader version' "$WORK/err" | cut -c1-23)
  first=$(date -u -d "$first" +%s%N)
  echo "$(( (end - start) / 1000000 )) $(( (end - first) / 1000000 ))"
}

declare -A WHOLE PAGES
WAYS=(local rfc2217 raw)
declare -A PORT=([local]="$WORK/ttyQD" [rfc2217]="rfc2217://127.0.0.1:$P1" [raw]="tcp://127.0.0.1:$P2")
for ((i = 1; i <= RUNS; i++)); do
  for way in "${WAYS[@]}"; do
    # ser2net lets go of the line a moment after a client has gone; the
    # next way's connection to the same line would find it still held.
    sleep 1
    read -r w p <<< "$(run "${PORT[$way]}")"
    [ -n "${p:-}" ] || exit 1
    echo "run $i $way: whole $w ms, pages $p ms"
    WHOLE[$way]=$(( ${WHOLE[$way]:-0} + w ))
    PAGES[$way]=$(( ${PAGES[$way]:-0} + p ))
  done
done

echo
printf '%-8s %12s %12s %10s %10s\n' way "whole ms" "pages ms" "whole x" "pages x"
for way in "${WAYS[@]}"; do
  w=$(( WHOLE[$way] / RUNS )); p=$(( PAGES[$way] / RUNS ))
  lw=$(( WHOLE[local] / RUNS )); lp=$(( PAGES[local] / RUNS ))
  printf '%-8s %12d %12d %10s %10s\n' "$way" "$w" "$p" \
    "$(awk -v a="$w" -v b="$lw" 'BEGIN { printf "%.4f", a / b }')" \
    "$(awk -v a="$p" -v b="$lp" 'BEGIN { printf "%.4f", a / b }')"
done
