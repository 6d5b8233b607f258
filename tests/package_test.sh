#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks what it holds: the
# program, the compressed man page, the copyright file and the changelog,
# and the control fields. Runs lintian on it when lintian is installed.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1
source=$2
version=$3
for tool in cpack dpkg-deb dpkg-shlibdeps; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed (it comes with cmake, dpkg and dpkg-dev)"
        exit 77
    fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

maintainer="Package Test <package-test@example.org>"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" \
        -D CPACK_DEBIAN_PACKAGE_MAINTAINER="$maintainer" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack could not build the package"
    exit 1
fi
deb=$(find "$work/out" -maxdepth 1 -name 'contlapse_*.deb')
[[ -f $deb ]] || { echo "FAIL: no package in $work/out"; exit 1; }
[[ $(basename "$deb") == contlapse_"$version"_*.deb ]] || fail "package name $(basename "$deb")"

[[ $(dpkg-deb -f "$deb" Package) == contlapse ]] || fail "Package field"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "Version field: $(dpkg-deb -f "$deb" Version)"
[[ $(dpkg-deb -f "$deb" Maintainer) == "$maintainer" ]] || fail "Maintainer field: $(dpkg-deb -f "$deb" Maintainer)"
[[ $(dpkg-deb -f "$deb" Depends) == *libc6* ]] || fail "Depends field: $(dpkg-deb -f "$deb" Depends)"

dpkg-deb -x "$deb" "$work/root"
doc=$work/root/usr/share/doc/contlapse
for f in usr/bin/contlapse usr/share/man/man1/contlapse.1.gz \
         usr/share/doc/contlapse/copyright usr/share/doc/contlapse/changelog.gz; do
    [[ -f $work/root/$f ]] || fail "the package lacks /$f"
done
if [[ -f $work/root/usr/share/man/man1/contlapse.1.gz ]]; then
    gzip -dc "$work/root/usr/share/man/man1/contlapse.1.gz" | cmp -s - "$source/docs/contlapse.1" ||
        fail "the packaged man page is not docs/contlapse.1"
fi
if [[ -f $doc/changelog.gz ]]; then
    gzip -dc "$doc/changelog.gz" | cmp -s - "$source/CHANGELOG" || fail "the packaged changelog is not CHANGELOG"
    gzip -dc "$doc/changelog.gz" | head -n 1 | grep -q "^contlapse ($version)" ||
        fail "the changelog's first entry is not version $version"
fi
if [[ -f $doc/copyright ]]; then
    head -n 1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
        fail "copyright is not in the machine-readable format"
    grep -q '^License: Expat$' "$doc/copyright" || fail "copyright names no licence"
    # The licence text, indented, with its empty lines as dots.
    sed -n '/^License: Expat$/,$p' "$doc/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' |
        cmp -s - "$source/LICENSE" || fail "copyright does not carry LICENSE"
fi
if [[ -x $work/root/usr/bin/contlapse ]]; then
    "$work/root/usr/bin/contlapse" "$source/examples/sample.log" 2012 11 13 |
        cmp -s - "$source/examples/sample.out" || fail "the packaged program's output differs"
fi

if command -v lintian >/dev/null; then
    if ! lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1; then
        fail "lintian reports errors:"; cat "$work/lintian.log"
    else
        echo "lintian: no errors"; cat "$work/lintian.log"
    fi
else
    echo "lintian is not installed: the package was not linted"
fi

((failed == 0)) || exit 1
echo "1 passed, 0 failed"
