#!/usr/bin/env bash
# Record lines longer than the program's buffers, read by the program as a
# process where a fault cuts them short: gzip and zstd data cut inside such
# a line, alone and in a set (where the next file's first record must not
# be glued onto what the fault left), and standard input through a pipe.
# None of the line is written; the records before it are, whole. And where
# the temporary file that holds such a line cannot be made, the input ends
# there, said. Memory stays flat whatever the line's length.
# Usage: long_line_test.sh PATH/TO/contlapse GZIP ZSTD SYSTEM [EMULATOR...]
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

need gzip zstd awk

# A record of 1.5 MB (a file read in parts) between two short ones, and a short log after it.
{
    printf '12-11-13 06:00:00 CONT first\n12-11-13 06:00:01 CONT '
    # Letters that compress little, so that every cut below falls inside it.
    awk 'BEGIN { srand(7); for (i = 0; i < 1500; i++) { line = ""
        for (j = 0; j < 1000; j++) line = line sprintf("%c", 97 + int(rand() * 26)); printf "%s", line } }'
    printf '\n12-11-13 06:00:02 CONT last\n'
} >"$work/long.log"
printf '12-11-14 00:00:00 CONT next file\n12-11-14 00:00:01 CONT and its second\n' >"$work/next.log"
printf '0.250000 12-11-13 06:00:00 CONT first\n' >"$work/first.out"
"$prog" "$work/next.log" 2012 11 13 >"$work/next.raw"
lf "$work/next.raw" "$work/next.out"
cat "$work/first.out" "$work/next.out" >"$work/set.out"

formats=()
[[ $gzip_library != OFF ]] && formats+=("gzip:gz:gzip -c")
[[ $zstd_library == ON ]] && formats+=("zstd:zst:zstd -q -c")
for format in "${formats[@]}"; do
    IFS=: read -r name ext compress <<<"$format"
    $compress "$work/long.log" >"$work/long.$ext"
    size=$(wc -c <"$work/long.$ext")
    # Cut at 10%, 60% and 99% of the compressed bytes: each inside the long
    # line, whose start is some 30 bytes in.
    for percent in 10 60 99; do
        head -c $((size * percent / 100)) "$work/long.$ext" >"$work/cut.$ext"
        check "$name cut at $percent% inside a long record" 1 "$work/first.out" \
            "contlapse: $work/cut.$ext: the $name data is cut short" -- "$prog" "$work/cut.$ext" 2012 11 13
        check "$name cut at $percent% inside a long record, in a set" 1 "$work/set.out" \
            "contlapse: $work/cut.$ext: the $name data is cut short" -- \
            "$prog" -j 2 -d 2012-11-13 "$work/cut.$ext" "$work/next.log"
        check "$name cut at $percent% inside a long record, through a pipe" 1 "$work/first.out" \
            "contlapse: -: the $name data is cut short" -- bash -c '"$1" - 2012 11 13 <"$2"' _ "$prog" "$work/cut.$ext"
    done
done
((${#formats[@]})) || skip "compressed data cut short" "this build reads neither gzip nor zstd"

# No temporary file to be had: the records before the long line, then the
# message, status 1; the next file of a set is still read.
if [[ $system == posix ]]; then
    check "no temporary file for a long record" 1 "$work/first.out" \
        "contlapse: $work/long.log: temporary file in $work/none: No such file or directory" -- \
        env TMPDIR="$work/none" "$prog" -j 1 "$work/long.log" 2012 11 13
    check "no temporary file for a long record, in parts" 1 "$work/first.out" \
        "contlapse: $work/long.log: temporary file in $work/none: No such file or directory" -- \
        env TMPDIR="$work/none" "$prog" -j 2 "$work/long.log" 2012 11 13
else
    skip "no temporary file for a long record" "TMPDIR is not where Windows makes its temporary files"
fi

# Memory stays flat whatever the line's length: a record line of 64 MiB,
# plain and as gzip, peaks within 4 MiB of one of 4 MiB in the same form,
# so that a decompressor's or a sanitizer's own memory, and the part of the
# line held in memory, count on both sides.
if [[ $system == posix ]] && ((${#emulator[@]} == 0)) && [[ -x /usr/bin/time ]]; then
    for mib in 4 64; do
        { printf '12-11-13 06:00:00 CONT '; head -c $((mib << 20)) /dev/zero | tr '\0' 'z'; printf '\n'; } >"$work/$mib.log"
    done
    forms=(log)
    if [[ $gzip_library != OFF ]]; then
        for mib in 4 64; do gzip -1 -c "$work/$mib.log" >"$work/$mib.gz"; done
        forms+=(gz)
    fi
    for form in "${forms[@]}"; do
        /usr/bin/time -f %M -o "$work/rss" "$prog" -j 1 "$work/4.$form" 2012 11 13 >/dev/null 2>&1
        shorter_rss=$(tail -n 1 "$work/rss")
        /usr/bin/time -f %M -o "$work/rss" "$prog" -j 1 "$work/64.$form" 2012 11 13 >"$work/out" 2>"$work/err"
        rss=$(tail -n 1 "$work/rss")
        if [[ $(wc -c <"$work/out") == $(((64 << 20) + 33)) && ! -s $work/err && $rss -lt $((shorter_rss + 4096)) ]]; then
            passed=$((passed + 1))
        else
            echo "FAIL a record line of 64 MiB, as $form: $(wc -c <"$work/out") bytes out, peak RSS $rss KiB" \
                "against $shorter_rss for one of 4 MiB: $(cat "$work/err")"
            failed=$((failed + 1))
        fi
    done
else
    skip "memory of a record line of 64 MiB" "no /usr/bin/time, or not a native POSIX build"
fi

echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
