#!/usr/bin/env bash
# Renders the man page and fails on any warning from man or groff, or when
# it names another version than the program's.
# Usage: man_page_test.sh PAGE VERSION
set -euo pipefail
page=$1
version=$2
if ! command -v man >/dev/null; then
    echo "SKIP: man is not installed (apt-get install man-db)"
    exit 77
fi
if ! head -n 1 "$page" | grep -q "\"contlapse $version\""; then
    echo "FAIL: $page does not name version $version: $(head -n 1 "$page")"
    exit 1
fi
warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
if [[ -n $warnings ]]; then
    echo "FAIL: $page renders with warnings:"
    echo "$warnings"
    exit 1
fi
rendered=$(MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null)
lines=$(wc -l <<<"$rendered")
if ((lines < 50)); then
    echo "FAIL: $page renders to only $lines lines"
    exit 1
fi
# The page's structure as a reader sees it: each section once, the usual
# ones in the order man-pages(7) gives, and no section that opens in the
# middle of a sentence (a heading dropped inside a paragraph tears it in two).
structure=$(awk '
    BEGIN {
        n = split("NAME SYNOPSIS DESCRIPTION OPTIONS EXIT_STATUS ENVIRONMENT FILES NOTES BUGS EXAMPLES AUTHORS COPYRIGHT SEE_ALSO", order, " ")
        for (i = 1; i <= n; i++) rank[order[i]] = i
    }
    NR == 1 || /^[^ ]/ && !/^contlapse [0-9]/ && $0 == toupper($0) {
        if (NR == 1) next
        heading = $0
        key = heading; gsub(/ /, "_", key)
        if (seen[key]++) print "the section " heading " appears twice"
        if (key in rank) {
            if (rank[key] < last_rank) print "the section " heading " comes after " last_heading
            last_rank = rank[key]; last_heading = heading
        }
        opening = 1
        next
    }
    opening && NF {
        if ($1 ~ /^[a-z]/ && $1 !~ /^contlapse/ && $1 !~ /\([0-9]\)/) print "the section " heading " opens inside a sentence: " $0
        opening = 0
    }' <<<"$rendered")
if [[ -n $structure ]]; then
    echo "FAIL: $page is not one page:"
    echo "$structure"
    exit 1
fi
echo "1 passed, 0 failed"
