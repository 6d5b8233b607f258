# Shared by the tests that run the program as a process: sourced after
# setting prog (the program), system (posix or windows) and emulator (the
# command that runs a cross build, if any). Sets work (a folder removed at
# the end), the counts passed, failed and skipped, and prog to a script
# that runs the program through the emulator; defines need, skip and
# check, and log and lf for the tests that make random logs.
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


# need TOOL...: the whole test is skipped (status 77) where a TOOL is not
# installed.
need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (apt-get install $tool)"; exit 77; }
    done
}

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

# log SEED LINES: a random log: records and lines that are not, some with
# a byte order mark, CR LF, NUL bytes or tabs, a long line now and then,
# and a last line without a line feed for odd seeds.
log() {
    awk -v seed="$1" -v lines="$2" 'BEGIN {
        srand(seed)
        for (i = 0; i < lines; i++) {
            r = rand()
            line = sprintf("12-%02d-%02d %02d:%02d:%02d ", 1 + int(rand() * 12), 1 + int(rand() * 28),
                           int(rand() * 24), int(rand() * 60), int(rand() * 60))
            if (r < 0.3) line = line "CONT" int(rand() * 100)
            else if (r < 0.5) line = line "INFO CONTROL"
            else if (r < 0.55) line = "\357\273\277" line "CONT bom"
            else if (r < 0.6) line = line "CONT\tcr\r"
            else if (r < 0.62) line = line "CONT nul \0 after"
            else if (r < 0.63) { line = line "CONT long "; for (j = 0; j < 3000; j++) line = line "0123456789" }
            else line = "  at frame " i
            printf "%s\n", line
        }
        if (seed % 2) printf "12-11-13 22:24:21 CONT no line feed"
    }'
}

# lf OUTPUT EXPECTED: the program's OUTPUT as check() expects it, with the
# line endings of a POSIX system (check() puts in Windows' own).
lf() {
    if [[ $system == windows ]]; then tr -d '\r' <"$1" >"$2"; else cp "$1" "$2"; fi
}
