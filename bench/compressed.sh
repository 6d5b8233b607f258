#!/usr/bin/env bash
# Compressed logs: the program reading a .gz, .zst, .xz, .bz2 and .lz4
# itself, against the decompressors alone (igzip -dc, ISA-L's, the fastest
# inflate Debian packages; zstd -dc, xz -dc, bzip2 -dc, lz4 -dc) and
# against the way before it read them (`zcat FILE | contlapse - ...`), with
# ISA-L and with a build that inflates with zlib. The log is the realistic
# one, compressed by gzip -6, zstd -3, xz -6, bzip2 -9 and lz4 -1; input
# from the page cache, output to /dev/null; every command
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

for tool in igzip zstd gzip xz bzip2 lz4 /usr/bin/time; do
    command -v "$tool" >/dev/null ||
        { echo "compressed.sh: $tool is not installed (isal, zstd, gzip, xz-utils, bzip2, lz4, time)" >&2; exit 1; }
done
build_programs

log=$work/app.log
"$build/bench/gen_log" "$size" realistic >"$log"
gzip -6 -c "$log" >"$log.gz"
zstd -q -3 -c "$log" >"$log.zst"
# One stream of one block, as xz writes it on one thread.
xz -6 -T1 -c "$log" >"$log.xz"
bzip2 -9 -c "$log" >"$log.bz2"
lz4 -q -1 -c "$log" >"$log.lz4"
cat "$log" "$log".* >/dev/null  # into the page cache
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
megabytes() { echo $(($(stat -c %s "$1") / 1000000)); }
echo "log: $(megabytes "$log") MB realistic; $(megabytes "$log.gz") MB as gzip -6, $(megabytes "$log.zst") MB as zstd -3," \
    "$(megabytes "$log.xz") MB as xz -6, $(megabytes "$log.bz2") MB as bzip2 -9, $(megabytes "$log.lz4") MB as lz4 -1"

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
    "xz -dc::xz -dc '$log.xz'"
    "contlapse .xz::'$prog' '$log.xz' ${date[*]}"
    "contlapse -j 1 .xz::'$prog' -j 1 '$log.xz' ${date[*]}"
    "bzip2 -dc::bzip2 -dc '$log.bz2'"
    "contlapse .bz2::'$prog' '$log.bz2' ${date[*]}"
    "contlapse -j 1 .bz2::'$prog' -j 1 '$log.bz2' ${date[*]}"
    "lz4 -dc::lz4 -q -dc '$log.lz4'"
    "contlapse .lz4::'$prog' '$log.lz4' ${date[*]}"
    "contlapse -j 1 .lz4::'$prog' -j 1 '$log.lz4' ${date[*]}"
    "contlapse plain::'$prog' '$log' ${date[*]}"
    "contlapse -j 1 plain::'$prog' -j 1 '$log' ${date[*]}"
)
# The row of each way's own decompressor, by its name.
row_of() {
    local i
    for i in "${!rows[@]}"; do [[ ${rows[$i]%%::*} == "$1" ]] && echo "$i"; done
}

# Every way to the records gives the same bytes.
"$prog" -j 1 "$log" "${date[@]}" >"$work/expected"
same_output "$work/expected" "${rows[@]}"

time_rows "$rounds" "$work" "${rows[@]}"

printf '%-24s %8s %9s %7s %10s %10s %10s\n' way "best s" "median s" "CPU s" "x own -dc" "x zcat|" "peak KiB"
best_of() {
    local best _
    read -r best _ _ < <(stats "$work/t$(row_of "$1")")
    echo "$best"
}
igzip_best=$(best_of "igzip -dc")
zcat_best=$(best_of "zcat | contlapse -")
zstd_best=$(best_of "zstd -dc")
xz_best=$(best_of "xz -dc")
bzip2_best=$(best_of "bzip2 -dc")
# lz4 decompresses faster than the program filters: the slower of the two.
lz4_best=$(awk -v a="$(best_of "lz4 -dc")" -v b="$(best_of "contlapse -j 1 plain")" 'BEGIN { print (a > b ? a : b) }')
for i in "${!rows[@]}"; do
    name=${rows[$i]%%::*}
    read -r best median cpu < <(stats "$work/t$i")
    rss=$(peak_kib "${rows[$i]#*::}")
    versus=$igzip_best
    [[ $name == *zst* || $name == zstd* ]] && versus=$zstd_best
    [[ $name == *xz* ]] && versus=$xz_best
    [[ $name == *bz2 || $name == bzip2* ]] && versus=$bzip2_best
    [[ $name == *lz4* ]] && versus=$lz4_best
    awk -v n="$name" -v b="$best" -v m="$median" -v c="$cpu" -v v="$versus" -v z="$zcat_best" -v r="$rss" 'BEGIN {
        printf "%-24s %8.3f %9.3f %7.3f %10.2f %10.2f %10d\n", n, b, m, c, b / v, b / z, r }'
done
echo "(x own -dc: best time over igzip -dc's, or over zstd -dc's, xz -dc's, bzip2 -dc's for their rows, and for the lz4"
echo " rows over the slower of lz4 -dc's and contlapse -j 1 plain's; x zcat|: over zcat | contlapse -'s;"
echo " peak KiB: the largest process's, the shell's own among them)"
