#!/usr/bin/env bash
# A rotated set in one run: 8 logs (the realistic one cut in 8, about
# MEGABYTES / 8 each), as gzip -6 files and as plain files, read by one
# `contlapse -d DATE FILES...` against the fastest inflate one file after
# another (igzip -dc in a for loop), against the recipe before it
# (`zcat -f FILES | contlapse - ...`, with ISA-L and with a build that
# inflates with zlib), and the plain set against `cat FILES | wc -l`.
# Input from the page cache, output to /dev/null; every command in turn,
# round after round: best and median wall time, median CPU time (all
# processes), peak memory, and the most bytes held in temporary files at
# once (sampled in a run of its own). Checks that every way gives the same
# output. Run it under `taskset -c 0,1` for two processors.
#
# Usage: bench/set.sh [MEGABYTES] [ROUNDS]   (default 256 and 11)
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-256}
rounds=${2:-11}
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
(cd "$work" && split -n l/8 -d -a 1 all.log part.)
plain=() gz=()
for i in 7 6 5 4 3 2 1 0; do
    name=app.log.$i
    [[ $i == 0 ]] && name=app.log
    mv "$work/part.$((7 - i))" "$work/$name"
    gzip -6 -c "$work/$name" >"$work/$name.gz"
    plain+=("$work/$name")
    gz+=("$work/$name.gz")
done
rm "$work/all.log"
cat "${plain[@]}" "${gz[@]}" >/dev/null  # into the page cache
echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "set: 8 logs, $(($(cat "${plain[@]}" | wc -c) / 1000000)) MB realistic in all;" \
    "$(($(cat "${gz[@]}" | wc -c) / 1000000)) MB as gzip -6"

date=2012-11-13
rows=(
    "igzip -dc, a for loop::for f in ${gz[*]}; do igzip -dc \"\$f\"; done"
    "zcat -f | contlapse -::zcat -f ${gz[*]} | '$prog' - 2012 11 13"
    "contlapse -d .gz::'$prog' -d $date ${gz[*]}"
    "zlib build -d .gz::'$prog_zlib' -d $date ${gz[*]}"
    "contlapse -j 1 -d .gz::'$prog' -j 1 -d $date ${gz[*]}"
    "cat | wc -l::cat ${plain[*]} | wc -l"
    "contlapse -d plain::'$prog' -d $date ${plain[*]}"
)

# Every way to the records gives the same bytes.
bash -c "${rows[1]#*::}" >"$work/expected"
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

printf '%-24s %8s %9s %7s %9s %9s %10s %9s\n' way "best s" "median s" "CPU s" "x igzip" "x zcat|" "peak KiB" "temp KiB"
read -r igzip_best _ _ < <(stats "$work/t0")
read -r zcat_best _ _ < <(stats "$work/t1")
read -r wc_best _ _ < <(stats "$work/t5")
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
    [[ $name == *plain* || $name == cat* ]] && versus=$wc_best
    awk -v n="$name" -v b="$best" -v m="$median" -v c="$cpu" -v v="$versus" -v z="$zcat_best" -v r="$rss" \
        -v t="$temp" 'BEGIN { printf "%-24s %8.3f %9.3f %7.3f %9.2f %9.2f %10d %9s\n", n, b, m, c, b / v, b / z, r, t }'
done
echo "(x igzip: best time over the igzip loop's, or over cat | wc -l's for the plain rows; x zcat|: over the"
echo " zcat -f recipe's; peak KiB: the largest process's; temp KiB: the most held in temporary files at once)"
