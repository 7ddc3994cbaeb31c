# Shared by the Wine GUI tests (sourced): the check counters, and a fresh
# Wine prefix on a virtual screen. Expects $tmp (the test's scratch folder)
# and WINEPREFIX to be set.

passed=0 failed=0
ok() { passed=$((passed + 1)); echo "ok - $1"; }
fail() { failed=$((failed + 1)); echo "FAIL - $1"; }
check() { # name actual expected
  if [[ $2 == "$3" ]]; then ok "$1"; else fail "$1: got '$2', want '$3'"; fi
}
check_prefix() { # name actual prefix
  if [[ $2 == "$3"* ]]; then ok "$1"; else fail "$1: got '$2', want it to begin with '$3'"; fi
}
check_run() { # name command...: the command's output is shown when it fails
  local name=$1
  shift
  if "$@" > "$tmp/check.out" 2>&1; then ok "$name"; else fail "$name"; sed 's/^/#   /' "$tmp/check.out"; fi
}
# wait_for SECONDS COMMAND...: true once COMMAND succeeds
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS >= end)) && return 1
    sleep 0.1
  done
}

# Starts Xvfb (its pid in xvfb_pid, DISPLAY exported) and makes the prefix:
# one virtual desktop for every program of the prefix (Wine draws frames and
# captions itself, and a driver program sees the same windows as the program
# under test), Wine's own fonts, and one Wine server that runs until the
# clean-up. Says why on stderr and returns non-zero when it cannot.
start_wine_desktop() {
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3> "$tmp/display" 2> "$tmp/xvfb.log" &
  xvfb_pid=$!
  wait_for 10 test -s "$tmp/display" || { echo "Xvfb did not start (see $tmp/xvfb.log)" >&2; return 1; }
  export DISPLAY=:$(head -n1 "$tmp/display")
  echo "# Wine prefix in $WINEPREFIX (display $DISPLAY)"
  timeout 300 wineboot -i > "$tmp/wineboot.log" 2>&1 || { echo "wineboot failed" >&2; return 1; }
  # The desktop is made by the first program that needs one, so the setting
  # goes in first and the server (with any desktop made so far) goes down.
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f > /dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 1600x1200 /f > /dev/null 2>&1
  wineserver -k
  wineserver -w
  # Tahoma for "MS Shell Dlg" and Marlett for the caption buttons, where the
  # prefix finds them for sure: without them the dialog is drawn in a wider
  # fallback font and the caption buttons as letters.
  if compgen -G '/usr/share/wine/fonts/*.ttf' > /dev/null; then
    cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
  else
    echo "# no /usr/share/wine/fonts (package fonts-wine): the dialog uses a fallback font"
  fi
  # HKLM\Hardware is rebuilt at every start of the Wine server: one server
  # runs for the whole test so that port entries made afterwards stay.
  wineserver -p > "$tmp/wineserver.log" 2>&1
}
