#!/usr/bin/env bash
# A rotated set in one run: LOGS logs (the realistic one cut in LOGS, about
# MEGABYTES / LOGS each), as gzip -6 files and as plain files, read by one
# `contlapse -d DATE FILES...` against the fastest inflate one file after
# another (igzip -dc in a for loop) and as many at once as there are
# processors (xargs -P), against the recipe before it (`zcat -f FILES |
# contlapse - ...`, with ISA-L and with a build that inflates with zlib),
# and the plain set against `cat FILES | wc -l` and against the reading
# limit (bench/read_parts on the same bytes as one file, on every
# processor).
# Input from the page cache, output to /dev/null; every command in turn,
# round after round: best and median wall time, median CPU time (all
# processes), peak memory, and the most bytes held in temporary files at
# once (sampled in a run of its own). Checks that every way gives the same
# output. Run it under `taskset -c 0,1` for two processors.
#
# Usage: bench/set.sh [MEGABYTES] [ROUNDS] [LOGS]   (default 256, 11 and 8)
# CONTLAPSE=path/to/contlapse times another build in place of this one.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-256}
rounds=${2:-11}
logs=${3:-8}
work=$(mktemp -d)
# shellcheck source=bench/timing.sh
source bench/timing.sh
trap 'rm -rf "$work"' EXIT

for tool in igzip gzip /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "set.sh: $tool is not installed (isal, gzip, time)" >&2; exit 1; }
done
build_programs

# app.log.7 (the oldest) to app.log, as logrotate leaves them; the set is
# read oldest first.
"$build/bench/gen_log" "$size" realistic >"$work/all.log"
(cd "$work" && split -n "l/$logs" -d -a 3 all.log part.)
plain=() gz=()
for ((i = logs - 1; i >= 0; i--)); do
    name=app.log.$i
    [[ $i == 0 ]] && name=app.log
    mv "$work/part.$(printf %03d $((logs - 1 - i)))" "$work/$name"
    plain+=("$work/$name")
    gz+=("$work/$name.gz")
done
printf '%s\n' "${plain[@]}" | xargs -P "$(nproc)" -I{} sh -c 'gzip -6 -c "$1" >"$1.gz"' sh {}
cat "${plain[@]}" "${gz[@]}" "$work/all.log" >/dev/null  # into the page cache
echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "set: $logs logs, $(($(cat "${plain[@]}" | wc -c) / 1000000)) MB realistic in all;" \
    "$(($(cat "${gz[@]}" | wc -c) / 1000000)) MB as gzip -6"

date=2012-11-13
procs=$(nproc)
rows=(
    "igzip -dc, a for loop::for f in ${gz[*]}; do igzip -dc \"\$f\"; done"
    "igzip -dc, $procs at once::printf '%s\\n' ${gz[*]} | xargs -P $procs -n 1 igzip -dc"
    "read parts, $procs threads::'$build/bench/read_parts' $procs '$work/all.log'"
    "zcat -f | contlapse -::zcat -f ${gz[*]} | '$prog' - 2012 11 13"
    "contlapse -d .gz::'$prog' -d $date ${gz[*]}"
    "zlib build -d .gz::'$prog_zlib' -d $date ${gz[*]}"
    "contlapse -j 1 -d .gz::'$prog' -j 1 -d $date ${gz[*]}"
    "cat | wc -l::cat ${plain[*]} | wc -l"
    "contlapse -d plain::'$prog' -d $date ${plain[*]}"
)

# Every way to the records gives the same bytes.
bash -c "${rows[3]#*::}" >"$work/expected"
same_output "$work/expected" "${rows[@]}"

time_rows "$rounds" "$work" "${rows[@]}"

# most_waiting COMMAND...: the most bytes that COMMAND's temporary files
# held at once, sampled as it runs (TMPDIR is a folder of its own).
most_waiting() {
    local most=0 sum target fd pid
    mkdir -p "$work/tmp"
    TMPDIR=$work/tmp "$@" >/dev/null &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        sum=0
        for fd in /proc/"$pid"/fd/*; do
            target=$(readlink "$fd" 2>/dev/null) || continue
            [[ $target == "$work/tmp/"* ]] && sum=$((sum + $(stat -L -c %s "$fd" 2>/dev/null || echo 0)))
        done
        ((sum > most)) && most=$sum
    done
    wait "$pid"
    echo $((most / 1024))
}

printf '%-26s %8s %9s %7s %9s %9s %9s %10s %9s\n' way "best s" "median s" "CPU s" "x igzip" "x limit" "x zcat|" \
    "peak KiB" "temp KiB"
read -r igzip_best _ _ < <(stats "$work/t0")
read -r at_once_best _ _ < <(stats "$work/t1")
read -r reading_best _ _ < <(stats "$work/t2")
read -r zcat_best _ _ < <(stats "$work/t3")
read -r wc_best _ _ < <(stats "$work/t7")
for i in "${!rows[@]}"; do
    name=${rows[$i]%%::*}
    read -r best median cpu < <(stats "$work/t$i")
    rss=$(peak_kib "${rows[$i]#*::}")
    temp=-
    case $name in
    "contlapse -d .gz") temp=$(most_waiting "$prog" -d $date "${gz[@]}") ;;
    "zlib build -d .gz") temp=$(most_waiting "$prog_zlib" -d $date "${gz[@]}") ;;
    "contlapse -d plain") temp=$(most_waiting "$prog" -d $date "${plain[@]}") ;;
    esac
    versus=$igzip_best
    limit=$at_once_best
    if [[ $name == *plain* || $name == cat* || $name == read* ]]; then
        versus=$wc_best
        limit=$reading_best
    fi
    awk -v n="$name" -v b="$best" -v m="$median" -v c="$cpu" -v v="$versus" -v l="$limit" -v z="$zcat_best" \
        -v r="$rss" -v t="$temp" \
        'BEGIN { printf "%-26s %8.3f %9.3f %7.3f %9.2f %9.2f %9.2f %10d %9s\n", n, b, m, c, b / v, b / l, b / z, r, t }'
done
echo "(x igzip: best time over the igzip loop's, or over cat | wc -l's for the plain rows; x limit: over"
echo " igzip -dc on every processor at once, or over the reading limit's for the plain rows; x zcat|: over"
echo " the zcat -f recipe's; peak KiB: the largest process's; temp KiB: the most held in temporary files at once)"
