#!/usr/bin/env bash
# The Debian package as a user gets it: built by cpack from the finished
# build, unpacked into a scratch root (dpkg -x), checked by lintian, and its
# two programs run from there against the simulated unit qd-sim.
#
#   package_test.sh BUILD_DIR QD_SIM
#
# Everything happens in a folder of its own; every process started here is
# ended on every way out.
set -u

BUILD=$(cd "$1" && pwd)
QD_SIM=$2

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qd-package.XXXXXX")
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }
die() { echo "FAIL: $*"; exit 1; }

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  local tenths=$1; shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

mkdir -m 700 "$WORK/run"
mkdir "$WORK/pkg" "$WORK/root" "$WORK/config" "$WORK/home"
export XDG_RUNTIME_DIR=$WORK/run XDG_CONFIG_HOME=$WORK/config HOME=$WORK/home TMPDIR=$WORK

# --- the package
cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$WORK/pkg" > "$WORK/cpack.log" 2>&1 ||
  { cat "$WORK/cpack.log"; die "cpack failed"; }
DEB=$(compgen -G "$WORK/pkg/*.deb" | head -n1)
[ -n "$DEB" ] || die "cpack made no .deb"
echo "# $(basename "$DEB")"

dpkg-deb -c "$DEB" | awk '{ print $NF }' | sed 's|^\./|/|' | grep -v '/$' | sort > "$WORK/files"
echo "# files:"; sed 's/^/#   /' "$WORK/files"
EXPECTED_FILES=(
  /usr/bin/Ru_Rodadurav_Uzodev
  /usr/bin/qd-update
  /usr/bin/qd-station
  /usr/share/man/man1/Ru_Rodadurav_Uzodev.1.gz
  /usr/share/man/man1/qd-station.1.gz
  /usr/share/applications/qd-station.desktop
  /usr/share/doc/qd-updater/station.md
  /usr/share/man/man1/qd-update.1.gz
  /usr/share/bash-completion/completions/qd-update
  /usr/share/applications/ru-rodadurav-uzodev.desktop
  /usr/share/mime/packages/ru-rodadurav-uzodev.xml
  /usr/share/metainfo/com.brinmark.ru_rodadurav_uzodev.metainfo.xml
  /usr/share/icons/hicolor/16x16/apps/ru-rodadurav-uzodev.png
  /usr/share/icons/hicolor/256x256/apps/ru-rodadurav-uzodev.png
  /usr/share/icons/hicolor/scalable/apps/ru-rodadurav-uzodev.svg
  /usr/share/doc/qd-updater/copyright
  /usr/share/doc/qd-updater/changelog.gz
  /usr/share/doc/qd-updater/examples/Qd_Interface_SAMPLE.txt
  /usr/share/doc/qd-updater/examples/qd_sample_1_2_0.hex
)
for f in "${EXPECTED_FILES[@]}"; do
  grep -qxF "$f" "$WORK/files" || fail "the package lacks $f"
done
# The sample firmware is an example, never a firmware the programs find.
grep -q '^/usr/bin/.*\.\(txt\|hex\)$' "$WORK/files" && fail "firmware files beside the programs"
grep -q '/Qd_Interface\.txt$' "$WORK/files" && fail "the package holds a Qd_Interface.txt, which the programs would take"

DEPENDS=$(dpkg-deb -f "$DEB" Depends)
echo "# Depends: $DEPENDS"
for lib in libc6 libqt6widgets6 libstdc++6; do
  [[ $DEPENDS == *"$lib"* ]] || fail "Depends lacks $lib (shlibdeps)"
done

if command -v lintian > /dev/null; then
  lintian --tag-display-limit 0 "$DEB" > "$WORK/lintian" 2>&1
  echo "# lintian:"; grep -v 'root privileges' "$WORK/lintian" | sed 's/^/#   /'
  ! grep -q '^E: ' "$WORK/lintian" || fail "lintian reports errors"
fi

dpkg -x "$DEB" "$WORK/root" || die "dpkg -x failed"
ROOT=$WORK/root
BIN=$ROOT/usr/bin
EXAMPLES=$ROOT/usr/share/doc/qd-updater/examples
SAMPLE=$EXAMPLES/Qd_Interface_SAMPLE.txt
head -n1 "$SAMPLE" | grep -q "(SAMPLE application, not the unit's firmware)" ||
  fail "the sample's version line does not call it a sample: $(head -n1 "$SAMPLE")"

# --- every document an installed document links to is installed beside it:
# [text](target) and [text]: target with a relative target (pictures shown
# in place, ![...](...), are not documents one follows)
LINKS=0
while IFS= read -r doc; do
  while IFS= read -r target; do
    case $target in *://*|mailto:*|'#'*|'') continue ;; esac
    LINKS=$((LINKS + 1))
    [ -e "$(dirname "$doc")/${target%%#*}" ] ||
      fail "${doc#"$ROOT"} links to ${target%%#*}, which the package does not install"
  done < <(grep -oP '(?<!!)\[[^]\n]*\]\(\K[^)\s]+' "$doc"; grep -oP '^\s*\[[^]]+\]:\s*\K\S+' "$doc")
done < <(find "$ROOT/usr/share/doc" -type f -name '*.md')
echo "# links between the installed documents: $LINKS"
[ "$LINKS" -ge 3 ] || fail "the installed documents link to fewer than the schemas and the wire trace's format"

if command -v desktop-file-validate > /dev/null; then
  for entry in ru-rodadurav-uzodev qd-station; do
    desktop-file-validate "$ROOT/usr/share/applications/$entry.desktop" || fail "the desktop entry $entry is not valid"
  done
fi
# No installed program becomes the default for every text file.
for desktop in "$ROOT"/usr/share/applications/*.desktop; do
  grep -q '^MimeType=.*text/plain' "$desktop" && fail "$(basename "$desktop") claims every plain text file"
done
command -v appstreamcli > /dev/null &&
  { appstreamcli validate --no-net --pedantic "$ROOT/usr/share/metainfo/com.brinmark.ru_rodadurav_uzodev.metainfo.xml" > "$WORK/as" 2>&1 ||
      { cat "$WORK/as"; fail "the metainfo is not valid"; }; }

for page in qd-update Ru_Rodadurav_Uzodev qd-station; do
  zcat "$ROOT/usr/share/man/man1/$page.1.gz" | grep -q '^\.TH ' || fail "$page.1.gz is no manual page"
done
zcat "$ROOT/usr/share/man/man1/qd-update.1.gz" | grep -q -- 'list\\-ports' || fail "qd-update.1 lacks --list-ports"

# --- bash completion: the options, and the ports --list-ports gives
COMPLETION=$(PATH="$BIN:$PATH" bash -c '
  source "$1"
  COMP_WORDS=(qd-update --p); COMP_CWORD=1; _qd_update; echo "options: ${COMPREPLY[*]}"
  COMP_WORDS=(qd-update --port ""); COMP_CWORD=2; _qd_update; echo "ports: ${COMPREPLY[*]}"
' _ "$ROOT/usr/share/bash-completion/completions/qd-update")
echo "# completion: $COMPLETION"
[[ $COMPLETION == *"options: --port --progress"* ]] || fail "completion of --p is not --port --progress"
LISTED=$(PATH="$BIN:$PATH" qd-update --list-ports 2>/dev/null | awk 'NR == 2 { print $2 }')
if [ -n "$LISTED" ]; then
  [[ $COMPLETION == *"ports:"*"$LISTED"* ]] || fail "completion after --port lacks $LISTED"
fi

# --- the installed qd-update updates a simulated unit
start_sim() {
  "$QD_SIM" --link "$WORK/ttyQD" --dump "$WORK/flash.bin" "$@" > "$WORK/sim.out" 2>&1 &
  SIM_PID=$!
  PIDS+=("$SIM_PID")
  wait_for 100 grep -q '^qd-sim: port' "$WORK/sim.out" && [ -e "$WORK/ttyQD" ] ||
    { cat "$WORK/sim.out"; die "qd-sim did not start"; }
}
stop_sim() {
  kill -TERM "$SIM_PID" 2>/dev/null
  wait "$SIM_PID" 2>/dev/null
}

start_sim --reset-on-poll
timeout 60 "$BIN/qd-update" --port "$WORK/ttyQD" --firmware "$SAMPLE" --wait 30 \
  --progress lines --no-remember > "$WORK/out" 2> "$WORK/err"
RC=$?
[ "$RC" -eq 0 ] || { cat "$WORK/out" "$WORK/err"; fail "installed qd-update exited with $RC"; }
[ "$(cat "$WORK/out")" = "Corvane Qd Interface firmware successfully updated" ] || fail "no success line"
# Each line into a file starts with its time.
sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z //' "$WORK/err" > "$WORK/err.lines"
grep -qxF "Firmware version  =  $(head -n1 "$SAMPLE" | tr -d '\r')" "$WORK/err.lines" ||
  fail "the example's version was not shown"
"$BIN/qd-update" --convert "$EXAMPLES/$(sed -n 2p "$SAMPLE" | tr -d '\r')" "$WORK/image.bin" \
  > /dev/null || fail "--convert failed"
stop_sim # writes the dump
cmp "$WORK/image.bin" "$WORK/flash.bin" || fail "the unit's flash differs from the example's page image"

# Started without --firmware in a folder that holds a Qd_Interface.txt, the
# installed qd-update takes that one (there is none beside it in /usr/bin).
mkdir "$WORK/here"
cp "$SAMPLE" "$WORK/here/Qd_Interface.txt"
cp "$EXAMPLES/$(sed -n 2p "$SAMPLE" | tr -d '\r')" "$WORK/here/"
(cd "$WORK/here" && timeout 20 "$BIN/qd-update" --port "$WORK/no-such-port" --no-remember) > "$WORK/here.out" 2>&1
grep -q 'Firmware version  =  .*(SAMPLE application' "$WORK/here.out" ||
  { cat "$WORK/here.out"; fail "qd-update did not take Qd_Interface.txt from the folder it was started in"; }
grep -q 'Unable to open the firmware description file' "$WORK/here.out" &&
  fail "qd-update looked for the description only beside itself"

QT_QPA_PLATFORM=offscreen "$BIN/qd-station" --version 2>&1 | grep -q '^qd-station [0-9]' ||
  fail "the station's --version failed"

# --- the installed dialog, offscreen, with the example firmware and the unit's port
start_sim
QT_QPA_PLATFORM=offscreen "$BIN/Ru_Rodadurav_Uzodev" --version > "$WORK/version" 2>&1 ||
  fail "the dialog's --version failed"
grep -q '^Ru_Rodadurav_Uzodev [0-9]' "$WORK/version" || fail "the dialog's --version says: $(cat "$WORK/version")"

QT_QPA_PLATFORM=offscreen "$BIN/Ru_Rodadurav_Uzodev" "$SAMPLE" "$WORK/ttyQD" \
  > "$WORK/dialog.out" 2> "$WORK/dialog.err" &
DIALOG_PID=$!
PIDS+=("$DIALOG_PID")
sleep 3
kill -0 "$DIALOG_PID" 2>/dev/null || { wait "$DIALOG_PID"; fail "the offscreen dialog ended by itself ($?)"; }
kill -TERM "$DIALOG_PID" 2>/dev/null
wait "$DIALOG_PID" 2>/dev/null
# The offscreen platform's own notices are no error of the program.
if grep -v 'does not support propagateSizeHints' "$WORK/dialog.err" | grep -q .; then
  cat "$WORK/dialog.err"; fail "the offscreen dialog wrote to stderr"
fi

# On a display (Xvfb) a user's update with the keyboard: the remembered
# adapter (ComDevice, the unit's port link) is checked at the start, Shift+Tab
# from Done reaches Begin Update, Space starts it, qd-sim presses Reset at the
# first poll; Enter closes the success box and Escape the dialog, which then
# ends with 0 and has written the example's page image to the unit.
if command -v Xvfb > /dev/null && command -v xdotool > /dev/null; then
  stop_sim
  start_sim --reset-on-poll
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$WORK/display" 2> "$WORK/xvfb.log" &
  PIDS+=("$!")
  wait_for 100 test -s "$WORK/display" || die "Xvfb did not start"
  export DISPLAY=:$(head -n1 "$WORK/display")
  mkdir -p "$WORK/config/Brinmark Systems"
  printf '[Settings]\nComPort=19\nComDevice=%s\n' "$WORK/ttyQD" > "$WORK/config/Brinmark Systems/Ru_Rodadurav_Uzodev.ini"
  QT_QPA_PLATFORM=xcb "$BIN/Ru_Rodadurav_Uzodev" "$SAMPLE" "$WORK/ttyQD" \
    > "$WORK/dialog.out" 2> "$WORK/dialog.err" &
  DIALOG_PID=$!
  PIDS+=("$DIALOG_PID")
  # The update dialog, not the warning a missing firmware gives.
  WINDOW=$(timeout 30 xdotool search --sync --onlyvisible --name '^Corvane Qd Interface Firmware Update$' | head -n1)
  if [ -z "$WINDOW" ]; then
    fail "the dialog's window did not appear"
  else
    xdotool windowfocus --sync "$WINDOW"
    xdotool key --clearmodifiers shift+Tab space
    BOX=$(timeout 90 xdotool search --sync --onlyvisible --name '^Firmware Update Complete$' | head -n1)
    if [ -z "$BOX" ]; then
      fail "no success box from the installed dialog"
    else
      xdotool windowfocus --sync "$BOX"
      xdotool key --clearmodifiers Return
      wait_for 100 bash -c "! xdotool search --onlyvisible --name '^Firmware Update Complete\$' > /dev/null" ||
        fail "Enter did not close the success box"
    fi
    xdotool windowfocus --sync "$WINDOW"
    xdotool key --clearmodifiers Escape
    wait_for 100 bash -c "! kill -0 $DIALOG_PID 2>/dev/null" || fail "Escape did not end the dialog"
  fi
  if ! kill -0 "$DIALOG_PID" 2>/dev/null; then
    wait "$DIALOG_PID"
    RC=$?
    [ "$RC" -eq 0 ] || fail "the dialog exited with $RC"
  fi
  if grep -q . "$WORK/dialog.err"; then
    cat "$WORK/dialog.err"; fail "the dialog wrote to stderr"
  fi
  rm -f "$WORK/flash.bin"
  stop_sim # writes the dump
  cmp "$WORK/image.bin" "$WORK/flash.bin" || fail "the dialog did not write the example's page image to the unit"
  SIM_PID=""
fi
[ -z "$SIM_PID" ] || stop_sim

[ "$FAILED" -eq 0 ] && echo "PASS" || exit 1
