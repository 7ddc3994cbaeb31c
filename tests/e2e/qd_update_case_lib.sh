# What the qd-update end-to-end scripts share: a folder of the case's own
# (settings, page image folder, firmware, port links) removed at the end with
# every process the case started, and the checks on a run's end.
#
# Sourced after CASE is known; the script sets SIM_PID or SIM_PIDS for the
# units it starts and UPDATE_PID for a qd-update it runs in the background.

# qd_case_setup NAME VERSION: the folder, with fw/fw.hex and its description
# fw/Qd_Interface.txt (line 1 VERSION).
qd_case_setup() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  UPDATE_PID=""
  trap qd_case_cleanup EXIT
  mkdir -m 700 "$WORK/run"
  mkdir "$WORK/config" "$WORK/fw"
  export XDG_RUNTIME_DIR=$WORK/run XDG_CONFIG_HOME=$WORK/config TMPDIR=$WORK
  IMAGE_DIR=$WORK/run/qd-update
  SETTINGS="$WORK/config/Brinmark Systems/Ru_Rodadurav_Uzodev.ini"
  cp "$(dirname "${BASH_SOURCE[0]}")/qd_update_fw.hex" "$WORK/fw/fw.hex"
  printf '%s\r\nfw.hex\r\n' "$2" > "$WORK/fw/Qd_Interface.txt"
  DESCRIPTION=$WORK/fw/Qd_Interface.txt
  FAILED=0
}

qd_case_cleanup() {
  for pid in $UPDATE_PID ${SIM_PID:-} ${SIM_PIDS[@]+"${SIM_PIDS[@]}"}; do
    kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$WORK"
}

fail() { echo "FAIL: $*"; FAILED=1; }

# Waits for the background qd-update; RC holds its exit code.
wait_update() {
  local waited=0
  while kill -0 "$UPDATE_PID" 2>/dev/null && [ $waited -lt 200 ]; do sleep 0.05; waited=$((waited + 1)); done
  if kill -0 "$UPDATE_PID" 2>/dev/null; then
    fail "qd-update did not end"; kill -KILL "$UPDATE_PID"
  fi
  wait "$UPDATE_PID"; RC=$?
  UPDATE_PID=""
}

expect_rc() { [ "$RC" -eq "$1" ] || fail "exit code $RC, expected $1"; }
image_files() { compgen -G "$IMAGE_DIR/Hex-*.tmp" || true; }
expect_no_image() { [ -z "$(image_files)" ] || fail "a page image was left behind: $(image_files)"; }
