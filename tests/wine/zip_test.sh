#!/usr/bin/env bash
# The Windows zip as a user unpacks it: the three programs and the notes at
# the top, the sample firmware only in sample/ under a name no program picks
# up by itself (no Qd_Interface.txt and no HEX file beside the programs), its
# version line calling it a sample, and README-windows.txt saying where the
# real firmware goes.
#
#   tests/wine/zip_test.sh WIN_BUILD_DIR
#
# Builds the windows-zip target of the mingw build. Then, where Wine, Xvfb
# and the build's qd-gui-driver.exe are at hand, the dialog started from the
# unpacked folder: it finds no firmware and says so (with a screenshot of its
# warning), and Begin Update stays grey. Prints one line per check; the exit
# status is 0 only when nothing failed.
set -u -o pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: zip_test.sh WIN_BUILD_DIR}" && pwd) || exit 2
shots=${QD_SCREENSHOT_DIR:-$build/screenshots}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/qd-zip.XXXXXX") || exit 2
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEARCH
xvfb_pid='' app_pid=''
cleanup() {
  [[ -d $WINEPREFIX ]] && wineserver -k 2> /dev/null
  [[ -n $app_pid ]] && kill "$app_pid" 2> /dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2> /dev/null
  wait 2> /dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
source "$here/wine_test_lib.sh"

cmake --build "$build" --target windows-zip > /dev/null 2>&1 || { echo "zip_test: windows-zip did not build" >&2; exit 2; }
zip=$(compgen -G "$build/Ru_Rodadurav_Uzodev-*-win64.zip" | head -n1)
[[ -n $zip ]] || { echo "zip_test: no zip in $build" >&2; exit 2; }

# The entries below the zip's one top folder, and the two texts read here.
listing=$(python3 - "$zip" << 'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for name in z.namelist():
        if not name.endswith('/'):
            print(name.split('/', 1)[1])
PY
) || { fail "the zip cannot be read"; listing=""; }
read_entry() { # path below the top folder
  python3 - "$zip" "$1" << 'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    top = z.namelist()[0].split('/', 1)[0]
    sys.stdout.write(z.read(top + '/' + sys.argv[2]).decode('latin-1').replace('\r\n', '\n'))
PY
}
echo "# $(basename "$zip"):"; sed 's/^/#   /' <<< "$listing"

for f in Ru_Rodadurav_Uzodev.exe qd-update.exe qd-station.exe README-windows.txt; do
  if grep -qxF "$f" <<< "$listing"; then ok "$f at the top"; else fail "$f is missing"; fi
done
beside=$(grep -v / <<< "$listing" | grep -i '\.\(txt\|hex\)$' | grep -vx 'README-windows.txt')
check "no firmware beside the programs" "$beside" ""
check "no Qd_Interface.txt anywhere" "$(grep -i '\(^\|/\)Qd_Interface\.txt$' <<< "$listing")" ""
description=$(grep -x 'sample/[^/]*SAMPLE[^/]*\.txt' <<< "$listing" | head -n1)
if [[ -n $description ]]; then
  ok "the sample's description is $description"
  lines=$(read_entry "$description")
  version=$(sed -n 1p <<< "$lines") hex=$(sed -n 2p <<< "$lines")
  check "its version line calls it a sample" "${version#*(}" "SAMPLE application, not the unit's firmware)"
  if grep -qxF "sample/$hex" <<< "$listing"; then ok "the HEX file it names is in sample/"; else fail "sample/$hex is missing"; fi
else
  fail "no sample description in sample/"
fi
readme=$(read_entry README-windows.txt)
if grep -q 'sample' <<< "$readme" && grep -qi 'not the .*firmware' <<< "$readme"; then
  ok "README-windows.txt calls the sample a sample"
else
  fail "README-windows.txt does not say that the sample is no firmware"
fi
if grep -qi 'real firmware' <<< "$readme" && grep -q 'beside' <<< "$readme"; then
  ok "README-windows.txt says where the real firmware goes"
else
  fail "README-windows.txt does not say where the real firmware goes"
fi

# --- The dialog started from the unpacked folder, under Wine
missing=()
for tool in wine wineboot wineserver Xvfb import convert; do
  command -v "$tool" > /dev/null || missing+=("$tool")
done
[[ -x $build/qd-gui-driver.exe ]] || missing+=("$build/qd-gui-driver.exe")
if ((${#missing[@]})); then
  echo "# the dialog from the unpacked zip not started: missing ${missing[*]}"
else
  start_wine_desktop || { echo "zip_test: no Wine desktop" >&2; exit 1; }
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
    "$zip" "$WINEPREFIX/drive_c" || fail "the zip does not unpack"
  top=$(basename "$zip" .zip)
  folder=$WINEPREFIX/drive_c/$top
  cp "$build/qd-gui-driver.exe" "$tmp/"
  drv() { (cd "$tmp" && wine "$tmp/qd-gui-driver.exe" "$@" 2>> "$tmp/driver.log" | tr -d '\r'); }
  (cd "$folder" && exec wine "C:\\$top\\Ru_Rodadurav_Uzodev.exe") > "$tmp/app.log" 2>&1 &
  app_pid=$!
  caption='Corvane Qd Interface Update'
  box=$(drv box-text "$caption" 60000)
  check_prefix "the unpacked dialog warns that it has no firmware" "$box" \
    'Unable to open the firmware description file:'
  case $box in
    *"C:\\$top\\Qd_Interface.txt"*) ok "the warning names Qd_Interface.txt beside the program" ;;
    *) fail "the warning does not name C:\\$top\\Qd_Interface.txt: $box" ;;
  esac
  if read -r x y w h <<< "$(drv rect "$caption")" && [[ -n $h ]]; then
    mkdir -p "$shots"
    import -window root "$tmp/root.png"
    convert "$tmp/root.png" -crop "${w}x${h}+${x}+${y}" +repage -strip "PNG8:$shots/win32-zip-no-firmware.png"
    echo "# screenshot $shots/win32-zip-no-firmware.png (${w}x${h})"
  fi
  drv box-close "$caption" > /dev/null
  main='Corvane Qd Interface Firmware Update'
  check_run "the main window opens" drv wait-window "$main" 30000
  check "no firmware version shown" "$(drv text "$main" 1009)" "Firmware version  =  "
  check "Begin Update is grey" "$(drv state "$main" | awk '$1 == 1006 { print $3 }')" disabled
  drv click "$main" 2 > /dev/null
  drv wait-gone "$main" 10000 > /dev/null || fail "Done did not close the dialog"
fi

echo "$passed passed, $failed failed"
((failed == 0))
