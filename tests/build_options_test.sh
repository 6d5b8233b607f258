#!/usr/bin/env bash
# The build's own choices give way to the user's: each compressed format
# turned off is not read, and configure says so; link-time optimisation is
# on by default in a release build where the toolchain supports it, and off
# when the user says CMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF.
# Usage: build_options_test.sh CMAKE SOURCE_DIR CXX_COMPILER
set -uo pipefail
cmake=$1
source=$2
compiler=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# configure NAME CMAKE_OPTIONS...: configures into $work/NAME with the
# Makefile generator, whose flags.make files hold the compile flags.
configure() {
    local dir=$work/$1
    shift
    if ! "$cmake" -G "Unix Makefiles" -S "$source" -B "$dir" -DCMAKE_CXX_COMPILER="$compiler" \
        -DCONTLAPSE_TESTS=OFF "$@" >"$dir.log" 2>&1; then
        cat "$dir.log"
        echo "FAIL: configuring with $* failed"
        exit 1
    fi
}

# expect NAME WANT_LTO CMAKE_OPTIONS...
expect() {
    local name=$1 want=$2
    shift 2
    configure "$name" "$@"
    local flags=$work/$name/CMakeFiles/contlapse_core.dir/flags.make
    if [[ ! -f $flags ]]; then
        echo "FAIL $name: no $flags"
        exit 1
    fi
    local got=no
    grep -q -- '-flto' "$flags" && got=yes
    if [[ $got == "$want" ]]; then
        passed=$((passed + 1))
    else
        echo "FAIL $name: link-time optimisation $got, expected $want"
        failed=$((failed + 1))
    fi
}

configure formats-off -DCONTLAPSE_GZIP=OFF -DCONTLAPSE_ZSTD=OFF -DCONTLAPSE_XZ=OFF -DCONTLAPSE_BZIP2=OFF \
    -DCONTLAPSE_LZ4=OFF
for format in GZIP ZSTD XZ BZIP2 LZ4; do
    name=$(tr '[:upper:]' '[:lower:]' <<<"$format")
    if grep -qx -- "-- $name: off (CONTLAPSE_$format=OFF)" "$work/formats-off.log" &&
        grep -q -- "-DCONTLAPSE_NO_$format\b" "$work/formats-off/CMakeFiles/contlapse_core.dir/flags.make"; then
        passed=$((passed + 1))
    else
        echo "FAIL CONTLAPSE_$format=OFF: not said off, or the program built to read it"
        failed=$((failed + 1))
    fi
done

configure probe -DCMAKE_BUILD_TYPE=Release
if ! grep -q '^CONTLAPSE_IPO:INTERNAL=\(1\|TRUE\|YES\|ON\)$' "$work/probe/CMakeCache.txt"; then
    echo "SKIP: this toolchain does not support link-time optimisation"
    exit 77
fi
expect default yes -DCMAKE_BUILD_TYPE=Release
expect "turned off" no -DCMAKE_BUILD_TYPE=Release -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF
expect "turned off for release" no -DCMAKE_BUILD_TYPE=Release -DCMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE=OFF
expect "turned on for a debug build" yes -DCMAKE_BUILD_TYPE=Debug -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON
echo "$passed passed, $failed failed"
((failed == 0))
