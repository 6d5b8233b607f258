# shellcheck shell=bash
# Sourced by the benchmark scripts; they set $runs.

# seconds_once COMMAND...: the wall time, in nanoseconds, of one run of
# COMMAND with its output thrown away.
seconds_once() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $((end - start))
}

# shorter BEST T: the shorter of two times, BEST being empty before the
# first.
shorter() {
    if [[ -z $1 || $2 -lt $1 ]]; then echo "$2"; else echo "$1"; fi
}

# best_seconds COMMAND...: the shortest wall time, in nanoseconds, of $runs
# runs of COMMAND with its output thrown away.
best_seconds() {
    local best=''
    for _ in $(seq "$runs"); do
        best=$(shorter "$best" "$(seconds_once "$@")")
    done
    echo "$best"
}

# time_rows ROUNDS DIR ROW...: each ROW is a name, ::, then a command run by
# bash with its output thrown away; every command in turn, round after
# round, each round's wall, user and system seconds appended to DIR/tN
# (N: the row's index).
time_rows() {
    local rounds=$1 dir=$2 i
    shift 2
    local rows=("$@")
    for i in "${!rows[@]}"; do : >"$dir/t$i"; done
    for _ in $(seq "$rounds"); do
        for i in "${!rows[@]}"; do
            TIMEFORMAT='%3R %3U %3S'
            { time bash -c "${rows[$i]#*::}" >/dev/null; } 2>>"$dir/t$i"
        done
    done
}

# stats FILE: best and median wall time, median CPU time (user + system),
# of the rounds time_rows() wrote to FILE.
stats() {
    local best median cpu
    read -r best median < <(sort -n -k1,1 "$1" | awk '{ w[NR] = $1 } END { print w[1], w[int((NR + 1) / 2)] }')
    cpu=$(awk '{ print $2 + $3 }' "$1" | sort -n | awk '{ c[NR] = $1 } END { print c[int((NR + 1) / 2)] }')
    echo "$best $median $cpu"
}

# peak_kib COMMAND: the peak memory, in KiB, of the largest process of one
# run of COMMAND (run by bash, the shell's own among them).
peak_kib() {
    { /usr/bin/time -f %M bash -c "$1 >/dev/null"; } 2>&1 | tail -n 1
}

# build_programs: the program as the benchmarks time it, with ISA-L where
# found ($prog, in build-bench, which also holds the benchmarks' tools) and
# inflating with zlib ($prog_zlib, in build-bench-zlib); says so where the
# first has no ISA-L.
build_programs() {
    build=build-bench
    build_zlib=build-bench-zlib
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCONTLAPSE_BENCHMARKS=ON -DCONTLAPSE_TESTS=OFF >/dev/null
    cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
    cmake -S . -B "$build_zlib" -DCMAKE_BUILD_TYPE=Release -DCONTLAPSE_TESTS=OFF -DCONTLAPSE_GZIP=ZLIB >/dev/null
    cmake --build "$build_zlib" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target contlapse >/dev/null
    prog=${CONTLAPSE:-$build/contlapse}
    prog_zlib=$build_zlib/contlapse
    "$prog" --version | grep -q '^gzip: ISA-L' || echo "note: $prog inflates without ISA-L: $("$prog" --version | grep '^gzip')"
}

# same_output EXPECTED ROW...: every row (as time_rows takes them) whose
# name holds "contlapse" or begins "zlib" writes the bytes of the file
# EXPECTED; the first that does not ends the script.
same_output() {
    local expected=$1 row name
    shift
    for row in "$@"; do
        name=${row%%::*}
        [[ $name == *contlapse* || $name == zlib* ]] || continue
        if ! cmp -s "$expected" <(bash -c "${row#*::}"); then
            echo "OUTPUT DIFFERS: $name" >&2
            exit 1
        fi
    done
}
