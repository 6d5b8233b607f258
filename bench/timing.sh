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

# best_seconds COMMAND...: the shortest wall time, in nanoseconds, of $runs
# runs of COMMAND with its output thrown away.
best_seconds() {
    local best='' t
    for _ in $(seq "$runs"); do
        t=$(seconds_once "$@")
        if [[ -z $best || $t -lt $best ]]; then best=$t; fi
    done
    echo "$best"
}
