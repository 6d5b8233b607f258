#!/usr/bin/env bash
# A log larger than 4 GiB: a record, a hole of 4.5 GiB (read as NUL bytes,
# one long line that is no record) and a record after it. Both records must
# come out: a 32-bit build without 64-bit file offsets cannot open the file,
# and one that counts in 32 bits loses its place past 4 GiB.
# The hole takes no room on a file system that keeps sparse files; where it
# would, or where the folder is short of room, the test is skipped.
#
# Usage: large_file_test.sh PROGRAM [EMULATOR...]
set -euo pipefail
program=$1
shift
run=("$@" "$program")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

log=$work/large.log
printf '12-11-13 06:00:00 CONT before the hole\n' >"$log"
if ! truncate -s 4608M "$log" 2>"$work/err"; then
    echo "SKIP: cannot make a sparse file of 4.5 GiB here: $(cat "$work/err")"
    exit 77
fi
printf '\n12-11-14 00:00:00 CONT after the hole\n' >>"$log"
used=$(du -k "$log" | cut -f1)
if ((used > 1024 * 1024)); then
    echo "SKIP: this file system stores the hole ($used KiB)"
    exit 77
fi

expected=$'0.250000 12-11-13 06:00:00 CONT before the hole\n1.000000 12-11-14 00:00:00 CONT after the hole'
status=0
actual=$("${run[@]}" "$log" 2012 11 13 2>"$work/err") || status=$?
if [[ $status -ne 0 || $actual != "$expected" || -s $work/err ]]; then
    echo "FAIL: status $status"
    echo "--- output"
    printf '%s\n' "$actual"
    echo "--- standard error"
    cat "$work/err"
    exit 1
fi
echo "ok: both records of a $(du -h --apparent-size "$log" | cut -f1) log"
