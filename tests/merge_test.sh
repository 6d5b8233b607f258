#!/usr/bin/env bash
# Several inputs merged in time order (-m) by the program as a process,
# against `sort -m -s -g -k1,1` over each input's own output: logs in time
# order sharing their seconds, random logs (long lines, CR LF, NUL bytes,
# no last line feed), compressed ones, a rotated set and standard input as
# inputs, more inputs than threads; an input that fails (cut short,
# missing) said once its records are out, the others merged; a reader
# that goes away.
# Usage: merge_test.sh PATH/TO/contlapse GZIP ZSTD SYSTEM [EMULATOR...]
set -u
prog=$1
gzip_library=$2
zstd_library=$3
system=$4
shift 4
emulator=("$@")
source "$(dirname "$0")/process_check.sh"

need sort awk gzip timeout
export LC_ALL=C
date=2012-11-13

# sorted SEED LINES [DAY]: a log in time order from DAY (of November
# 2012), a second of it now and then shared by several lines, and lines
# that are no record between them.
sorted() {
    awk -v seed="$1" -v lines="$2" -v day="${3:-10}" 'BEGIN {
        srand(seed); t = 0
        for (i = 0; i < lines; i++) {
            t += int(rand() * 3)
            if (rand() < 0.7) {
                printf "12-11-%02d %02d:%02d:%02d CONT%d seed %d line %d\n", day + int(t / 86400),
                    int(t / 3600) % 24, int(t / 60) % 60, t % 60, int(rand() * 9), seed, i
            } else {
                printf "   at frame %d\n", i
            }
        }
    }'
}

# merged NAME EXPECTED_STATUS EXPECTED_STDERR INPUT... -- ARGUMENT...: the
# program with -m and ARGUMENTs against sort -m -s -g -k1,1 over the
# program's output for each INPUT alone (an INPUT of several words is one
# run of the program, such as "-r set/app.log").
merged() {
    local name=$1 status=$2 err=$3
    shift 3
    local -a inputs=()
    while [[ $1 != -- ]]; do inputs+=("$1"); shift; done
    shift
    local -a outputs=()
    local k=0 input
    for input in "${inputs[@]}"; do
        # shellcheck disable=SC2086
        "$prog" -j 1 -d "$date" $input >"$work/alone.$k" 2>/dev/null
        outputs+=("$work/alone.$k")
        k=$((k + 1))
    done
    sort -m -s -g -k1,1 "${outputs[@]}" >"$work/merged.expected"
    check "$name" "$status" - "$err" -- "$prog" -m -d "$date" "$@"
    if cmp -s "$work/out" "$work/merged.expected"; then passed=$((passed + 1)); else
        echo "FAIL $name: not the output of sort -m -s -g -k1,1 over each input's"
        diff "$work/merged.expected" "$work/out" | head -10
        failed=$((failed + 1))
    fi
}

cd "$work" || exit 1
for seed in 1 2 3; do sorted "$seed" 30000 >"s$seed.log"; done
merged "three logs in time order" 0 "" s1.log s2.log s3.log -- s1.log s2.log s3.log
merged "the same on one thread" 0 "" s1.log s2.log s3.log -- -j 1 s1.log s2.log s3.log
for seed in 4 5 6 7 8; do log "$seed" 3000 >"r$seed.log"; done
merged "random logs, not in time order" 0 "" r4.log r5.log r6.log r7.log r8.log -- r4.log r5.log r6.log r7.log r8.log
merged "more inputs than threads" 0 "" r4.log s1.log r5.log s2.log r6.log -- -j 2 r4.log s1.log r5.log s2.log r6.log
merged "one input" 0 "" s1.log -- s1.log
# Standard input as an input, in its place.
check "standard input among the inputs" 0 - "" -- bash -c '"$1" -m -d "$2" s1.log - s3.log <s2.log' _ "$prog" "$date"
mv out stdin.out
merged "(the same with the file named)" 0 "" s1.log s2.log s3.log -- s1.log s2.log s3.log
if cmp -s stdin.out out; then passed=$((passed + 1)); else
    echo "FAIL standard input among the inputs: not as the file named"; failed=$((failed + 1))
fi

# Standard input named twice is read by the first, as one run after
# another would read it: the second finds its end, and no line is torn.
check "standard input named twice" 0 - "" -- bash -c '"$1" -m -d "$2" - s3.log - <s2.log' _ "$prog" "$date"
mv out twice.out
merged "(the same with the file named once)" 0 "" s2.log s3.log -- s2.log s3.log
if cmp -s twice.out out; then passed=$((passed + 1)); else
    echo "FAIL standard input named twice: not as the file named once"; failed=$((failed + 1))
fi

if [[ $gzip_library != OFF ]]; then
    gzip -c s2.log >s2.log.gz
    merged "a compressed input" 0 "" s1.log s2.log.gz s3.log -- s1.log s2.log.gz s3.log
    # A rotated set is one input, in time order of its own.
    mkdir set
    sorted 9 20000 1 | gzip -c >set/app.log.2.gz
    sorted 10 20000 5 >set/app.log.1
    sorted 11 20000 12 >set/app.log
    merged "a rotated set as one input" 0 "" "-r set/app.log" s1.log -- -r set/app.log s1.log
    # An input cut short: its records up to the cut, its words once they
    # are out, and the others merged to their ends.
    head -c 40000 s2.log.gz >cut.gz
    merged "an input cut short" 1 "contlapse: cut.gz: the gzip data is cut short" s1.log cut.gz s3.log -- \
        s1.log cut.gz s3.log
fi
merged "a missing input" 1 "contlapse: missing.log: *" s1.log missing.log s3.log -- s1.log missing.log s3.log
mkdir -p gap && sorted 12 100 1 >gap/app.log.3 && sorted 13 100 3 >gap/app.log.1 && cp s3.log gap/app.log
merged "a rotated set with a gap" 1 "contlapse: gap/app.log.2: missing from the rotated set of gap/app.log*" \
    "-r gap/app.log" s1.log -- -r gap/app.log s1.log

# A reader that goes away: the merge ends at once, quietly, every input's
# thread with it.
for seed in 1 2 3; do cat "s$seed.log" "s$seed.log" "s$seed.log" "s$seed.log" >"big$seed.log"; done
timeout 60 bash -c '"$1" -m -d "$2" big1.log big2.log big3.log | head -c 100 >/dev/null; echo "${PIPESTATUS[0]}" >status' \
    _ "$prog" "$date" 2>err
if [[ $(cat status 2>/dev/null) =~ ^(0|1|141)$ && ! -s err ]]; then passed=$((passed + 1)); else
    echo "FAIL a reader that goes away: status $(cat status 2>/dev/null), '$(cat err)'"; failed=$((failed + 1))
fi

# -m goes with -d.
check "-m without -d" 2 - "contlapse: -m goes with a date by -d*" -- "$prog" -m s1.log 2012 11 13

echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
