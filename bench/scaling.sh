#!/usr/bin/env bash
# How the run of one file in parts scales with its threads: a realistic log
# and one with every line a record, MEGABYTES each, from the page cache,
# output to /dev/null, read by `contlapse -j N` for N = 1, 2, 4, 8 and the
# processors (and the default, which takes them all), beside the reading
# limit: as many threads reading the 1 MiB parts and counting line feeds
# (bench/read_parts.cpp), and `wc -l`. Every command in turn, round after
# round: best and median wall time, median CPU time (user + system), the
# median of voluntary context switches over the parts, and peak memory.
#
# Usage: bench/scaling.sh [MEGABYTES] [ROUNDS]   (default 2048 and 7)
# CONTLAPSE=path/to/contlapse times another build; KINDS="realistic 1"
# names the logs (gen_log's kinds).
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-2048}
rounds=${2:-7}
kinds=${KINDS:-realistic 1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v /usr/bin/time >/dev/null || { echo "scaling.sh: /usr/bin/time is not installed (time)" >&2; exit 1; }

build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCONTLAPSE_BENCHMARKS=ON -DCONTLAPSE_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
prog=${CONTLAPSE:-$build/contlapse}
procs=$(nproc)

echo "machine: $procs processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "program: $prog ($("$prog" --version | head -n 1))"
counts=(1 2 4 8)
((procs > 8)) && counts+=("$procs")
((procs > 2 && procs < 8)) && counts=(1 2 "$procs")
((procs <= 2)) && counts=(1 2)

for kind in $kinds; do
    log=$work/log
    "$build/bench/gen_log" "$size" "$kind" >"$log"
    bytes=$(stat -c %s "$log")
    parts=$(((bytes + 1048575) / 1048576))
    cat "$log" >/dev/null  # into the page cache
    rows=("wc -l::wc -l $log" "read parts, $procs threads::$build/bench/read_parts $procs $log")
    for n in "${counts[@]}"; do rows+=("contlapse -j $n::$prog -j $n $log 2012 11 13"); done
    rows+=("contlapse (default)::$prog $log 2012 11 13")
    if ! cmp -s <("$prog" -j 1 "$log" 2012 11 13) <("$prog" "$log" 2012 11 13); then
        echo "OUTPUT DIFFERS: -j 1 and the default" >&2
        exit 1
    fi
    for i in "${!rows[@]}"; do : >"$work/t$i"; done
    for _ in $(seq "$rounds"); do
        for i in "${!rows[@]}"; do
            # wall (to the millisecond: time's own is to the hundredth),
            # user, system, voluntary switches, peak KiB
            start=$(date +%s%N)
            /usr/bin/time -o "$work/one" -f '%U %S %w %M' bash -c "exec ${rows[$i]#*::} >/dev/null"
            end=$(date +%s%N)
            echo "$(((end - start) / 1000000)) $(cat "$work/one")" |
                awk '{ printf "%.3f %s %s %s %s\n", $1 / 1000, $2, $3, $4, $5 }' >>"$work/t$i"
        done
    done
    echo
    echo "log: $((bytes / 1000000)) MB ($parts parts of 1 MiB), $kind; $rounds rounds"
    printf '%-28s %8s %9s %7s %11s %8s %10s %12s\n' command "best s" "median s" "CPU s" "x reading" "x -j 1" \
        "switches" "peak KiB"
    read -r limit < <(sort -n -k1,1 "$work/t1" | head -n 1 | cut -d' ' -f1)
    read -r one < <(sort -n -k1,1 "$work/t2" | head -n 1 | cut -d' ' -f1)
    for i in "${!rows[@]}"; do
        name=${rows[$i]%%::*}
        # median_of COLUMN: the median of one column of the rounds
        median_of() { awk -v c="$1" '{ print $c }' "$work/t$i" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
        read -r best < <(sort -n -k1,1 "$work/t$i" | head -n 1 | cut -d' ' -f1)
        median=$(median_of 1)
        cpu=$(awk '{ print $2 + $3 }' "$work/t$i" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
        switches=$(median_of 4)
        peak=$(awk '$5 > m { m = $5 } END { print m }' "$work/t$i")
        awk -v n="$name" -v b="$best" -v m="$median" -v c="$cpu" -v l="$limit" -v o="$one" -v s="$switches" \
            -v p="$parts" -v k="$peak" 'BEGIN {
                printf "%-28s %8.3f %9.3f %7.2f %11.2f %8.2f %10.2f %12d\n", n, b, m, c, b / l, b / o, s / p, k }'
    done
    echo "(x reading: best over the reading limit's; x -j 1: best over -j 1's; switches: voluntary context"
    echo " switches a part, median; CPU: median user + system)"
done
