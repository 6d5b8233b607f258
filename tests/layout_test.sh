#!/usr/bin/env bash
# The folders of src/ are layers, each using only those below it:
# platform, io, record, then parallel and input (neither using the other),
# then cli; main.cpp at the top uses cli. Fails on an include of a header
# of a higher layer or of the layer beside, or on a unit in no folder.
# Usage: layout_test.sh SOURCE_DIR
set -u
src=$1/src
failed=0
declare -A rank=([platform]=0 [io]=1 [record]=2 [parallel]=3 [input]=3 [cli]=4)
declare -A folder_of
for path in "$src"/*/*; do
    folder=$(basename "$(dirname "$path")")
    [[ -n ${rank[$folder]:-} ]] || { echo "FAIL: $path is in no layer"; failed=1; continue; }
    folder_of[$(basename "$path")]=$folder
done
for path in "$src"/*; do
    [[ -f $path && $(basename "$path") != main.cpp ]] && { echo "FAIL: $path is in no folder"; failed=1; }
done
for path in "$src"/*/*; do
    folder=$(basename "$(dirname "$path")")
    while read -r header; do
        used=${folder_of[$header]:-}
        [[ -z $used || $used == "$folder" ]] && continue
        if ((rank[$used] >= rank[$folder])); then
            echo "FAIL: ${path#"$src"/} ($folder) includes $header ($used)"
            failed=1
        fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$path")
done
((failed == 0)) && echo "every include goes to a lower layer or within its own"
exit $failed
