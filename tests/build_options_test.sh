#!/usr/bin/env bash
# The build's own choices give way to the user's: link-time optimisation is
# on by default in a release build where the toolchain supports it, and off
# when the user says CMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF.
# Usage: build_options_test.sh SOURCE_DIR CXX_COMPILER
set -uo pipefail
source=$1
compiler=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# flags NAME CMAKE_OPTIONS...: configures into $work/NAME and prints the
# compile flags of the library that holds the program's code.
flags() {
    local dir=$work/$1
    shift
    cmake -S "$source" -B "$dir" -DCMAKE_CXX_COMPILER="$compiler" -DCONTLAPSE_TESTS=OFF "$@" >"$dir.log" 2>&1 ||
        { cat "$dir.log"; return 1; }
    cat "$dir/CMakeFiles/contlapse_core.dir/flags.make"
}

# expect NAME WANT_LTO CMAKE_OPTIONS...
expect() {
    local name=$1 want=$2
    shift 2
    local got=no
    flags "$name" "$@" | grep -q -- '-flto' && got=yes
    if [[ $got == "$want" ]]; then
        passed=$((passed + 1))
    else
        echo "FAIL $name: link-time optimisation $got, expected $want"
        failed=$((failed + 1))
    fi
}

expect default yes -DCMAKE_BUILD_TYPE=Release
expect "turned off" no -DCMAKE_BUILD_TYPE=Release -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF
expect "turned off for release" no -DCMAKE_BUILD_TYPE=Release -DCMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE=OFF
expect "turned on for a debug build" yes -DCMAKE_BUILD_TYPE=Debug -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON
echo "$passed passed, $failed failed"
((failed == 0))
