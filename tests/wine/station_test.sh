#!/usr/bin/env bash
# qd-station.exe updates two simulated units at once: Wine on a virtual X
# screen, COM7 and COM8 of a fresh Wine prefix mapped to two qd-sim
# pseudo-terminals and listed as the system's serial ports. Each port has
# an idle tile; Start all starts both, the station ends after two results
# (--exit-after 2), and both units' flashes must hold the firmware's page
# image; the run log has one line per unit, naming its COM port; the wire
# trace asked for by QD_WIRE_TRACE holds, under COM7 and COM8, the bytes
# each unit received. COM7 and COM8 are named on the command line: ports
# without an adapter identity (as these and a COM9 listed beside them are)
# are started by Start all only when named, so COM9 stays idle. A second
# run, in a dark colour scheme (Wine's HKCU\Control Panel\Colors), updates
# two more units beside a COM9 whose device is missing (its tile cannot open
# the port; the tooltips show its cut line whole and its whole message), a
# COM10 whose line stops taking bytes after its first page (red, with the
# page it reached, and the reason), and a COM11 where no unit answers
# (--no-answer 10: after 10 s its tile says so); the tiles follow the dark
# window colour with state colours of 4.5:1 or better against it. A label
# typed (xdotool) on COM7's tile before its unit's Reset is in its line.
# Network ports added in the window are remembered in the registry and come
# back at the next start; Remove port (the tile's context menu) forgets one,
# and a stored name that is no network port is left out with a line.
#
#   tests/wine/station_test.sh [WIN_BUILD_DIR [LINUX_BUILD_DIR]]
#
#   WIN_BUILD_DIR    the mingw build with qd-station.exe and qd-gui-driver.exe
#                    (default: build-win)
#   LINUX_BUILD_DIR  the Linux build with qd-sim and qd-update (default: build)
#
# QD_SCREENSHOT_DIR=DIR saves the window while the two units are written
# (station-win32-run.png), once a label is typed on COM7's tile
# (station-win32-label.png), after the dark run's results with a tooltip
# shown (station-win32-dark.png), and once COM11 says no unit answered
# (station-win32-operator.png).
# QD_KEEP_TMP=1 keeps the temporary folder. Prints one line per check and
# ends with "N passed, N failed"; the exit status is 0 only when nothing failed.
set -u -o pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$repo/build-win}" && pwd) || exit 2
linux=$(cd "${2:-$repo/build}" && pwd) || exit 2

missing=()
for tool in wine wineboot wineserver Xvfb python3 xdotool import convert; do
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
main='Corvane Qd Interface Update Station'
drv() { (cd "$qd" && wine 'C:\qd\qd-gui-driver.exe' "$@" 2>> "$tmp/driver.log" | tr -d '\r'); }
shot() { # FILE [GEOMETRY]: the screen cut to the station's window (its rect, asked for when not given)
  local geometry=${2:-} x y w h
  [[ -n $geometry ]] || geometry=$(drv rect "$main") || { fail "screenshot $1: no window"; return; }
  read -r x y w h <<< "$geometry"
  import -window root "$tmp/root.png"
  convert "$tmp/root.png" -crop "${w}x${h}+${x}+${y}" +repage -strip "PNG8:$1"
  echo "# screenshot $1 (${w}x${h})"
}
sim_reset=(--reset-on-poll) # how the units' Reset is pressed; none: by SIGUSR1
declare -A sim_fault=() # COM number: qd-sim fault options of that unit
start_sims() { # N...: a qd-sim unit on COMn of the prefix, listed as a serial port
  local n
  for n in "$@"; do
    rm -f "$tmp/tty$n"
    # shellcheck disable=SC2086 # the fault's words
    "$linux/qd-sim" --link "$tmp/tty$n" "${sim_reset[@]}" ${sim_fault[$n]:-} --dump "$tmp/flash$n.bin" --record "$tmp/rx$n" \
      > "$tmp/sim$n.log" 2>&1 &
    sim_pids+=($!)
  done
  for n in "$@"; do
    wait_for 10 test -L "$tmp/tty$n" || { fail "qd-sim makes its port tty$n"; finish; }
    ln -sfn "$(readlink -f "$tmp/tty$n")" "$WINEPREFIX/dosdevices/com$n"
    wine reg add 'HKLM\Hardware\DeviceMap\SERIALCOMM' /v "QdUnit$n" /t REG_SZ /d "COM$n" /f > /dev/null
  done
}
stop_sims() { # the units write their flashes when they end
  kill -TERM "${sim_pids[@]}" 2> /dev/null
  wait "${sim_pids[@]}" 2> /dev/null
  sim_pids=()
}

start_sims 7 8
# COM9 is listed, but no device is behind it; not named, Start all leaves it.
wine reg add 'HKLM\Hardware\DeviceMap\SERIALCOMM' /v QdUnit9 /t REG_SZ /d COM9 /f > /dev/null

# --- The run -----------------------------------------------------------------
(cd "$qd" && QD_STATION_NO_BOX=1 QD_WIRE_TRACE='C:\qd\station.trace' exec timeout 240 wine 'C:\qd\qd-station.exe' 'C:\qd\fw.hex' COM7 com8 --exit-after 2 \
  --log 'C:\qd\units.log') > "$tmp/app.log" 2>&1 &
app_pid=$!
check_run "the station's window opens" drv wait-window "$main" 60000
check_prefix "the firmware line names the file" "$(drv text "$main" 110)" 'File C:\qd\fw.hex'
# A tile per port, idle until started; the control texts are what a screen
# reader says (tiles 1000 + i, their buttons 3000 + i).
check_run "a tile for COM7, idle" drv wait-exact "$main" 1000 "COM7, COM7: Idle, updated 0, failed 0" 10000
check "its button" "$(drv text "$main" 3000)" "Start COM7"
check "a tile for COM8, idle" "$(drv text "$main" 1001)" "COM8, COM8: Idle, updated 0, failed 0"
check "the window names the wire trace" "$(drv text "$main" 113)" 'Wire trace: C:\qd\station.trace'
geometry=$(drv rect "$main")
drv click "$main" 101 # Start all
if [[ -n ${QD_SCREENSHOT_DIR:-} ]]; then
  # As soon as the pages go: three pages leave little time.
  drv wait-text "$main" 1001 "Page " 30000 > /dev/null
  shot "$QD_SCREENSHOT_DIR/station-win32-run.png" "$geometry"
fi
wait "$app_pid"
rc=$?
app_pid=''
check "qd-station.exe ends after two units with status 0" "$rc" 0

# --- The units' flashes and the run log ---------------------------------------
stop_sims
for n in 7 8; do
  check_run "the unit on COM$n holds the page image" cmp "$tmp/image.bin" "$tmp/flash$n.bin"
done
log=$qd/units.log
check "the run log has one line per unit" "$(grep -c . "$log" 2> /dev/null)" 2
# Started, COM9 would have failed to open and had a line of its own.
check "Start all left COM9 (listed without an adapter identity, not named)" "$(grep -c '"COM9"' "$log" 2> /dev/null)" 0
sha=$(sha256sum "$tmp/image.bin" | cut -d' ' -f1)
check_run "each line: qd-station updated the unit on COM7 or COM8 with this image, one line each" python3 - "$log" "$sha" << 'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
for l in lines:
    print(l.get("program"), l.get("port"), l.get("ok"), l.get("image_sha256"))
good = all(l.get("program") == "qd-station" and l.get("ok") is True and l.get("image_sha256") == sys.argv[2]
           for l in lines)
# The port is the COM name the user knows, not the name of its entry in the
# port list (the driver's; here the test's QdUnitN).
ports = sorted(l.get("port") for l in lines)
sys.exit(0 if good and ports == ["COM7", "COM8"] else 1)
PY
# The wire trace: whole, and each port's bytes sent are those its unit received.
trace=$qd/station.trace
check "the wire trace begins with its header" "$(head -n 1 "$trace" 2> /dev/null | tr -d '\r')" "qd-wire-trace 1"
check_run "the wire trace holds each unit's bytes under its COM port" \
  python3 "$repo/tests/e2e/check_trace.py" "$trace" "COM7=$tmp/rx7" "COM8=$tmp/rx8"
# --- A dark colour scheme: a port that cannot be opened, tooltips, contrast ---
# Wine reads the system colours from the registry as a program starts.
for entry in 'Window 32 32 32' 'WindowText 235 235 235' 'ButtonFace 45 45 48' 'ButtonText 235 235 235' \
  'ButtonShadow 100 100 100' 'ButtonHilight 75 75 78' 'ButtonLight 60 60 63' 'ButtonDkShadow 20 20 20' \
  'Highlight 0 110 200' 'HighlightText 255 255 255' 'GrayText 150 150 150' 'InfoWindow 45 45 48' \
  'InfoText 235 235 235' 'Menu 45 45 48' 'MenuText 235 235 235' 'Background 20 20 20' 'AppWorkSpace 30 30 30'; do
  read -r name r g b <<< "$entry"
  wine reg add 'HKCU\Control Panel\Colors' /v "$name" /t REG_SZ /d "$r $g $b" /f > /dev/null
done
# Each unit's Reset pressed once (SIGUSR1): after it the ports only wait, and
# the window closes without a unit in transfer. COM10's line stops taking
# bytes after its first page; on COM11 no unit answers.
sim_reset=()
sim_fault[10]="--fault stop-reading-after-page 1"
sim_fault[11]="--fault silence"
start_sims 7 8 10 11
(cd "$qd" && QD_STATION_NO_BOX=1 exec timeout 240 wine 'C:\qd\qd-station.exe' 'C:\qd\fw.hex' --start --no-answer 10 \
  COM7 COM8 COM9 COM10 COM11 --log 'C:\qd\dark.log') > "$tmp/app-dark.log" 2>&1 &
app_pid=$!
check_run "the dark run's window opens" drv wait-window "$main" 60000
check_run "COM7 waits for its unit" drv wait-text "$main" 1000 "COM7: Waiting for Reset" 20000
check_run "COM8 waits for its unit" drv wait-text "$main" 1001 "COM8: Waiting for Reset" 20000
check_run "COM11 waits, with its time" drv wait-text "$main" 1004 "COM11: Waiting for Reset 0:0" 20000
# A barcode scanner types COM7's unit's label into its tile (the text, then
# Enter): the label goes to the unit that waits there, and into its line.
read -r x y w h <<< "$(drv item-rect "$main" 1000)"
xdotool mousemove $((x + 150)) $((y + 10)) click 1
sleep 0.5
xdotool type --delay 30 'SN-W7/1'
xdotool key Return
sleep 0.5
if [[ -n ${QD_SCREENSHOT_DIR:-} ]]; then
  shot "$QD_SCREENSHOT_DIR/station-win32-label.png"
fi
kill -USR1 "${sim_pids[@]}"
check_run "COM7 updated" drv wait-text "$main" 1000 "COM7: Updated in " 60000
check_run "COM8 updated" drv wait-text "$main" 1001 "COM8: Updated in " 60000
check_run "COM9 cannot open its port" drv wait-exact "$main" 1002 \
  "COM9, COM9: Cannot open the port, updated 0, failed 1" 10000
check_run "COM10, its line stopped after a page, failed with the page it reached" drv wait-text "$main" 1003 \
  "COM10, COM10: Failed at page " 60000
said=$(drv text "$main" 1003)
words='^COM10, COM10: Failed at page [23] of 3: The serial port COM10 stopped working: .*, updated 0, failed 1$'
[[ $said =~ $words ]] && ok "with the reason" || fail "COM10's words: '$said'"
# The tooltips: the mouse away first (the last tooltip goes), then over a
# place of COM9's tile (x and y from its top left corner).
tip_at() {
  local x y w h
  read -r x y w h <<< "$(drv item-rect "$main" 1002)"
  xdotool mousemove 2 2
  sleep 1
  xdotool mousemove $((x + $1)) $((y + $2))
  drv tooltip "$main" 5000
}
sleep 0.5
tip=$(tip_at 150 96) # below the lines, beside the progress bar
check_prefix "away from its lines, the tooltip is the whole message" "$tip" "Unable to open serial port COM9"
[[ $tip == *'\n'* ]] && ok "with the hint after the sentence" || fail "the hint is not in the tooltip: '$tip'"
hint=$(tip_at 150 64)
check_prefix "over the cut hint line, the tooltip is the hint" "$hint" '\\.\COM9 does not exist. The serial ports on this computer:'
[[ $tip == *"\\n$hint" ]] && ok "the hint whole, as the message ends" || fail "the hint '$hint' is not the end of '$tip'"
if [[ -n ${QD_SCREENSHOT_DIR:-} ]]; then
  shot "$QD_SCREENSHOT_DIR/station-win32-dark.png"
fi
check_run "COM11 says no unit has answered" drv wait-text "$main" 1004 "COM11, COM11: No unit has answered for " 30000
said=$(drv text "$main" 1004)
words='^COM11, COM11: No unit has answered for [0-9]+:[0-9][0-9]: is one connected and powered, and was Reset pressed[?], updated 0, failed 0$'
[[ $said =~ $words ]] && ok "in words, counting no failure" || fail "COM11's words: '$said'"
check "and its port waits on" "$(drv text "$main" 3004)" "Stop COM11"
if [[ -n ${QD_SCREENSHOT_DIR:-} ]]; then
  # COM10 selected: its whole message under the tiles.
  xdotool mousemove 2 2
  read -r x y w h <<< "$(drv item-rect "$main" 1003)"
  xdotool mousemove $((x + 150)) $((y + 110)) click 1
  sleep 1
  shot "$QD_SCREENSHOT_DIR/station-win32-operator.png"
fi
# The tiles are drawn in the window colour the scheme gives, and each state's
# colour (the stripe and the words) stands out from it by 4.5:1 or better.
import -window root "$tmp/dark.png"
pixel() { convert "$tmp/dark.png" -format "%[fx:int(255*p{$1,$2}.r+0.5)] %[fx:int(255*p{$1,$2}.g+0.5)] %[fx:int(255*p{$1,$2}.b+0.5)]" info:; }
for tile in 1000 1002; do
  read -r x y w h <<< "$(drv item-rect "$main" $tile)"
  back=$(pixel $((x + w - 20)) $((y + 10)))
  stripe=$(pixel $((x + 3)) $((y + h / 2)))
  check "tile $tile is drawn in the scheme's window colour" "$back" "32 32 32"
  check_run "tile $tile's state colour ($stripe) has 4.5:1 against it" python3 - "$back" "$stripe" << 'PY'
import sys
def lum(rgb):
    def c(v):
        v /= 255
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = (int(x) for x in rgb.split())
    return 0.2126 * c(r) + 0.7152 * c(g) + 0.0722 * c(b)
a, b = sorted((lum(sys.argv[1]), lum(sys.argv[2])), reverse=True)
ratio = (a + 0.05) / (b + 0.05)
print(f"contrast {ratio:.2f}")
sys.exit(0 if ratio >= 4.5 else 1)
PY
done
drv close "$main"
wait "$app_pid"
app_pid=''
stop_sims
for n in 7 8; do
  check_run "the dark run's unit on COM$n holds the page image" cmp "$tmp/image.bin" "$tmp/flash$n.bin"
done
check_run "the run log names COM9 for the port that could not be opened" python3 - "$qd/dark.log" << 'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
com9 = [l for l in lines if l.get("port") == "COM9"]
print([(l.get("port"), l.get("ok")) for l in lines])
sys.exit(0 if len(com9) == 1 and com9[0].get("ok") is False else 1)
PY
check_run "the label typed on COM7's tile is in its unit's line, and no other" python3 - "$qd/dark.log" << 'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
labels = {l.get("port"): l.get("label") for l in lines}
print(labels)
sys.exit(0 if labels.get("COM7") == "SN-W7/1" and labels.get("COM8") is None else 1)
PY

# --- Network ports added in the window come back at the next start ----------
# No serial port listed: the network ports' tiles are the first ones.
for n in 7 8 9 10 11; do
  wine reg delete 'HKLM\Hardware\DeviceMap\SERIALCOMM' /v "QdUnit$n" /f > /dev/null 2>&1
done
station_key='HKCU\Software\Brinmark Systems\Ru_Rodadurav_Uzodev\Station'
stored_ports() { wine reg query "$station_key" /v NetworkPorts 2> /dev/null | tr -d '\r' | sed -n 's/^ *NetworkPorts *REG_SZ *//p'; }
start_station() { # a run with nothing to update: its window only
  (cd "$qd" && QD_STATION_NO_BOX=1 exec timeout 120 wine 'C:\qd\qd-station.exe' 'C:\qd\fw.hex' --log 'C:\qd\net.log') \
    >> "$tmp/app-net.log" 2>&1 &
  app_pid=$!
  check_run "$1: the window opens" drv wait-window "$main" 60000
}
close_station() {
  drv close "$main"
  wait "$app_pid"
  app_pid=''
}
start_station "adding network ports"
for name in 'rfc2217://127.0.0.1:4001' 'tcp://127.0.0.1:4002'; do
  read -r x y w h <<< "$(drv item-rect "$main" 106)"
  xdotool mousemove $((x + 20)) $((y + h / 2)) click 1
  sleep 0.5
  xdotool type --delay 20 "$name"
  drv click "$main" 105 # Add port
  sleep 0.5
done
check_run "the first added port is a tile" drv wait-exact "$main" 1000 \
  'rfc2217://127.0.0.1:4001, rfc2217://127.0.0.1:4001: Idle, updated 0, failed 0' 10000
check_run "and the second" drv wait-exact "$main" 1001 'tcp://127.0.0.1:4002, tcp://127.0.0.1:4002: Idle, updated 0, failed 0' 10000
close_station
check "both are remembered in the station's own key, in the order added" "$(stored_ports)" \
  'rfc2217://127.0.0.1:4001 tcp://127.0.0.1:4002'
start_station "the next start"
check_run "the first port's tile is back" drv wait-exact "$main" 1000 \
  'rfc2217://127.0.0.1:4001, rfc2217://127.0.0.1:4001: Idle, updated 0, failed 0' 10000
check "the second port's tile is back, not started" "$(drv text "$main" 1001)" \
  'tcp://127.0.0.1:4002, tcp://127.0.0.1:4002: Idle, updated 0, failed 0'
check "its button starts it" "$(drv text "$main" 3001)" 'Start tcp://127.0.0.1:4002'
if [[ -n ${QD_SCREENSHOT_DIR:-} ]]; then
  shot "$QD_SCREENSHOT_DIR/station-win32-remembered.png"
fi
# The second tile's context menu: Remove port (the mnemonic chooses it).
read -r x y w h <<< "$(drv item-rect "$main" 1001)"
xdotool mousemove $((x + 150)) $((y + 40)) click 3
sleep 1
if [[ -n ${QD_SCREENSHOT_DIR:-} ]]; then
  shot "$QD_SCREENSHOT_DIR/station-win32-remove-port.png"
fi
xdotool key r
sleep 1
check "the removed port is forgotten at once" "$(stored_ports)" 'rfc2217://127.0.0.1:4001'
drv click "$main" 3001 2> /dev/null
check "its tile stays until the end, its Start disabled" "$?" 3
if [[ -n ${QD_SCREENSHOT_DIR:-} ]]; then
  shot "$QD_SCREENSHOT_DIR/station-win32-removed.png"
fi
close_station
# Damaged entries beside the good one: left out, each with a line that says so.
wine reg add "$station_key" /v NetworkPorts /t REG_SZ /d 'rfc2217://127.0.0.1:4001 C:\qd\evil.exe tcp://box' /f > /dev/null
start_station "the start after the removal"
check_run "the remembered port is back" drv wait-exact "$main" 1000 \
  'rfc2217://127.0.0.1:4001, rfc2217://127.0.0.1:4001: Idle, updated 0, failed 0' 10000
drv text "$main" 1001 > /dev/null 2>&1
check "the removed one is gone" "$?" 1
check "the stored names that are no network ports are left out, a line each under the buttons" "$(drv text "$main" 115)" \
  'Left out of the remembered ports: "C:\qd\evil.exe" is not a network port: a network port is given as rfc2217://HOST:PORT or tcp://HOST:PORT.\nLeft out of the remembered ports: "tcp://box" is not a network port: the port number is missing (HOST:PORT).'
if [[ -n ${QD_SCREENSHOT_DIR:-} ]]; then
  shot "$QD_SCREENSHOT_DIR/station-win32-left-out.png"
fi
close_station
finish
