#!/usr/bin/env bash
# Throughput of contlapse against the straightforward reading (getline,
# sscanf, printf) and against `wc -l`, on three kinds of log: synthetic ones
# with every line a record and one line in ten, a realistic one (mixed
# case, CONT in half the lines' messages), and the realistic one with half
# its bytes in lines of 1 to 8 MB; then on the inputs that make a
# search for CONT stop most often (lines of C, of CT, of CCCTTT, of CONT
# alone, and of N, which a search that skips passes a byte a step), a
# quarter of the size. Input comes from the page cache, output
# goes to /dev/null; `wc -l` and the program, on one thread and on every
# processor, are run in turn, round after round, and each gets its best and
# median time and its median CPU time (user + system).
#
# Usage: bench/run.sh [MEGABYTES]   (default 200)
# CONTLAPSE=path/to/contlapse times another build of the program (say, one
# configured with -DCONTLAPSE_AVX2=OFF).
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-200}
runs=5     # of the straightforward reading, the slowest
rounds=20  # of wc -l and the program in turn
build="build-bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCONTLAPSE_BENCHMARKS=ON -DCONTLAPSE_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
prog=${CONTLAPSE:-$build/contlapse}

# shellcheck source=bench/timing.sh
source bench/timing.sh

peak_kib() {
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}

# sample COMMAND...: the wall, user and system seconds of one run of
# COMMAND, its output thrown away.
sample() {
    local TIMEFORMAT='%3R %3U %3S'
    { time "$@" >/dev/null; } 2>&1
}

# stats FILE: the best and the median of the wall times in FILE (one
# "wall user system" sample a line), and the median CPU time (user +
# system).
stats() {
    local best median cpu
    read -r best median < <(sort -n -k1,1 "$1" | awk '{ w[NR] = $1 } END { print w[1], w[int((NR + 1) / 2)] }')
    cpu=$(awk '{ print $2 + $3 }' "$1" | sort -n | awk '{ c[NR] = $1 } END { print c[int((NR + 1) / 2)] }')
    echo "$best $median $cpu"
}

threads=$(nproc)
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "contlapse -j 1 (one thread) and -j $threads (the default here: every processor it may use)"
worst_size=$(awk -v s="$size" 'BEGIN { print s / 4 }')
for kind in 1 0.1 realistic realistic-long worst-C worst-CT worst-CCCTTT worst-CONT worst-N worst-COCT worst-tabs worst-white; do
    log=$work/log-$kind
    megabytes=$size
    [[ $kind == worst-* ]] && megabytes=$worst_size
    "$build/bench/gen_log" "$megabytes" "$kind" >"$log"
    bytes=$(stat -c %s "$log")
    cat "$log" >/dev/null  # into the page cache
    echo
    echo "log: $((bytes / 1000000)) MB, $kind"
    printf '%-14s %9s %9s %9s %11s %10s %10s %9s %12s\n' program "best s" "median s" "MB/s" "x baseline" \
        "x wc best" "x wc med" "CPU s" "peak KiB"
    : >"$work/baseline"
    for _ in $(seq "$runs"); do sample "$build/bench/baseline" "$log" 2012 11 13 >>"$work/baseline"; done
    # `wc -l` and the program in turn, round after round, so that all meet
    # the same spells of a busy machine: their ratios move less than their
    # times.
    : >"$work/wc"; : >"$work/one"; : >"$work/all"
    for _ in $(seq "$rounds"); do
        sample wc -l "$log" >>"$work/wc"
        sample "$prog" -j 1 "$log" 2012 11 13 >>"$work/one"
        sample "$prog" -j "$threads" "$log" 2012 11 13 >>"$work/all"
    done
    if ! cmp -s <("$build/bench/baseline" "$log" 2012 11 13) <("$prog" -j "$threads" "$log" 2012 11 13) ||
       ! cmp -s <("$build/bench/baseline" "$log" 2012 11 13) <("$prog" -j 1 "$log" 2012 11 13); then
        echo "OUTPUT DIFFERS from the baseline" >&2
        exit 1
    fi
    read -r wc_best wc_median _ < <(stats "$work/wc")
    read -r base_best _ _ < <(stats "$work/baseline")
    for row in "wc -l:wc:wc -l $log" "baseline:baseline:$build/bench/baseline $log 2012 11 13" \
               "contlapse -j 1:one:$prog -j 1 $log 2012 11 13" \
               "contlapse -j $threads:all:$prog -j $threads $log 2012 11 13"; do
        IFS=: read -r name file cmd <<<"$row"
        read -r best median cpu < <(stats "$work/$file")
        # shellcheck disable=SC2086
        rss=$(peak_kib $cmd)
        awk -v n="$name" -v t="$best" -v m="$median" -v c="$cpu" -v b="$bytes" -v base="$base_best" \
            -v wb="$wc_best" -v wm="$wc_median" -v rss="$rss" 'BEGIN {
            printf "%-14s %9.3f %9.3f %9.0f %11.1f %10.2f %10.2f %9.3f %12d\n", n, t, m, b / t / 1e6, base / t,
                t / wb, m / wm, c, rss }'
    done
done
