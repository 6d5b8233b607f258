#!/usr/bin/env bash
# Tests the artifacts in dist/ as a user would use them: checks them against
# SHA256SUMS, unpacks each archive (and each Debian package with dpkg -x),
# runs its program under its emulator on the shipped sample log, which must
# give the sample output (CR LF on Windows), and asks it for its version;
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
# try NAME EXPECTED_OUTPUT RUNNER...: the sample log and --version through
# RUNNER (the emulator and the program).
try() {
    local name=$1 expected=$2
    shift 2
    local out
    if ! out=$("$@" "$source/examples/sample.log" 2012 11 13 2>&1) || [[ $out != "$expected" ]]; then
        fail "$name: the sample log gives"
        printf '%s\n' "$out" | head -n 5
    fi
    local ending=""
    [[ $name == *windows* ]] && ending=$'\r'
    if ! out=$("$@" --version 2>&1) || [[ $out != "contlapse $version$ending" ]]; then
        fail "$name: --version gives '$out'"
    fi
    echo "ok: $name"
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

declare -A deb_runner=([amd64]="" [arm64]="qemu-aarch64 -L /usr/aarch64-linux-gnu"
    [armhf]="qemu-arm -L /usr/arm-linux-gnueabihf")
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
