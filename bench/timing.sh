# Sourced by the benchmark scripts; they set $runs.
# best_seconds COMMAND...: the shortest wall time, in nanoseconds, of $runs
# runs of COMMAND with its output thrown away.
best_seconds() {
    local best=
    for _ in $(seq "$runs"); do
        local start end
        start=$(date +%s%N)
        "$@" >/dev/null
        end=$(date +%s%N)
        local t=$((end - start))
        if [[ -z $best || $t -lt $best ]]; then best=$t; fi
    done
    echo "$best"
}
