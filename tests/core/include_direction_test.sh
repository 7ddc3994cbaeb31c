#!/usr/bin/env bash
# The core library's folders take headers only from themselves and the
# folders below them: src/core from src/core alone (every text the user sees
# is built there, and the numbers in them come from the caller), src/firmware
# from src/core and itself, src/sim from those and itself. A header of a layer
# above (a serial port, a window, the engine) would pull it into the core.
#
#   tests/core/include_direction_test.sh SRC_DIR
#
# Prints one line per file that breaks the rule; the exit status is 0 only
# when none does.
set -u

src=$1
failed=0
check() { # folder allowed-folder...
  local folder=$1; shift
  local allowed=" $* " file line used
  for file in "$src/$folder"/*.h "$src/$folder"/*.cpp; do
    [[ -e $file ]] || continue
    while IFS= read -r line; do
      used=${line#*\"}
      used=${used%%/*}
      if [[ $allowed != *" $used "* ]]; then
        echo "FAIL - ${file#"$src"/} includes ${line#*#include } (from a layer above $folder)"
        failed=1
      fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' "$file")
  done
}
check core core
check firmware core firmware
check sim core firmware sim
((failed == 0)) && echo "ok - the core library includes nothing from a layer above it"
exit $failed
