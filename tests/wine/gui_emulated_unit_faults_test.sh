#!/usr/bin/env bash
# The Windows program meets a fault on the emulated unit (device/): Wine on a
# virtual X screen, COM5 mapped to the harness's pseudo-terminal, a unit
# waiting in its boot loader. Begin Update runs into the fault; the failure
# box must give the expected sentence, the page image must be gone and the
# port closed; then, after the unit's Reset, Begin Update again must update
# the unit, its flash equal to the page image.
#
#   tests/wine/gui_emulated_unit_faults_test.sh CASE [WIN_BUILD_DIR [LINUX_BUILD_DIR]]
#
#   CASE  brownout  a brown-out half-way through writing page 1
#         unplug    the adapter pulled during page 1
#
# Without the harness the test says so and passes without running.
# QD_KEEP_TMP=1 keeps the temporary folder. Prints one line per check and
# ends with "N passed, N failed"; the exit status is 0 only when nothing failed.
set -u -o pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
case=${1:-}
case $case in
brownout) unit_args=(--brownout-page 1) sentence="No response from the Corvane Qd Interface.     " ;;
unplug) unit_args=(--unplug-page 1) sentence="" ;;
*) echo "usage: $0 brownout|unplug [WIN_BUILD_DIR [LINUX_BUILD_DIR]]" >&2; exit 2 ;;
esac
build=$(cd "${2:-$repo/build-win}" && pwd) || exit 2
linux=$(cd "${3:-$repo/build}" && pwd) || exit 2
unit=$linux/device/qd-emulated-unit
bootloader=$linux/device/qd_bootloader.hex
if [[ ! -x $unit || ! -f $bootloader ]]; then
  echo "gui_emulated_unit_faults_test: no emulated unit in $linux/device (needs avr-gcc and simavr): skipped"
  exit 0
fi
missing=()
for tool in wine wineboot wineserver Xvfb python3; do
  command -v "$tool" > /dev/null || missing+=("$tool")
done
for f in "$build/Ru_Rodadurav_Uzodev.exe" "$build/qd-gui-driver.exe" "$linux/qd-update"; do
  [[ -f $f ]] || missing+=("$f")
done
if ((${#missing[@]})); then
  echo "gui_emulated_unit_faults_test: missing: ${missing[*]}" >&2
  exit 2
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qd-wine-fault.XXXXXX")
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEARCH
xvfb_pid='' unit_pid='' app_pid='' server_up=0

cleanup() {
  exec 7>&- 2> /dev/null
  [[ -n $unit_pid ]] && kill "$unit_pid" 2> /dev/null
  ((server_up)) && wineserver -k 2> /dev/null
  [[ -n $app_pid ]] && kill "$app_pid" 2> /dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2> /dev/null
  wait 2> /dev/null
  if [[ ${QD_KEEP_TMP:-0} == 1 ]]; then echo "gui_emulated_unit_faults_test: kept $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

source "$here/wine_test_lib.sh"
finish() {
  if ((failed)) && [[ -f $tmp/unit.log ]]; then
    echo "# last lines of the harness's log:"
    tail -n 20 "$tmp/unit.log" | sed 's/^/#   /'
  fi
  echo "$passed passed, $failed failed"
  ((failed == 0))
  exit
}
now() { python3 -c 'import time; print(f"{time.monotonic():.3f}")'; }
# monotonic time of the harness's first event matching $1
event_at() {
  python3 - "$tmp/unit.log" "$1" << 'PY'
import re, sys
text = open(sys.argv[1]).read()
zero = float(re.search(r"wall time 0 is CLOCK_MONOTONIC ([0-9.]+) s", text).group(1))
for m in re.finditer(r"\| wall +([0-9.]+) s\] (.*)", text):
    if re.search(sys.argv[2], m.group(2)):
        print(f"{zero + float(m.group(1)):.3f}")
        break
PY
}
unit_status() { # the harness's counter $1 now
  echo status >&7
  sleep 0.5
  grep '^status:' "$tmp/unit.out" | tail -n1 | grep -o "$1=[^ ]*"
}
page_images() { find "$WINEPREFIX/drive_c" -iname 'hex*.tmp' 2> /dev/null; }

# --- The firmware and its page image ------------------------------------------
qd_txt=$repo/samples/Qd_Interface.txt
hex_name=$(sed -n '2{s/\r$//;p}' "$qd_txt")
"$linux/qd-update" --convert "$repo/samples/$hex_name" "$tmp/image.bin" > /dev/null ||
  { echo "gui_emulated_unit_faults_test: qd-update could not convert $hex_name" >&2; exit 1; }
pages=$(($(stat -c %s "$tmp/image.bin") / 256))
echo "# case $case; firmware $(sed -n '1{s/\r$//;p}' "$qd_txt") from $hex_name: $pages pages"

# --- The unit: no firmware, waiting in its boot loader ------------------------
link=$tmp/ttyQD
mkfifo "$tmp/control"
"$unit" --bootloader "$bootloader" --link "$link" --dump "$tmp/flash.bin" "${unit_args[@]}" \
  < "$tmp/control" > "$tmp/unit.out" 2> "$tmp/unit.log" &
unit_pid=$!
exec 7> "$tmp/control"
wait_for 20 test -L "$link" || { fail "the harness makes its port"; finish; }
echo dump >&7
wait_for 20 test -f "$tmp/flash.bin" || { fail "flash dump before the update"; finish; }
mv "$tmp/flash.bin" "$tmp/before.bin"

# --- Wine ----------------------------------------------------------------------
server_up=1
start_wine_desktop || { fail "Wine desktop"; finish; }
qd=$WINEPREFIX/drive_c/qd
mkdir -p "$qd"
cp "$build/Ru_Rodadurav_Uzodev.exe" "$build/qd-gui-driver.exe" "$qd_txt" "$repo/samples/$hex_name" "$qd/"
ln -sfn "$link" "$WINEPREFIX/dosdevices/com5"
wine reg add 'HKLM\Hardware\DeviceMap\SERIALCOMM' /v QdUnit /t REG_SZ /d COM5 /f > /dev/null

main='Corvane Qd Interface Firmware Update'
drv() { (cd "$qd" && wine 'C:\qd\qd-gui-driver.exe' "$@" 2>> "$tmp/driver.log" | tr -d '\r'); }
text() { drv text "$main" "$1"; }

(cd "$qd" && exec wine 'C:\qd\Ru_Rodadurav_Uzodev.exe') > "$tmp/app.log" 2>&1 &
app_pid=$!
check_run "main window opens" drv wait-window "$main" 60000
sleep 1
drv click "$main" 2005 # COM5

# --- First run: the fault -------------------------------------------------------
drv click "$main" 1006
box=$(drv box-text "Firmware Update Error" 60000)
shown=$(now)
fault=$(event_at 'fault injected|adapter pulled')
[[ -n $fault ]] && echo "# failure box $(python3 -c "print(f'{$shown - $fault:.2f}')") s after the fault"
echo "# box: $(head -n1 <<< "$box")"
if [[ -n $sentence ]]; then
  check_prefix "failure box sentence" "$box" "$sentence"
else
  # Whichever sentence comes first, the common failure text follows it.
  check_run "a failure box with the common failure text" grep -qF "Firmware update terminated." <<< "$box"
fi
check "status 1011 after the failure" "$(text 1011)" "Firmware update failed"
if [[ $case != unplug ]]; then # a pulled adapter's port is gone anyway
  check "the port is closed while the box shows" "$(unit_status host_open)" "host_open=0"
  closed=$(event_at 'host closed the port')
  [[ -n $fault && -n $closed ]] && echo "# port closed $(python3 -c "print(f'{$closed - $fault:.2f}')") s after the fault"
fi
drv box-close "Firmware Update Error"
# The page image goes once the box is closed (the exchange ends, then the image is removed).
wait_for 10 test -z "$(page_images)"
check "no page image left" "$(page_images)" ""
check_run "Begin Update again after the box" drv wait-exact "$main" 1006 "Begin Update" 10000
[[ $case == unplug ]] && { wait_for 10 test -L "$link" || fail "the adapter comes back"; }

# --- Second run: Reset, then Begin Update ----------------------------------------
# Reset first: after some faults the boot loader still listens and would take
# the new run at once, so a Reset pressed at the prompt could cut into it.
# After Reset it listens for 4 s, far longer than the program takes to poll.
kill -USR1 "$unit_pid"
drv click "$main" 1006
box=$(drv box-text "Firmware Update Complete" 120000)
check "success box" "$box" "The Corvane Qd Interface firmware has been successfully updated.     "
drv box-close "Firmware Update Complete"
wait_for 10 test -z "$(page_images)"
check "no page image left after success" "$(page_images)" ""
drv click "$main" 2
wait_for 10 bash -c "! kill -0 $app_pid 2> /dev/null" && app_pid=''

echo quit >&7
wait "$unit_pid"
unit_pid=''
if [[ -f $tmp/flash.bin ]]; then
  check_run "flash holds the page image, nothing else changed, boot section intact" \
    python3 "$repo/tests/e2e/emulated_unit_check.py" flash --dump "$tmp/flash.bin" --image "$tmp/image.bin" \
    --before "$tmp/before.bin" --bootloader "$bootloader"
else
  fail "flash dump at exit"
fi
check_run "harness counters" python3 "$repo/tests/e2e/emulated_unit_check.py" status --log "$tmp/unit.log" \
  injected=1 resets=1
finish
