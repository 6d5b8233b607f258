#!/usr/bin/env bash
# A regular file filtered in parts on several threads, where it fails: a
# read that fails in a later part, a write that fails while a worker passes
# over a line of many parts, a reader that goes away, and more threads
# than memory allows. The outcome is one thread's: the message and the
# status, the records of every line that ends a read (128 KiB) before the
# failure, nothing after it; and the workers stop at once. And the threads
# started are as many as -j asks for.
#
# Usage: parts_test.sh PATH/TO/contlapse PATH/TO/read_fault.so
set -uo pipefail
prog=$1
fault=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL $*"
    failed=$((failed + 1))
}

# Some 6 MiB of numbered lines, records and others, so that any record
# tells where it lies.
awk 'BEGIN {
    for (i = 0; i < 120000; i++) {
        if (i % 3 == 0) printf "12-11-13 06:%02d:%02d CONT record %d\n", i % 60, (i / 60) % 60, i
        else printf "12-11-13 06:00:00 INFO message %d of the CONTROL loop\n", i
    }
}' >"$work/log"
size=$(stat -c %s "$work/log")
"$prog" -j 1 "$work/log" 2012 11 13 >"$work/all.out" || fail "one thread on the whole log"

# A read that fails 3.5 MiB in: the records of the lines before the failing
# read are written, in order and whole, then the message and status 1;
# none from past the failure. The failing read began at most a read (128
# KiB) before the byte that fails: every line that ends before that was
# read whole, and its record written.
fail_at=$((7 << 19))
records_before() {  # the records of the lines that end before byte $1
    head -n "$(head -c "$1" "$work/log" | wc -l)" "$work/log" | grep -c 'CONT record'
}
at_least=$(records_before $((fail_at - (1 << 17))))
at_most=$(records_before "$fail_at")
for threads in 2 3 4; do
    LD_PRELOAD=$fault CONTLAPSE_TEST_FAIL_AT=$fail_at "$prog" -j "$threads" "$work/log" 2012 11 13 \
        >"$work/out" 2>"$work/err"
    status=$?
    name="a read failing in a later part, $threads threads"
    [[ $status == 1 ]] || fail "$name: exit status $status, expected 1"
    [[ $(cat "$work/err") == "contlapse: $work/log: Input/output error" ]] ||
        fail "$name: standard error is '$(cat "$work/err")'"
    got=$(stat -c %s "$work/out")
    cmp -s -n "$got" "$work/out" "$work/all.out" || fail "$name: the output is not the start of the whole output"
    [[ $got == 0 || $(tail -c 1 "$work/out" | od -An -c | tr -d ' ') == '\n' ]] || fail "$name: a line is cut"
    lines=$(wc -l <"$work/out")
    ((lines >= at_least && lines <= at_most)) ||
        fail "$name: $lines records written, expected $at_least to $at_most"
done

# Files in parts one after another, the read failing in the second: its
# output ends as above, its message comes after it and before the next
# file's output (standard output and error in one file show the order),
# and the files around it are read whole; status 1.
head -n 40000 "$work/log" >"$work/small.log"  # of 2 MiB: in parts, and short of the failure
"$prog" -j 1 "$work/small.log" 2012 11 13 >"$work/small.out" || fail "one thread on the small log"
small_size=$(stat -c %s "$work/small.out")
for threads in 2 4; do
    LD_PRELOAD=$fault CONTLAPSE_TEST_FAIL_AT=$fail_at "$prog" -j "$threads" -d 2012-11-13 "$work/small.log" \
        "$work/log" "$work/small.log" >"$work/both" 2>&1
    status=$?
    name="a read failing in the second of three files in parts, $threads threads"
    [[ $status == 1 ]] || fail "$name: exit status $status, expected 1"
    said="contlapse: $work/log: Input/output error"
    line=$(grep -n -F -x "$said" "$work/both" | cut -d: -f1)
    if [[ -z $line ]]; then
        fail "$name: '$said' is not said"
        continue
    fi
    head -n $((line - 1)) "$work/both" >"$work/before"
    tail -n +$((line + 1)) "$work/both" >"$work/after"
    cmp -s -n "$small_size" "$work/before" "$work/small.out" || fail "$name: the first file's output is not whole"
    tail -c +$((small_size + 1)) "$work/before" >"$work/middle"
    cmp -s -n "$(stat -c %s "$work/middle")" "$work/middle" "$work/all.out" ||
        fail "$name: the second file's output is not the start of its whole output"
    lines=$(wc -l <"$work/middle")
    ((lines >= at_least && lines <= at_most)) ||
        fail "$name: $lines records of the second file, expected $at_least to $at_most"
    cmp -s "$work/after" "$work/small.out" || fail "$name: the third file's output, after the message, is not whole"
done

# A write that fails while a worker passes over a line of 80 MB that is no
# record and begins in the second part: the first part's output fails when
# the part is done, every worker stops at once, with the write's message,
# and less than the file is read. (How much less depends on the scheduler:
# with more workers than processors, the one whose write fails may wait a
# few milliseconds for a processor while the others read.)
{
    head -c 1500000 "$work/log"
    head -c 80000000 /dev/zero | tr '\0' 'x'
    printf '\n'
    cat "$work/log"
} >"$work/long.log"
long_size=$(stat -c %s "$work/long.log")
for threads in 2 4; do
    name="a failed write, $threads threads"
    LD_PRELOAD=$fault CONTLAPSE_TEST_READ_LOG=$work/read "$prog" -j "$threads" "$work/long.log" 2012 11 13 \
        >/dev/full 2>"$work/err"
    status=$?
    [[ $status == 1 ]] || fail "$name: exit status $status, expected 1"
    [[ $(cat "$work/err") == "contlapse: write error: No space left on device" ]] ||
        fail "$name: standard error is '$(cat "$work/err")'"
    if [[ ! -s $work/read ]]; then
        fail "$name: the preloaded library counted no reads"
    else
        read_bytes=$(cat "$work/read")
        ((read_bytes < long_size)) || fail "$name: $read_bytes bytes of $long_size read after the output failed"
    fi
done

# A file cut short while it is read (a log truncated in place) ends cleanly
# where it now ends; one written to while it is read is read to its end.
# Either way the output is one thread's on the file as it then is.
cut_at=$((5 << 19))
head -c "$cut_at" "$work/log" >"$work/cut.log"
"$prog" -j 1 "$work/cut.log" 2012 11 13 >"$work/cut.out"
awk 'BEGIN { for (i = 0; i < 20000; i++) printf "12-11-14 07:00:00 CONT added %d\n", i }' >"$work/more.log"
cat "$work/log" "$work/more.log" >"$work/grown.log"
"$prog" -j 1 "$work/grown.log" 2012 11 13 >"$work/grown.out"
for threads in 2 4; do
    cp "$work/log" "$work/changing.log"
    LD_PRELOAD=$fault CONTLAPSE_TEST_CUT_AT=$cut_at "$prog" -j "$threads" "$work/changing.log" 2012 11 13 \
        >"$work/out" 2>"$work/err" || fail "a file cut short, $threads threads: exit status $?"
    cmp -s "$work/out" "$work/cut.out" || fail "a file cut short, $threads threads: not the output of what is left"
    [[ ! -s $work/err ]] || fail "a file cut short, $threads threads: standard error is '$(cat "$work/err")'"
    cp "$work/log" "$work/changing.log"
    # Written to as soon as the first part is read, long before the last:
    # the reads past the first wait until all of it is written.
    LD_PRELOAD=$fault CONTLAPSE_TEST_GROW_AT=100 CONTLAPSE_TEST_GROW_WITH=$work/more.log \
        "$prog" -j "$threads" "$work/changing.log" 2012 11 13 >"$work/out" 2>"$work/err" ||
        fail "a file written to, $threads threads: exit status $?"
    cmp -s "$work/out" "$work/grown.out" || fail "a file written to, $threads threads: not read to its end"
    # Written to just after a read met its end, where one thread ends: no
    # later part may go on with what is written after it.
    cp "$work/log" "$work/changing.log"
    LD_PRELOAD=$fault CONTLAPSE_TEST_GROW_AT_END=$size CONTLAPSE_TEST_GROW_WITH=$work/more.log \
        "$prog" -j "$threads" "$work/changing.log" 2012 11 13 >"$work/out" 2>"$work/err" ||
        fail "a file written to at its end, $threads threads: exit status $?"
    cmp -s "$work/out" "$work/all.out" || fail "a file written to at its end, $threads threads: read past the end met"
done

# More threads than memory allows (each wants its buffers and a stack):
# those that can be had take every part, with the output of one thread.
for i in 1 2 3 4 5 6 7 8 9 10 11; do cat "$work/log"; done >"$work/big.log"
"$prog" -j 1 "$work/big.log" 2012 11 13 >"$work/big.out"
for threads in 2 1024; do
    name="-j $threads within 100 MB of address space"
    (ulimit -v 100000 && exec "$prog" -j "$threads" "$work/big.log" 2012 11 13 >"$work/out" 2>"$work/err")
    status=$?
    [[ $status == 0 ]] || fail "$name: exit status $status, expected 0"
    [[ ! -s $work/err ]] || fail "$name: standard error is '$(cat "$work/err")'"
    cmp -s "$work/out" "$work/big.out" || fail "$name: not one thread's output"
done

# The threads the program starts besides its own: as many as -j gives, but
# one, whatever the number of processors (here one, with taskset), and by
# default one a processor. (Which of them read depends on the scheduler: a
# worker may take on every part before the others start.)
# A compressed log is not cut into parts: it is decompressed on one thread
# besides the program's own where a second processor may be had.
threads_started() {  # threads_started ARGUMENT...: the count of threads started
    LD_PRELOAD=$fault CONTLAPSE_TEST_THREAD_LOG=$work/threads "$@" "${log_read:-$work/log}" 2012 11 13 >"$work/out" ||
        fail "$*: exit status $?"
    cmp -s "$work/out" "$work/all.out" || fail "$*: not one thread's output"
    cat "$work/threads"
}
if [[ $("$prog" --version) == *"gzip: not read"* ]]; then
    echo "(this build reads no gzip: the threads of a compressed log are not counted)"
elif command -v taskset >/dev/null && taskset -c 0,1 true 2>/dev/null; then
    gzip -c "$work/log" >"$work/log.gz"
    log_read=$work/log.gz
    got=$(threads_started taskset -c 0,1 "$prog")
    [[ $got == 1 ]] || fail "a gzip log on two processors: $got threads started besides the program's own"
    got=$(threads_started taskset -c 0,1 "$prog" -j 1)
    [[ $got == 0 ]] || fail "a gzip log with -j 1: $got threads started"
    got=$(threads_started taskset -c 0 "$prog")
    [[ $got == 0 ]] || fail "a gzip log on one processor: $got threads started"
    unset log_read
fi
got=$(threads_started "$prog" -j 1)
[[ $got == 0 ]] || fail "-j 1: $got threads started"
if command -v taskset >/dev/null && taskset -c 0 true 2>/dev/null; then
    got=$(threads_started taskset -c 0 "$prog" -j 3)
    [[ $got == 2 ]] || fail "-j 3 on one processor: $got threads started besides the program's own"
    got=$(threads_started taskset -c 0 "$prog")
    [[ $got == 0 ]] || fail "one processor, no -j: $got threads started"
else
    echo "FAIL taskset cannot run here, so the thread counts of -j cannot be checked"
    failed=$((failed + 1))
fi

# A reader that goes away: the program ends as quietly as one thread does.
for threads in 1 2; do
    "$prog" -j "$threads" "$work/log" 2012 11 13 2>"$work/err" | head -c 100 >"$work/out"
    [[ ! -s $work/err ]] || fail "a closed pipe, $threads threads: standard error is '$(cat "$work/err")'"
    cmp -s "$work/out" <(head -c 100 "$work/all.out") || fail "a closed pipe, $threads threads: the first bytes differ"
done

# A read that fails where a part looks for its first line (the line feed
# before it): the second part's first read covers the byte at 1,048,600 of
# a log of 64-byte lines. Whichever worker reads it (the second part's
# taker in its search, or the first's, taking it on), the failure is one
# thread's: status 1, the message, and a start of the output that ends at
# a line's end, never a quarter of it passed off as the whole. Ten runs,
# as the workers fall differently each time.
awk 'BEGIN { for (i = 0; i < 65536; i++) printf "12-11-13 06:%02d:%02d CONT record %033d\n", i % 60, (i / 60) % 60, i }' \
    >"$work/short.log"
"$prog" -j 1 "$work/short.log" 2012 11 13 >"$work/short.out"
for run in 1 2 3 4 5 6 7 8 9 10; do
    name="a read failing in the search for a part's first line, run $run"
    LD_PRELOAD=$fault CONTLAPSE_TEST_FAIL_AT=1048600 "$prog" -j 2 "$work/short.log" 2012 11 13 \
        >"$work/out" 2>"$work/err"
    status=$?
    [[ $status == 1 ]] || fail "$name: exit status $status, expected 1"
    [[ $(cat "$work/err") == "contlapse: $work/short.log: Input/output error" ]] ||
        fail "$name: standard error is '$(cat "$work/err")'"
    got=$(stat -c %s "$work/out")
    cmp -s -n "$got" "$work/out" "$work/short.out" || fail "$name: the output is not the start of the whole output"
done

# A read that fails inside a record line of 3 MB that runs through several
# parts: none of that line is written, only the records before it, whole.
{
    head -c 1500000 "$work/log" | head -n -1
    printf '12-11-13 06:00:00 CONT long'
    head -c 3000000 /dev/zero | tr '\0' 'y'
    printf '\n'
    head -c 1500000 "$work/log"
} >"$work/long_record.log"
before_long=$(head -c 1500000 "$work/log" | head -n -1 | wc -c)
head -c "$before_long" "$work/long_record.log" | "$prog" -j 1 - 2012 11 13 >"$work/before_long.out"
for threads in 2 3; do
    for into in 1000 2000000 3000000; do
        name="a read failing $into bytes into a long record line, $threads threads"
        LD_PRELOAD=$fault CONTLAPSE_TEST_FAIL_AT=$((before_long + into)) "$prog" -j "$threads" \
            "$work/long_record.log" 2012 11 13 >"$work/out" 2>"$work/err"
        status=$?
        [[ $status == 1 ]] || fail "$name: exit status $status, expected 1"
        [[ $(cat "$work/err") == "contlapse: $work/long_record.log: Input/output error" ]] ||
            fail "$name: standard error is '$(cat "$work/err")'"
        got=$(stat -c %s "$work/out")
        cmp -s -n "$got" "$work/out" "$work/before_long.out" ||
            fail "$name: the output is not a start of the output of the lines before the long one"
        [[ $got == 0 || $(tail -c 1 "$work/out" | od -An -c | tr -d ' ') == '\n' ]] || fail "$name: a line is cut"
    done
done

# A file read in parts that holds no record and opens with a stamp of
# four-digit year gets the warning one thread gives.
awk 'BEGIN { for (i = 0; i < 40000; i++) printf "2012-11-13 06:00:00 CONT record %d\n", i }' >"$work/years.log"
"$prog" -j 1 "$work/years.log" 2012 11 13 >"$work/out" 2>"$work/years.err"
[[ $(cat "$work/years.err") == *"opens with a stamp of four-digit year"* ]] ||
    fail "four-digit years, one thread: standard error is '$(cat "$work/years.err")'"
for threads in 2 4; do
    "$prog" -j "$threads" "$work/years.log" 2012 11 13 >"$work/out" 2>"$work/err" ||
        fail "four-digit years, $threads threads: exit status $?"
    cmp -s "$work/err" "$work/years.err" ||
        fail "four-digit years, $threads threads: standard error is '$(cat "$work/err")'"
    [[ ! -s $work/out ]] || fail "four-digit years, $threads threads: records written"
done

# Standard input that is a regular file read in part before the program
# starts (a shell that read its first lines): the program reads it from
# where it stands, not from its start, on any number of threads.
skip_bytes=100
tail -c +$((skip_bytes + 1)) "$work/log" | "$prog" -j 1 - 2012 11 13 >"$work/rest.out"
cmp -s "$work/rest.out" "$work/all.out" && fail "standard input from an offset: the test's input reads as the whole"
for threads in 1 2 4; do
    (dd bs=$skip_bytes count=1 of=/dev/null status=none && exec "$prog" -j "$threads" - 2012 11 13) \
        <"$work/log" >"$work/out" 2>"$work/err" || fail "standard input from an offset, $threads threads: exit status $?"
    cmp -s "$work/out" "$work/rest.out" ||
        fail "standard input from an offset, $threads threads: not the output of the rest of the file"
done

# Where no unnamed temporary file can be had (O_TMPFILE refused, as some
# file systems do), the named one that takes its place holds a long record
# line as well, and leaves no name behind.
mkdir "$work/tmp"
rm -f "$work/refused"
LD_PRELOAD=$fault CONTLAPSE_TEST_NO_TMPFILE=$work/refused TMPDIR=$work/tmp "$prog" -j 1 \
    "$work/long_record.log" 2012 11 13 >"$work/out" 2>"$work/err" || fail "no O_TMPFILE: exit status $?"
"$prog" -j 1 "$work/long_record.log" 2012 11 13 >"$work/long_record.out"
cmp -s "$work/out" "$work/long_record.out" || fail "no O_TMPFILE: not the output with one"
[[ ! -s $work/err ]] || fail "no O_TMPFILE: standard error is '$(cat "$work/err")'"
[[ -s $work/refused ]] || fail "no O_TMPFILE: the program never asked for an unnamed file"
[[ -z $(ls -A "$work/tmp") ]] || fail "no O_TMPFILE: left behind in TMPDIR: $(ls -A "$work/tmp")"

echo "$failed failed"
((failed == 0))
