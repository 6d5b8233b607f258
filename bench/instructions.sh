#!/usr/bin/env bash
# Instructions a line, counted by valgrind's callgrind for the whole program
# (start-up included), against `wc -l` on the same bytes: the figure that
# stays put on a shared machine, where times move by 10% from run to run.
# Two synthetic logs: every line a record, and one line in ten.
#
# Usage: bench/instructions.sh [MEGABYTES]   (default 16)
# CONTLAPSE=path/to/contlapse counts another build of the program.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-16}
build=build-bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! command -v valgrind >/dev/null; then
    echo "valgrind is not installed (apt-get install valgrind)" >&2
    exit 1
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCONTLAPSE_BENCHMARKS=ON -DCONTLAPSE_TESTS=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null
prog=${CONTLAPSE:-$build/contlapse}

# instructions COMMAND...: the instructions callgrind counts for COMMAND.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" >/dev/null 2>"$work/vg.log"
    awk '/^totals:/ { print $2 }' "$work/cg.out"
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
printf '%-26s %10s %16s %16s\n' log lines "contlapse/line" "wc -l/line"
for fraction in 1 0.1; do
    log=$work/log-$fraction
    "$build/bench/gen_log" "$size" "$fraction" >"$log"
    lines=$(wc -l <"$log")
    ours=$(instructions "$prog" "$log" 2012 11 13)
    theirs=$(instructions wc -l "$log")
    awk -v f="$fraction" -v n="$lines" -v a="$ours" -v b="$theirs" -v mb="$size" 'BEGIN {
        printf "%-26s %10d %16.1f %16.1f\n", mb " MB, record fraction " f, n, a / n, b / n }'
done
