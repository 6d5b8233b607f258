#!/usr/bin/env bash
# Renders the man page and fails on any warning from man or groff.
# Usage: man_page_test.sh PAGE
set -euo pipefail
page=$1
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
