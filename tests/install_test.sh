#!/usr/bin/env bash
# Installs the build into a staging folder and runs the installed program;
# then the same after the quickest build there is, the program alone
# (`--target contlapse`, as the README's first command builds it), made
# afresh in a folder of its own.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# check_install BUILD_DIR: installs it under $stage/usr and checks it.
check_install() {
    rm -rf "${stage:?}"/usr
    if ! DESTDIR=$stage cmake --install "$1" --prefix /usr >"$stage/log" 2>&1; then
        echo "FAIL: cmake --install $1:"
        cat "$stage/log"
        exit 1
    fi
    test -x "$stage/usr/bin/contlapse" || { echo "FAIL: no bin/contlapse from $1"; exit 1; }
    test -f "$stage/usr/share/man/man1/contlapse.1.gz" || { echo "FAIL: no man page from $1"; exit 1; }
    test -f "$stage/usr/share/doc/contlapse/copyright" || { echo "FAIL: no copyright file from $1"; exit 1; }
    if ! "$stage/usr/bin/contlapse" "$source/examples/sample.log" 2012 11 13 |
        cmp - "$source/examples/sample.out"; then
        echo "FAIL: the installed program's output differs ($1)"
        exit 1
    fi
}
check_install "$build"
quick=$stage/quick-build
cmake -S "$source" -B "$quick" -DCONTLAPSE_TESTS=OFF >"$stage/log" 2>&1 &&
    cmake --build "$quick" -j2 --target contlapse >>"$stage/log" 2>&1 ||
    { echo "FAIL: the quick build:"; cat "$stage/log"; exit 1; }
check_install "$quick"
echo "2 passed, 0 failed"
