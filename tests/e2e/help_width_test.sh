#!/usr/bin/env bash
# Every program's --help fits a terminal of 80 columns: no line of it is
# longer, so nothing wraps.
#
#   tests/e2e/help_width_test.sh PROGRAM...
#
# Prints one line per program; the exit status is 0 only when every
# program's --help succeeded, said something, and kept within 80 columns.
set -u -o pipefail

failed=0
for program in "$@"; do
  name=$(basename "$program")
  if ! help=$(QT_QPA_PLATFORM=offscreen "$program" --help 2>&1); then
    echo "FAIL - $name --help failed"; failed=1; continue
  fi
  if [[ -z $help ]]; then
    echo "FAIL - $name --help said nothing"; failed=1; continue
  fi
  long=$(awk 'length > 80 { printf "  %d columns: %s\n", length, $0 }' <<< "$help")
  if [[ -n $long ]]; then
    echo "FAIL - $name --help has lines over 80 columns:"; echo "$long"; failed=1
  else
    echo "ok - $name --help: $(wc -l <<< "$help") lines within 80 columns"
  fi
done
exit $failed
