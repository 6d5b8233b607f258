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
lines=$(MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | wc -l)
if ((lines < 50)); then
    echo "FAIL: $page renders to only $lines lines"
    exit 1
fi
echo "1 passed, 0 failed"
