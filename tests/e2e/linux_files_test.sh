#!/usr/bin/env bash
# What the Linux package puts beside the programs: qd-update's bash
# completion offers every option its --help names, the manual pages carry
# examples, files and related pages, and each desktop entry claims only the
# firmware description's own file type (never every plain text file).
#
#   tests/e2e/linux_files_test.sh QD_UPDATE RES_LINUX_DIR MAN_DIR
#
# Prints one line per check; the exit status is 0 only when nothing failed.
set -u -o pipefail

qd_update=$1 res=$2 man=$3
failed=0 passed=0
ok() { passed=$((passed + 1)); echo "ok - $1"; }
fail() { failed=$((failed + 1)); echo "FAIL - $1"; }
work=$(mktemp -d "${TMPDIR:-/tmp}/qd-linux-files.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

# --- bash completion against --help
options=$("$qd_update" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
[[ -n $options ]] || fail "qd-update --help names no options"
offered=$(bash -c 'source "$1"; COMP_WORDS=(qd-update --); COMP_CWORD=1; _qd_update; printf "%s\n" "${COMPREPLY[@]}"' \
  _ "$res/qd-update.bash" | sort -u)
missing=$(comm -23 <(echo "$options") <(echo "$offered"))
if [[ -z $missing ]]; then ok "completion offers every option of --help"; else fail "completion lacks: $(echo $missing)"; fi
unknown=$(comm -13 <(echo "$options") <(echo "$offered"))
if [[ -z $unknown ]]; then ok "completion offers no option --help lacks"; else fail "completion offers unknown: $(echo $unknown)"; fi

# --- manual pages
for page in qd-update Ru_Rodadurav_Uzodev; do
  text=$(zcat "$man/$page.1.gz" 2> /dev/null) || { fail "$page.1.gz is missing"; continue; }
  for section in EXAMPLES FILES '"SEE ALSO"'; do
    if grep -q "^\.SH $section\$" <<< "$text"; then ok "$page.1 has $section"; else fail "$page.1 lacks $section"; fi
  done
  files=$(sed -n '/^\.SH FILES$/,/^\.SH /p' <<< "$text")
  if grep -q 'Ru_Rodadurav_Uzodev\.ini' <<< "$files" && grep -q 'Hex\\\?-PID\.tmp' <<< "$files"; then
    ok "$page.1 FILES names the settings file and the page image's folder"
  else
    fail "$page.1 FILES lacks the settings file or the temporary folder"
  fi
done

# --- qd-update(1)'s synopsis: one entry per form of --help's usage, nothing
# of the usage left in the description
text=$(zcat "$man/qd-update.1.gz" 2> /dev/null)
forms=$("$qd_update" --help | grep -cE '^(Usage|  or): ')
synopsis=$(sed -n '/^\.SH SYNOPSIS$/,/^\.SH /p' <<< "$text" | grep -c '^\.B qd-update$')
if ((forms > 1 && synopsis == forms)); then
  ok "qd-update.1 SYNOPSIS has the $forms forms of the usage"
else
  fail "qd-update.1 SYNOPSIS has $synopsis entries for the usage's $forms forms"
fi
if grep -q '^\.SS "Usage:"' <<< "$text"; then fail "qd-update.1 keeps the usage in its description"; else ok "qd-update.1 description without the usage"; fi

# --- every desktop entry and its file types
mime=$res/ru-rodadurav-uzodev.mime.xml
for desktop in "$res"/*.desktop; do
  entry=$(basename "$desktop")
  claimed=$(sed -n 's/^MimeType=//p' "$desktop" | tr ';' '\n' | sed '/^$/d')
  if grep -qx 'text/plain' <<< "$claimed"; then fail "$entry claims every plain text file"; else ok "$entry: no text/plain"; fi
  for type in $claimed; do
    if grep -q "<mime-type type=\"$type\">" "$mime"; then ok "$entry: $type is declared by the package"; else fail "$entry: $type is claimed but not declared"; fi
  done
  if command -v desktop-file-validate > /dev/null; then
    if desktop-file-validate "$desktop"; then ok "desktop-file-validate $entry"; else fail "desktop-file-validate $entry"; fi
  fi
done
if command -v update-mime-database > /dev/null; then
  mkdir -p "$work/mime/packages"
  cp "$mime" "$work/mime/packages/ru-rodadurav-uzodev.xml"
  if update-mime-database "$work/mime" > "$work/umd.log" 2>&1 &&
    grep -qi ':application/x-qd-firmware-description:Qd_Interface.txt$' "$work/mime/globs2"; then
    ok "the mime database takes Qd_Interface.txt as the firmware description"
  else
    fail "update-mime-database does not map Qd_Interface.txt"
    cat "$work/umd.log"
  fi
fi

echo "$passed passed, $failed failed"
((failed == 0))
