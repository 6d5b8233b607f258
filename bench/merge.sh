#!/usr/bin/env bash
# Several inputs merged in time order: two controllers' rotated sets (each
# MEGABYTES of realistic log in 8 rotations, the older six gzip -6, the
# newest rotation and the live log plain), read by `contlapse -m -r A -r B`
# against the same sets one after another (`contlapse -r A -r B`, the time
# a merge is held to: at most 1.2 times it) and against the pipeline a
# user would write (`sort -m -s -g -k1,1` over one run a set); then the
# hardest case for the merge, plain logs from the page cache, 2 and 4 of
# them. Input from the page cache, output to /dev/null; every command in
# turn, round after round: best and median wall time, median CPU time (all
# processes), peak memory. Checks that the merge writes what sort -m does.
#
# Usage: bench/merge.sh [MEGABYTES] [ROUNDS]   (default 256 and 7)
# CONTLAPSE=path/to/contlapse times another build in place of this one.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-256}
rounds=${2:-7}
work=$(mktemp -d)
# shellcheck source=bench/timing.sh
source bench/timing.sh
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

for tool in gzip sort /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "merge.sh: $tool is not installed" >&2; exit 1; }
done
build_programs

# set NAME SEED: the rotated set of NAME in its own folder, oldest first
# as logrotate leaves it: NAME.7.gz to NAME.2.gz, NAME.1, NAME.
set_of() {
    local name=$1 seed=$2 dir=$work/$1 i
    mkdir -p "$dir"
    "$build/bench/gen_log" "$size" realistic "$seed" >"$work/$name.all"
    (cd "$dir" && split -n l/8 -d -a 1 "../$name.all" part.)
    for i in 7 6 5 4 3 2; do gzip -6 -c "$dir/part.$((7 - i))" >"$dir/$name.$i.gz" & done
    wait
    mv "$dir/part.6" "$dir/$name.1"
    mv "$dir/part.7" "$dir/$name"
    rm -f "$dir"/part.*
}
set_of ctl 1
set_of ctl2 2
for seed in 3 4; do "$build/bench/gen_log" "$size" realistic "$seed" >"$work/plain$seed.log"; done
cat "$work"/ctl/* "$work"/ctl2/* "$work"/*.all "$work"/plain*.log >/dev/null  # into the page cache
echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "sets: 2 of $size MB realistic each, 8 rotations, 6 of them gzip -6; plain: 4 logs of $size MB"

date=2012-11-13
a=$work/ctl/ctl
b=$work/ctl2/ctl2
p=$work
rows=(
    "sets one after another::'$prog' -d $date -r $a -r $b"
    "contlapse -m, sets::'$prog' -m -d $date -r $a -r $b"
    "sort -m over 2 runs, sets::sort -m -s -g -k1,1 <('$prog' -d $date -r $a) <('$prog' -d $date -r $b)"
    "2 plain one after another::'$prog' -d $date $p/ctl.all $p/ctl2.all"
    "contlapse -m, 2 plain::'$prog' -m -d $date $p/ctl.all $p/ctl2.all"
    "4 plain one after another::'$prog' -d $date $p/ctl.all $p/ctl2.all $p/plain3.log $p/plain4.log"
    "contlapse -m, 4 plain::'$prog' -m -d $date $p/ctl.all $p/ctl2.all $p/plain3.log $p/plain4.log"
)

# The merge writes what sort -m writes over each input's own output.
check_merge() {
    if ! cmp -s <(bash -c "${rows[$1]#*::}") <(bash -c "$2"); then
        echo "OUTPUT DIFFERS: ${rows[$1]%%::*}" >&2
        exit 1
    fi
}
check_merge 1 "${rows[2]#*::}"
check_merge 4 "sort -m -s -g -k1,1 <('$prog' -d $date $p/ctl.all) <('$prog' -d $date $p/ctl2.all)"

time_rows "$rounds" "$work" "${rows[@]}"

printf '%-30s %8s %9s %7s %13s %10s\n' way "best s" "median s" "CPU s" "x one by one" "peak KiB"
for i in "${!rows[@]}"; do
    name=${rows[$i]%%::*}
    read -r best median cpu < <(stats "$work/t$i")
    # Each against the same inputs one after another.
    base=0
    ((i >= 3)) && base=3
    ((i >= 5)) && base=5
    read -r versus _ _ < <(stats "$work/t$base")
    rss=$(peak_kib "${rows[$i]#*::}")
    awk -v n="$name" -v b="$best" -v m="$median" -v c="$cpu" -v v="$versus" -v r="$rss" \
        'BEGIN { printf "%-30s %8.3f %9.3f %7.3f %13.2f %10d\n", n, b, m, c, b / v, r }'
done
echo "(x one by one: best time over that of the same inputs one after another; peak KiB: the largest process's)"
