#!/usr/bin/env bash
# Builds every release artifact into dist/, from the commit checked out:
#   contlapse-VERSION-TARGET.tar.gz  static programs for x86_64-linux,
#                                    aarch64-linux, armhf-linux, i686-linux
#                                    and s390x-linux
#   contlapse-VERSION-x86_64-windows.zip
#   contlapse_VERSION_ARCH.deb       Debian packages for amd64, arm64, armhf
#   SHA256SUMS
# Each archive holds one folder, contlapse-VERSION-TARGET/, with the
# program, README.md, LICENSE, CHANGELOG and contlapse.1.
#
# The same commit gives the same bytes wherever and whenever it is built:
# every time stamp is the commit's (SOURCE_DATE_EPOCH), build paths are
# mapped out of the programs, archives list their files in order with fixed
# owners and modes, and gzip stores no name or time.
#
# Usage: scripts/release.sh [--maintainer "Name <mail>"]
# The Debian packages name their maintainer, who is whoever builds them:
# --maintainer, else CONTLAPSE_MAINTAINER; without either the script stops.
# Needs what CI installs: the cross compilers (g++-mingw-w64-x86-64,
# g++-aarch64-linux-gnu, g++-arm-linux-gnueabihf, g++-i686-linux-gnu,
# g++-s390x-linux-gnu), dpkg-dev, zip, the static C library (libc6-dev),
# zlib and libzstd (zlib1g-dev, libzstd-dev, libz-mingw-w64-dev; ISA-L,
# libisal-dev, for the amd64 package) and the cross builds' own, unpacked
# by scripts/cross_libraries.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
maintainer=${CONTLAPSE_MAINTAINER:-}
if [[ ${1:-} == --maintainer ]]; then
    maintainer=${2:?--maintainer needs a value}
fi
if [[ -z $maintainer ]]; then
    echo "release.sh: the Debian packages need a maintainer: --maintainer \"Name <mail>\"" >&2
    exit 2
fi

version=$(sed -n 's/^project(contlapse VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export TZ=UTC LC_ALL=C
umask 022
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf dist
mkdir dist

# The build folders' paths and the sources' leave no trace in the programs.
prefix_map="-ffile-prefix-map=$source=. -ffile-prefix-map=$work=build"

# build NAME PRESET CMAKE_OPTIONS...: a release build of the program alone
# in $work/NAME, installed stripped into $work/NAME-root.
build() {
    local name=$1 preset=$2
    shift 2
    echo "--- $name"
    # CXXFLAGS comes before what a toolchain file gives, which it keeps.
    CXXFLAGS=$prefix_map cmake --preset "$preset" -B "$work/$name" -DCMAKE_BUILD_TYPE=Release \
        -DCONTLAPSE_TESTS=OFF "$@" >"$work/$name.log" 2>&1 &&
        cmake --build "$work/$name" -j2 --target contlapse >>"$work/$name.log" 2>&1 &&
        cmake --install "$work/$name" --prefix "$work/$name-root" --strip >>"$work/$name.log" 2>&1 || {
        cat "$work/$name.log"
        echo "release.sh: the $name build failed" >&2
        exit 1
    }
}

# stage TARGET PROGRAM: the archive's folder for TARGET, in $work/stage.
stage() {
    local folder=$work/stage/contlapse-$version-$1
    rm -rf "$work/stage"
    mkdir -p "$folder"
    install -m 0755 "$2" "$folder/"
    install -m 0644 README.md LICENSE CHANGELOG docs/contlapse.1 "$folder/"
    find "$work/stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# Static programs.
build x86_64-linux default -DCMAKE_EXE_LINKER_FLAGS=-static
build aarch64-linux aarch64
build armhf-linux armhf
build i686-linux i686
build s390x-linux s390x
build x86_64-windows mingw
for target in x86_64-linux aarch64-linux armhf-linux i686-linux s390x-linux; do
    stage "$target" "$work/$target-root/bin/contlapse"
    tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
        -C "$work/stage" -cf - "contlapse-$version-$target" | gzip -9 -n >"dist/contlapse-$version-$target.tar.gz"
done
stage x86_64-windows "$work/x86_64-windows-root/bin/contlapse.exe"
# zip -X keeps no owners and no access or change times, which would differ
# from build to build; the names go in sorted, the times are the commit's.
(
    cd "$work/stage"
    find "contlapse-$version-x86_64-windows" | sort |
        zip -q -X -9 "$source/dist/contlapse-$version-x86_64-windows.zip" -@
)

# Debian packages: linked to the system's C library (a static program is
# an error in a package), with the C++ runtime inside as ever.
# deb NAME PRESET ARCH TRIPLE: packs the build NAME for Debian's ARCH.
deb() {
    local name=$1 preset=$2 arch=$3 triple=$4
    local options=() depends=()
    if [[ -n $triple ]]; then
        # dpkg-shlibdeps knows only this machine's libraries: the
        # dependencies are read off the program itself.
        options=(-DCMAKE_EXE_LINKER_FLAGS=)
    fi
    build "$name" "$preset" "${options[@]}"
    if [[ -n $triple ]]; then
        local glibc
        glibc=$("$triple-objdump" -T "$work/$name/contlapse" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' |
            sort -t. -k1,1n -k2,2n -k3,3n | tail -n 1)
        # And on the compression libraries it links, by the shlibs lines
        # of the target's packages (scripts/cross_libraries.sh).
        local needs="libc6 (>= $glibc)" library soname soversion
        while read -r library; do
            [[ $library =~ ^(lib.*)\.so\.([0-9]+)$ ]] || continue
            soname=${BASH_REMATCH[1]} soversion=${BASH_REMATCH[2]}
            [[ $soname == libc || $soname == libm || $soname == libpthread ]] && continue
            needs+=", $(awk -v n="$soname" -v v="$soversion" '$1 == n && $2 == v { $1 = ""; $2 = ""; sub(/^ +/, ""); print; exit }' \
                "/opt/contlapse-cross/$triple/shlibs")"
        done < <("$triple-objdump" -p "$work/$name/contlapse" | awk '$1 == "NEEDED" { print $2 }')
        depends=(-D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF -D "CPACK_DEBIAN_PACKAGE_DEPENDS=$needs"
            -D CPACK_DEBIAN_PACKAGE_ARCHITECTURE="$arch")
    fi
    (cd "$work/$name" && cpack -G DEB -B "$work/$name-deb" -D CPACK_DEBIAN_PACKAGE_MAINTAINER="$maintainer" \
        "${depends[@]}" >>"$work/$name.log" 2>&1) || {
        cat "$work/$name.log"
        echo "release.sh: packing $name failed" >&2
        exit 1
    }
    cp "$work/$name-deb/contlapse_${version}_$arch.deb" dist/
}
deb deb-amd64 default amd64 ""
deb deb-arm64 aarch64 arm64 aarch64-linux-gnu
deb deb-armhf armhf armhf arm-linux-gnueabihf

(cd dist && sha256sum -- * >SHA256SUMS)
echo "=== dist/"
cat dist/SHA256SUMS
