#!/usr/bin/env bash
# Compressed logs: the program reading a .gz and a .zst itself, against
# the decompressors alone (igzip -dc, ISA-L's, the fastest inflate Debian
# packages; zstd -dc) and against the way before it read them
# (`zcat FILE | contlapse - ...`), with ISA-L and with a build that inflates
# with zlib. The log is the realistic one, compressed by gzip -6 and
# zstd -3; input from the page cache, output to /dev/null; every command
# in turn, round after round, each with its best and median time, its
# median CPU time (user + system, all processes of a pipe) and its peak
# memory. Checks that every way gives the same output.
#
# Usage: bench/compressed.sh [MEGABYTES] [ROUNDS]   (default 128 and 11)
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-128}
rounds=${2:-11}
work=$(mktemp -d)
# shellcheck source=bench/timing.sh
source bench/timing.sh
trap 'rm -rf "$work"' EXIT

for tool in igzip zstd gzip /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "compressed.sh: $tool is not installed (isal, zstd, gzip, time)" >&2; exit 1; }
done
build_programs

log=$work/app.log
"$build/bench/gen_log" "$size" realistic >"$log"
gzip -6 -c "$log" >"$log.gz"
zstd -q -3 -c "$log" >"$log.zst"
cat "$log.gz" "$log.zst" >/dev/null  # into the page cache
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "log: $(($(stat -c %s "$log") / 1000000)) MB realistic; $(($(stat -c %s "$log.gz") / 1000000)) MB as gzip -6," \
    "$(($(stat -c %s "$log.zst") / 1000000)) MB as zstd -3"

# The rows: a name, ::, then the command, run by bash.
date=(2012 11 13)
rows=(
    "igzip -dc::igzip -dc '$log.gz'"
    "gzip -dc::gzip -dc '$log.gz'"
    "zcat | contlapse -::zcat '$log.gz' | '$prog' - ${date[*]}"
    "contlapse .gz::'$prog' '$log.gz' ${date[*]}"
    "contlapse -j 1 .gz::'$prog' -j 1 '$log.gz' ${date[*]}"
    "zlib build .gz::'$prog_zlib' '$log.gz' ${date[*]}"
    "zstd -dc::zstd -q -dc '$log.zst'"
    "zstd -dc | contlapse -::zstd -q -dc '$log.zst' | '$prog' - ${date[*]}"
    "contlapse .zst::'$prog' '$log.zst' ${date[*]}"
    "contlapse -j 1 .zst::'$prog' -j 1 '$log.zst' ${date[*]}"
    "contlapse plain::'$prog' '$log' ${date[*]}"
)

# Every way to the records gives the same bytes.
"$prog" -j 1 "$log" "${date[@]}" >"$work/expected"
same_output "$work/expected" "${rows[@]}"

time_rows "$rounds" "$work" "${rows[@]}"

printf '%-24s %8s %9s %7s %10s %10s %10s\n' way "best s" "median s" "CPU s" "x igzip" "x zcat|" "peak KiB"
read -r igzip_best _ _ < <(stats "$work/t0")
read -r zcat_best _ _ < <(stats "$work/t2")
read -r zstd_best _ _ < <(stats "$work/t6")
for i in "${!rows[@]}"; do
    name=${rows[$i]%%::*}
    read -r best median cpu < <(stats "$work/t$i")
    rss=$(peak_kib "${rows[$i]#*::}")
    versus=$igzip_best
    [[ $name == *zst* || $name == zstd* ]] && versus=$zstd_best
    awk -v n="$name" -v b="$best" -v m="$median" -v c="$cpu" -v v="$versus" -v z="$zcat_best" -v r="$rss" 'BEGIN {
        printf "%-24s %8.3f %9.3f %7.3f %10.2f %10.2f %10d\n", n, b, m, c, b / v, b / z, r }'
done
echo "(x igzip: best time over igzip -dc's, or over zstd -dc's for the zstd rows; x zcat|: over zcat | contlapse -'s;"
echo " peak KiB: the largest process's, the shell's own among them)"
