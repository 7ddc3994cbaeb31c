#!/usr/bin/env bash
# Every tile of qd-station.exe shows its own port, whatever the window went
# through: Wine on a virtual X screen, COM ports of a fresh prefix listed as
# the system's serial ports, three of them qd-sim units (COM3 and COM4 take
# the firmware, COM5 answers a wrong version) and COM6 with no device behind
# it (it cannot be opened). The list starts with 12 ports (large tiles),
# grows to 64 (compact tiles, eight to a row), the ports fail and succeed
# again on compact tiles (a label typed on one of them reaching its unit's
# line), ten ports go and come back, the list grows to 70
# (nine to a row), the window is made small enough to scroll, and it runs
# again in a dark colour scheme. After each step, for every tile:
#
#  - its text (what a screen reader says: "COM5, COM5: Failed: ..., updated
#    0, failed 1") names the port its button starts and stops, no port has
#    two tiles, and the state and counts are those of that port (a table of
#    what each port has been through);
#  - what the screen shows of it is what it draws when asked to draw again
#    from scratch (the window is captured, every window redrawn, captured
#    again): no painting of another tile, or of an older layout, is left on
#    it.
#
#   tests/wine/station_tiles_test.sh [WIN_BUILD_DIR [LINUX_BUILD_DIR]]
#
# QD_SCREENSHOT_DIR=DIR saves the compact window with its results, light
# (station-win32-64.png) and dark (station-win32-64-dark.png), a label
# being typed on a compact tile and waiting there for its unit
# (station-win32-compact-label-typing.png, station-win32-compact-label.png),
# and the window made small and scrolled (station-win32-scrolled.png).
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
for f in "$build/qd-station.exe" "$build/qd-gui-driver.exe" "$linux/qd-sim"; do
  [[ -f $f ]] || missing+=("$f")
done
if ((${#missing[@]})); then
  echo "station_tiles_test: missing: ${missing[*]}" >&2
  exit 2
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qd-wine-tiles.XXXXXX")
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
  if [[ ${QD_KEEP_TMP:-0} == 1 ]]; then echo "station_tiles_test: kept $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

source "$here/wine_test_lib.sh"
finish() {
  if ((failed)); then
    for f in "$tmp"/sim*.log "$tmp"/app*.log; do
      [[ -s $f ]] || continue
      echo "# last lines of $(basename "$f"):"
      tail -n 10 "$f" | sed 's/^/#   /'
    done
  fi
  echo "$passed passed, $failed failed"
  ((failed == 0))
  exit
}

server_up=1
start_wine_desktop || { fail "Wine desktop"; finish; }
qd=$WINEPREFIX/drive_c/qd
mkdir -p "$qd"
cp "$build/qd-station.exe" "$build/qd-gui-driver.exe" "$qd/"
cp "$repo/tests/e2e/qd_update_fw.hex" "$qd/fw.hex"
# Only the test's ports: none of the machine the test runs on.
rm -f "$WINEPREFIX"/dosdevices/com*
wine reg query 'HKLM\Hardware\DeviceMap\SERIALCOMM' 2> /dev/null | tr -d '\r' |
  awk '$2 == "REG_SZ" { print $1 }' > "$tmp/other-ports"
while read -r value; do
  wine reg delete 'HKLM\Hardware\DeviceMap\SERIALCOMM' /v "$value" /f > /dev/null 2>&1
done < "$tmp/other-ports"
main='Corvane Qd Interface Update Station'
drv() { (cd "$qd" && wine 'C:\qd\qd-gui-driver.exe' "$@" 2>> "$tmp/driver.log" | tr -d '\r'); }
shot() { # FILE: the screen cut to the station's window
  local x y w h
  read -r x y w h <<< "$(drv rect "$main")"
  import -window root "$tmp/root.png"
  convert "$tmp/root.png" -crop "${w}x${h}+${x}+${y}" +repage -strip "PNG8:$1"
  echo "# screenshot $1 (${w}x${h})"
}

# Ports listed as the system's (one registry entry each, as a driver makes
# them); a qd-sim unit behind those started with start_sims.
# One SERIALCOMM value at a time, as adapters come and go, each change tried
# again when it fails: a value left behind by a failed change would be a
# port that never went (seen once on a loaded machine: COM23 still Idle).
serialcomm() { # reg's arguments
  local try
  for try in 1 2 3; do
    wine reg "$@" > /dev/null 2>&1 && return 0
    sleep 0.5
  done
  fail "wine reg $1 $4 failed"
}
list_ports() { # N...
  local n
  for n in "$@"; do
    serialcomm add 'HKLM\Hardware\DeviceMap\SERIALCOMM' /v "QdPort$n" /t REG_SZ /d "COM$n" /f
  done
}
unlist_ports() { # N...
  local n
  for n in "$@"; do
    serialcomm delete 'HKLM\Hardware\DeviceMap\SERIALCOMM' /v "QdPort$n" /f
  done
}
declare -A sim_fault=([5]="--fault wrong-id")
start_sims() { # N...: a qd-sim unit on COMn whose Reset is pressed by SIGUSR1
  local n
  for n in "$@"; do
    rm -f "$tmp/tty$n"
    # shellcheck disable=SC2086 # the fault's words
    "$linux/qd-sim" --link "$tmp/tty$n" ${sim_fault[$n]:-} > "$tmp/sim$n.log" 2>&1 &
    sim_pids+=($!)
  done
  for n in "$@"; do
    wait_for 10 test -L "$tmp/tty$n" || { fail "qd-sim makes its port tty$n"; finish; }
    ln -sfn "$(readlink -f "$tmp/tty$n")" "$WINEPREFIX/dosdevices/com$n"
  done
}
stop_sims() {
  kill -TERM "${sim_pids[@]}" 2> /dev/null
  wait "${sim_pids[@]}" 2> /dev/null
  sim_pids=()
}
wait_idle_window() { # every tile settled: no port running (Stop all disabled)
  local end=$((SECONDS + 30))
  until drv state "$main" | grep -q '^102 Button disabled'; do
    ((SECONDS >= end)) && return 1
    sleep 0.2
  done
}

# What each port's tile must say (its state and counts, as its text words
# them), by port number; a port missing here is idle with no unit.
declare -A want=()
want_of() { # N: the regular expression of COMn's text after "COMn, COMn: "
  echo "${want[$1]:-Idle, updated 0, failed 0}"
}

# check_tiles NAME COUNT: the tiles' texts against the table, and the
# screen against a redraw from scratch.
check_tiles() {
  local name=$1 count=$2
  xdotool mousemove 2 2 # no tooltip over the tiles
  sleep 0.5
  drv windows "$main" QdStationTile > "$tmp/tiles-before"
  drv windows "$main" Button > "$tmp/buttons"
  drv windows "$main" QdStationPane > "$tmp/pane"
  : > "$tmp/want"
  local n
  for n in $(seq 1 200); do
    [[ -n ${want[$n]:-} ]] && echo "$n ${want[$n]}" >> "$tmp/want"
  done
  check_run "$name: each of the $count tiles names its own port, in that port's state" python3 - \
    "$tmp/tiles-before" "$tmp/buttons" "$tmp/want" "$count" << 'PY'
import re, sys
tiles = [l.rstrip("\n").split(" ", 5) for l in open(sys.argv[1], encoding="latin-1") if l.strip()]
buttons = {}
for l in open(sys.argv[2], encoding="latin-1"):
    f = l.rstrip("\n").split(" ", 5)
    if len(f) == 6:
        buttons[int(f[0])] = f[5]
want = {}
for l in open(sys.argv[3], encoding="latin-1"):
    n, rx = l.rstrip("\n").split(" ", 1)
    want[int(n)] = rx
count = int(sys.argv[4])
bad, seen = [], {}
ids = sorted(int(t[0]) for t in tiles)
if ids != list(range(1000, 1000 + count)):
    bad.append(f"tiles {ids[:3]}...{ids[-3:]} ({len(ids)}), want 1000..{1000 + count - 1}")
for t in tiles:
    tid, text = int(t[0]), t[5] if len(t) == 6 else ""
    m = re.fullmatch(r"COM(\d+), COM(\d+): (.*)", text)
    if not m or m.group(1) != m.group(2):
        bad.append(f"tile {tid}: '{text}'")
        continue
    port = int(m.group(1))
    if port in seen:
        bad.append(f"COM{port} on tiles {seen[port]} and {tid}")
    seen[port] = tid
    button = buttons.get(tid + 2000, "")
    if button not in (f"Start COM{port}", f"Stop COM{port}"):
        bad.append(f"tile {tid} (COM{port}): its button says '{button}'")
    rx = want.get(port, "Idle, updated 0, failed 0")
    if not re.fullmatch(rx, m.group(3)):
        bad.append(f"tile {tid} (COM{port}): '{m.group(3)}', want /{rx}/")
for b in bad:
    print(b)
print(f"{len(tiles)} tiles, {len(bad)} wrong")
sys.exit(1 if bad else 0)
PY
  # The screen now, then every window drawn again from scratch.
  import -window root "$tmp/before.png"
  drv repaint "$main"
  sleep 1
  import -window root "$tmp/after.png"
  drv windows "$main" QdStationTile > "$tmp/tiles-after"
  convert "$tmp/before.png" -depth 8 "rgb:$tmp/before.rgb"
  convert "$tmp/after.png" -depth 8 "rgb:$tmp/after.rgb"
  local width
  width=$(identify -format %w "$tmp/before.png")
  local before=$failed
  check_run "$name: each tile on the screen is what it draws afresh" python3 - \
    "$tmp/before.rgb" "$tmp/after.rgb" "$width" "$tmp/tiles-before" "$tmp/tiles-after" "$tmp/pane" << 'PY'
import sys
before, after = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
width = int(sys.argv[3])
def rows(path):
    out = {}
    for l in open(path, encoding="latin-1"):
        f = l.rstrip("\n").split(" ", 5)
        if len(f) >= 5:
            out[int(f[0])] = (tuple(int(v) for v in f[1:5]), f[5] if len(f) == 6 else "")
    return out
was, now = rows(sys.argv[4]), rows(sys.argv[5])
(px, py, pw, ph), _ = next(iter(rows(sys.argv[6]).values()))
height = len(before) // (3 * width)
left, stale = 0, []
for tid, ((x, y, w, h), text) in sorted(was.items()):
    if now.get(tid) != ((x, y, w, h), text):
        left += 1 # its state moved on meanwhile: not compared
        continue
    x0, y0 = max(x, px, 0), max(y, py, 0)
    x1, y1 = min(x + w, px + pw, width), min(y + h, py + ph, height)
    differ = 0
    for row in range(y0, y1):
        a = (row * width + x0) * 3
        b = (row * width + x1) * 3
        if before[a:b] != after[a:b]:
            differ += sum(1 for i in range(a, b, 3) if before[i:i + 3] != after[i:i + 3])
    if differ:
        stale.append(f"tile {tid} ({text.split(',')[0]}): {differ} pixels differ from its fresh drawing")
for s in stale:
    print(s)
print(f"{len(was)} tiles, {left} changed meanwhile, {len(stale)} stale")
sys.exit(1 if stale or left == len(was) else 0)
PY
  if ((failed > before)) && [[ ${QD_KEEP_TMP:-0} == 1 ]]; then # the screen that was not redrawn
    cp "$tmp/before.png" "$tmp/stale-$(echo "$name" | tr -c 'a-z0-9' '-').png"
  fi
}

# --- Twelve ports, large tiles: a failure, a port that cannot be opened -----
start_sims 3 4 5
list_ports $(seq 3 14)
run_station() { # LOG: the station on the ports named, started
  (cd "$qd" && QD_STATION_NO_BOX=1 exec timeout 600 wine 'C:\qd\qd-station.exe' 'C:\qd\fw.hex' --start \
    COM3 COM4 COM5 COM6 --log "C:\\qd\\$1") > "$tmp/app-$1.txt" 2>&1 &
  app_pid=$!
}
# One unit on each sim port (Reset pressed once), then the ports stopped:
# their results stay and no clock moves on a tile.
press_reset_and_stop() { # UPDATED FAILED: the counts each sim port has after it
  local n
  for n in 3 4 5; do
    drv wait-exact "$main" $(( $(tile_of "$n") + 2000 )) "Stop COM$n" 30000 > /dev/null || fail "COM$n runs"
  done
  drv wait-text "$main" "$(tile_of 6)" "COM6: Cannot open the port, updated 0, failed $2" 30000 > /dev/null ||
    fail "COM6 cannot open its port"
  sleep 2 # the ports open and poll
  kill -USR1 "${sim_pids[@]}"
  for n in 3 4; do
    drv wait-text "$main" "$(tile_of "$n")" ", updated $1, failed 0" 60000 > /dev/null || fail "COM$n updated"
  done
  drv wait-text "$main" "$(tile_of 5)" ", updated 0, failed $2" 60000 > /dev/null || fail "COM5 failed"
  drv click "$main" 102 # Stop all
  wait_idle_window || fail "every port stopped"
  want[3]="Updated in [0-9.]+ s \\(waited [0-9:]+\\), updated $1, failed 0"
  want[4]=${want[3]}
  want[5]="Failed: Invalid version response.*, updated 0, failed $2"
  want[6]="Cannot open the port, updated 0, failed $2"
}
tiles_are() { # N: the window has N tiles
  [[ $(drv windows "$main" QdStationTile | grep -c .) == "$1" ]]
}
tile_of() { # N: the id of COMn's tile
  drv windows "$main" QdStationTile | awk -v p="COM$1," '$6 == p { print $1; exit }'
}

run_station light.log
check_run "the station's window opens" drv wait-window "$main" 60000
check_run "a tile for each of the 12 ports" wait_for 30 tiles_are 12
press_reset_and_stop 1 1
check_tiles "12 ports" 12

# --- 64 ports: compact tiles ---------------------------------------------------
list_ports $(seq 15 66)
check_run "a tile for each of the 64 ports" wait_for 60 tiles_are 64
check_tiles "64 ports, compact" 64
if [[ -n ${QD_SCREENSHOT_DIR:-} ]]; then
  shot "$QD_SCREENSHOT_DIR/station-win32-64.png"
fi

# --- Compact tiles: the same units again, and COM40 (no device) started -------
drv click "$main" 101 # Start all: the ports named
drv click "$main" "$(( $(tile_of 40) + 2000 ))"
want[40]="Cannot open the port, updated 0, failed 1"
# A barcode scanner types the label of COM3's next unit on its compact tile
# (the text, then Enter): the tile's field opens over its state line while
# the text comes, and closes once it is handed over; the tile then names the
# label, and the unit that answers there has it in its line (no other unit).
read -r x y w h <<< "$(drv item-rect "$main" "$(tile_of 3)")"
xdotool mousemove $((x + 20)) $((y + 8)) click 1
sleep 0.5
xdotool type --delay 30 'SN-C3/'
sleep 0.5
drv windows "$main" Edit > "$tmp/fields"
# (The fields besides the network port's (106) are the tiles' label fields;
# another process cannot read their text.)
check_run "typed on COM3's compact tile, its field is open over the state line, and no other" python3 - \
  "$tmp/fields" "$x" "$y" "$w" "$h" << 'PY'
import sys
x, y, w, h = (int(v) for v in sys.argv[2:6])
fields = [l.rstrip("\n").split(" ", 5) for l in open(sys.argv[1], encoding="latin-1") if l.strip()]
typed = [f for f in fields if f[0] != "106"]
print(fields)
if len(typed) != 1:
    sys.exit(1)
fx, fy, fw, fh = (int(v) for v in typed[0][1:5])
sys.exit(0 if x <= fx and fx + fw <= x + w and y + 12 <= fy and fy + fh <= y + h / 2 + 12 else 1)
PY
if [[ -n ${QD_SCREENSHOT_DIR:-} ]]; then
  shot "$QD_SCREENSHOT_DIR/station-win32-compact-label-typing.png"
fi
xdotool type --delay 30 '2'
xdotool key Return
check_run "COM3's compact tile names the label for its next unit" drv wait-text "$main" "$(tile_of 3)" \
  ", Label: SN-C3/2" 10000
check "and its field is closed" "$(drv windows "$main" Edit | grep -vc '^106 ')" 0
if [[ -n ${QD_SCREENSHOT_DIR:-} ]]; then
  shot "$QD_SCREENSHOT_DIR/station-win32-compact-label.png"
fi
press_reset_and_stop 2 2
check_tiles "64 ports, after the second results" 64
check_run "the label typed on COM3's compact tile is in its second unit's line, and no other" python3 - \
  "$qd/light.log" << 'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
labels = [(l.get("port"), l.get("unit"), l.get("label")) for l in lines]
print(labels)
labelled = [(p, u, lab) for p, u, lab in labels if lab is not None]
sys.exit(0 if labelled == [("COM3", 2, "SN-C3/2")] else 1)
PY

# --- Ten ports go, then come back ------------------------------------------------
unlist_ports $(seq 20 29)
for n in $(seq 20 29); do want[$n]="Unplugged, updated 0, failed 0"; done
check_run "COM29 unplugged" drv wait-exact "$main" "$(tile_of 29)" "COM29, COM29: Unplugged, updated 0, failed 0" 20000
check_tiles "64 ports, ten unplugged" 64
list_ports $(seq 20 29)
for n in $(seq 20 29); do unset "want[$n]"; done
check_run "COM29 back" drv wait-exact "$main" "$(tile_of 29)" "COM29, COM29: Idle, updated 0, failed 0" 20000
check_tiles "64 ports, the ten back" 64

# --- 70 ports: nine to a row ---------------------------------------------------------
list_ports $(seq 67 72)
check_run "a tile for each of the 70 ports" wait_for 60 tiles_are 70
check_tiles "70 ports, nine to a row" 70

# --- A window too small for them: the pane scrolls -------------------------------------
drv move "$main" 0 0 1000 520
sleep 1
check_tiles "70 ports in a small window" 70
read -r x y w h <<< "$(drv windows "$main" QdStationPane | awk '{ print $2, $3, $4, $5 }')"
xdotool mousemove $((x + w / 2)) $((y + h / 2))
for _ in 1 2 3; do xdotool click 5; sleep 0.3; done
sleep 0.5
check_tiles "70 ports, scrolled down" 70
if [[ -n ${QD_SCREENSHOT_DIR:-} ]]; then
  shot "$QD_SCREENSHOT_DIR/station-win32-scrolled.png"
fi
xdotool click 4
sleep 0.5
check_tiles "70 ports, scrolled up a little" 70
drv close "$main"
wait "$app_pid"
app_pid=''

# --- Dark: 64 ports, compact, the results again ------------------------------------------
for entry in 'Window 32 32 32' 'WindowText 235 235 235' 'ButtonFace 45 45 48' 'ButtonText 235 235 235' \
  'ButtonShadow 100 100 100' 'ButtonHilight 75 75 78' 'ButtonLight 60 60 63' 'ButtonDkShadow 20 20 20' \
  'Highlight 0 110 200' 'HighlightText 255 255 255' 'GrayText 150 150 150' 'InfoWindow 45 45 48' \
  'InfoText 235 235 235' 'Menu 45 45 48' 'MenuText 235 235 235' 'Background 20 20 20' 'AppWorkSpace 30 30 30'; do
  read -r name r g b <<< "$entry"
  wine reg add 'HKCU\Control Panel\Colors' /v "$name" /t REG_SZ /d "$r $g $b" /f > /dev/null
done
unlist_ports $(seq 67 72)
want=()
run_station dark.log
check_run "the dark window opens" drv wait-window "$main" 60000
check_run "a tile for each of the 64 ports" wait_for 60 tiles_are 64
press_reset_and_stop 1 1
check_tiles "dark, 64 ports" 64
if [[ -n ${QD_SCREENSHOT_DIR:-} ]]; then
  shot "$QD_SCREENSHOT_DIR/station-win32-64-dark.png"
fi
drv close "$main"
wait "$app_pid"
app_pid=''
stop_sims
finish
