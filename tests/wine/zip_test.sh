#!/usr/bin/env bash
# The Windows zip as a user unpacks it: the three programs and the notes at
# the top, the sample firmware only in sample/ under a name no program picks
# up by itself (no Qd_Interface.txt and no HEX file beside the programs), its
# version line calling it a sample, and README-windows.txt saying where the
# real firmware goes.
#
#   tests/wine/zip_test.sh WIN_BUILD_DIR
#
# Builds the windows-zip target of the mingw build. Prints one line per
# check; the exit status is 0 only when nothing failed.
set -u -o pipefail

build=$(cd "${1:?usage: zip_test.sh WIN_BUILD_DIR}" && pwd) || exit 2
failed=0 passed=0
ok() { passed=$((passed + 1)); echo "ok - $1"; }
fail() { failed=$((failed + 1)); echo "FAIL - $1"; }
check() { if [[ $2 == "$3" ]]; then ok "$1"; else fail "$1: got '$2', expected '$3'"; fi; }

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

echo "$passed passed, $failed failed"
((failed == 0))
