#!/usr/bin/env bash
# Tests the artifacts in dist/ as a user would use them: checks them against
# SHA256SUMS, unpacks each archive (and each Debian package with dpkg -x),
# runs its program under its emulator on the shipped sample log, which must
# give the sample output (CR LF on Windows), and asks it for its version,
# which must say that it reads gzip, and zstd, xz, bzip2 and lz4 but on
# Windows;
# each Debian package must pass lintian without errors or warnings.
#
# Usage: scripts/check_release.sh [DIST]   (default dist)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
dist=$(cd "${1:-dist}" && pwd)
version=$(sed -n 's/^project(contlapse VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"
expected_count=10  # 6 archives, 3 packages and SHA256SUMS
[[ $(ls "$dist" | wc -l) -eq $expected_count ]] || fail "dist/ holds $(ls "$dist" | wc -l) files, not $expected_count"

export WINEDEBUG=-all
# run_program OUT RUNNER... ARG...: runs the program through its emulator,
# its output into OUT, and judges its standard error apart: the program
# writes there only lines of its own that begin "contlapse:", while an
# emulator may write messages of its own (wine's on its first run, as it
# sets up its prefix), which are shown but fail nothing. Fails on a
# status other than 0 or a message of the program's.
run_program() {
    local out=$1
    shift
    local status=0
    "$@" >"$out" 2>"$work/stderr" || status=$?
    if grep -q '^contlapse' "$work/stderr"; then
        echo "(a message of the program's on its standard error:)"
        cat "$work/stderr"
        return 1
    fi
    if ((status != 0)); then
        cat "$work/stderr"
        echo "(exit status $status)"
        return 1
    fi
    if [[ -s $work/stderr ]]; then
        echo "(the emulator said:)"
        head -n 5 "$work/stderr"
    fi
}
# try NAME EXPECTED_OUTPUT RUNNER...: the sample log and --version through
# RUNNER (the emulator and the program); "ok: NAME" only if both pass.
try() {
    local name=$1 expected=$2
    shift 2
    local before=$failures
    if ! run_program "$work/out" "$@" "$source/examples/sample.log" 2012 11 13 ||
        [[ $(cat "$work/out") != "$expected" ]]; then
        fail "$name: the sample log gives"
        head -n 5 "$work/out"
    fi
    # Every program reads gzip, and zstd, xz, bzip2 and lz4 but on Windows,
    # which Debian has none of their libraries for.
    local ending="" others="^(zstd: libzstd|xz: liblzma|bzip2: libbz2|lz4: liblz4) "
    [[ $name == *windows* ]] && ending=$'\r' others="^(zstd|xz|bzip2|lz4): not read"
    if ! run_program "$work/out" "$@" --version ||
        [[ $(head -n 1 "$work/out") != "contlapse $version$ending" ]] ||
        ! grep -Eq "^gzip: (ISA-L|zlib) " "$work/out" || [[ $(grep -Ec "$others" "$work/out") != 4 ]]; then
        fail "$name: --version gives '$(cat "$work/out")'"
    fi
    ((failures == before)) && echo "ok: $name"
    return 0
}
sample=$(cat "$source/examples/sample.out")
sample_crlf=$(sed 's/$/\r/' "$source/examples/sample.out")

declare -A emulator=([x86_64-linux]="" [aarch64-linux]=qemu-aarch64 [armhf-linux]=qemu-arm
    [i686-linux]=qemu-i386 [s390x-linux]=qemu-s390x)
for target in "${!emulator[@]}"; do
    archive=$dist/contlapse-$version-$target.tar.gz
    [[ -f $archive ]] || { fail "no $archive"; continue; }
    mkdir -p "$work/$target"
    tar -C "$work/$target" -xzf "$archive"
    folder=$work/$target/contlapse-$version-$target
    for f in contlapse README.md LICENSE CHANGELOG contlapse.1; do
        [[ -f $folder/$f ]] || fail "$target: the archive lacks $f"
    done
    # shellcheck disable=SC2086 # an empty emulator is no word
    try "$target" "$sample" ${emulator[$target]} "$folder/contlapse"
done

archive=$dist/contlapse-$version-x86_64-windows.zip
if [[ -f $archive ]]; then
    mkdir -p "$work/windows"
    (cd "$work/windows" && cmake -E tar xf "$archive")
    folder=$work/windows/contlapse-$version-x86_64-windows
    for f in contlapse.exe README.md LICENSE CHANGELOG contlapse.1; do
        [[ -f $folder/$f ]] || fail "x86_64-windows: the archive lacks $f"
    done
    try x86_64-windows "$sample_crlf" wine "$folder/contlapse.exe"
else
    fail "no $archive"
fi

# The packages for other machines find their compression libraries where
# scripts/cross_libraries.sh unpacked them.
cross_libraries() {
    echo "-E LD_LIBRARY_PATH=/opt/contlapse-cross/$1/lib/$1:/opt/contlapse-cross/$1/usr/lib/$1"
}
declare -A deb_runner=([amd64]=""
    [arm64]="qemu-aarch64 -L /usr/aarch64-linux-gnu $(cross_libraries aarch64-linux-gnu)"
    [armhf]="qemu-arm -L /usr/arm-linux-gnueabihf $(cross_libraries arm-linux-gnueabihf)")
for arch in "${!deb_runner[@]}"; do
    package=$dist/contlapse_${version}_$arch.deb
    [[ -f $package ]] || { fail "no $package"; continue; }
    [[ $(dpkg-deb -f "$package" Architecture) == "$arch" ]] || fail "$package is not for $arch"
    dpkg -x "$package" "$work/deb-$arch"
    # shellcheck disable=SC2086
    try "deb $arch" "$sample" ${deb_runner[$arch]} "$work/deb-$arch/usr/bin/contlapse"
    if command -v lintian >/dev/null; then
        lintian --fail-on error,warning "$package" >"$work/lintian" 2>&1 ||
            { fail "lintian on $package:"; cat "$work/lintian"; }
    else
        fail "lintian is not installed (apt-get install lintian)"
    fi
done

((failures == 0)) || exit 1
echo "all artifacts pass"
