#!/usr/bin/env bash
# Rotated sets named by their live log (-r) read by the program as a
# process: each naming logrotate gives (numbered, dated by day, by hour,
# by seconds), compressed or not, oldest first and the live log last, as
# the files named one after another would be; a number missing said, with
# status 1, the others read; a rotation being compressed read once; sets
# and files mixed in the order given; a set with no file at all.
# Usage: rotated_test.sh PATH/TO/contlapse GZIP ZSTD SYSTEM [EMULATOR...]
set -u
prog=$1
gzip_library=$2
zstd_library=$3
system=$4
shift 4
emulator=("$@")
source "$(dirname "$0")/process_check.sh"

need awk gzip
date=2012-11-13
cd "$work" || exit 1

# compressed FILE WAY: FILE as the set keeps it: gz or zst where this build
# reads them, else as it is (WAY "").
compressed() {
    case $2 in
    gz) gzip -c "$1" ;;
    zst) zstd -q -c "$1" ;;
    xz) xz -c "$1" ;;
    bz2) bzip2 -c "$1" ;;
    lz4) lz4 -q -c "$1" ;;
    *) cat "$1" ;;
    esac
}
gz=""
[[ $gzip_library != OFF ]] && gz=gz
zst=""
[[ $zstd_library == ON ]] && command -v zstd >/dev/null && zst=zst
# The other formats where the build reads them (its --version says) and
# their tool is at hand.
"$prog" --version >version 2>&1
way_if() {
    if tr -d '\r' <version | grep -q "^$1: lib" && command -v "$2" >/dev/null; then echo "$3"; fi
}
xz=$(way_if xz xz xz)
bz2=$(way_if bzip2 bzip2 bz2)
lz4=$(way_if lz4 lz4 lz4)
ext() { [[ -n $1 ]] && echo ".$1"; }

# read_as NAME STATUS STDERR FILES... -- ARGUMENT...: the program with
# ARGUMENTs writes what it writes for FILES named one after another.
read_as() {
    local name=$1 status=$2 err=$3
    shift 3
    local -a files=()
    while [[ $1 != -- ]]; do files+=("$1"); shift; done
    shift
    "$prog" -d "$date" "${files[@]}" >"$work/expected.out" 2>/dev/null
    lf "$work/expected.out" "$work/as_files"
    check "$name" "$status" "$work/as_files" "$err" -- "$prog" -d "$date" "$@"
}

for seed in 1 2 3 4 5 6 7; do log "$seed" 400 >"log$seed"; done

# Numbered: app.log.1 to app.log.6, 4 missing; 2 being compressed (its
# .gz a start of it, which must not be read); names of other files.
mkdir numbered
cp log1 numbered/app.log
cp log2 numbered/app.log.1
cp log3 numbered/app.log.2
if [[ -n $gz ]]; then head -c 300 <(gzip -c log3) >numbered/app.log.2.gz; fi
compressed log4 "$gz" >"numbered/app.log.3$(ext "$gz")"
compressed log5 "$zst" >"numbered/app.log.5$(ext "$zst")"
cp log6 numbered/app.log.6
compressed log1 "$xz" >"numbered/app.log.7$(ext "$xz")"
compressed log2 "$bz2" >"numbered/app.log.8$(ext "$bz2")"
compressed log3 "$lz4" >"numbered/app.log.9$(ext "$lz4")"
cp log7 numbered/app.log.old
cp log7 numbered/app.log.1.swp
cp log7 numbered/app.log2.1
expected_err="contlapse: numbered/app.log.4: missing from the rotated set of numbered/app.log*"
[[ -n $gz ]] && expected_err="contlapse: warning: numbered/app.log.2.gz not read: numbered/app.log.2 is the same *
$expected_err"
oldest=("numbered/app.log.9$(ext "$lz4")" "numbered/app.log.8$(ext "$bz2")" "numbered/app.log.7$(ext "$xz")")
read_as "numbered, a gap and a double" 1 "$expected_err" "${oldest[@]}" numbered/app.log.6 "numbered/app.log.5$(ext "$zst")" \
    "numbered/app.log.3$(ext "$gz")" numbered/app.log.2 numbered/app.log.1 numbered/app.log -- -r numbered/app.log
read_as "the same by --rotated=" 1 "$expected_err" "${oldest[@]}" numbered/app.log.6 "numbered/app.log.5$(ext "$zst")" \
    "numbered/app.log.3$(ext "$gz")" numbered/app.log.2 numbered/app.log.1 numbered/app.log -- \
    --rotated=numbered/app.log

# Dated: by day (the default), by the hour, by seconds since 1970.
mkdir daily hourly seconds
cp log1 daily/app.log
compressed log2 "$gz" >"daily/app.log-20240101$(ext "$gz")"
cp log3 daily/app.log-20231231
compressed log4 "$gz" >"daily/app.log-20240102$(ext "$gz")"
read_as "dated by day" 0 "" daily/app.log-20231231 "daily/app.log-20240101$(ext "$gz")" \
    "daily/app.log-20240102$(ext "$gz")" daily/app.log -- -r daily/app.log
cp log1 hourly/app.log
cp log2 hourly/app.log-2024010113
cp log3 hourly/app.log-2024010109
read_as "dated by the hour" 0 "" hourly/app.log-2024010109 hourly/app.log-2024010113 hourly/app.log -- \
    -r hourly/app.log
cp log1 seconds/app.log
compressed log2 "$zst" >"seconds/app.log-1704153600$(ext "$zst")"
cp log3 seconds/app.log-1704067200
read_as "dated by seconds" 0 "" seconds/app.log-1704067200 "seconds/app.log-1704153600$(ext "$zst")" seconds/app.log \
    -- -r seconds/app.log

# Sets and files mixed, in the order given; -r among the files too.
read_as "sets and files in the order given" 0 "" log5 hourly/app.log-2024010109 hourly/app.log-2024010113 \
    hourly/app.log log6 daily/app.log-20231231 "daily/app.log-20240101$(ext "$gz")" \
    "daily/app.log-20240102$(ext "$gz")" daily/app.log -- log5 -r hourly/app.log log6 -rdaily/app.log

# No file of the set: said as a missing file, status 1, the rest read.
read_as "a set with no file" 1 "contlapse: nothing/app.log: *" log5 nothing/app.log -- log5 -r nothing/app.log
# Rotations and no live log: the rotations, and no word.
mkdir nolive
cp log2 nolive/app.log.1
cp log3 nolive/app.log.2
read_as "no live log" 0 "" nolive/app.log.2 nolive/app.log.1 -- -r nolive/app.log

# Usage errors.
check "-r without its name" 2 - "contlapse: -r wants the name of a live log*" -- "$prog" -d "$date" -r
check "-r without -d" 2 - "contlapse: -r goes with a date by -d*" -- "$prog" -r numbered/app.log 2012 11 13
# A file named like the option is still read as a file.
cp log1 ./-rlog
read_as "a file named -rlog" 0 "" ./-rlog -- -rlog

echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
