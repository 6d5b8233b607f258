#!/usr/bin/env bash
# Descriptors that the parent left non-blocking (as some runtimes hand out
# their pipes): reading must wait for a writer that pauses, and writing for a
# reader that starts late, and every byte must come through, as with the
# usual blocking pipes.
#
# Usage: nonblocking_test.sh PROGRAM [EMULATOR...]
set -euo pipefail
program=$1
shift
run=("$@" "$program")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# nonblocking FD COMMAND...: runs COMMAND with descriptor FD (0 or 1) set
# non-blocking; perl-base, which every Debian system has, sets the flag.
nonblocking() {
    local descriptor=$1
    shift
    perl -MFcntl -e '
        my $fd = shift;
        open(my $h, $fd == 0 ? "<&=" : ">&=", $fd) or die "descriptor $fd: $!";
        fcntl($h, F_SETFL, fcntl($h, F_GETFL, 0) | O_NONBLOCK) or die "fcntl: $!";
        exec @ARGV or die "exec: $!";' "$descriptor" "$@"
}

# Records with other lines between them, some 2 MB of output: far more than
# a pipe holds.
for ((i = 0; i < 40000; i++)); do
    printf '12-11-13 %02d:%02d:%02d CONT record %d of a long run\nnot a record %d\n' \
        $((i / 3600 % 24)) $((i / 60 % 60)) $((i % 60)) "$i" "$i"
done >"$work/log"
"${run[@]}" "$work/log" 2012 11 13 >"$work/expected"

# check NAME STATUS: compares $work/out and $work/err with what is expected.
check() {
    if [[ $2 -ne 0 || -s $work/err ]] || ! cmp -s "$work/out" "$work/expected"; then
        echo "FAIL: $1: status $2, $(wc -c <"$work/out") of $(wc -c <"$work/expected") bytes"
        cat "$work/err"
        failures=$((failures + 1))
    else
        echo "ok: $1"
    fi
}

status=0
{
    head -c 100000 "$work/log"
    sleep 1
    tail -c +100001 "$work/log"
} | nonblocking 0 "${run[@]}" - 2012 11 13 >"$work/out" 2>"$work/err" || status=$?
check "non-blocking input from a writer that pauses" "$status"

status=0
statuses=$(
    set +e
    nonblocking 1 "${run[@]}" "$work/log" 2012 11 13 2>"$work/err" | {
        sleep 1
        cat >"$work/out"
    }
    echo "${PIPESTATUS[0]}"
)
check "non-blocking output to a reader that starts late" "$statuses"

((failures == 0)) || exit 1
echo "2 passed, 0 failed"
