#!/usr/bin/env bash
# Throughput of contlapse against the straightforward reading (getline,
# sscanf, printf) and against `wc -l`, on three kinds of log: synthetic ones
# with every line a record and one line in ten, and a realistic one (mixed
# case, CONT in half the lines' messages); then on the inputs that make a
# search for CONT stop most often (lines of C, of CT, of CCCTTT, of CONT
# alone, and of N, which a search that skips passes a byte a step), a
# quarter of the size. Input comes from the page cache, output
# goes to /dev/null; each time is the best of several runs, those of `wc -l`
# and the program taken in turn.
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
cmake --build "$build" -j2 >/dev/null
prog=${CONTLAPSE:-$build/contlapse}

# shellcheck source=bench/timing.sh
source bench/timing.sh

peak_kib() {
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
worst_size=$(awk -v s="$size" 'BEGIN { print s / 4 }')
for kind in 1 0.1 realistic worst-C worst-CT worst-CCCTTT worst-CONT worst-N; do
    log=$work/log-$kind
    megabytes=$size
    [[ $kind == worst-* ]] && megabytes=$worst_size
    "$build/bench/gen_log" "$megabytes" "$kind" >"$log"
    bytes=$(stat -c %s "$log")
    cat "$log" >/dev/null  # into the page cache
    echo
    echo "log: $((bytes / 1000000)) MB, $kind"
    printf '%-10s %10s %10s %14s %12s %12s\n' program seconds MB/s "x baseline" "x wc -l" "peak RSS KiB"
    t_base=$(best_seconds "$build/bench/baseline" "$log" 2012 11 13)
    # `wc -l` and the program in turn, round after round, so that both meet
    # the same spells of a busy machine: their ratio moves less than their
    # times.
    t_wc="" t_ours=""
    for _ in $(seq "$rounds"); do
        t_wc=$(shorter "$t_wc" "$(seconds_once wc -l "$log")")
        t_ours=$(shorter "$t_ours" "$(seconds_once "$prog" "$log" 2012 11 13)")
    done
    if ! cmp -s <("$build/bench/baseline" "$log" 2012 11 13) <("$prog" "$log" 2012 11 13); then
        echo "OUTPUT DIFFERS from the baseline" >&2
        exit 1
    fi
    for row in "wc-l:$t_wc:wc -l $log" "baseline:$t_base:$build/bench/baseline $log 2012 11 13" \
               "contlapse:$t_ours:$prog $log 2012 11 13"; do
        IFS=: read -r name t cmd <<<"$row"
        # shellcheck disable=SC2086
        rss=$(peak_kib $cmd)
        awk -v n="$name" -v t="$t" -v b="$bytes" -v base="$t_base" -v wc="$t_wc" -v rss="$rss" 'BEGIN {
            printf "%-10s %10.3f %10.0f %14.1f %12.2f %12d\n", n, t / 1e9, b / (t / 1e9) / 1e6, base / t, t / wc, rss }'
    done
done
