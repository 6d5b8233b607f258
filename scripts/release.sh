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
# Needs the cross compilers (g++-mingw-w64-x86-64, g++-aarch64-linux-gnu,
# g++-arm-linux-gnueabihf, g++-i686-linux-gnu, g++-s390x-linux-gnu),
# dpkg-dev, zip, the static C library (libc6-dev), zlib, libzstd, liblzma,
# libbz2 and liblz4 (zlib1g-dev, libzstd-dev, liblzma-dev, libbz2-dev,
# liblz4-dev, libz-mingw-w64-dev; ISA-L, libisal-dev, for the amd64
# package) and the cross builds' own, which scripts/cross_libraries.sh
# unpacks: run as root, this script runs it where they are missing; else
# it stops, naming it. Every program reads gzip, and zstd, xz, bzip2 and
# lz4 but on Windows (for which Debian has none of their libraries): a
# library that is not found stops the build, rather than leave its format
# out.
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

# What the release needs, all of it checked before anything is built.
missing=()
for need in x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64 aarch64-linux-gnu-g++:g++-aarch64-linux-gnu \
    arm-linux-gnueabihf-g++:g++-arm-linux-gnueabihf i686-linux-gnu-g++:g++-i686-linux-gnu \
    s390x-linux-gnu-g++:g++-s390x-linux-gnu dpkg-shlibdeps:dpkg-dev zip:zip; do
    command -v "${need%%:*}" >/dev/null || missing+=("${need#*:}")
done
lib=/usr/lib/$(gcc -print-multiarch)
for need in "$lib/libc.a:libc6-dev" "/usr/include/zlib.h $lib/libz.a:zlib1g-dev" \
    "/usr/include/zstd.h $lib/libzstd.a:libzstd-dev" "/usr/include/lzma.h $lib/liblzma.a:liblzma-dev" \
    "/usr/include/bzlib.h $lib/libbz2.a:libbz2-dev" "/usr/include/lz4frame.h $lib/liblz4.a:liblz4-dev" \
    "/usr/include/isa-l/igzip_lib.h:libisal-dev" \
    "/usr/x86_64-w64-mingw32/include/zlib.h:libz-mingw-w64-dev"; do
    for file in ${need%%:*}; do
        [[ -f $file ]] || { missing+=("${need#*:}"); break; }
    done
done
cross=()
for triple in aarch64-linux-gnu arm-linux-gnueabihf i686-linux-gnu s390x-linux-gnu; do
    # The marker of the list of packages that cross_libraries.sh unpacks.
    [[ -f /opt/contlapse-cross/$triple/.complete-2 ]] || cross+=("$triple")
done
if ((${#missing[@]})); then
    echo "release.sh: missing, from Debian's packages: ${missing[*]} (apt-get install ${missing[*]})" >&2
fi
if ((${#cross[@]})); then
    if ((EUID == 0 && ${#missing[@]} == 0)); then
        echo "--- the cross builds' libraries (${cross[*]}), by scripts/cross_libraries.sh"
        scripts/cross_libraries.sh
    else
        echo "release.sh: missing, the compression libraries of ${cross[*]} in /opt/contlapse-cross:" \
            "run scripts/cross_libraries.sh as root" >&2
        exit 1
    fi
fi
((${#missing[@]} == 0)) || exit 1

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

# The compression libraries of every build: gzip through zlib (ISA-L is
# a shared library only), and zstd.
codecs=(-DCONTLAPSE_GZIP=ZLIB -DCONTLAPSE_ZSTD=ON -DCONTLAPSE_XZ=ON -DCONTLAPSE_BZIP2=ON -DCONTLAPSE_LZ4=ON)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# build NAME PRESET CMAKE_OPTIONS...: a release build of the program alone
# in $work/NAME, installed stripped into $work/NAME-root, in the background;
# built() waits for every build and fails on the first that failed.
builds=()
build() {
    local name=$1 preset=$2
    shift 2
    echo "--- $name"
    # CXXFLAGS comes before what a toolchain file gives, which it keeps.
    {
        CXXFLAGS=$prefix_map cmake --preset "$preset" -B "$work/$name" -DCMAKE_BUILD_TYPE=Release \
            -DCONTLAPSE_TESTS=OFF "$@" >"$work/$name.log" 2>&1 &&
            cmake --build "$work/$name" --parallel "$jobs" --target contlapse >>"$work/$name.log" 2>&1 &&
            cmake --install "$work/$name" --prefix "$work/$name-root" --strip >>"$work/$name.log" 2>&1
    } &
    builds+=("$!:$name")
}
built() {
    local build
    for build in "${builds[@]}"; do
        wait "${build%%:*}" && continue
        cat "$work/${build#*:}.log"
        echo "release.sh: the ${build#*:} build failed" >&2
        exit 1
    done
    builds=()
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

# Every program at once: the static ones, then those the Debian packages
# hold, linked to the system's C library (a static program is an error in
# a package), with the C++ runtime inside as ever. A cross build's
# dependencies are read off the program itself (dpkg-shlibdeps knows only
# this machine's libraries).
build x86_64-linux default -DCMAKE_EXE_LINKER_FLAGS=-static "${codecs[@]}"
build aarch64-linux aarch64 "${codecs[@]}"
build armhf-linux armhf "${codecs[@]}"
build i686-linux i686 "${codecs[@]}"
build s390x-linux s390x "${codecs[@]}"
build x86_64-windows mingw -DCONTLAPSE_GZIP=ZLIB -DCONTLAPSE_ZSTD=OFF -DCONTLAPSE_XZ=OFF -DCONTLAPSE_BZIP2=OFF \
    -DCONTLAPSE_LZ4=OFF
build deb-amd64 default -DCONTLAPSE_GZIP=ISAL -DCONTLAPSE_ZSTD=ON -DCONTLAPSE_XZ=ON -DCONTLAPSE_BZIP2=ON -DCONTLAPSE_LZ4=ON
build deb-arm64 aarch64 -DCMAKE_EXE_LINKER_FLAGS= "${codecs[@]}"
build deb-armhf armhf -DCMAKE_EXE_LINKER_FLAGS= "${codecs[@]}"
built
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

# Debian packages.
# deb NAME ARCH TRIPLE: packs the build NAME for Debian's ARCH.
deb() {
    local name=$1 arch=$2 triple=$3
    local depends=()
    if [[ -n $triple ]]; then
        local glibc
        glibc=$("$triple-objdump" -T "$work/$name/contlapse" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' |
            sort -t. -k1,1n -k2,2n -k3,3n | tail -n 1)
        # And on the compression libraries it links, by the shlibs lines
        # of the target's packages (scripts/cross_libraries.sh).
        local needs="libc6 (>= $glibc)" library soname soversion
        while read -r library; do
            # libz.so.1, libbz2.so.1.0
            [[ $library =~ ^(lib.*)\.so\.([0-9][0-9.]*)$ ]] || continue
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
deb deb-amd64 amd64 ""
deb deb-arm64 arm64 aarch64-linux-gnu
deb deb-armhf armhf arm-linux-gnueabihf

(cd dist && sha256sum -- * >SHA256SUMS)
echo "=== dist/"
cat dist/SHA256SUMS
