#!/bin/bash
# The run log end to end: two processes append a few hundred records each to
# one log at the same time; every line is whole, valid against the schema
# and there once; qd-update --report counts what the log holds and --csv
# gives one row per record.
#   run_log_e2e.sh QD_UPDATE RUN_LOG_WRITER SCHEMA
set -u
QD_UPDATE=$1
WRITER=$2
SCHEMA=$3
HERE=$(cd "$(dirname "$0")" && pwd)
DIR=$(mktemp -d "${TMPDIR:-/tmp}/qd-runlog-e2e-XXXXXX") || exit 1
trap 'rm -rf "$DIR"' EXIT
LOG=$DIR/units.log
RECORDS=300

fail() { echo "FAIL: $*"; exit 1; }

"$WRITER" "$LOG" 1 $RECORDS & first=$!
"$WRITER" "$LOG" 2 $RECORDS & second=$!
wait $first || fail "writer 1 failed"
wait $second || fail "writer 2 failed"

totals=$(python3 "$HERE/check_log.py" "$SCHEMA" "$LOG" $((2 * RECORDS))) || { echo "$totals"; fail "the log is not right"; }
read -r _ units _ updated _ failed <<<"$totals"

"$QD_UPDATE" --report "$LOG" >"$DIR/report" 2>"$DIR/err" || fail "--report exit $?: $(cat "$DIR/err")"
[ -s "$DIR/err" ] && fail "--report said: $(cat "$DIR/err")"
head -1 "$DIR/report" | grep -qx "Units: $units   Updated: $updated   Failed: $failed" ||
    fail "report totals: $(head -1 "$DIR/report"), the log: $totals"

"$QD_UPDATE" --report "$LOG" --csv >"$DIR/csv" || fail "--report --csv exit $?"
python3 - "$DIR/csv" "$LOG" <<'PY' || fail "the CSV does not match the log"
import csv, json, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="", encoding="utf-8")))
records = [json.loads(l) for l in open(sys.argv[2], encoding="utf-8")]
assert len(rows) == len(records), (len(rows), len(records))
for row, rec in zip(rows, records):
    for field in ("start", "end", "port", "message", "hex_sha256", "image_sha256", "firmware_version"):
        assert row[field] == str(rec.get(field, "")), (field, row[field], rec.get(field))
    assert row["exit_code"] == str(rec["exit_code"]) and row["loader_version"] == rec.get("version", "")
PY

# A power cut in the middle of a line: the next record is whole all the
# same, the report warns about nothing but counts the damaged line.
printf '{"start":"2026-12' >>"$LOG"
"$WRITER" "$LOG" 3 1 || fail "writer 3 failed"
"$QD_UPDATE" --report "$LOG" >"$DIR/report" 2>"$DIR/err"
code=$?
[ $code -eq 17 ] || fail "--report of a damaged log: exit $code, expected 17"
grep -q "line $((2 * RECORDS + 1)) is not a record" "$DIR/err" || fail "damage not named: $(cat "$DIR/err")"
head -1 "$DIR/report" | grep -qx "Units: $((units + 1))   Updated: $((updated + 1))   Failed: $failed" ||
    fail "report after the damage: $(head -1 "$DIR/report")"
echo "ok: $totals"
