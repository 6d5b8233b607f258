#!/usr/bin/env bash
# Compressed logs read by the program as a process: gzip, zstd, xz (and
# legacy lzma), bzip2 and lz4 files, pipes and standard input against
# `zcat FILE | contlapse -`, `zstd -dc`, `xz -dc`, `bzip2 -dc` and
# `lz4 -dc` over random logs; the faults (cut short, corrupt, wrong
# checksum or length, bytes after the last member, stream or frame, a
# window or dictionary past the bound); lz4's legacy format named with its
# way through; what a build without a library says; memory flat for a
# bomb; and the warning about four-digit-year stamps.
# Usage: compressed_test.sh PATH/TO/contlapse GZIP ZSTD XZ BZIP2 LZ4 SYSTEM [EMULATOR...]
# GZIP is the build's gzip library (ISAL, ZLIB or OFF), ZSTD, XZ, BZIP2 and
# LZ4 whether it reads the format (ON or OFF); SYSTEM is posix or windows.
set -u
prog=$1
gzip_library=$2
zstd_library=$3
xz_library=$4
bzip2_library=$5
lz4_library=$6
system=$7
shift 7
emulator=("$@")
source "$(dirname "$0")/process_check.sh"

need gzip zstd xz bzip2 lz4 awk od dd
: >"$work/empty"

# The libraries --version names are the build's.
"$prog" --version >"$work/version" 2>&1
case $gzip_library in
ISAL) gzip_says="gzip: ISA-L [0-9.]*" ;;
ZLIB) gzip_says="gzip: zlib [0-9.]*" ;;
*) gzip_says="gzip: not read by this build" ;;
esac
# says FORMAT LIBRARY ON_OR_OFF: the line --version has for FORMAT.
says() {
    if [[ $3 == ON ]]; then echo "$1: $2 [0-9.]*"; else echo "$1: not read by this build"; fi
}
for says in "$gzip_says" "$(says zstd libzstd "$zstd_library")" "$(says xz liblzma "$xz_library")" \
    "$(says bzip2 libbz2 "$bzip2_library")" "$(says lz4 liblz4 "$lz4_library")"; do
    if tr -d '\r' <"$work/version" | grep -qx "$says"; then
        passed=$((passed + 1))
    else
        echo "FAIL --version: no line '$says' in: $(cat "$work/version")"; failed=$((failed + 1))
    fi
done
if tr -d '\r' <"$work/version" | grep -q "not read (pipe"; then
    echo "FAIL --version: still a line of formats not read: $(cat "$work/version")"; failed=$((failed + 1))
else
    passed=$((passed + 1))
fi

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

# through NAME FILE: FILE on standard input and through a pipe gives what
# the program gave on the file itself, in $work/out.
through() {
    lf "$work/out" "$work/file.out"
    check "$1 on standard input" 0 "$work/file.out" "" -- bash -c "'$prog' - 2012 11 13 <'$2'"
    check "$1 through a pipe" 0 "$work/file.out" "" -- bash -c "cat '$2' | '$prog' -j 1 - 2012 11 13"
}
if [[ $xz_library == ON ]]; then
    for seed in 11 12 13; do
        log "$seed" $((seed * 300)) >"$work/plain.log"
        xz -0 -c "$work/plain.log" >"$work/a.xz"
        same "xz -0, log $seed" "$work/a.xz" xz -dc
        xz -9 -c "$work/plain.log" >"$work/a.xz"
        same "xz -9, log $seed" "$work/a.xz" xz -dc
        # Blocks of 64 KiB on two threads, each block a check of its own.
        xz -T2 --block-size=65536 --check=sha256 -c "$work/plain.log" >"$work/a.xz"
        same "xz, blocks of 64 KiB, log $seed" "$work/a.xz" xz -dc
        xz --format=lzma -c "$work/plain.log" >"$work/a.lzma"
        same "lzma, log $seed" "$work/a.lzma" xz -dc
        through "lzma, log $seed" "$work/a.lzma"
        # Streams one after another, the split in the middle of a line,
        # with padding between and after them (zero bytes in fours) and an
        # empty stream; checks of each kind.
        half=$(($(wc -c <"$work/plain.log") / 2))
        { head -c "$half" "$work/plain.log" | xz -1 --check=crc32 -c; head -c 8 /dev/zero
          : | xz -c; tail -c +$((half + 1)) "$work/plain.log" | xz -6 --check=none -c; head -c 4 /dev/zero; } >"$work/a.xz"
        same "three xz streams and padding, log $seed" "$work/a.xz" xz -dc
        through "three xz streams, log $seed" "$work/a.xz"
    done
    # The most memory the streams of xz -9e want, which is taken.
    log 14 3000 | xz -9e -c >"$work/a.xz"
    same "xz -9e" "$work/a.xz" xz -dc
    xz -dc "$work/a.xz" | xz --format=lzma -9e -c >"$work/a.lzma"
    same "lzma -9e" "$work/a.lzma" xz -dc
fi
if [[ $bzip2_library == ON ]]; then
    for seed in 21 22 23; do
        log "$seed" $((seed * 200)) >"$work/plain.log"
        bzip2 -1 -c "$work/plain.log" >"$work/a.bz2"
        same "bzip2 -1 (blocks of 100 kB), log $seed" "$work/a.bz2" bzip2 -dc
        bzip2 -9 -c "$work/plain.log" >"$work/a.bz2"
        same "bzip2 -9, log $seed" "$work/a.bz2" bzip2 -dc
        half=$(($(wc -c <"$work/plain.log") / 2))
        { head -c "$half" "$work/plain.log" | bzip2 -1 -c; : | bzip2 -c; tail -c +$((half + 1)) "$work/plain.log" | bzip2 -9 -c; } >"$work/a.bz2"
        same "three bzip2 streams, log $seed" "$work/a.bz2" bzip2 -dc
        through "three bzip2 streams, log $seed" "$work/a.bz2"
    done
fi
if [[ $lz4_library == ON ]]; then
    for seed in 31 32 33; do
        log "$seed" $((seed * 200)) >"$work/plain.log"
        lz4 -q -1 -c "$work/plain.log" >"$work/a.lz4"
        same "lz4 -1, log $seed" "$work/a.lz4" lz4 -q -dc
        lz4 -q -9 --content-size -c "$work/plain.log" >"$work/a.lz4"
        same "lz4 -9 --content-size, log $seed" "$work/a.lz4" lz4 -q -dc
        # Linked blocks of 64 KiB, each with its checksum, no frame's.
        lz4 -q -BD -B4 -BX --no-frame-crc -c "$work/plain.log" >"$work/a.lz4"
        same "lz4, linked blocks of 64 KiB, log $seed" "$work/a.lz4" lz4 -q -dc
        # Blocks of 4 MiB, the largest.
        lz4 -q -B7 -c "$work/plain.log" >"$work/a.lz4"
        same "lz4, blocks of 4 MiB, log $seed" "$work/a.lz4" lz4 -q -dc
        # Frames one after another, the split in the middle of a line, a
        # skippable frame and an empty frame among them.
        half=$(($(wc -c <"$work/plain.log") / 2))
        { head -c "$half" "$work/plain.log" | lz4 -q -c; printf 'P*M\030\005\000\000\000abcde'
          : | lz4 -q -c; tail -c +$((half + 1)) "$work/plain.log" | lz4 -q -BD -12 -c; } >"$work/a.lz4"
        same "three lz4 frames and a skippable one, log $seed" "$work/a.lz4" lz4 -q -dc
        through "three lz4 frames, log $seed" "$work/a.lz4"
    done
fi
if [[ $system != windows ]]; then
    for format in xz bz2 lz4; do
        [[ -f $work/a.$format ]] || continue
        "$prog" "$work/a.$format" 2012 11 13 >"$work/file.out"
        check "$format from /dev/stdin" 0 "$work/file.out" "" -- bash -c "'$prog' /dev/stdin 2012 11 13 <'$work/a.$format'"
    done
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

# cuts FORMAT FILE WORDS: FILE cut short at several points, from just past
# its header to its last byte, each said in WORDS.
cuts() {
    local size at
    size=$(wc -c <"$2")
    for at in 20 $((size / 4)) $((size / 2)) $((size - 9)) $((size - 1)); do
        head -c "$at" "$2" >"$work/cut.$1"
        check "$1 cut short at $at of $size bytes" 1 - "contlapse: $work/cut.$1: $3" -- "$prog" "$work/cut.$1" 2012 11 13
        if cmp -s <(head -c "$(wc -c <"$work/out")" "$work/whole.out") "$work/out"; then
            passed=$((passed + 1))
        else
            echo "FAIL $1 cut short at $at: the output is not a start of the whole file's"; failed=$((failed + 1))
        fi
    done
    check "$1 cut short, through a pipe" 1 - "contlapse: -: $3" -- bash -c "cat '$work/cut.$1' | '$prog' - 2012 11 13"
}
# after FORMAT FILE WORDS: FILE with the log after it, said in WORDS, every
# record of FILE out first.
after() {
    cat "$2" "$work/plain.log" >"$work/trailing.$1"
    check "$1, a log after it" 1 "$work/whole-lf.out" "contlapse: $work/trailing.$1: $3" -- \
        "$prog" "$work/trailing.$1" 2012 11 13
    check "$1, a log after it, through a pipe" 1 "$work/whole-lf.out" "contlapse: -: $3" -- \
        bash -c "cat '$work/trailing.$1' | '$prog' - 2012 11 13"
}
# The four bytes of the CRC-32 of standard input, lowest first: gzip's
# trailer has them.
crc32() {
    gzip -c | tail -c 8 | head -c 4
}
if [[ $xz_library == ON ]]; then
    xz -6 -c "$work/plain.log" >"$work/whole.xz"
    size=$(wc -c <"$work/whole.xz")
    cuts xz "$work/whole.xz" "the xz data is cut short"
    cp "$work/whole.xz" "$work/corrupt.xz"
    flip "$work/corrupt.xz" $((size * 3 / 4))
    fault "xz, corrupt" "$work/corrupt.xz" "the xz data is corrupt*" $(($(wc -c <"$work/whole.out") / 2))
    # The block's check (CRC-64), its last 8 bytes: where the block ends.
    read -r offset total < <(xz --robot -lvv "$work/whole.xz" | awk '$1 == "block" { print $5, $7; exit }')
    cp "$work/whole.xz" "$work/check.xz"
    flip "$work/check.xz" $((offset + total - 3))
    check "xz, a wrong check" 1 "$work/whole-lf.out" \
        "contlapse: $work/check.xz: the xz data is corrupt (or a block's data do not match its checksum)" -- \
        "$prog" "$work/check.xz" 2012 11 13
    after xz "$work/whole.xz" "bytes after the last xz stream are not xz data; they were not read"
    { cat "$work/whole.xz"; head -c 1000 /dev/zero; } >"$work/zeros.xz"
    check "xz, 1000 zero bytes after the last stream, as xz reads them" 0 "$work/whole-lf.out" "" -- \
        "$prog" "$work/zeros.xz" 2012 11 13
    { cat "$work/whole.xz"; head -c 6 /dev/zero; } >"$work/zeros.xz"
    check "xz, 6 zero bytes after the last stream, not a multiple of four" 1 "$work/whole-lf.out" \
        "contlapse: $work/zeros.xz: the xz data is corrupt (padding after a stream not a multiple of four bytes)" -- \
        "$prog" "$work/zeros.xz" 2012 11 13
    { cat "$work/whole.xz"; head -c 3 /dev/zero; cat "$work/whole.xz"; } >"$work/zeros.xz"
    check "xz, 3 zero bytes between streams" 1 - \
        "contlapse: $work/zeros.xz: the xz data is corrupt (padding between streams not a multiple of four bytes)" -- \
        "$prog" "$work/zeros.xz" 2012 11 13
    # A dictionary of 128 MiB, past the bound: a stream of 4 KiB's with
    # its block header's dictionary byte made 30 (2 << 26), and the
    # header's CRC-32 made again.
    xz --lzma2=dict=4KiB -c "$work/plain.log" >"$work/dictionary.xz"
    header=$(($(od -An -tu1 -j 12 -N 1 "$work/dictionary.xz" | tr -d ' ') * 4 + 4))
    printf '\036' | dd of="$work/dictionary.xz" bs=1 seek=16 conv=notrunc status=none
    head -c $((12 + header - 4)) "$work/dictionary.xz" | tail -c $((header - 4)) | crc32 |
        dd of="$work/dictionary.xz" bs=1 seek=$((12 + header - 4)) conv=notrunc status=none
    check "xz, a dictionary past the bound" 1 "$work/empty" \
        "contlapse: $work/dictionary.xz: an xz stream wants more than 65 MiB of memory, more than contlapse takes; read it through xz -dc $work/dictionary.xz | contlapse - ..." -- \
        "$prog" "$work/dictionary.xz" 2012 11 13
    xz -dc "$work/dictionary.xz" | cmp -s - "$work/plain.log" && passed=$((passed + 1)) ||
        { echo "FAIL xz, a dictionary past the bound: xz -dc does not read it"; failed=$((failed + 1)); }
    # lzma: its header has no check, the dictionary size in bytes 1 to 4.
    xz --format=lzma -6 -c "$work/plain.log" >"$work/whole.lzma"
    size=$(wc -c <"$work/whole.lzma")
    cuts lzma "$work/whole.lzma" "the lzma data is cut short"
    cp "$work/whole.lzma" "$work/corrupt.lzma"
    flip "$work/corrupt.lzma" $((size / 2))
    fault "lzma, corrupt" "$work/corrupt.lzma" "*lzma*" $(($(wc -c <"$work/whole.out") / 4))
    after lzma "$work/whole.lzma" "bytes after the lzma stream are not lzma data; they were not read"
    cp "$work/whole.lzma" "$work/dictionary.lzma"
    printf '\000\000\000\010' | dd of="$work/dictionary.lzma" bs=1 seek=1 conv=notrunc status=none
    check "lzma, a dictionary past the bound" 1 "$work/empty" \
        "contlapse: $work/dictionary.lzma: an lzma stream wants more than 65 MiB of memory, more than contlapse takes; read it through xz -dc $work/dictionary.lzma | contlapse - ..." -- \
        "$prog" "$work/dictionary.lzma" 2012 11 13
fi
if [[ $bzip2_library == ON ]]; then
    bzip2 -1 -c "$work/plain.log" >"$work/whole.bz2"
    size=$(wc -c <"$work/whole.bz2")
    cuts bzip2 "$work/whole.bz2" "the bzip2 data is cut short"
    cp "$work/whole.bz2" "$work/corrupt.bz2"
    flip "$work/corrupt.bz2" $((size * 3 / 4))
    fault "bzip2, corrupt" "$work/corrupt.bz2" "the bzip2 data is corrupt*" $(($(wc -c <"$work/whole.out") / 2))
    # The first block's CRC, bytes 10 to 13: the block's bytes come out,
    # and then the fault.
    cp "$work/whole.bz2" "$work/check.bz2"
    flip "$work/check.bz2" 11
    check "bzip2, a wrong block checksum" 1 - \
        "contlapse: $work/check.bz2: the bzip2 data is corrupt (or a block's data do not match its checksum)" -- \
        "$prog" "$work/check.bz2" 2012 11 13
    after bzip2 "$work/whole.bz2" "bytes after the last bzip2 stream are not bzip2 data; they were not read"
    { cat "$work/whole.bz2"; head -c 8 /dev/zero; } >"$work/zeros.bz2"
    check "bzip2, zero bytes after the last stream, which bzip2 warns of too" 1 "$work/whole-lf.out" \
        "contlapse: $work/zeros.bz2: bytes after the last bzip2 stream are not bzip2 data; they were not read" -- \
        "$prog" "$work/zeros.bz2" 2012 11 13
fi
if [[ $lz4_library == ON ]]; then
    lz4 -q -BX -B4 -c "$work/plain.log" >"$work/whole.lz4"
    size=$(wc -c <"$work/whole.lz4")
    cuts lz4 "$work/whole.lz4" "the lz4 data is cut short"
    # In a block with a checksum: the block is not handed out.
    cp "$work/whole.lz4" "$work/corrupt.lz4"
    flip "$work/corrupt.lz4" $((size * 3 / 4))
    fault "lz4, corrupt block" "$work/corrupt.lz4" "an lz4 block's data do not match its checksum"
    # The frame's checksum, its last 4 bytes.
    cp "$work/whole.lz4" "$work/check.lz4"
    flip "$work/check.lz4" $((size - 2))
    check "lz4, a wrong frame checksum" 1 "$work/whole-lf.out" \
        "contlapse: $work/check.lz4: an lz4 frame's data do not match its checksum" -- "$prog" "$work/check.lz4" 2012 11 13
    lz4 -q -c "$work/plain.log" >"$work/plain.lz4"
    cp "$work/plain.lz4" "$work/corrupt.lz4"
    flip "$work/corrupt.lz4" $((size / 2))
    fault "lz4, corrupt" "$work/corrupt.lz4" "*lz4*" $(($(wc -c <"$work/whole.out") / 4))
    after lz4 "$work/whole.lz4" "bytes after the last lz4 frame are not lz4 data; they were not read"
    { cat "$work/whole.lz4"; head -c 3 /dev/zero; } >"$work/zeros.lz4"
    check "lz4, three zero bytes after the last frame" 1 "$work/whole-lf.out" \
        "contlapse: $work/zeros.lz4: bytes after the last lz4 frame are not lz4 data; they were not read" -- \
        "$prog" "$work/zeros.lz4" 2012 11 13
fi

# A read that fails inside the compressed data (a bad sector): the records
# before it, then the system's words, status 1, and no wait for more. The
# reads are made to fail by a library preloaded into the program, where
# the build has one (CONTLAPSE_READ_FAULT, a native Linux build).
if [[ -n ${CONTLAPSE_READ_FAULT:-} && ${#emulator[@]} == 0 ]]; then
    for format in gz zst xz bz2 lz4; do
        # The files of the formats the build reads.
        [[ -f $work/whole.$format ]] || continue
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
lz4 -q -l -c "$work/plain.log" >"$work/legacy.lz4"
check "legacy lz4" 1 "$work/empty" "contlapse: $work/legacy.lz4: legacy lz4 data, which contlapse does not read; read it through lz4 -dc $work/legacy.lz4 | contlapse - ..." -- \
    "$prog" "$work/legacy.lz4" 2012 11 13
check "legacy lz4 on standard input" 1 "$work/empty" "contlapse: -: legacy lz4 data, which contlapse does not read; read it through lz4 -dc | contlapse - ..." -- \
    bash -c "'$prog' - 2012 11 13 <'$work/legacy.lz4'"
lz4 -dc "$work/legacy.lz4" | cmp -s - "$work/plain.log" && passed=$((passed + 1)) ||
    { echo "FAIL legacy lz4: lz4 -dc does not read it"; failed=$((failed + 1)); }
# not_in_build NAME FILE FORMAT COMMAND: FILE is said to be FORMAT data,
# which this build does not read, with COMMAND as the way through.
# Among other files, the way through names the same command line with "-"
# in the file's place, and the others are read.
not_in_build() {
    check "$1, not in this build" 1 "$work/empty" "contlapse: $2: $3 data, which this build of contlapse does not read; read it through $4 $2 | contlapse - ..." -- \
        "$prog" "$2" 2012 11 13
    "$prog" -d 2012-11-13 "$work/plain.log" "$work/plain.log" >"$work/both.out" 2>/dev/null
    lf "$work/both.out" "$work/both"
    check "$1 in a set, not in this build" 1 "$work/both" "contlapse: $2: $3 data, which this build of contlapse does not read; read it through $4 $2 | contlapse -d 2012-11-13 $work/plain.log - $work/plain.log" -- \
        "$prog" -d 2012-11-13 "$work/plain.log" "$2" "$work/plain.log"
}
if [[ $gzip_library == OFF ]]; then
    gzip -c "$work/plain.log" >"$work/a.gz"
    not_in_build gzip "$work/a.gz" gzip zcat
fi
if [[ $zstd_library == OFF ]]; then
    zstd -q -c "$work/plain.log" >"$work/a.zst"
    not_in_build zstd "$work/a.zst" zstd "zstd -dc"
fi
if [[ $xz_library == OFF ]]; then
    xz -c "$work/plain.log" >"$work/a.xz"
    not_in_build xz "$work/a.xz" xz "xz -dc"
    xz --format=lzma -c "$work/plain.log" >"$work/a.lzma"
    not_in_build lzma "$work/a.lzma" lzma "xz -dc"
fi
if [[ $bzip2_library == OFF ]]; then
    bzip2 -c "$work/plain.log" >"$work/a.bz2"
    not_in_build bzip2 "$work/a.bz2" bzip2 "bzip2 -dc"
    check "bzip2 on standard input, not in this build" 1 "$work/empty" "contlapse: -: bzip2 data, which this build of contlapse does not read; read it through bzip2 -dc | contlapse - ..." -- \
        bash -c "'$prog' - 2012 11 13 <'$work/a.bz2'"
fi
if [[ $lz4_library == OFF ]]; then
    lz4 -q -c "$work/plain.log" >"$work/a.lz4"
    not_in_build lz4 "$work/a.lz4" lz4 "lz4 -dc"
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
