#!/usr/bin/env bash
# Instructions a line, counted by valgrind's callgrind for the whole program
# (start-up included), against `wc -l` on the same bytes: the figure that
# stays put on a shared machine, where times move by 10% from run to run.
# Three kinds of log (synthetic with every line a record and with one line
# in ten, and a realistic one) and, a quarter of the size, the inputs that
# make a search for CONT stop most often; each run through two builds: the
# default one (AVX2 where the machine has it) and one with SSE2 alone.
# Each on one thread (-j 1), the filter's own instructions: a file filtered
# in parts on several threads adds some per part and per thread, which the
# CPU times of bench/run.sh show.
#
# Usage: bench/instructions.sh [--check] [MEGABYTES]   (default 16)
# --check compares the counts with the table of instructions a line in
# docs/internals.md and fails when one rises more than 3% above it: a
# fast path that stops being taken shows there, though the output stays
# the same. It also fails when a build spends more than the plain
# reading (the straightforward getline, sscanf and printf of
# bench/baseline.cpp) on one of the inputs built to stop a search, or
# more than 4 times wc -l on one whose lines are of 999 bytes or more,
# start-up taken off.
# CONTLAPSE=path/to/contlapse counts that program alone, as the first build.
#
# Where the ARM64 or 32-bit ARM cross compiler and its qemu are installed
# and QEMU_ICOUNT names a program that counts the instructions a program
# runs under qemu (QEMU_ICOUNT QEMU PROGRAM ARGS... printing the total; by
# default ../shared/tools/qemu-icount beside this checkout), those builds
# are counted too, on a quarter of the size (a sixteenth for the lines built
# to stop a search): counting under qemu is slow.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [[ ${1:-} == --check ]]; then
    check=1
    shift
fi
size=${1:-16}
worst_size=$(awk -v s="$size" 'BEGIN { print s / 4 }')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! command -v valgrind >/dev/null; then
    echo "valgrind is not installed (apt-get install valgrind)" >&2
    exit 1
fi
# build DIR CMAKE_OPTIONS...: configures and builds the program in DIR.
build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCONTLAPSE_BENCHMARKS=ON -DCONTLAPSE_TESTS=OFF "$@" >/dev/null
    cmake --build "$dir" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
}
build build-bench
names=(AVX2 "SSE2 alone")
programs=("${CONTLAPSE:-build-bench/contlapse}")
if [[ -z ${CONTLAPSE:-} ]]; then
    build build-bench-sse2 -DCONTLAPSE_AVX2=OFF
    programs+=(build-bench-sse2/contlapse)
    # The code of the machines without vector steps (32-bit ARM, s390x),
    # counted here where callgrind and wc -l run.
    build build-bench-portable -DCONTLAPSE_PORTABLE=ON
    names+=("portable")
    programs+=(build-bench-portable/contlapse)
fi
grep -qw avx2 /proc/cpuinfo || names[0]="AVX2 (this machine has none)"

# instructions COMMAND...: the instructions callgrind counts for COMMAND.
# A program that fails has counted nothing worth comparing.
instructions() {
    rm -f "$work/cg.out"
    if ! valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" >/dev/null 2>"$work/vg.log"; then
        echo "FAIL: $* did not run to its end:" >&2
        cat "$work/vg.log" >&2
        return 1
    fi
    awk '/^totals:/ { print $2 }' "$work/cg.out"
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "instructions a line on $size MB logs ($worst_size MB for the lines built to stop a search)"
printf '%-26s %10s' log lines
for i in "${!programs[@]}"; do printf ' %16s' "${names[$i]}"; done
printf ' %10s\n' "wc -l"
: >"$work/counts"
# The kinds of log, "name:generator kind"; the worst-* ones are built to
# slow the program most.
kinds=("every line a record:1" "one line in ten a record:0.1" "realistic:realistic"
       "lines of C:worst-C" "lines of CT:worst-CT" "lines of CCCTTT:worst-CCCTTT"
       "lines of CONT alone:worst-CONT" "lines of N:worst-N" "lines of COCT:worst-COCT"
       "60 KB lines of COCT:worst-COCT-long" "a stamp, 1 MB of tabs, CONT:worst-tabs"
       "a stamp, 1 MB of mixed white space, CONT:worst-white")
# Past 4 x wc -l, and known to be: every byte of a mix of white space must
# be told white space on its own (docs/internals.md), where wc -l looks
# only for line feeds. Held to the table and to the plain reading.
past_wc="a stamp, 1 MB of mixed white space, CONT"
# make_log KIND MEGABYTES WORST_MEGABYTES: writes $work/log for one of
# $kinds and sets $name, and $lines to its count of lines.
make_log() {
    name=${1%:*}
    local generator_kind=${1#*:} megabytes=$2
    [[ $generator_kind == worst-* ]] && megabytes=$3
    build-bench/bench/gen_log "$megabytes" "$generator_kind" >"$work/log"
    lines=$(wc -l <"$work/log")
    bytes=$(stat -c %s "$work/log")
}
# per_line COUNT: COUNT a line of $work/log, to a tenth.
per_line() {
    awk -v a="$1" -v n="$lines" 'BEGIN { printf "%.1f", a / n }'
}
# The plain reading (bench/baseline.cpp) is measured on the inputs built to
# stop a search, with every program's start-up (its count on an empty log)
# taken off: no build may spend more than it on any of them.
: >"$work/empty"
plain=build-bench/bench/baseline
: >"$work/worst"
for kind in "${kinds[@]}"; do
    make_log "$kind" "$size" "$worst_size"
    printf '%-26s %10d' "$name" "$lines"
    for i in "${!programs[@]}"; do
        total=$(instructions "${programs[$i]}" -j 1 "$work/log" 2012 11 13)
        figure=$(per_line "$total")
        printf ' %16s' "$figure"
        echo "$name|${names[$i]}|$figure" >>"$work/counts"
        if [[ $kind == *:worst-* ]]; then
            echo "$name|${names[$i]}|$total|$(instructions "${programs[$i]}" -j 1 "$work/empty" 2012 11 13)|$lines|$bytes" >>"$work/worst"
        fi
    done
    wc_total=$(instructions wc -l "$work/log")
    printf ' %10s\n' "$(per_line "$wc_total")"
    if [[ $kind == *:worst-* ]]; then
        echo "$name|wc -l|$wc_total|$(instructions wc -l "$work/empty")|$lines|$bytes" >>"$work/worst"
        echo "$name|plain reading|$(instructions "$plain" "$work/log" 2012 11 13)|$(instructions "$plain" "$work/empty" 2012 11 13)|$lines|$bytes" >>"$work/worst"
    fi
done

echo
echo "the same inputs, start-up taken off: instructions a line, and x the plain reading / x wc -l"
echo "(no build may pass the plain reading, nor 4 x wc -l on lines of 999 bytes or more)"
slower=0
awk -F'|' -v past_wc="$past_wc" '
    { work[$1 "|" $2] = ($3 - $4) / $5; long[$1] = $6 / $5 >= 999 && $1 != past_wc; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } if ($2 != "wc -l" && $2 != "plain reading") builds[$2] = 1 }
    END {
        for (k = 1; k <= n; k++) {
            name = order[k]; p = work[name "|plain reading"]; w = work[name "|wc -l"]
            printf "%-26s plain reading %10.1f, wc -l %8.1f\n", name, p, w
            for (b in builds) {
                v = work[name "|" b]
                verdict = v > p ? "SLOWER" : long[name] && v > 4 * w ? "PAST 4 x wc -l" : "ok"
                if (verdict != "ok") failed = 1
                printf "  %-4s %-26s %10.1f  %6.2f x plain  %6.2f x wc -l\n", verdict, b, v, v / p, v / w
            }
        }
        exit failed
    }' "$work/worst" || slower=1

icount=${QEMU_ICOUNT:-../shared/tools/qemu-icount}
# count_under_qemu NAME TRIPLE QEMU: builds with cmake/toolchain-TRIPLE.cmake
# and counts that build under QEMU, where the cross compiler, QEMU and
# $icount are at hand.
count_under_qemu() {
    local build_name=$1 triple=$2 qemu=$3
    if [[ -n ${CONTLAPSE:-} || ! -x $icount ]] || ! command -v "$qemu" >/dev/null ||
        ! command -v "$triple-g++" >/dev/null; then
        echo
        echo "$build_name not counted: it needs $triple-g++, $qemu and QEMU_ICOUNT ($icount)"
        return
    fi
    build "build-bench-$triple" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$triple.cmake" -DCONTLAPSE_BENCHMARKS=OFF
    local qemu_size qemu_worst_size kind figure
    qemu_size=$(awk -v s="$size" 'BEGIN { print s / 4 }')
    qemu_worst_size=$(awk -v s="$size" 'BEGIN { print s / 16 }')
    echo
    echo "$build_name under qemu: instructions a line on $qemu_size MB logs ($qemu_worst_size MB for the lines built to stop a search)"
    for kind in "${kinds[@]}"; do
        make_log "$kind" "$qemu_size" "$qemu_worst_size"
        figure=$(per_line "$("$icount" "$qemu" "build-bench-$triple/contlapse" -j 1 "$work/log" 2012 11 13)")
        printf '%-26s %10d %16s\n' "$name" "$lines" "$figure"
        echo "$name|$build_name|$figure" >>"$work/counts"
    done
}
count_under_qemu "ARM64 (NEON)" aarch64-linux-gnu qemu-aarch64
count_under_qemu "32-bit ARM" arm-linux-gnueabihf qemu-arm

if ((slower)); then
    echo "FAIL: a build spends more than the plain reading, or 4 x wc -l on long lines, on an input above"
    ((check)) && exit 1
fi
((check)) || exit 0
# The table in docs/internals.md: a header naming "instructions a line"
# in each build's column, then one row a log.
awk -F'|' -v counts="$work/counts" '
    function trim(s) { gsub(/^[ \t`*]+|[ \t`*]+$/, "", s); return s }
    BEGIN {
        while ((getline line < counts) > 0) {
            split(line, f, "|")
            measured[f[1] "|" f[2]] = f[3]
        }
    }
    /^\| log \|.*instructions a line/ {
        inside = 1
        for (i = 3; i < NF; i++) {
            column[i] = trim($i)
            sub(/, instructions a line$/, "", column[i])
            column[i] = trim(column[i])
        }
        next
    }
    inside && /^\|---/ { next }
    inside && /^\|/ {
        name = trim($2)
        for (i = 3; i < NF; i++) {
            if (column[i] == "wc -l") continue
            key = name "|" column[i]
            if (!(key in measured)) {
                printf "SKIP %s, %s: not measured here\n", name, column[i]
                continue
            }
            used[key] = 1
            expected = trim($i) + 0
            checked++
            verdict = measured[key] > expected * 1.03 ? "ROSE" : "ok"
            if (verdict != "ok") failures++
            printf "%-4s %s, %s: %s instructions a line, docs/internals.md %s (limit %.1f)\n", verdict, name, column[i], measured[key], expected, expected * 1.03
        }
        next
    }
    inside { inside = 0 }
    END {
        for (key in measured) {
            if (!(key in used)) { printf "FAIL: no figure in docs/internals.md for %s\n", key; failures++ }
        }
        if (!checked) { print "FAIL: no figures of the table in docs/internals.md matched the counts"; exit 1 }
        if (failures) { print "FAIL: instruction counts rose more than 3% above docs/internals.md"; exit 1 }
    }' docs/internals.md
