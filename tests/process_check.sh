# Shared by the tests that run the program as a process: sourced after
# setting prog (the program), system (posix or windows) and emulator (the
# command that runs a cross build, if any). Sets work (a folder removed at
# the end), the counts passed, failed and skipped, and prog to a script
# that runs the program through the emulator; defines skip and check.
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
passed=0
failed=0
skipped=0

program=$prog
if ((${#emulator[@]})); then
    # Every case runs the program through the emulator, also inside pipes.
    { echo '#!/usr/bin/env bash'; printf 'exec'; printf ' %q' "${emulator[@]}" "$prog"; echo ' "$@"'; } >"$work/run-contlapse"
    chmod +x "$work/run-contlapse"
    prog=$work/run-contlapse
fi


skip() {
    echo "SKIP $1: $2"
    skipped=$((skipped + 1))
}

# check NAME EXPECTED_STATUS EXPECTED_STDOUT_FILE EXPECTED_STDERR -- COMMAND...
# Runs COMMAND, compares its exit status, its standard output byte for byte
# with a file (unless the file is -), and its standard error with a string,
# read as a pattern. On Windows the expected lines end in CR LF, and the
# CRs of standard error are dropped before comparing.
check() {
    local name=$1 status=$2 out_file=$3 err=$4
    shift 5
    "$@" >"$work/out" 2>"$work/err" </dev/null
    local got=$?
    local ok=1
    if [[ $got != "$status" ]]; then
        echo "FAIL $name: exit status $got, expected $status"; ok=0
    fi
    if [[ $out_file != - ]]; then
        if [[ $system == windows ]]; then
            sed 's/$/\r/' "$out_file" >"$work/expected"
        else
            cp "$out_file" "$work/expected"
        fi
        if ! cmp -s "$work/out" "$work/expected"; then
            echo "FAIL $name: standard output differs"; diff <(od -c "$work/expected") <(od -c "$work/out") | head -20; ok=0
        fi
    fi
    local err_text
    err_text=$(tr -d '\r' <"$work/err")
    # shellcheck disable=SC2053
    if [[ $err_text != $err ]]; then
        echo "FAIL $name: standard error is '$err_text', expected '$err'"; ok=0
    fi
    if ((ok)); then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}
