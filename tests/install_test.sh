#!/usr/bin/env bash
# Installs the build into a staging folder and runs the installed program.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
test -x "$stage/usr/bin/contlapse" || { echo "FAIL: no bin/contlapse"; exit 1; }
test -f "$stage/usr/share/man/man1/contlapse.1.gz" || { echo "FAIL: no man page"; exit 1; }
test -f "$stage/usr/share/doc/contlapse/copyright" || { echo "FAIL: no copyright file"; exit 1; }
if ! "$stage/usr/bin/contlapse" "$source/examples/sample.log" 2012 11 13 |
    cmp - "$source/examples/sample.out"; then
    echo "FAIL: the installed program's output differs"
    exit 1
fi
echo "1 passed, 0 failed"
