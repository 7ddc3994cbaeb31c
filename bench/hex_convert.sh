#!/bin/sh
# HEX to page image conversion time, whole process, against srec_cat and
# objcopy on the same inputs. Prints medians; figures, not a test.
#
#   bench/hex_convert.sh BUILD_DIR [RUNS]
#
# BUILD_DIR holds bench/qd-hex2bin (cmake --build BUILD_DIR --target qd-hex2bin).
# Uses hyperfine when it is installed (QD_BENCH_TIMER=loop forces the other
# way), else a loop timed with date +%s%N.
# Needs python3 (input generation), srec_cat (srecord) and objcopy (binutils).
#
# Inputs, generated into a temporary folder:
#   full   a full image for the unit: 0x0000-0xFEFF in 16-byte records, random
#          data. It stops at 0xFEFF so the image stays at 255 pages, the most
#          the transfer sends (data at 0xFF00 and above would make page 256).
#   stress conversion only: 1 MiB in 16-byte records, with an extended segment
#          address record at every 64 KiB (4096 pages, more than can be sent).
#
# Alignment of the outputs: both inputs start at address 0 and end on a page
# boundary, so srec_cat is told to fill 0 .. end with 0xFF, and objcopy (whose
# output starts at the lowest address, here 0) is padded to the same end with
# 0xFF; all three outputs must then be byte-identical.
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [RUNS]" >&2
    exit 2
fi
HEX2BIN="$1/bench/qd-hex2bin"
RUNS="${2:-20}"
[ -x "$HEX2BIN" ] || { echo "no $HEX2BIN; build the qd-hex2bin target first" >&2; exit 2; }
for tool in python3 srec_cat objcopy; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qd-hexbench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM

python3 - "$WORK" <<'EOF'
import random, sys
work = sys.argv[1]
rnd = random.Random(2560)

def write(name, end, segments):
    out = []
    for address in range(0, end, 16):
        if segments and address % 0x10000 == 0:
            seg = address >> 4
            s = 2 + 2 + (seg >> 8) + (seg & 0xFF)
            out.append(":02000002%04X%02X" % (seg, -s & 0xFF))
        off = address & 0xFFFF
        data = bytes(rnd.getrandbits(8) for _ in range(16))
        s = 16 + (off >> 8) + (off & 0xFF) + sum(data)
        out.append(":10%04X00%s%02X" % (off, data.hex().upper(), -s & 0xFF))
    out.append(":00000001FF")
    with open("%s/%s.hex" % (work, name), "w", newline="") as f:
        f.write("\n".join(out) + "\n")

write("full", 0xFF00, False)
write("stress", 0x100000, True)
EOF

median_loop() { # command...; prints the median wall time in ms, less the timer's own cost
    i=0
    : > "$WORK/times"
    while [ $i -lt "$RUNS" ]; do
        t0=$(date +%s%N)
        "$@" >/dev/null 2>&1
        t1=$(date +%s%N)
        echo $(( (t1 - t0) / 1000 )) >> "$WORK/times"
        i=$((i + 1))
    done
    sort -n "$WORK/times" | awk -v base="${LOOP_BASE:-0}" '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; m = m / 1000 - base; printf "%.2f", (m > 0 ? m : 0) }'
}

median_hyperfine() { # name command-string; prints the median wall time in ms
    hyperfine -N --warmup 3 --runs "$RUNS" --style none --export-json "$WORK/$1.json" "$2" >/dev/null 2>&1
    python3 -c 'import json,sys; print("%.2f" % (json.load(open(sys.argv[1]))["results"][0]["median"] * 1000))' "$WORK/$1.json"
}

cpu_hyperfine() { # name; prints the mean user + system time in ms of that run
    python3 -c 'import json,sys; r = json.load(open(sys.argv[1]))["results"][0]; print("%.2f" % ((r["user"] + r["system"]) * 1000))' "$WORK/$1.json"
}

if [ "${QD_BENCH_TIMER:-}" != loop ] && command -v hyperfine >/dev/null; then
    TIMER="hyperfine"
else
    TIMER="date loop"
    # Starting date itself costs time in every run; take it off.
    LOOP_BASE=$(median_loop :)
fi

echo "HEX to page image, whole process, median of $RUNS runs ($TIMER)"
printf '%-8s %10s %12s %12s %12s %10s %10s\n' input "hex bytes" "qd-hex2bin" srec_cat objcopy "srec/qd" "objc/qd"
status=0
for input in full stress; do
    if [ "$input" = full ]; then END=0xFF00; else END=0x100000; fi
    HEX="$WORK/$input.hex"
    QD="$HEX2BIN $HEX $WORK/$input.qd.bin"
    SREC="srec_cat $HEX -intel -fill 0xFF 0 $END -o $WORK/$input.srec.bin -binary"
    OBJC="objcopy -I ihex -O binary --gap-fill 0xFF --pad-to $END $HEX $WORK/$input.objcopy.bin"

    # Outputs first, and they must agree.
    $QD && $SREC && $OBJC
    if ! cmp -s "$WORK/$input.qd.bin" "$WORK/$input.srec.bin" || ! cmp -s "$WORK/$input.qd.bin" "$WORK/$input.objcopy.bin"; then
        echo "$input: outputs differ" >&2
        status=1
    fi

    if [ "$TIMER" = hyperfine ]; then
        tq=$(median_hyperfine "$input-qd" "$QD")
        ts=$(median_hyperfine "$input-srec" "$SREC")
        to=$(median_hyperfine "$input-objc" "$OBJC")
    else
        # shellcheck disable=SC2086
        tq=$(median_loop $QD)
        # shellcheck disable=SC2086
        ts=$(median_loop $SREC)
        # shellcheck disable=SC2086
        to=$(median_loop $OBJC)
    fi
    printf '%-8s %10s %9s ms %9s ms %9s ms %9.1fx %9.1fx\n' "$input" "$(wc -c < "$HEX")" "$tq" "$ts" "$to" \
        "$(echo "$ts $tq" | awk '{ print $1 / $2 }')" "$(echo "$to $tq" | awk '{ print $1 / $2 }')"
done
if [ "$TIMER" = hyperfine ]; then
    # Wall time on a busy machine is mostly process start and waiting for a
    # processor; the processor time spent is steadier.
    echo "processor time (user + system), mean:"
    for input in full stress; do
        cq=$(cpu_hyperfine "$input-qd"); cs=$(cpu_hyperfine "$input-srec"); co=$(cpu_hyperfine "$input-objc")
        printf '%-8s %10s %9s ms %9s ms %9s ms %9.1fx %9.1fx\n' "$input" "" "$cq" "$cs" "$co" \
            "$(echo "$cs $cq" | awk '{ print $1 / $2 }')" "$(echo "$co $cq" | awk '{ print $1 / $2 }')"
    done
fi
echo "outputs byte-identical: $([ $status -eq 0 ] && echo yes || echo NO)"
exit $status
