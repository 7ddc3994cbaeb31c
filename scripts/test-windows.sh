#!/usr/bin/env bash
# Cross-builds the Windows unit tests with mingw-w64 and runs them under Wine
# in a fresh prefix, with COM5 and COM6 mapped onto a linked pair of
# pseudo-terminals (what is written to one arrives at the other) and listed
# under HKLM\Hardware\DeviceMap\SERIALCOMM.
#
#   scripts/test-windows.sh [BUILD_FOLDER]     (default: build-win beside the sources)
#
# Needs: mingw-w64, cmake, googletest (the source package), wine64, python3;
# xvfb-run when there is no display. Exits non-zero when any test fails.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build-win}"
JOBS="${QD_JOBS:-2}"
COM_PORT=5
COM_PEER=6

# Wine wants a display for its windows; without one, run under a virtual one.
if [[ -z "${DISPLAY:-}" && -z "${QD_UNDER_XVFB:-}" ]] && command -v xvfb-run >/dev/null; then
    export QD_UNDER_XVFB=1
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

WINE="$(command -v wine64 || true)"
[[ -z "$WINE" && -x /usr/lib/wine/wine64 ]] && WINE=/usr/lib/wine/wine64
[[ -z "$WINE" ]] && WINE="$(command -v wine || true)"
if [[ -z "$WINE" ]]; then
    echo "test-windows: wine64 is not installed" >&2
    exit 2
fi

echo "== build ($BUILD)"
if [[ ! -f "$BUILD/CMakeCache.txt" ]]; then
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DQD_BUILD_QT=OFF
fi
TARGETS=(qd_unit_tests qd_win32_companion qd-update)
if [[ "$(cmake --build "$BUILD" --target help)" == *"... qd_dialog_tests"* ]]; then
    TARGETS+=(qd_dialog_tests)
fi
cmake --build "$BUILD" -j"$JOBS" --target "${TARGETS[@]}"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/qd-wine-XXXXXX")"
RELAY_PID=""
NET_PIDS=""
cleanup() {
    [[ -n "$RELAY_PID" ]] && kill "$RELAY_PID" 2>/dev/null || true
    # shellcheck disable=SC2086
    [[ -n "$NET_PIDS" ]] && kill -KILL $NET_PIDS 2>/dev/null || true
    WINEPREFIX="$WORK/prefix" wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WORK"
}
trap cleanup EXIT

export WINEPREFIX="$WORK/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko installer prompts

echo "== wine prefix ($WINEPREFIX)"
mkdir -p "$WINEPREFIX"
# Keep one server: the SERIALCOMM key lives only in its memory. Its own
# output (an object dump when it is stopped) is of no interest here.
wineserver -p >/dev/null 2>&1
start=$(date +%s)
"$WINE" wineboot -i >/dev/null 2>&1
echo "wineboot -i took $(( $(date +%s) - start )) s"

# The pair of pseudo-terminals. The relay keeps both slave sides open itself,
# so a test that closes its port never hangs the line up.
python3 - "$WORK/com$COM_PORT" "$WORK/com$COM_PEER" <<'EOF' &
import os, pty, select, sys, tty
pairs = [pty.openpty() for _ in range(2)]
for (master, slave), link in zip(pairs, sys.argv[1:3]):
    tty.setraw(slave)
    os.symlink(os.ttyname(slave), link)
a, b = pairs[0][0], pairs[1][0]
while True:
    ready, _, _ = select.select([a, b], [], [])
    for fd in ready:
        try:
            data = os.read(fd, 4096)
        except OSError:
            continue
        os.write(b if fd == a else a, data)
EOF
RELAY_PID=$!
for _ in $(seq 100); do
    [[ -L "$WORK/com$COM_PORT" && -L "$WORK/com$COM_PEER" ]] && break
    sleep 0.05
done
for n in $COM_PORT $COM_PEER; do
    ln -sfn "$(readlink -f "$WORK/com$n")" "$WINEPREFIX/dosdevices/com$n"
    "$WINE" reg add 'HKLM\Hardware\DeviceMap\SERIALCOMM' /v "QdTest$n" /t REG_SZ /d "COM$n" /f >/dev/null 2>&1
done
echo "COM$COM_PORT -> $(readlink "$WINEPREFIX/dosdevices/com$COM_PORT"), COM$COM_PEER -> $(readlink "$WINEPREFIX/dosdevices/com$COM_PEER")"

export QD_TEST_COM_PORT=$COM_PORT
export QD_TEST_COM_PEER=$COM_PEER
COMPANION="$(find "$BUILD" -name qd_win32_companion.exe -print -quit)"
if [[ -n "$COMPANION" ]]; then
    export QD_TEST_COMPANION="$("$WINE" winepath -w "$COMPANION" 2>/dev/null | tr -d '\r')"
fi

LOGS="$BUILD/wine-logs"
mkdir -p "$LOGS"
status=0
for exe in "$BUILD/tests/qd_unit_tests.exe" "$BUILD/tests/qd_dialog_tests.exe"; do
    [[ -f "$exe" ]] || continue
    echo "== $(basename "$exe")"
    log="$LOGS/$(basename "$exe" .exe).log"
    set +e
    "$WINE" "$exe" --gtest_color=no >"$log" 2>&1
    rc=$?
    set -e
    # gtest's closing summary: counts, then the skipped and failed tests.
    sed -n '/^\[==========\] .* ran\./,$p' "$log" | grep -E '^\[|FAILED TESTS?$' || true
    if [[ $rc -ne 0 ]]; then
        echo "-- $(basename "$exe") exited with $rc; the whole output is in $log"
        status=1
    fi
done
# Two units at once through the Windows qd-update: two Linux qd-sim on
# pseudo-terminals mapped to COM7 and COM8 (needs a Linux build of qd-sim:
# QD_SIM, or build/qd-sim beside the sources).
SIM="${QD_SIM:-$ROOT/build/qd-sim}"
QD_UPDATE_EXE="$(find "$BUILD" -maxdepth 1 -name qd-update.exe -print -quit)"
if [[ -x "$SIM" && -n "$QD_UPDATE_EXE" ]]; then
    echo "== qd-update.exe: two units at once"
    two="$WORK/two"
    mkdir -p "$two"
    sims=()
    for n in 7 8; do
        "$SIM" --link "$two/tty$n" --reset-on-poll --dump "$two/flash$n.bin" >"$two/sim$n.log" 2>&1 &
        sims+=($!)
    done
    for n in 7 8; do
        for _ in $(seq 100); do [[ -L "$two/tty$n" ]] && break; sleep 0.05; done
        ln -sfn "$(readlink -f "$two/tty$n")" "$WINEPREFIX/dosdevices/com$n"
    done
    cp "$ROOT/tests/e2e/qd_update_fw.hex" "$two/fw.hex"
    set +e
    timeout 120 "$WINE" "$QD_UPDATE_EXE" --json --no-remember --port COM7 --port COM8 \
        --firmware "$("$WINE" winepath -w "$two/fw.hex" 2>/dev/null | tr -d '\r')" >"$two/out.json" 2>"$two/err.txt"
    rc=$?
    timeout 60 "$WINE" "$QD_UPDATE_EXE" --convert "$("$WINE" winepath -w "$two/fw.hex" 2>/dev/null | tr -d '\r')" \
        "$("$WINE" winepath -w "$two/image.bin" 2>/dev/null | tr -d '\r')" >/dev/null 2>&1
    set -e
    kill -TERM "${sims[@]}" 2>/dev/null || true
    wait "${sims[@]}" 2>/dev/null || true
    two_ok=1
    [[ $rc -eq 0 ]] || { echo "qd-update.exe exited with $rc"; two_ok=0; }
    python3 "$ROOT/tests/e2e/check_events.py" "$ROOT/docs/qd-update-events.schema.json" "$two/out.json" COM7=0 COM8=0 ||
        two_ok=0
    for n in 7 8; do
        cmp "$two/image.bin" "$two/flash$n.bin" || { echo "the unit on COM$n does not hold the page image"; two_ok=0; }
    done
    if [[ $two_ok -eq 1 ]]; then
        echo "[  PASSED  ] two units at once under Wine"
    else
        echo "[  FAILED  ] two units at once under Wine"
        cat "$two/err.txt" "$two/sim7.log" "$two/sim8.log"
        status=1
    fi
else
    echo "== qd-update.exe two-unit run skipped: no Linux qd-sim at $SIM"
fi
# A unit through a network port over Winsock: ser2net on 127.0.0.1 (its own
# configuration, foreground, killed at the end) with a Linux qd-sim behind it.
if [[ -x "$SIM" && -n "$QD_UPDATE_EXE" ]] && command -v ser2net >/dev/null; then
    echo "== qd-update.exe: a unit through rfc2217://127.0.0.1"
    net="$WORK/net"
    mkdir -p "$net"
    "$SIM" --link "$net/tty" --reset-on-poll --dump "$net/flash.bin" >"$net/sim.log" 2>&1 &
    net_sim=$!
    for _ in $(seq 100); do [[ -L "$net/tty" ]] && break; sleep 0.05; done
    net_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
    printf 'connection: &unit\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%s\n  connector: serialdev,%s,57600n81,local\n' \
        "$net_port" "$net/tty" >"$net/ser2net.yaml"
    ser2net -n -u -c "$net/ser2net.yaml" -P "$net/ser2net.pid" >"$net/ser2net.log" 2>&1 &
    net_server=$!
    NET_PIDS="$net_sim $net_server"
    for _ in $(seq 100); do ss -Hltn "sport = :$net_port" 2>/dev/null | grep -q . && break; sleep 0.05; done
    cp "$ROOT/tests/e2e/qd_update_fw.hex" "$net/fw.hex"
    set +e
    timeout 120 "$WINE" "$QD_UPDATE_EXE" --no-remember --progress lines --port "rfc2217://127.0.0.1:$net_port" \
        --firmware "$("$WINE" winepath -w "$net/fw.hex" 2>/dev/null | tr -d '\r')" >"$net/out.txt" 2>"$net/err.txt"
    rc=$?
    timeout 60 "$WINE" "$QD_UPDATE_EXE" --convert "$("$WINE" winepath -w "$net/fw.hex" 2>/dev/null | tr -d '\r')" \
        "$("$WINE" winepath -w "$net/image.bin" 2>/dev/null | tr -d '\r')" >/dev/null 2>&1
    set -e
    kill -KILL "$net_server" 2>/dev/null || true
    kill -TERM "$net_sim" 2>/dev/null || true
    wait "$net_server" "$net_sim" 2>/dev/null || true
    NET_PIDS=""
    if [[ $rc -eq 0 ]] && cmp -s "$net/image.bin" "$net/flash.bin"; then
        echo "[  PASSED  ] a unit through a network port under Wine"
    else
        echo "[  FAILED  ] a unit through a network port under Wine (exit $rc)"
        cat "$net/err.txt" "$net/sim.log" "$net/ser2net.log"
        status=1
    fi
else
    echo "== qd-update.exe network run skipped: no Linux qd-sim, qd-update.exe or ser2net"
fi
exit $status
