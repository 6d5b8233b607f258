# shellcheck shell=bash
# Sourced by the benchmark scripts; they set $runs.

# seconds_once COMMAND...: the wall time, in nanoseconds, of one run of
# COMMAND with its output thrown away.
seconds_once() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $((end - start))
}

# shorter BEST T: the shorter of two times, BEST being empty before the
# first.
shorter() {
    if [[ -z $1 || $2 -lt $1 ]]; then echo "$2"; else echo "$1"; fi
}

# best_seconds COMMAND...: the shortest wall time, in nanoseconds, of $runs
# runs of COMMAND with its output thrown away.
best_seconds() {
    local best=''
    for _ in $(seq "$runs"); do
        best=$(shorter "$best" "$(seconds_once "$@")")
    done
    echo "$best"
}
