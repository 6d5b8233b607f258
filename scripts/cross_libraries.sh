#!/usr/bin/env bash
# The compression libraries of each Linux cross build's target, from
# Debian's packages for that architecture: zlib1g-dev, libzstd-dev,
# liblzma-dev, libbz2-dev and liblz4-dev, whose static libraries the static
# cross programs link, and zlib1g, libzstd1, liblzma5, libbz2-1.0 and
# liblz4-1, the shared ones that the Debian packages link and depend on
# (each package's shlibs line is kept in shlibs). They are unpacked
# into a folder of their own, /opt/contlapse-cross/TRIPLE (or $1/TRIPLE),
# which the toolchain files search: installed beside this machine's own
# packages they would have to be the very same versions, and the archive
# of one architecture (s390x) lags the others' security updates.
# Needs root for dpkg --add-architecture and apt-get update.
set -euo pipefail
root=${1:-/opt/contlapse-cross}
declare -A triples=([arm64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf [s390x]=s390x-linux-gnu
    [i386]=i686-linux-gnu)
added=0
for arch in "${!triples[@]}"; do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        dpkg --add-architecture "$arch"
        added=1
    fi
done
((added)) && apt-get update -q >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
packages=(zlib1g-dev libzstd-dev liblzma-dev libbz2-dev liblz4-dev zlib1g libzstd1 liblzma5 libbz2-1.0 liblz4-1)
list_version=2
for arch in "${!triples[@]}"; do
    triple=${triples[$arch]}
    folder=$root/$triple
    # The marker names the packages' list: a folder unpacked from an
    # older list is unpacked again.
    [[ -f $folder/.complete-$list_version ]] && continue
    rm -rf "$folder" "$work"/*.deb
    mkdir -p "$folder"
    # apt-get download writes as _apt where it can: the folder is its.
    (cd "$work" && chmod 777 . &&
        apt-get download -q "${packages[@]/%/:$arch}" >/dev/null)
    for deb in "$work"/*.deb; do
        dpkg-deb -x "$deb" "$folder"
        dpkg-deb --info "$deb" shlibs 2>/dev/null | grep -v '^udeb:' >>"$folder/shlibs" || true
    done
    # A link to a path of the target's system (/lib/TRIPLE/libz.so.1.2.13)
    # points into the folder instead.
    find "$folder" -type l -lname '/*' | while read -r link; do
        ln -sfn "$folder$(readlink "$link")" "$link"
    done
    touch "$folder/.complete-$list_version"
    echo "cross libraries for $arch in $folder"
done
