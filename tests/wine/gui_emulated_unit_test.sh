#!/usr/bin/env bash
# The Windows program updates the emulated unit (the real boot loader on
# simavr, device/): Wine on a virtual X screen, COM5 of a fresh Wine prefix
# mapped to the harness's pseudo-terminal, the unit running its old
# firmware. The driver presses Begin Update, the test presses the unit's
# Reset once the prompt shows, and after the success box the unit's flash
# must hold the sample firmware's page image and the new firmware must talk.
#
#   tests/wine/gui_emulated_unit_test.sh [WIN_BUILD_DIR [LINUX_BUILD_DIR]]
#
#   WIN_BUILD_DIR    the mingw build with Ru_Rodadurav_Uzodev.exe and
#                    qd-gui-driver.exe (default: build-win)
#   LINUX_BUILD_DIR  the Linux build with qd-update and device/ (default: build)
#
# Without the harness (device/qd-emulated-unit, built only where avr-gcc and
# simavr are installed) the test says so and passes without running.
# QD_KEEP_TMP=1 keeps the temporary folder. Prints one line per check and
# ends with "N passed, N failed"; the exit status is 0 only when nothing failed.
set -u -o pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$repo/build-win}" && pwd) || exit 2
linux=$(cd "${2:-$repo/build}" && pwd) || exit 2
unit=$linux/device/qd-emulated-unit
bootloader=$linux/device/qd_bootloader.hex
old_app=$linux/device/qd_sample_1_1_0.hex
if [[ ! -x $unit || ! -f $bootloader || ! -f $old_app ]]; then
  echo "gui_emulated_unit_test: no emulated unit in $linux/device (needs avr-gcc and simavr): skipped"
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
  echo "gui_emulated_unit_test: missing: ${missing[*]}" >&2
  exit 2
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qd-wine-unit.XXXXXX")
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEARCH
xvfb_pid='' unit_pid='' app_pid='' server_up=0

cleanup() {
  [[ -n $unit_pid ]] && kill "$unit_pid" 2> /dev/null
  ((server_up)) && wineserver -k 2> /dev/null
  [[ -n $app_pid ]] && kill "$app_pid" 2> /dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2> /dev/null
  wait 2> /dev/null
  if [[ ${QD_KEEP_TMP:-0} == 1 ]]; then echo "gui_emulated_unit_test: kept $tmp"; else rm -rf "$tmp"; fi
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

# --- The firmware and the page image it must leave in flash -----------------
qd_txt=$repo/samples/Qd_Interface.txt
hex_name=$(sed -n '2{s/\r$//;p}' "$qd_txt")
"$linux/qd-update" --convert "$repo/samples/$hex_name" "$tmp/image.bin" > /dev/null ||
  { echo "gui_emulated_unit_test: qd-update could not convert $hex_name" >&2; exit 1; }
pages=$(($(stat -c %s "$tmp/image.bin") / 256))
echo "# firmware $(sed -n '1{s/\r$//;p}' "$qd_txt") from $hex_name: $pages pages"

# --- The unit, with its old firmware running --------------------------------
link=$tmp/ttyQD
"$unit" --bootloader "$bootloader" --app "$old_app" --link "$link" --dump "$tmp/flash.bin" \
  < /dev/null > "$tmp/unit.out" 2> "$tmp/unit.log" &
unit_pid=$!
wait_for 20 test -L "$link" || { fail "the harness makes its port"; finish; }
# For 4 s after power-on the boot loader answers polls by itself; only once
# the old firmware runs does the update need the Reset button.
wait_for 120 grep -q "application started" "$tmp/unit.log" || { fail "the old firmware starts"; finish; }
kill -USR2 "$unit_pid"
wait_for 20 test -f "$tmp/flash.bin" || { fail "flash dump before the update"; finish; }
mv "$tmp/flash.bin" "$tmp/before.bin"

# --- The virtual screen and the Wine prefix ----------------------------------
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

# --- The update --------------------------------------------------------------
(cd "$qd" && exec wine 'C:\qd\Ru_Rodadurav_Uzodev.exe') > "$tmp/app.log" 2>&1 &
app_pid=$!
check_run "main window opens" drv wait-window "$main" 60000
sleep 1
drv click "$main" 2005 # COM5
drv click "$main" 1006
check_run "Begin Update shows the reset prompt" drv wait-text "$main" 1011 "Press & release" 15000
sleep 0.3
kill -USR1 "$unit_pid" # the unit's Reset button
box=$(drv box-text "Firmware Update Complete" 120000)
check "success box" "$box" "The Corvane Qd Interface firmware has been successfully updated.     "
check "boot loader version 1007" "$(text 1007)" "Boot loader version  =  VE4/8-2.11-2560"
check "progress 1010 at the last page" "$(text 1010)" "Sending hex file page  $pages  of  $pages"
check "status 1011 after success" "$(text 1011)" "Corvane Qd Interface firmware successfully updated"
drv box-close "Firmware Update Complete"
check_run "Begin Update again after the box" drv wait-exact "$main" 1006 "Begin Update" 10000

# The port is closed again: the new firmware's banner reaches whoever opens it.
check_run "the new firmware talks" \
  python3 "$repo/tests/e2e/emulated_unit_check.py" banner --port "$link" --text "Qd sample firmware 1.2.0" --timeout 10

drv click "$main" 2
check_run "Done closes the window" drv wait-gone "$main" 10000
wait_for 10 bash -c "! kill -0 $app_pid 2> /dev/null" && app_pid=''

# --- The unit's flash and counters -------------------------------------------
kill -TERM "$unit_pid"
wait "$unit_pid"
unit_pid=''
status_line=$(grep '^status:' "$tmp/unit.out" "$tmp/unit.log" 2> /dev/null | tail -n1)
echo "# ${status_line#*:}"
if [[ -f $tmp/flash.bin ]]; then
  check_run "flash holds the page image, nothing else changed, boot section intact" \
    python3 "$repo/tests/e2e/emulated_unit_check.py" flash --dump "$tmp/flash.bin" --image "$tmp/image.bin" \
    --before "$tmp/before.bin" --bootloader "$bootloader"
else
  fail "flash dump at exit"
fi
check_run "harness counters" python3 "$repo/tests/e2e/emulated_unit_check.py" status --log "$tmp/unit.log" \
  "writes=$pages" "erases=$pages" resets=1 overruns=0 garbled=0 spm_ignored=0 rww_violations=0
check "the unit runs the new application" "$(grep -o 'state=[a-z-]*' <<< "$status_line")" "state=application"
finish
