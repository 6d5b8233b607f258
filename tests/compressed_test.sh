#!/usr/bin/env bash
# Compressed logs read by the program as a process: gzip and zstd files,
# pipes and standard input against `zcat FILE | contlapse -` and
# `zstd -dc FILE | contlapse -` over random logs; the faults (cut short,
# corrupt, wrong checksum or length, bytes after the last member, a window
# past the bound); xz and bzip2 named with their way through; what a build
# without a library says; memory flat for a bomb; and the warning about
# four-digit-year stamps.
# Usage: compressed_test.sh PATH/TO/contlapse GZIP ZSTD SYSTEM [EMULATOR...]
# GZIP is the build's gzip library (ISAL, ZLIB or OFF), ZSTD its zstd one
# (ON or OFF); SYSTEM is posix or windows.
set -u
prog=$1
gzip_library=$2
zstd_library=$3
system=$4
shift 4
emulator=("$@")
source "$(dirname "$0")/process_check.sh"

need gzip zstd xz bzip2 awk
: >"$work/empty"

# The libraries --version names are the build's.
"$prog" --version >"$work/version" 2>&1
case $gzip_library in
ISAL) gzip_says="gzip: ISA-L [0-9.]*" ;;
ZLIB) gzip_says="gzip: zlib [0-9.]*" ;;
*) gzip_says="gzip: not read by this build" ;;
esac
if [[ $zstd_library == ON ]]; then zstd_says="zstd: libzstd [0-9.]*"; else zstd_says="zstd: not read by this build"; fi
for says in "$gzip_says" "$zstd_says"; do
    if tr -d '\r' <"$work/version" | grep -qx "$says"; then
        passed=$((passed + 1))
    else
        echo "FAIL --version: no line '$says' in: $(cat "$work/version")"; failed=$((failed + 1))
    fi
done

# same NAME FILE DECOMPRESS...: the program on FILE gives the output of
# DECOMPRESS FILE | contlapse -, and status 0.
same() {
    local name=$1 file=$2
    shift 2
    "$@" "$file" | "$prog" - 2012 11 13 >"$work/expected" 2>"$work/expected.err"
    check "$name" 0 - "" -- "$prog" "$file" 2012 11 13
    if cmp -s "$work/out" "$work/expected"; then passed=$((passed + 1)); else
        # What the run through the pipe said, if anything: a message of
        # the emulator's own (a wine that failed to start) shows here.
        echo "FAIL $name: not the output of $* FILE | contlapse -: $(head -c 300 "$work/expected.err")"
        failed=$((failed + 1))
    fi
}

if [[ $gzip_library != OFF ]]; then
    for seed in 1 2 3 4; do
        log "$seed" $((seed * 1500)) >"$work/plain.log"
        gzip -1 -c "$work/plain.log" >"$work/a.gz"
        same "gzip -1, log $seed" "$work/a.gz" gzip -dc
        gzip -9 -c "$work/plain.log" >"$work/a.gz"
        same "gzip -9, log $seed" "$work/a.gz" gzip -dc
        # Members one after another, the split in the middle of a line.
        half=$(($(wc -c <"$work/plain.log") / 2))
        { head -c "$half" "$work/plain.log" | gzip -c; tail -c +$((half + 1)) "$work/plain.log" | gzip -c; : | gzip -c; } >"$work/a.gz"
        same "three gzip members, log $seed" "$work/a.gz" gzip -dc
        lf "$work/out" "$work/members.out"
        check "gzip on standard input, log $seed" 0 "$work/members.out" "" -- bash -c "'$prog' - 2012 11 13 <'$work/a.gz'"
        check "gzip through a pipe, log $seed" 0 "$work/members.out" "" -- bash -c "cat '$work/a.gz' | '$prog' -j 1 - 2012 11 13"
    done
fi
if [[ $zstd_library == ON ]]; then
    for seed in 5 6; do
        log "$seed" $((seed * 1000)) >"$work/plain.log"
        zstd -q -1 -c "$work/plain.log" >"$work/a.zst"
        same "zstd -1, log $seed" "$work/a.zst" zstd -q -dc
        { zstd -q -19 -c "$work/plain.log"; zstd -q -3 -c "$work/plain.log"; } >"$work/a.zst"
        same "two zstd frames, log $seed" "$work/a.zst" zstd -q -dc
        lf "$work/out" "$work/frames.out"
        check "zstd through a pipe, log $seed" 0 "$work/frames.out" "" -- bash -c "cat '$work/a.zst' | '$prog' - 2012 11 13"
    done
    if [[ $system != windows ]]; then
        check "zstd from /dev/stdin" 0 "$work/frames.out" "" -- bash -c "'$prog' /dev/stdin 2012 11 13 <'$work/a.zst'"
    fi
fi

# The faults: every record before the fault, then one line that names the
# file and the fault, status 1. The output is a start of the whole one.
log 8 20000 >"$work/plain.log"
"$prog" "$work/plain.log" 2012 11 13 >"$work/whole.out"
lf "$work/whole.out" "$work/whole-lf.out"
# fault NAME FILE MESSAGE_PATTERN [BYTES]: the program on FILE. Its output
# is a start of the whole file's, or, where BYTES is given (data corrupt
# in the middle, whose bytes may come out changed before the fault is
# found), begins with its first BYTES bytes.
fault() {
    check "$1" 1 - "contlapse: $2: $3" -- "$prog" "$2" 2012 11 13
    local size=${4:-$(wc -c <"$work/out")}
    if [[ -s $work/out ]] && cmp -s <(head -c "$size" "$work/out") <(head -c "$size" "$work/whole.out"); then
        passed=$((passed + 1))
    else
        echo "FAIL $1: the output does not begin with the whole file's ($(wc -c <"$work/out") bytes)"; failed=$((failed + 1))
    fi
}
# flip FILE OFFSET: FILE with the byte at OFFSET inverted.
flip() {
    local byte
    byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
    printf "\\$(printf '%03o' $((byte ^ 255)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
if [[ $gzip_library != OFF ]]; then
    gzip -6 -c "$work/plain.log" >"$work/whole.gz"
    size=$(wc -c <"$work/whole.gz")
    head -c $((size / 2)) "$work/whole.gz" >"$work/cut.gz"
    fault "gzip cut short" "$work/cut.gz" "the gzip data is cut short"
    cp "$work/whole.gz" "$work/crc.gz"
    flip "$work/crc.gz" $((size - 6))
    fault "gzip, wrong checksum" "$work/crc.gz" "a gzip member's data do not match its checksum*"
    cp "$work/whole.gz" "$work/length.gz"
    flip "$work/length.gz" $((size - 2))
    fault "gzip, wrong length" "$work/length.gz" "a gzip member's data do not match its*length"
    cp "$work/whole.gz" "$work/corrupt.gz"
    flip "$work/corrupt.gz" $((size * 3 / 4))
    fault "gzip, corrupt" "$work/corrupt.gz" "*gzip*" $(($(wc -c <"$work/whole.out") / 2))
    { cat "$work/whole.gz" "$work/plain.log"; } >"$work/trailing.gz"
    fault "gzip, a log after the last member" "$work/trailing.gz" \
        "bytes after the last gzip member are not gzip data; they were not read"
    { cat "$work/whole.gz"; head -c 1000 /dev/zero; } >"$work/zeros.gz"
    check "gzip, zero bytes after the last member, as gzip ignores them" 0 "$work/whole-lf.out" "" -- \
        "$prog" "$work/zeros.gz" 2012 11 13
    check "gzip cut short, on standard input" 1 - "contlapse: -: the gzip data is cut short" -- \
        bash -c "'$prog' - 2012 11 13 <'$work/cut.gz'"
fi
if [[ $zstd_library == ON ]]; then
    zstd -q -3 -c "$work/plain.log" >"$work/whole.zst"
    size=$(wc -c <"$work/whole.zst")
    head -c $((size / 2)) "$work/whole.zst" >"$work/cut.zst"
    fault "zstd cut short" "$work/cut.zst" "the zstd data is cut short"
    cp "$work/whole.zst" "$work/corrupt.zst"
    flip "$work/corrupt.zst" $((size * 3 / 4))
    fault "zstd, corrupt" "$work/corrupt.zst" "*zstd*" $(($(wc -c <"$work/whole.out") / 2))
    # A window of 16 MiB, past the bound: streamed, the frame does not
    # know its size, which would shrink the window.
    cat "$work/plain.log" | zstd -q --zstd=wlog=24 -c >"$work/window.zst"
    check "zstd, a window past the bound" 1 "$work/empty" \
        "contlapse: $work/window.zst: a zstd frame wants a window larger than 8 MiB, more memory than contlapse takes; read it through zstd -dc --memory=2048MB $work/window.zst | contlapse - ..." -- \
        "$prog" "$work/window.zst" 2012 11 13
fi

# A read that fails inside the compressed data (a bad sector): the records
# before it, then the system's words, status 1, and no wait for more. The
# reads are made to fail by a library preloaded into the program, where
# the build has one (CONTLAPSE_READ_FAULT, a native Linux build).
if [[ -n ${CONTLAPSE_READ_FAULT:-} && ${#emulator[@]} == 0 ]]; then
    for format in gz zst; do
        [[ $format == gz && $gzip_library == OFF || $format == zst && $zstd_library != ON ]] && continue
        size=$(wc -c <"$work/whole.$format")
        for at in $((size / 3)) $((size - 3)); do
            check "$format, a read failing at byte $at" 1 - "contlapse: $work/whole.$format: Input/output error" -- \
                timeout 120 env LD_PRELOAD="$CONTLAPSE_READ_FAULT" CONTLAPSE_TEST_READ_FAIL_AT=$at \
                "$prog" "$work/whole.$format" 2012 11 13
            if cmp -s <(head -c "$(wc -c <"$work/out")" "$work/whole.out") "$work/out"; then
                passed=$((passed + 1))
            else
                echo "FAIL $format, a read failing at byte $at: the output is not a start of the whole file's"
                failed=$((failed + 1))
            fi
        done
    done
fi

# Formats this program does not read, or this build: never an empty run
# that looks like success.
xz -c "$work/plain.log" >"$work/a.xz"
check "xz" 1 "$work/empty" "contlapse: $work/a.xz: xz data, which contlapse does not read; read it through xz -dc $work/a.xz | contlapse - ..." -- \
    "$prog" "$work/a.xz" 2012 11 13
bzip2 -c "$work/plain.log" >"$work/a.bz2"
check "bzip2 on standard input" 1 "$work/empty" "contlapse: -: bzip2 data, which contlapse does not read; read it through bzip2 -dc | contlapse - ..." -- \
    bash -c "'$prog' - 2012 11 13 <'$work/a.bz2'"
if [[ $gzip_library == OFF ]]; then
    gzip -c "$work/plain.log" >"$work/a.gz"
    check "gzip, not in this build" 1 "$work/empty" "contlapse: $work/a.gz: gzip data, which this build of contlapse does not read; read it through zcat $work/a.gz | contlapse - ..." -- \
        "$prog" "$work/a.gz" 2012 11 13
fi
if [[ $zstd_library == OFF ]]; then
    zstd -q -c "$work/plain.log" >"$work/a.zst"
    check "zstd, not in this build" 1 "$work/empty" "contlapse: $work/a.zst: zstd data, which this build of contlapse does not read; read it through zstd -dc $work/a.zst | contlapse - ..." -- \
        "$prog" "$work/a.zst" 2012 11 13
fi

# Stamps with the year in full hold no record: warned of where the input
# opens with one and no record came out; output and status as ever.
printf '2012-11-13 06:00:00 CONT one\n2012-11-13 07:00:00 CONT two\n' >"$work/full-year.log"
warning="contlapse: warning: * opens with a stamp of four-digit year (YYYY-MM-DD), which no record has; records begin YY-MM-DD: see the README for cut -c3-"
check "four-digit years, warned of" 0 "$work/empty" "$warning" -- "$prog" "$work/full-year.log" 2012 11 13
check "four-digit years through a pipe, warned of" 0 "$work/empty" "$warning" -- bash -c "cat '$work/full-year.log' | '$prog' - 2012 11 13"
if [[ $gzip_library != OFF ]]; then
    gzip -c "$work/full-year.log" >"$work/full-year.gz"
    check "four-digit years in gzip, warned of" 0 "$work/empty" "$warning" -- "$prog" "$work/full-year.gz" 2012 11 13
fi
printf '2012-11-13 06:00:00 CONT one\n12-11-13 07:00:00 CONT two\n' >"$work/mixed.log"
check "four-digit years, but a record after them" 0 - "" -- "$prog" "$work/mixed.log" 2012 11 13
printf 'header\n2012-11-13 06:00:00 CONT one\n' >"$work/later.log"
check "four-digit years after the first line: no warning" 0 "$work/empty" "" -- "$prog" "$work/later.log" 2012 11 13

# A bomb: a line of 1 GiB between two records, from a few MiB of gzip,
# streamed in flat memory. Natively only: under an emulator it takes
# minutes.
if [[ $gzip_library != OFF && ${#emulator[@]} == 0 && -x /usr/bin/time ]]; then
    { printf '12-11-13 06:00:00 CONT first\n'; head -c $((1 << 30)) /dev/zero | tr '\0' x; printf '\n12-11-13 07:00:00 CONT last\n'; } |
        gzip -1 >"$work/bomb.gz"
    # Against the same build on two lines of gzip, so that a sanitizer's
    # own memory counts on both sides.
    printf '12-11-13 06:00:00 CONT first\n12-11-13 07:00:00 CONT last\n' | gzip >"$work/small.gz"
    /usr/bin/time -f %M -o "$work/rss" "$prog" "$work/small.gz" 2012 11 13 >/dev/null 2>&1
    small_rss=$(tail -n 1 "$work/rss")
    /usr/bin/time -f %M -o "$work/rss" "$prog" "$work/bomb.gz" 2012 11 13 >"$work/out" 2>"$work/err"
    rss=$(tail -n 1 "$work/rss")
    if [[ $(wc -l <"$work/out") == 2 && $rss -lt $((small_rss + 4096)) ]]; then
        passed=$((passed + 1))
        echo "bomb: $(wc -c <"$work/bomb.gz") bytes of gzip, 1 GiB of text, peak RSS $rss KiB ($small_rss for two lines)"
    else
        echo "FAIL bomb: $(wc -l <"$work/out") lines out, peak RSS $rss KiB against $small_rss for two lines: $(cat "$work/err")"
        failed=$((failed + 1))
    fi
fi

echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
