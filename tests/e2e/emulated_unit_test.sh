#!/usr/bin/env bash
# One update of the emulated unit (real ATmega2560 boot loader on simavr),
# driven by a host program the way a user drives it: start the host, wait
# for its reset prompt, press the unit's Reset button, let it run. Then the
# checks: the host's result, the flash (every sent page equals the page
# image, nothing else changed, the boot loader intact), the new application's
# banner on the line, and the harness's counters.
#
#   emulated_unit_test.sh --unit qd-emulated-unit --bootloader qd_bootloader.hex \
#       --host "qd-update" --firmware samples/Qd_Interface.txt [options]
#
#   --app HEX            application already in the unit (it ignores polls, so
#                        only the Reset button reaches the boot loader)
#   --no-reset           do not press Reset (a fresh unit answers by itself)
#   --unit-args "..."    more harness options (--fast, --corrupt-page N, ...)
#   --host-args "..."    more host options
#   --expect success|failure|no-loader
#   --expect-output TEXT a line the host must print (stdout or stderr)
#   --banner TEXT        must arrive on the line after the update
#   --status "k=v ..."   harness counters at exit (writes=2 injected=1 ...)
#   --erased-elsewhere   flash outside the sent pages must be erased
#   --wait SECONDS       the host's --wait (default 60)
#   --show-host          show everything the host printed (for demos)
#   --keep               keep the work folder
set -u

here=$(cd "$(dirname "$0")" && pwd)
check="$here/emulated_unit_check.py"
unit="" bootloader="" host="" firmware="" app="" reset=1 unit_args="" host_args=""
expect=success expect_output="" banner="" status="" erased=0 wait_s=60 keep=0 show_host=0
while [ $# -gt 0 ]; do
    case "$1" in
    --unit) unit=$2; shift ;;
    --bootloader) bootloader=$2; shift ;;
    --host) host=$2; shift ;;
    --firmware) firmware=$2; shift ;;
    --app) app=$2; shift ;;
    --no-reset) reset=0 ;;
    --unit-args) unit_args=$2; shift ;;
    --host-args) host_args=$2; shift ;;
    --expect) expect=$2; shift ;;
    --expect-output) expect_output=$2; shift ;;
    --banner) banner=$2; shift ;;
    --status) status=$2; shift ;;
    --erased-elsewhere) erased=1 ;;
    --wait) wait_s=$2; shift ;;
    --keep) keep=1 ;;
    --show-host) show_host=1 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
[ -n "$unit" ] && [ -n "$bootloader" ] && [ -n "$host" ] && [ -n "$firmware" ] || {
    echo "usage: $0 --unit H --bootloader HEX --host CMD --firmware FILE [options]" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qd-emulated-unit.XXXXXX")
unit_pid="" host_pid=""
cleanup() {
    [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
    [ -n "$unit_pid" ] && kill "$unit_pid" 2>/dev/null && wait "$unit_pid" 2>/dev/null
    if [ "$keep" = 1 ]; then echo "work folder: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    for f in host.out host.err unit.log; do
        [ -f "$work/$f" ] && { echo "--- $f"; tail -n 40 "$work/$f"; }
    done
    exit 1
}
# wait_for SECONDS COMMAND...: true once COMMAND succeeds
wait_for() {
    local limit=$1; shift
    local end=$((SECONDS + limit))
    until "$@"; do
        [ $SECONDS -ge $end ] && return 1
        sleep 0.05
    done
}

# The page image the host must send: the HEX file in whole pages from
# address 0, 0xFF where it has no data. srec_cat is an outside opinion; the
# project's own converter stands in when it is missing.
hex=$firmware
case "$firmware" in
*.txt) hex="$(dirname "$firmware")/$(sed -n '2{s/\r$//;p}' "$firmware")" ;;
esac
if command -v srec_cat >/dev/null; then
    page_size=$(python3 -B -c "import sys; sys.path.insert(0, sys.argv[1]); import qd_protocol; \
print(qd_protocol.PAGE_SIZE)" "$here/../../device/tools") || fail "cannot read the page size"
    srec_cat "$hex" -intel -fill 0xFF 0 -maximum-address "$hex" -intel -range-padding "$page_size" \
        -o "$work/image.bin" -binary || fail "srec_cat could not read $hex"
else
    python3 -B -c "import sys; sys.path.insert(0, sys.argv[1]); import qd_host; \
open(sys.argv[3], 'wb').write(qd_host.hex_to_pages(sys.argv[2]))" \
        "$here/../../device/tools" "$hex" "$work/image.bin" || fail "cannot convert $hex"
fi

# The unit.
link="$work/ttyQD"
app_opt=()
[ -n "$app" ] && app_opt=(--app "$app")
# shellcheck disable=SC2086
"$unit" --bootloader "$bootloader" "${app_opt[@]}" --link "$link" --dump "$work/flash.bin" \
    $unit_args </dev/null >"$work/unit.out" 2>"$work/unit.log" &
unit_pid=$!
wait_for 20 test -L "$link" || fail "the unit's port $link did not appear"
if [ -n "$app" ]; then
    # After power-on the boot loader listens for 4 s before it starts the
    # application; only then does the unit ignore polls and need Reset.
    wait_for 120 grep -q "application started" "$work/unit.log" || fail "the old firmware never started"
fi

# Flash before the update, for the "nothing else changed" check.
kill -USR2 "$unit_pid"
wait_for 20 test -f "$work/flash.bin" || fail "no flash dump before the update"
mv "$work/flash.bin" "$work/before.bin"

# The host, and the Reset button once it asks for it.
prompt="Press & release the Corvane Qd Reset button to start update."
# The host keeps its settings and page image in this test's folder: two
# hosts running at once would otherwise share one page image file.
mkdir -m 700 "$work/run" "$work/config"
# shellcheck disable=SC2086
XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config TMPDIR=$work/run \
    $host --port "$link" --firmware "$firmware" --wait "$wait_s" $host_args \
    >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
wait_for 60 grep -qF "$prompt" "$work/host.out" "$work/host.err" || fail "the host never asked for Reset"
if [ "$reset" = 1 ]; then
    sleep 0.3
    kill -USR1 "$unit_pid" || fail "the unit is gone"
    echo "Reset pressed"
fi
wait "$host_pid"
rc=$?
host_pid=""
cat "$work/host.out"
if [ "$show_host" = 1 ]; then cat "$work/host.err"; else grep '^timing:' "$work/host.err"; fi

case "$expect" in
success) [ $rc -eq 0 ] || fail "the host failed (exit $rc)" ;;
failure) [ $rc -ne 0 ] && [ $rc -ne 3 ] || fail "the host should have failed the transfer (exit $rc)" ;;
no-loader) [ $rc -ne 0 ] || fail "the host should not have found the boot loader (exit $rc)" ;;
esac
if [ -n "$expect_output" ]; then
    grep -qF "$expect_output" "$work/host.out" "$work/host.err" || fail "the host did not say: $expect_output"
fi
if [ -n "$banner" ]; then
    python3 "$check" banner --port "$link" --text "$banner" --timeout 10 || fail "no banner"
fi

# Stop the unit; it dumps its flash on the way out.
kill -TERM "$unit_pid"
wait "$unit_pid"
unit_pid=""
[ -f "$work/flash.bin" ] || fail "no flash dump at exit"
if [ "$expect" = success ]; then
    erased_opt=()
    [ "$erased" = 1 ] && erased_opt=(--erased-elsewhere)
    python3 "$check" flash --dump "$work/flash.bin" --image "$work/image.bin" \
        --before "$work/before.bin" --bootloader "$bootloader" "${erased_opt[@]}" || fail "flash check"
else
    # Whatever the failed run wrote, the boot loader must still be there.
    cmp -s <(tail -c 8192 "$work/before.bin") <(tail -c 8192 "$work/flash.bin") || fail "boot section changed"
fi
if [ -n "$status" ]; then
    # shellcheck disable=SC2086
    python3 "$check" status --log "$work/unit.log" $status || fail "harness counters"
fi
grep -E "overrun|ignored|RWW section|line mismatch" "$work/unit.log" | head -5
echo "PASS"
