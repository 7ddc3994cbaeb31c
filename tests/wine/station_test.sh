#!/usr/bin/env bash
# qd-station.exe updates two simulated units at once: Wine on a virtual X
# screen, COM7 and COM8 of a fresh Wine prefix mapped to two qd-sim
# pseudo-terminals and listed as the system's serial ports. Each port has
# an idle tile; Start all starts both, the station ends after two results
# (--exit-after 2), and both units' flashes must hold the firmware's page
# image; the run log has one line per unit.
#
#   tests/wine/station_test.sh [WIN_BUILD_DIR [LINUX_BUILD_DIR]]
#
#   WIN_BUILD_DIR    the mingw build with qd-station.exe and qd-gui-driver.exe
#                    (default: build-win)
#   LINUX_BUILD_DIR  the Linux build with qd-sim and qd-update (default: build)
#
# QD_SCREENSHOT=FILE.png saves the Wine screen while the units are written.
# QD_KEEP_TMP=1 keeps the temporary folder. Prints one line per check and
# ends with "N passed, N failed"; the exit status is 0 only when nothing failed.
set -u -o pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$repo/build-win}" && pwd) || exit 2
linux=$(cd "${2:-$repo/build}" && pwd) || exit 2

missing=()
for tool in wine wineboot wineserver Xvfb python3; do
  command -v "$tool" > /dev/null || missing+=("$tool")
done
for f in "$build/qd-station.exe" "$build/qd-gui-driver.exe" "$linux/qd-sim" "$linux/qd-update"; do
  [[ -f $f ]] || missing+=("$f")
done
if ((${#missing[@]})); then
  echo "station_test: missing: ${missing[*]}" >&2
  exit 2
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qd-wine-station.XXXXXX")
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEARCH
xvfb_pid='' app_pid='' server_up=0
sim_pids=()

cleanup() {
  ((${#sim_pids[@]})) && kill "${sim_pids[@]}" 2> /dev/null
  ((server_up)) && wineserver -k 2> /dev/null
  [[ -n $app_pid ]] && kill "$app_pid" 2> /dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2> /dev/null
  wait 2> /dev/null
  if [[ ${QD_KEEP_TMP:-0} == 1 ]]; then echo "station_test: kept $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

source "$here/wine_test_lib.sh"
finish() {
  if ((failed)); then
    for f in "$tmp"/sim*.log "$tmp/app.log"; do
      [[ -s $f ]] || continue
      echo "# last lines of $(basename "$f"):"
      tail -n 10 "$f" | sed 's/^/#   /'
    done
  fi
  echo "$passed passed, $failed failed"
  ((failed == 0))
  exit
}

# --- The firmware and the page image it must leave in flash -----------------
fw=$repo/tests/e2e/qd_update_fw.hex
"$linux/qd-update" --convert "$fw" "$tmp/image.bin" > /dev/null ||
  { echo "station_test: qd-update could not convert $fw" >&2; exit 1; }

# --- The virtual screen, the prefix and its two serial ports -----------------
server_up=1
start_wine_desktop || { fail "Wine desktop"; finish; }
qd=$WINEPREFIX/drive_c/qd
mkdir -p "$qd"
cp "$build/qd-station.exe" "$build/qd-gui-driver.exe" "$qd/"
cp "$fw" "$qd/fw.hex"
# Only the two units' ports: no port of the machine the test runs on.
rm -f "$WINEPREFIX"/dosdevices/com*
wine reg query 'HKLM\Hardware\DeviceMap\SERIALCOMM' 2> /dev/null | tr -d '\r' |
  awk '$2 == "REG_SZ" { print $1 }' > "$tmp/other-ports"
while read -r value; do
  wine reg delete 'HKLM\Hardware\DeviceMap\SERIALCOMM' /v "$value" /f > /dev/null 2>&1
done < "$tmp/other-ports"
for n in 7 8; do
  "$linux/qd-sim" --link "$tmp/tty$n" --reset-on-poll --dump "$tmp/flash$n.bin" > "$tmp/sim$n.log" 2>&1 &
  sim_pids+=($!)
done
for n in 7 8; do
  wait_for 10 test -L "$tmp/tty$n" || { fail "qd-sim makes its port tty$n"; finish; }
  ln -sfn "$(readlink -f "$tmp/tty$n")" "$WINEPREFIX/dosdevices/com$n"
  wine reg add 'HKLM\Hardware\DeviceMap\SERIALCOMM' /v "QdUnit$n" /t REG_SZ /d "COM$n" /f > /dev/null
done

main='Corvane Qd Interface Update Station'
drv() { (cd "$qd" && wine 'C:\qd\qd-gui-driver.exe' "$@" 2>> "$tmp/driver.log" | tr -d '\r'); }

# --- The run -----------------------------------------------------------------
(cd "$qd" && QD_STATION_NO_BOX=1 exec timeout 240 wine 'C:\qd\qd-station.exe' 'C:\qd\fw.hex' --exit-after 2 \
  --log 'C:\qd\units.log') > "$tmp/app.log" 2>&1 &
app_pid=$!
check_run "the station's window opens" drv wait-window "$main" 60000
check_prefix "the firmware line names the file" "$(drv text "$main" 110)" 'File C:\qd\fw.hex'
# A tile per port, idle until started; the control texts are what a screen
# reader says (tiles 1000 + i, their buttons 3000 + i).
check_run "a tile for COM7, idle" drv wait-exact "$main" 1000 "COM7, COM7: Idle, updated 0, failed 0" 10000
check "its button" "$(drv text "$main" 3000)" "Start COM7"
check "a tile for COM8, idle" "$(drv text "$main" 1001)" "COM8, COM8: Idle, updated 0, failed 0"
drv click "$main" 101 # Start all
if [[ -n ${QD_SCREENSHOT:-} ]]; then
  sleep "${QD_SCREENSHOT_DELAY:-1}"
  import -display "$DISPLAY" -window root "$QD_SCREENSHOT" 2> /dev/null || echo "# no screenshot (ImageMagick's import)"
fi
wait "$app_pid"
rc=$?
app_pid=''
check "qd-station.exe ends after two units with status 0" "$rc" 0

# --- The units' flashes and the run log ---------------------------------------
kill -TERM "${sim_pids[@]}" 2> /dev/null
wait "${sim_pids[@]}" 2> /dev/null
sim_pids=()
for n in 7 8; do
  check_run "the unit on COM$n holds the page image" cmp "$tmp/image.bin" "$tmp/flash$n.bin"
done
log=$qd/units.log
check "the run log has one line per unit" "$(grep -c . "$log" 2> /dev/null)" 2
sha=$(sha256sum "$tmp/image.bin" | cut -d' ' -f1)
check_run "each line: qd-station updated the unit on COM7 or COM8 with this image, one line each" python3 - "$log" "$sha" << 'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
for l in lines:
    print(l.get("program"), l.get("port"), l.get("ok"), l.get("image_sha256"))
good = all(l.get("program") == "qd-station" and l.get("ok") is True and l.get("image_sha256") == sys.argv[2]
           for l in lines)
# The port is the system's device of the COM port: the name its entry in the
# port list has (here the test's QdUnitN), or the COM name.
ports = sorted(l.get("port") for l in lines)
sys.exit(0 if good and ports in (["COM7", "COM8"], ["QdUnit7", "QdUnit8"]) else 1)
PY
finish
