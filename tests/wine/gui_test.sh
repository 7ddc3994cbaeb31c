#!/usr/bin/env bash
# The Windows program in a real window: Wine (64-bit) on a virtual X screen,
# a COM port of the Wine prefix mapped to a pseudo-terminal where qd-sim plays
# the interface unit, and the test-only driver (qd-gui-driver.exe) that
# presses the buttons and reads the texts and message boxes.
#
#   tests/wine/gui_test.sh [WIN_BUILD_DIR [QD_SIM]]
#
#   WIN_BUILD_DIR  the mingw build with Ru_Rodadurav_Uzodev.exe and
#                  qd-gui-driver.exe (default: build-win32)
#   QD_SIM         the Linux qd-sim (default: the first of build-guilinux,
#                  build-linux, build-sim, build that has one)
#
# Environment:
#   QD_SCREENSHOT_DIR  where the screenshots go (default WIN_BUILD_DIR/screenshots);
#                      docs/screenshots to refresh the committed ones
#   QD_KEEP_TMP=1      keep the temporary folder (Wine prefix, logs)
#   QD_GUI_EXE=PATH    the program to test (default WIN_BUILD_DIR/Ru_Rodadurav_Uzodev.exe),
#                      for instance the stripped one from the Windows zip
#   QD_GUI_FIRMWARE=samples
#                      run with samples/Qd_Interface.txt and its HEX file
#                      instead of the test's own firmware (96 pages, so that
#                      the transfer lasts long enough to be photographed and a
#                      fault after page 2 falls inside it)
#
# The program runs with QD_WIRE_TRACE naming its wire trace: at its end the
# trace is whole and the bytes it shows sent on COM5 are those the simulated
# units received, in order.
#
# Needs: wine64 (wine, wineboot, wineserver), Xvfb, xdotool, ImageMagick
# (import, convert) and fonts-wine. Prints one line per check and ends with
# "N passed, N failed"; the exit status is 0 only when nothing failed.
set -u -o pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$repo/build-win32}" && pwd) || exit 2
sim=${2:-}
if [[ -z $sim ]]; then
  for d in build-guilinux build-linux build-sim build; do
    if [[ -x $repo/$d/qd-sim ]]; then sim=$repo/$d/qd-sim; break; fi
  done
fi
shots=${QD_SCREENSHOT_DIR:-$build/screenshots}
mkdir -p "$shots"
shots=$(cd "$shots" && pwd)

missing=()
for tool in wine wineboot wineserver Xvfb xdotool import convert; do
  command -v "$tool" > /dev/null || missing+=("$tool")
done
exe=${QD_GUI_EXE:-$build/Ru_Rodadurav_Uzodev.exe}
[[ -f $exe ]] || missing+=("$exe")
[[ -x $build/qd-gui-driver.exe ]] || missing+=("$build/qd-gui-driver.exe")
[[ -n $sim && -x $sim ]] || missing+=("qd-sim (build tools/qd-sim for Linux)")
if ((${#missing[@]})); then
  echo "gui_test: missing: ${missing[*]}" >&2
  echo "gui_test: Debian packages: wine64 xvfb xdotool imagemagick fonts-wine" >&2
  exit 2
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qd-wine-gui.XXXXXX")
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEARCH
xvfb_pid='' sim_pid='' app_pid='' companion_pid=''

cleanup() {
  [[ -n $companion_pid ]] && kill "$companion_pid" 2> /dev/null
  [[ -n $sim_pid ]] && kill "$sim_pid" 2> /dev/null
  wineserver -k 2> /dev/null
  [[ -n $app_pid ]] && kill "$app_pid" 2> /dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2> /dev/null
  wait 2> /dev/null
  if [[ ${QD_KEEP_TMP:-0} == 1 ]]; then echo "gui_test: kept $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

source "$here/wine_test_lib.sh"

# --- The virtual screen and the Wine prefix --------------------------------
start_wine_desktop || { echo "gui_test: no Wine desktop" >&2; exit 1; }

# --- The program's folder ----------------------------------------------------
qd=$WINEPREFIX/drive_c/qd
mkdir -p "$qd"
cp "$exe" "$qd/Ru_Rodadurav_Uzodev.exe"
cp "$build/qd-gui-driver.exe" "$qd/"
if [[ ${QD_GUI_FIRMWARE:-} == samples ]]; then
  hex_name=$(sed -n '2{s/\r$//;p}' "$repo/samples/Qd_Interface.txt")
  version=$(sed -n '1{s/\r$//;p}' "$repo/samples/Qd_Interface.txt")
  cp "$repo/samples/Qd_Interface.txt" "$repo/samples/$hex_name" "$qd/"
else
  # 96 pages of made-up data: long enough to watch the transfer.
  hex_name=gui_test.hex version='9.99 (GUI test)'
  awk 'BEGIN {
         for (a = 0; a < 96 * 256; a += 16) {
           line = sprintf("10%04X00", a); sum = 16 + int(a / 256) + a % 256
           for (i = 0; i < 16; i++) { b = (a + i * 7 + int(a / 256)) % 256; line = line sprintf("%02X", b); sum += b }
           printf(":%s%02X\r\n", line, (256 - sum % 256) % 256)
         }
         print ":00000001FF\r"
       }' > "$qd/$hex_name"
  printf '%s\r\n%s\r\n' "$version" "$hex_name" > "$qd/Qd_Interface.txt"
fi
echo "# firmware $version from $hex_name"

# The shell's handlers of mailto: and http: links write what they were given.
for proto in mailto http; do
  wine reg add "HKCR\\$proto\\shell\\open\\command" /ve /t REG_SZ \
    /d '"C:\qd\qd-gui-driver.exe" record C:\qd\opened.txt "%1"' /f > /dev/null
done

# --- The simulated unit on COM5 ------------------------------------------------
link=$tmp/ttyQD5
sims=0
start_sim() { # qd-sim options...: each unit records what it received (rx1, rx2, ...)
  [[ -n $sim_pid ]] && { kill "$sim_pid" 2> /dev/null; wait "$sim_pid" 2> /dev/null; }
  rm -f "$link"
  sims=$((sims + 1))
  "$sim" --link "$link" --log --record "$tmp/rx$sims" "$@" >> "$tmp/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do [[ -e $link ]] && return 0; sleep 0.05; done
  echo "gui_test: qd-sim made no link" >&2
  return 1
}
start_sim || exit 1
ln -sfn "$link" "$WINEPREFIX/dosdevices/com5"
wine reg add 'HKLM\Hardware\DeviceMap\SERIALCOMM' /v QdTest /t REG_SZ /d COM5 /f > /dev/null
serialcomm=$(wine reg query 'HKLM\Hardware\DeviceMap\SERIALCOMM' 2> /dev/null | tr -d '\r')
check_run "SERIALCOMM lists COM5" grep -q 'QdTest.*COM5' <<< "$serialcomm"

# --- Helpers -----------------------------------------------------------------
main='Corvane Qd Interface Firmware Update'
about='About Corvane Qd Interface Update'
drv() { (cd "$qd" && wine 'C:\qd\qd-gui-driver.exe' "$@" 2>> "$tmp/driver.log" | tr -d '\r'); }
text() { drv text "$main" "$1"; }
# A control's state; asked again, twice at most, when the driver's look at
# the window came back without it (a look taken while Wine redraws it).
state_of() {
  local s="" try
  for try in 1 2 3; do
    s=$(drv state "$1" | awk -v id="$2" '$1 == id { print $3 }')
    [ -n "$s" ] && break
    sleep 0.2
  done
  echo "$s"
}
shot() { # name window-title: the screen cut to the window
  local geometry x y w h
  geometry=$(drv rect "$2") || { fail "screenshot $1: no window '$2'"; return; }
  read -r x y w h <<< "$geometry"
  import -window root "$tmp/root.png"
  convert "$tmp/root.png" -crop "${w}x${h}+${x}+${y}" +repage -strip "PNG8:$shots/win32-$1.png"
  echo "# screenshot $shots/win32-$1.png (${w}x${h})"
}

# --- Start -------------------------------------------------------------------
(cd "$qd" && QD_WIRE_TRACE='C:\qd\dialog.trace' exec wine 'C:\qd\Ru_Rodadurav_Uzodev.exe') > "$tmp/app.log" 2>&1 &
app_pid=$!
check_run "main window opens" drv wait-window "$main" 60000
check_run "Wine draws a virtual desktop" xdotool search --name 'Wine desktop'
sleep 1 # the first paint

check "product line 1017" "$(text 1017)" "Use for updating the Corvane Ve4 & Zu8 Interface firmware."
check "firmware version 1009" "$(text 1009)" "Firmware version  =  $version"
check_prefix "firmware file 1008" "$(text 1008)" "Firmware file  =  $hex_name     ("
check "status 1011 empty" "$(text 1011)" ""
check "support group shows one ampersand" "$(text 1020)" "Brinmark Support && Contact Information: "
check "COM5 enabled" "$(state_of "$main" 2005)" enabled
check "COM6 disabled" "$(state_of "$main" 2006)" disabled
check "Begin Update enabled" "$(state_of "$main" 1006)" enabled
check "focus on Done" "$(drv focus "$main")" 2
shot idle "$main"

# --- About box: Contact Info, the links, the system menu ------------------------
drv click "$main" 1016
check_run "Contact Info opens the About box" drv wait-window "$about" 10000
sleep 0.5
check "About title 1019" "$(drv text "$about" 1019)" "Corvane Qd Interface Firmware Update"
check "About version 1015" "$(drv text "$about" 1015)" "Version 2.0.0.42"
check "About release 1014" "$(drv text "$about" 1014)" "Released November 12, 2012"
check "About purpose 1018" "$(drv text "$about" 1018)" \
  'This update utility can only be used to update\nthe Corvane Ve4 & Zu8 Interface firmware.'
check "About focus on OK" "$(drv focus "$about")" 1
shot about "$about"
# Clicks into the contact block: line 3 is the e-mail link, line 4 the web link.
read -r bx by bw bh <<< "$(drv item-rect "$about" 1016)"
line_height=$((bh * 10 / 85)) # eight lines and a little room
click_line() { # line (0-based) mouse-button
  xdotool mousemove $((bx + 30)) $((by + line_height * $1 + line_height / 2)) click "$2"
}
rm -f "$qd/opened.txt"
click_line 0 1 # the phone number: no link
sleep 0.5
check "a click into the block moves the focus to OK" "$(drv focus "$about")" 1
click_line 3 3 # right button on the web link: nothing
sleep 1
opened_lines() { { wc -l < "$qd/opened.txt"; } 2> /dev/null || echo 0; }
wait_opened() { # count
  for _ in $(seq 100); do (($(opened_lines) >= $1)) && return; sleep 0.1; done
}
click_line 2 1
wait_opened 1 # one at a time: the two handlers would race to the file
click_line 3 1
wait_opened 2
opened=$(tr -d '\r' < "$qd/opened.txt" 2> /dev/null)
check "e-mail link opens mailto with the subject" "$(sed -n 1p <<< "$opened")" \
  "mailto:support@brinmark-systems.example?Subject=Firmware Update"
check "web link opens http://" "$(sed -n 2p <<< "$opened")" "http://www.brinmark-systems.example"
check "a right click opens nothing" "$(wc -l <<< "$opened")" 2
drv click "$about" 1
check_run "OK closes the About box" drv wait-gone "$about" 10000
drv syscommand "$main" 16 # IDM_ABOUTBOX
check_run "the system menu's About entry opens the About box" drv wait-window "$about" 10000
drv key "$about" 27 # Escape
check_run "Escape closes the About box" drv wait-gone "$about" 10000

# --- Space presses the focused push button ---------------------------------------
# Real key strokes through the X server, as a user types them: "& " in the
# texts of the product line, the reset prompt and the About box must not
# make Space a mnemonic that moves the focus instead.
desktop_window=$(xdotool search --name 'Wine desktop' | head -n1)
space() { # a Space key stroke through the X server, to the Wine window with the focus
  xdotool windowfocus --sync "$desktop_window" 2> /dev/null
  xdotool key space
  sleep 0.7
}
drv click "$main" 1016
check_run "Contact Info opens the About box again" drv wait-window "$about" 10000
sleep 0.5
space
check_run "Space on the About box's OK closes it" drv wait-gone "$about" 5000
drv close-any "$about" 2> /dev/null
drv wait-gone "$about" 5000 > /dev/null
drv set-focus "$main" 1016
sleep 0.5
check "Contact Info has the focus" "$(drv focus "$main")" 1016
space
check_run "Space on Contact Info opens the About box" drv wait-window "$about" 5000
drv key "$about" 27
drv wait-gone "$about" 10000 > /dev/null
sleep 0.5
drv set-focus "$main" 1006
sleep 0.5
check "Begin Update has the focus" "$(drv focus "$main")" 1006
space
check_run "Space on Begin Update starts a run" drv wait-text "$main" 1011 "Press & release" 10000
check "the focus stays on the button" "$(drv focus "$main")" 1006
space
check_run "Space on Cancel Update ends the run" drv wait-exact "$main" 1006 "Begin Update" 10000
check "the focus is still on the button" "$(drv focus "$main")" 1006

# --- The arrow keys and the text lines ----------------------------------------
# Windows' dialog manager skips the statics when the arrow keys move the
# focus, so every text line must answer WM_GETDLGCODE as a static there (the
# guard that keeps Space a key of the focused button is not installed on
# Windows at all). Under Wine only the no-prefix lines whose text holds a
# mnemonic mark ("Ve4 & Zu8") stop answering as statics; every other line
# stays one. Wine's own dialog manager moves the arrow keys' focus to every
# control of the group, statics included, guarded or not: there the focus
# order is checked to stay within the group of the control it left.
check "line 1017 (Ve4 & Zu8) is no static to the mnemonic search" "$(drv dlgcode "$main" 1017)" not-static
for id in 1007 1008 1009 1010 1011; do
  check "line $id stays a static" "$(drv dlgcode "$main" "$id")" static
done
arrow() { # a key stroke through the X server, to the Wine window with the focus
  xdotool windowfocus --sync "$desktop_window" 2> /dev/null
  xdotool key "$1"
  sleep 0.5
}
in_group() { # id group-ids...: prints "yes" when the id is one of them
  local id=$1; shift
  local g
  for g in "$@"; do [[ $id == "$g" ]] && { echo yes; return; }; done
  echo "no ($id)"
}
# Done's group: Done, the product line, the "Serial Port:" frame.
for key in Down Right Up Left; do
  drv set-focus "$main" 2
  sleep 0.3
  arrow "$key"
  check "$key from Done stays in Done's group" "$(in_group "$(drv focus "$main")" 2 1017 -1)" yes
done
drv set-focus "$main" 2
sleep 0.3
check "the focus is back on Done" "$(drv focus "$main")" 2
drv click "$main" 1016
check_run "Contact Info opens the About box for the arrow keys" drv wait-window "$about" 10000
sleep 0.5
check "About line 1018 (Ve4 & Zu8) is no static to the mnemonic search" "$(drv dlgcode "$about" 1018)" not-static
for id in 1014 1015 1019; do
  check "About line $id stays a static" "$(drv dlgcode "$about" "$id")" static
done
about_group=(1 -2 -3 -4 1013 1014 1015 1016 1018 1019 1021)
for key in Down Up; do
  drv set-focus "$about" 1
  sleep 0.3
  arrow "$key"
  check "$key from the About box's OK stays in its group" "$(in_group "$(drv focus "$about")" "${about_group[@]}")" yes
done
drv set-focus "$about" 1
sleep 0.3
space
check_run "Space on OK still closes the About box" drv wait-gone "$about" 5000
drv close-any "$about" 2> /dev/null
drv wait-gone "$about" 5000 > /dev/null

# --- An update run that is cancelled --------------------------------------------
drv click "$main" 2005
sleep 0.5
check "a clicked port button has the focus" "$(drv focus "$main")" 2005
drv key "$main" 13 # Enter off a push button: IDOK, which does nothing
sleep 1
check_run "Enter on a port button leaves the window open" drv wait-window "$main" 100
check "Enter on a port button starts nothing" "$(text 1006)" "Begin Update"
drv click "$main" 1006
check_run "Begin Update shows the reset prompt" drv wait-text "$main" 1011 "Press & release" 15000
check "button 1006 reads Cancel Update" "$(text 1006)" "Cancel Update"
check "Done disabled while waiting" "$(state_of "$main" 2)" disabled
check "Refresh disabled while waiting" "$(state_of "$main" 1012)" disabled
check "Contact Info disabled while waiting" "$(state_of "$main" 1016)" disabled
check "other ports disabled while waiting" "$(state_of "$main" 2001)" disabled
# The prompt blinks (1.5 s on, 0.25 s off): take the picture while it shows.
for _ in 1 2 3; do
  drv wait-text "$main" 1011 "Press & release" 5000 > /dev/null
  shot waiting "$main"
  [[ -n $(text 1011) ]] && break
done
drv key "$main" 27 # Escape: "Done" is disabled, so the window stays
sleep 1
check_run "Escape while waiting leaves the window open" drv wait-window "$main" 100
drv close "$main" # the caption's X: the same
sleep 1
check_run "Close while waiting leaves the window open" drv wait-window "$main" 100
drv click "$main" 1006
check_run "Cancel Update returns to Begin Update" drv wait-exact "$main" 1006 "Begin Update" 10000
check_run "status line blank after cancel" drv wait-exact "$main" 1011 "" 5000
check "Done enabled after cancel" "$(state_of "$main" 2)" enabled

# --- The companion program holds the port and hands it over ------------------------
(cd "$qd" && exec wine 'C:\qd\qd-gui-driver.exe' companion 'Brinmark PortProbe - COM5' 5 'C:\qd\companion.log') \
  > /dev/null 2>&1 &
companion_pid=$!
for _ in $(seq 100); do grep -q '^open' "$qd/companion.log" 2> /dev/null && break; sleep 0.1; done
check "companion holds COM5" "$(tr -d '\r' < "$qd/companion.log" | head -n1)" "open COM5 ok"
# Wine does not refuse a second open of a COM port (it does not apply the
# share mode to devices), so "held" is played by taking the port's link away
# until the companion lets go of it.
rm "$WINEPREFIX/dosdevices/com5"
(
  for _ in $(seq 400); do
    if grep -q '^release 5' "$qd/companion.log" 2> /dev/null; then
      ln -sfn "$link" "$WINEPREFIX/dosdevices/com5"
      exit 0
    fi
    sleep 0.02
  done
  ln -sfn "$link" "$WINEPREFIX/dosdevices/com5"
) &
drv click "$main" 1006
check_run "Begin Update gets the port from the companion" drv wait-text "$main" 1011 "Press & release" 15000
drv click "$main" 1006
drv wait-exact "$main" 1006 "Begin Update" 10000 > /dev/null
sleep 1
companion_log=$(tr -d '\r' < "$qd/companion.log" | tr '\n' '|')
check "companion asked to release and given back COM5" "$companion_log" "open COM5 ok|release 5|reclaim 5|reopen COM5 ok|"
drv close-any 'Brinmark PortProbe - COM5'
wait "$companion_pid" 2> /dev/null
companion_pid=''

# --- A whole update --------------------------------------------------------------
: > "$tmp/sim.log"
drv click "$main" 1006
check_run "waiting for the reset" drv wait-text "$main" 1011 "Press & release" 15000
kill -USR1 "$sim_pid" # the interface's Reset button
if drv wait-text "$main" 1010 "Sending hex file page" 15000 > /dev/null; then
  shot transfer "$main"
  ok "transfer shows its progress"
else
  fail "transfer shows its progress"
fi
box=$(drv box-text "Firmware Update Complete" 120000)
check "success box" "$box" "The Corvane Qd Interface firmware has been successfully updated.     "
sleep 0.5
shot success "$main"
check "boot loader version 1007" "$(text 1007)" "Boot loader version  =  VE4/8-2.11-2560"
progress=$(text 1010)
pages=$(sed -n 's/^Sending hex file page  \([0-9]*\)  of  \([0-9]*\)$/\1 \2/p' <<< "$progress")
read -r page_k page_n <<< "${pages:-x y}"
check "progress 1010 ends at the last page" "$page_k" "$page_n"
check "status 1011 after success" "$(text 1011)" "Corvane Qd Interface firmware successfully updated"
check "1006 stays locked while the box is open" "$(state_of "$main" 1006)" disabled
check "qd-sim took every page" "$(grep -c 'page .* ok' "$tmp/sim.log")" "$page_n"
drv box-close "Firmware Update Complete"
check_run "Begin Update again after the box" drv wait-exact "$main" 1006 "Begin Update" 10000
sleep 0.5
check "Begin Update enabled after the box" "$(state_of "$main" 1006)" enabled
check "Done enabled after the box" "$(state_of "$main" 2)" enabled
stored=$(wine reg query 'HKCU\Software\Brinmark Systems\Ru_Rodadurav_Uzodev\Settings' /v ComPort 2> /dev/null | tr -d '\r')
check_run "ComPort 5 stored" grep -q 'ComPort.*REG_DWORD.*0x5' <<< "$stored"

# --- A failed update: the unit stops acknowledging after page 2 ----------------------
start_sim --reset-on-poll --fault no-ack-after-page 2 || exit 1
drv click "$main" 1006
box=$(drv box-text "Firmware Update Error" 120000)
check_prefix "failure box" "$box" "No response from the Corvane Qd Interface.     \n\nFirmware update terminated."
sleep 0.5
shot failure "$main"
check "status 1011 after failure" "$(text 1011)" "Firmware update failed"
drv box-close "Firmware Update Error"
check_run "Begin Update again after the failure" drv wait-exact "$main" 1006 "Begin Update" 10000

# --- Minimised: the icon ------------------------------------------------------------
drv show "$main" minimize
sleep 1
drv show "$main" restore
sleep 1
check_run "window restored" drv wait-window "$main" 1000

# --- Done ends the program -----------------------------------------------------------
sleep 0.5
drv click "$main" 2
check_run "Done closes the window" drv wait-gone "$main" 10000
for _ in $(seq 100); do kill -0 "$app_pid" 2> /dev/null || break; sleep 0.1; done

# --- The run log: a line for each run that reached a unit ---------------------------
runlog=$(find "$WINEPREFIX/drive_c/users" -path '*/Brinmark Systems/Ru_Rodadurav_Uzodev/units.log' 2> /dev/null | head -n1)
check_run "the run log in the user's local data folder" test -f "$runlog"
if [[ -f $runlog ]]; then
  check "run log: one line per run that reached a unit" "$(grep -c . "$runlog")" 2
  check_run "run log: the update, port COM5" grep -q '"program":"Ru_Rodadurav_Uzodev".*"port":"COM5".*"ok":true,"exit_code":0' "$runlog"
  check_run "run log: the failure, exit 10" grep -q '"ok":false,"exit_code":10,"message":"No response from the Corvane Qd Interface.\\n' "$runlog"
fi
if kill -0 "$app_pid" 2> /dev/null; then fail "the program ends"; else ok "the program ends"; fi
app_pid=''

# --- The wire trace -------------------------------------------------------------------
kill "$sim_pid" 2> /dev/null # the last unit writes its record
wait "$sim_pid" 2> /dev/null
sim_pid=''
for ((n = 1; n <= sims; n++)); do cat "$tmp/rx$n"; done > "$tmp/rx-all"
check_run "the dialog's wire trace holds on COM5 what the units received" \
  python3 "$repo/tests/e2e/check_trace.py" "$qd/dialog.trace" "COM5=$tmp/rx-all"
check_run "the dialog's pauses are in it" grep -q '^[0-9]* dialog pause asked_ms=' "$qd/dialog.trace"

echo "$passed passed, $failed failed"
((failed == 0))
