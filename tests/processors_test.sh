#!/usr/bin/env bash
# The x86-64 build on processors of other kinds, emulated by qemu: one
# without AVX2 (Nehalem), one with SSE2 alone (qemu64), and one with AVX2
# (max). The search is picked when the program starts, by what the
# processor says it runs: a program that took the AVX2 loop on a processor
# without it would die of SIGILL there, and one that never took it would
# still agree. Each run must write what the program writes on this machine.
#
# Usage: processors_test.sh PROGRAM QEMU
set -euo pipefail
program=$1
qemu=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
ulimit -c 0  # a planted fault dies of SIGILL: no core file left behind

# Lines that every search must judge alike: records and lines that are
# nearly records, CONT where a record has it and elsewhere, CRLF endings,
# byte order marks, lines of every length up to some hundred bytes, and a
# record of 200 KB, longer than a block. Some 3 MB: a file read in parts.
awk 'BEGIN {
    for (i = 0; i < 40000; i++) {
        h = i % 24; m = i % 60; s = (i * 7) % 60
        pad = substr("............................................................................", 1, i % 77)
        printf "12-11-%02d %02d:%02d:%02d CONT record %d %s\n", 1 + i % 28, h, m, s, i, pad
        if (i % 3 == 0) printf "12-11-13 %02d:%02d:%02d CONTROL %d\r\n", h, m, s, i
        if (i % 5 == 0) printf "12-11-13 %02d:%02d:%02d NOT CONT %d\n", h, m, s, i
        if (i % 7 == 0) printf "\357\273\27712-11-14 %02d:%02d:%02d CONTx %d\n", h, m, s, i
        if (i % 11 == 0) printf "12-11-13 %02d:%02d:%02d  CONT two blanks %d\n", h, m, s, i
        if (i % 13 == 0) printf "12-11-13 %02d:%02d CONT no seconds %d\n", h, m, i
        if (i % 17 == 0) printf "xx CONT %d\n", i
    }
    printf "12-11-15 01:02:03 CONT long "
    for (i = 0; i < 20000; i++) printf "0123456789"
    printf "\n12-11-15 01:02:04 CONT after the long one\n"
}' >"$work/log"

"$program" -j 1 -d 2012-11-13 "$work/log" >"$work/expected"
[[ $(wc -l <"$work/expected") -gt 40000 ]] || { echo "FAIL: the log gave $(wc -l <"$work/expected") records"; exit 1; }

for cpu in Nehalem qemu64 max; do
    for threads in 1 2; do
        status=0
        "$qemu" -cpu "$cpu" "$program" -j "$threads" -d 2012-11-13 "$work/log" >"$work/out" 2>"$work/err" || status=$?
        if [[ $status -ne 0 ]] || ! cmp -s "$work/out" "$work/expected"; then
            echo "FAIL: -cpu $cpu -j $threads: status $status, $(wc -c <"$work/out") of $(wc -c <"$work/expected") bytes"
            head -c 2000 "$work/err"
            failures=$((failures + 1))
        fi
    done
done
[[ $failures -eq 0 ]] && echo "every processor: $(wc -l <"$work/expected") records alike"
exit $((failures != 0))
