#!/usr/bin/env bash
# Peak memory and time of contlapse against `wc -l` on inputs made of one
# huge line: a run of NUL bytes with no line feed (what a crash leaves in a
# log), a record line, a line that is no record, and NUL bytes through a
# pipe. Each time is the best of several runs; output goes to /dev/null.
#
# Usage: bench/long_lines.sh [MEBIBYTES]   (default 512)
# CONTLAPSE=path/to/contlapse measures another build of the program.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-512}
runs=3
build=build-bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCONTLAPSE_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target contlapse >/dev/null
prog=${CONTLAPSE:-$build/contlapse}

# shellcheck source=bench/timing.sh
source bench/timing.sh

# peak_kib COMMAND: the peak resident set of the command, or of the last
# program of a pipeline, in KiB.
peak_kib() {
    if [[ $1 == *" | "* ]]; then
        bash -c "${1% | *} | /usr/bin/time -f %M -o $work/rss ${1##* | } >/dev/null"
    else
        bash -c "/usr/bin/time -f %M -o $work/rss $1 >/dev/null"
    fi
    tail -n 1 "$work/rss"
}

bytes=$((size * 1024 * 1024))
head -c "$bytes" /dev/zero >"$work/nul.log"
{ printf '12-11-13 06:00:00 CONT '; head -c "$bytes" /dev/zero | tr '\0' 'x'; printf '\n'; } >"$work/record.log"
{ printf '12-11-13 06:00:00 INFO '; head -c "$bytes" /dev/zero | tr '\0' 'x'; printf '\n'; } >"$work/other.log"

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "input: one line of $size MiB"
printf '%-22s %12s %12s %10s %14s %14s\n' input "wc -l s" "contlapse s" "x wc -l" "wc RSS KiB" "contlapse KiB"
# name:wc command:contlapse command
rows=()
for f in "NUL run:nul" "record line:record" "non-record line:other"; do
    rows+=("${f%%:*}:wc -l $work/${f#*:}.log:$prog $work/${f#*:}.log 2012 1 1")
done
rows+=("/dev/zero, pipe:head -c $bytes /dev/zero | wc -l:head -c $bytes /dev/zero | $prog - 2012 1 1")
for row in "${rows[@]}"; do
    IFS=: read -r name wc_cmd our_cmd <<<"$row"
    t_wc=$(best_seconds bash -c "$wc_cmd")
    t_ours=$(best_seconds bash -c "$our_cmd")
    rss_wc=$(peak_kib "$wc_cmd")
    rss_ours=$(peak_kib "$our_cmd")
    awk -v n="$name" -v w="$t_wc" -v o="$t_ours" -v rw="$rss_wc" -v ro="$rss_ours" 'BEGIN {
        printf "%-22s %12.3f %12.3f %10.2f %14d %14d\n", n, w / 1e9, o / 1e9, o / w, rw, ro }'
done
