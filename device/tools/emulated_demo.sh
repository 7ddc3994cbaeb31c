#!/usr/bin/env bash
# The demo on the emulated unit: a real ATmega2560 boot loader on simavr,
# with the old sample firmware 1.1.0 in flash, updated by qd-update to the
# sample firmware in samples/ (1.2.0). Reset is pressed for you when
# qd-update asks for it; then the new firmware's banner is read off the line
# and the unit's flash is checked against the page image.
#
#   device/tools/emulated_demo.sh [BUILD_DIR]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
unit=$build/device/qd-emulated-unit
if [ ! -x "$unit" ] || [ ! -f "$build/device/qd_bootloader.hex" ]; then
    echo "emulated_demo: the emulated unit is not built (needs avr-gcc and simavr)" >&2
    exit 2
fi
host="$build/qd-update"
host_args="--no-remember --progress lines"
if [ ! -x "$host" ]; then
    host="python3 $root/device/tools/qd_host.py"
    host_args=""
fi
echo "emulated_demo: unit = $unit (ATmega2560 on simavr, real time)"
echo "emulated_demo: host = $host"
exec bash "$root/tests/e2e/emulated_unit_test.sh" --unit "$unit" \
    --bootloader "$build/device/qd_bootloader.hex" --app "$build/device/qd_sample_1_1_0.hex" \
    --host "$host" --host-args "$host_args" --firmware "$root/samples/Qd_Interface.txt" \
    --banner "Qd sample firmware 1.2.0" --status "writes=2 overruns=0 garbled=0" --show-host
