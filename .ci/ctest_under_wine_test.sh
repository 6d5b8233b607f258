#!/usr/bin/env bash
# Checks .ci/ctest_under_wine on a project of stand-in tests: a test that
# fails with one of wine's start-up messages is run again, up to three
# runs in all;
# a test that fails without it fails the run at once, even one that would
# pass the next time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each test counts its runs in $work/runs/NAME and fails its first FAILS
# runs, with a message of wine's when WINE is 1 (its server gone) or 2
# (its first memory taken): run_test NAME FAILS WINE.
cat >"$work/run_test" <<'SCRIPT'
#!/usr/bin/env bash
count=$(($(cat "$RUNS/$1" 2>/dev/null || echo 0) + 1))
echo "$count" >"$RUNS/$1"
if ((count <= $2)); then
    ((${3} == 1)) && echo "wine client error:0: recvmsg: Connection reset by peer" >&2
    ((${3} == 2)) && echo "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018" >&2
    echo "failing, run $count"
    exit 1
fi
echo "passing, run $count"
SCRIPT
chmod +x "$work/run_test"
mkdir "$work/src" "$work/runs"
{
    echo 'cmake_minimum_required(VERSION 3.20)'
    echo 'project(stand_ins NONE)'
    echo 'enable_testing()'
    for t in "passes 0 0" "wine_once 1 1" "wine_twice 2 2" "wine_always 9 1" "own_once 1 0" "own_always 9 0"; do
        read -r name fails wine <<<"$t"
        echo "add_test(NAME $name COMMAND $work/run_test $name $fails $wine)"
    done
} >"$work/src/CMakeLists.txt"
cmake -S "$work/src" -B "$work/build" >/dev/null

failures=0
# expect STATUS RUNS TESTS_REGEX: the script on those tests ends with
# STATUS (0 or 1), and the last of them has run RUNS times.
expect() {
    local status=0 want=$1 runs=$2 tests=$3 last
    rm -f "$work/runs"/*
    "$here/ctest_under_wine" "$work/build" --test-dir "$work/build" -R "$tests" \
        >"$work/out" 2>&1 || status=1
    last=$(sed 's/.*|//; s/[$^()]//g' <<<"$tests")
    if [[ $status != "$want" || $(cat "$work/runs/$last") != "$runs" ]]; then
        echo "FAIL: $tests: status $status (want $want), $last ran $(cat "$work/runs/$last") times (want $runs)"
        cat "$work/out"
        failures=$((failures + 1))
    else
        echo "ok   $tests: status $status, $last ran $runs times"
    fi
}
export RUNS=$work/runs
expect 0 1 '^(passes)$'
expect 0 2 '^(passes|wine_once)$'
expect 0 3 '^(passes|wine_twice)$'
expect 1 3 '^(wine_always)$'
expect 1 1 '^(own_once)$'
expect 1 1 '^(wine_once|own_always)$'
expect 1 1 '^(wine_always|own_once)$'
((failures == 0))
