#!/usr/bin/env bash
# Several inputs in one run (contlapse -d DATE FILES...), as a process:
# the output and the messages, merged in the order they were written, are
# those of one run a file, one after the other, whatever the inputs (plain,
# in parts, compressed, standard input, empty, missing, at fault) and the
# threads; outputs that waited for their turn in a temporary file, none of
# which is left behind, after a signal either; a temporary file that fails
# (a full disk); a failed write, which stops the run at once; a run that
# stops while its output's writer waits for a slow reader, which ends at a
# line end; memory that runs out; one pipe named twice by any names; each
# record a write of its own on a terminal.
# Usage: set_test.sh PATH/TO/contlapse GZIP ZSTD SYSTEM [EMULATOR...]
# GZIP is the build's gzip library (ISAL, ZLIB or OFF), ZSTD its zstd one
# (ON or OFF); SYSTEM is posix or windows.
set -u
prog=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")  # the cases run in a folder of their own
gzip_library=$2
zstd_library=$3
system=$4
shift 4
emulator=("$@")
source "$(dirname "$0")/process_check.sh"

need gzip zstd xz awk
: >"$work/empty"
cd "$work" || exit 1

# The inputs the sets are drawn from. A folder and a missing file fail to
# be read; so do gzip and xz data cut short. big.log is several parts
# long, read in parts by every worker.
log 1 300 >odd.log
log 2 200 >even.log
printf '\357\273\277%s\n' '12-11-13 22:24:21 CONT bom' >bom.log
printf '%s\r\n' '12-11-14 12:00:00 CONT crlf' >crlf.log
printf '%s\n' '2012-11-13 22:24:21 CONT' >full_year.log
log 3 2000 >big.log
while (($(wc -c <big.log) < 3000000)); do cat big.log big.log >twice.log && mv twice.log big.log; done
mkdir folder
log 5 400 | gzip -c >cut.gz
head -c 2000 cut.gz >cut_short.gz
log 6 100 | xz -c | head -c 1000 >cut_short.xz
inputs=(odd.log even.log bom.log crlf.log full_year.log big.log empty folder missing.log cut_short.gz cut_short.xz)
# An input of some size that waits for its turn in the cases below, a
# whole input a worker: gzip where the build reads it, else text of less
# than one part (1 MiB), which is not read in parts.
log 7 1500 >a.log
waiting=a.log
if [[ $gzip_library != OFF ]]; then
    log 7 3000 | gzip -c >a.gz
    waiting=a.gz
    { log 8 50 | gzip -c; log 9 50 | gzip -c; } >members.gz
    inputs+=(a.gz members.gz)
fi
if [[ $zstd_library == ON ]]; then
    log 10 3000 | zstd -q -c >a.zst
    inputs+=(a.zst)
fi
log 11 500 >stdin.log

# one_by_one JOBS FILE...: the output and messages of one run a file in the
# four-argument form, then the status of the whole: 1 where one failed.
one_by_one() {
    local jobs=$1 status=0 file stdin=stdin.log
    shift
    for file in "$@"; do
        if [[ $file == - ]]; then
            # The first reads standard input to its end; any after it finds
            # the end at once.
            "$prog" -j "$jobs" - 2012 11 13 <"$stdin" 2>&1 || status=1
            stdin=$work/empty
        else
            "$prog" -j "$jobs" "$file" 2012 11 13 2>&1 </dev/null || status=1
        fi
    done
    return $status
}

# same NAME JOBS FILE...: the set in one run gives what one_by_one does,
# status included.
same() {
    local name=$1 jobs=$2
    shift 2
    one_by_one "$jobs" "$@" >expected
    local want=$?
    "$prog" -j "$jobs" -d 2012-11-13 "$@" >got.raw 2>&1 <stdin.log
    local status=$?
    # Data the build does not read: in a set, the way through is the set's
    # own command line with "-" in the file's place (compressed_test.sh
    # checks it); alone, "contlapse - ...".
    sed -E 's/^(contlapse: .* does not read; read it through .*) \| contlapse -d [^\r]*/\1 | contlapse - .../' \
        got.raw >got
    if [[ $status == "$want" ]] && cmp -s got expected; then
        passed=$((passed + 1))
    else
        echo "FAIL $name (-j $jobs, $*): status $status, expected $want"
        # The first lines that differ on either side, cut short: a message
        # of the emulator's own (a wine that failed to start) shows here,
        # where the run again of a test that failed for that looks for it.
        cmp got expected | head -3
        diff -a expected got >differ
        for side in '<' '>'; do grep -a "^$side" differ | head -4 | cut -c 1-200; done
        failed=$((failed + 1))
    fi
}

# Every input alone and all of them together, then sets drawn at random
# (a file may come twice, standard input too), on 1 to 8 threads.
# Under an emulator, whose every start is slow, fewer of them.
RANDOM=35
all_jobs=(1 2 3 8)
rounds=6
if ((${#emulator[@]})); then
    all_jobs=(1 3)
    rounds=2
fi
for input in "${inputs[@]}"; do same "alone" 2 "$input"; done
for jobs in "${all_jobs[@]}"; do
    same "all, in order" "$jobs" "${inputs[@]}" -
    for round in $(seq "$rounds"); do
        set=()
        count=$((2 + RANDOM % 10))
        for _ in $(seq "$count"); do set+=("${inputs[RANDOM % ${#inputs[@]}]}"); done
        ((round % 2)) && set+=(-)
        ((round % 3 == 1)) && set=(- "${set[@]}")
        same "random set $round" "$jobs" "${set[@]}"
    done
done

# Standard input named twice, in any spelling, with a file between or
# not: read by the first, a pipe that sends its lines in two goes, so that
# a second reader at once would take some of them; the others find its
# end. Each spelling is told by what it opens, not by its text.
{ "$prog" big.log 2012 11 13; "$prog" odd.log 2012 11 13; } >twice.raw
lf twice.raw twice.out
"$prog" big.log 2012 11 13 >big.raw
lf big.raw big.out
cat big.out big.out >big_twice.out
spellings=("- odd.log -")
if [[ $system == windows ]]; then
    skip "standard input as /dev/stdin and /proc/self/fd/0" "Windows has neither"
else
    spellings+=("- odd.log /dev/stdin" "/dev/stdin odd.log /dev/stdin" "/proc/self/fd/0 odd.log -"
        "/dev/stdin odd.log /proc/self/fd/0" "- /dev/stdin:big" "/dev/stdin /proc/self/fd/0:big"
        "/proc/self/fd/0 - /dev/stdin:big")
fi
for spelling in "${spellings[@]}"; do
    names=${spelling%:big}
    expected=twice.out
    [[ $spelling == *:big ]] && expected=big.out
    for jobs in 1 2 8; do
        check "standard input twice as $names, -j $jobs" 0 $expected "" -- \
            bash -c "{ head -c 100000 big.log; sleep 0.3; tail -c +100001 big.log; } | '$prog' -j $jobs -d 2012-11-13 $names"
    done
done
# Standard input a file: every "-" reads on from where the one before
# stopped, so the second finds the end; /dev/stdin opens the file again,
# and reads it from its start.
for jobs in 1 2 8; do
    check "standard input a file, as - odd.log -, -j $jobs" 0 twice.out "" -- \
        bash -c "'$prog' -j $jobs -d 2012-11-13 - odd.log - <big.log"
    [[ $system == windows ]] && continue
    check "standard input a file, as - /dev/stdin -, -j $jobs" 0 big_twice.out "" -- \
        bash -c "'$prog' -j $jobs -d 2012-11-13 - /dev/stdin - <big.log"
done

# A named pipe named twice, by one path or by two (a symbolic link to it):
# each name opens it again once the run before has read it to its end,
# and reads what the next writer sends, as one run a file does. The second
# writer opens it only once the program holds it no more (or 30 s have
# passed, and the case fails), so that the two writers' lines never come
# to one reader as one.
if [[ $system == windows ]]; then
    skip "a named pipe named twice" "named pipes by path are POSIX systems'"
else
    mkfifo pipe
    ln -s pipe pipe.link
    { "$prog" big.log 2012 11 13; "$prog" even.log 2012 11 13; "$prog" odd.log 2012 11 13; } >fifo.raw
    lf fifo.raw fifo.out
    "$prog" odd.log 2012 11 13 >odd.raw
    { cat big.raw; cat odd.raw; } >fifo_next.raw
    lf fifo_next.raw fifo_next.out
    # holds_pipe PID: whether process PID has the named pipe open.
    holds_pipe() {
        ls -l "/proc/$1/fd" 2>/dev/null | grep -q -- "-> $work/pipe\$"
    }
    for spelling in "pipe even.log pipe:fifo.out" "pipe.link even.log pipe:fifo.out" "pipe pipe.link:fifo_next.out" \
        "pipe pipe:fifo_next.out"; do
        names=${spelling%:*}
        for jobs in 1 2 8; do
            # shellcheck disable=SC2086
            "$prog" -j "$jobs" -d 2012-11-13 $names >got 2>&1 </dev/null &
            pid=$!
            timeout 60 bash -c "cat big.log >pipe"
            for _ in $(seq 3000); do
                holds_pipe $pid || break
                sleep 0.01
            done
            timeout 30 bash -c "cat odd.log >pipe"
            wait $pid
            status=$?
            if [[ $status == 0 ]] && cmp -s got "${spelling#*:}"; then
                passed=$((passed + 1))
            else
                echo "FAIL a named pipe named twice as $names, -j $jobs: status $status, $(cmp got "${spelling#*:}" 2>&1)"
                failed=$((failed + 1))
            fi
        done
    done
fi

# More threads than open files allow: fewer workers, not files that fail.
if [[ $system == windows ]]; then
    skip "a low limit of open files" "Windows has no such limit"
else
    many=()
    for i in $(seq 200); do
        log $((100 + i)) 60 >"many$i.log"
        many+=("many$i.log")
    done
    one_by_one 1 "${many[@]}" >many.expected
    (ulimit -n 40 && "$prog" -j 1024 -d 2012-11-13 "${many[@]}" >many.got 2>&1)
    status=$?
    if [[ $status == 0 ]] && cmp -s many.got many.expected; then
        passed=$((passed + 1))
    else
        echo "FAIL a low limit of open files: status $status, $(head -c 300 many.got)"; failed=$((failed + 1))
    fi
fi

# Memory that runs out, as a preloaded malloc makes it (where the build has
# one: Linux, native, without a sanitizer), for the buffers of 128 KiB:
# the set's copy buffer, before any input is read (said of the first
# input); the first input's output buffer, and every input's (said of the
# input it was for). Workers that cannot be had are the set's unit test's.
if [[ -z ${CONTLAPSE_TEST_ALLOC_FAULT:-} ]]; then
    skip "memory that runs out in a set" "no preloaded allocator in this build (Linux, native, no sanitizer)"
else
    for failing in "1 1 1 $work/empty odd" "2 1 1 - @(odd|even)" "3 100 1 - @(odd|even)"; do
        read -r from count status out name <<<"$failing"
        says=""
        [[ -n ${name:-} ]] && says="contlapse: $name.log: Cannot allocate memory"
        check "memory that runs out in a set, allocations of 128 KiB failing from number $from" "$status" "$out" "$says" -- \
            env LD_PRELOAD="$CONTLAPSE_TEST_ALLOC_FAULT" CONTLAPSE_TEST_FAIL_SIZE=131072 CONTLAPSE_TEST_FAIL_FROM="$from" \
            CONTLAPSE_TEST_FAIL_COUNT="$count" "$prog" -j 2 -d 2012-11-13 odd.log even.log
    done
fi

# A terminal's reader sees each record as it is found, in a set as with
# one file: each record a write of its own, as strace shows the writes.
if [[ $system == windows ]] || ((${#emulator[@]})); then
    skip "records one a write on a terminal" "strace traces a native POSIX program"
elif ! command -v script >/dev/null || ! command -v strace >/dev/null || ! strace -o /dev/null true 2>/dev/null; then
    skip "records one a write on a terminal" "script(1) or strace(1) is missing, or may not trace here"
else
    printf '%s\n' '12-11-13 06:00:00 CONT a' noise '12-11-13 06:00:01 CONT b' '12-11-13 06:00:02 CONT c' >three.log
    script -qec "strace -f -qq -s 4096 -e trace=write -o '$work/writes' '$prog' -j 2 -d 2012-11-13 three.log three.log" \
        /dev/null </dev/null >/dev/null
    # The texts of the writes to standard output, \n as strace writes it.
    mapfile -t writes < <(grep -o 'write(1, "[^"]*"' writes | sed 's/^write(1, "//; s/"$//')
    one_each=1
    # The first file's records, whose turn it is; the second's may have
    # waited in a temporary file, and come out at once.
    for i in 0 1 2; do
        [[ ${writes[i]:-} == *'CONT '[abc]'\n' && ${writes[i]} != *'\n'*'\n' ]] || one_each=0
    done
    if ((one_each)); then
        passed=$((passed + 1))
    else
        echo "FAIL records one a write on a terminal: the writes were"; printf '  %s\n' "${writes[@]}"
        failed=$((failed + 1))
    fi
fi

# --help gives both forms.
"$prog" --help >help.out 2>&1
if tr -d '\r' <help.out | grep -qx '  contlapse \[-j N\] \[-m\] -d <YYYY-MM-DD> \[-r <livelog>\] \[<inputfile>...\]'; then
    passed=$((passed + 1))
else
    echo "FAIL --help: no line for the form with -d in: $(cat help.out)"; failed=$((failed + 1))
fi

# The forms of the date, and no input file: standard input.
"$prog" odd.log 2012 11 13 >odd.raw
lf odd.raw odd.out  # check() puts in the system's line endings
for spelling in "-d 2012-11-13" "-d2012-11-13" "--date=2012-11-13" "--date 2012-11-13"; do
    # shellcheck disable=SC2086
    check "the date as $spelling" 0 odd.out "" -- "$prog" $spelling odd.log
done
check "no input file: standard input" 0 odd.out "" -- bash -c "'$prog' -d 2012-11-13 <odd.log"
check "-- before a file named like an option" 0 odd.out "" -- bash -c "cp odd.log ./-x && '$prog' -d 2012-11-13 -- -x"
for bad in 2012-11-31 2012-13-01 2012-1-13 12-11-13 2012/11/13 2012-11-13x "" 2012-11-1 +012-11-13 "2012 11 13"; do
    check "date '$bad'" 2 "$work/empty" "contlapse: invalid date: '$bad' (YYYY-MM-DD, such as 2012-11-13)" -- \
        "$prog" -d "$bad" odd.log
done
# Files named like the date option are read as files in the form with the
# date in three arguments, where no date follows, as they always were.
cp odd.log ./-dodd
cp odd.log ./--date=odd
check "a file named -dodd" 0 odd.out "" -- "$prog" -dodd 2012 11 13
check "a file named --date=odd" 0 odd.out "" -- "$prog" --date=odd 2012 11 13

check "-d with nothing after it" 2 "$work/empty" "contlapse: -d wants a date, YYYY-MM-DD" -- "$prog" -d
check "an option among the files" 2 "$work/empty" "contlapse: unknown option '--verbose'" -- \
    "$prog" -d 2012-11-13 odd.log --verbose even.log
check "-d after the files is no option" 2 "$work/empty" \
    "contlapse: option '-d' after an input file: options come first, as in contlapse -j 2 -d 2012-11-13 FILE..." -- \
    "$prog" -d 2012-11-13 odd.log -d 2012-11-13

# A failed write stops the run at once: the message once, nothing read
# after it (the pipe named next would hold it open).
if [[ $system == windows ]]; then
    skip "a failed write" "Windows has no /dev/full"
else
    mkfifo never
    # With two threads the second waits to open that pipe while the first
    # waits half a second for its pipe's lines: the write fails with a
    # worker stuck, which must not hold the end.
    mkfifo half
    for files in "big.log odd.log never" "half never even.log"; do
        for jobs in 1 2; do
            [[ $files == half* ]] && { sleep 0.5; cat odd.log; } >half &
            check "a failed write, -j $jobs, $files" 1 "$work/empty" "contlapse: write error: No space left on device" -- \
                timeout 60 bash -c "'$prog' -j $jobs -d 2012-11-13 $files >/dev/full"
            wait
        done
    done
fi

# Outputs that wait: a pipe first, which sends its lines a second later,
# so that the files after it are read while it waits. Their outputs wait
# in a temporary file, in TMPDIR, which has no name all the while.
if [[ $system == windows ]]; then
    skip "outputs that wait" "the named pipes and /proc are POSIX systems'"
else
    # waits_in_tmp PID: whether process PID holds a file of TMPDIR that has
    # no name, unnamed from the start (Linux: "TMPDIR/#INODE (deleted)")
    # or once its name is removed ("TMPDIR/contlapse.XXXXXX (deleted)").
    waits_in_tmp() {
        ls -l "/proc/$1/fd" 2>/dev/null | grep -q "$work/tmp/.* (deleted)"
    }
    # within PID: waits up to 30 s for process PID to hold such a file.
    within() {
        for _ in $(seq 3000); do
            waits_in_tmp "$1" && return 0
            kill -0 "$1" 2>/dev/null || return 1
            sleep 0.01
        done
        return 1
    }
    mkdir tmp
    one_by_one 2 stdin.log odd.log even.log "$waiting" >expected 2>&1
    # The pipe sends its lines once the temporary file is seen (or 30 s
    # have passed, and the case fails), whatever the scheduling.
    mkfifo slow
    {
        for _ in $(seq 3000); do [[ -e go ]] && break; sleep 0.01; done
        cat stdin.log
    } >slow &
    feeder=$!
    TMPDIR=$work/tmp "$prog" -j 2 -d 2012-11-13 slow odd.log even.log "$waiting" >got 2>&1 &
    pid=$!
    waited=0
    within $pid && waited=1
    touch go
    wait $pid
    status=$?
    wait $feeder
    if ((waited)) && [[ $status == 0 ]] && cmp -s got expected && [[ -z $(ls -A tmp) ]]; then
        passed=$((passed + 1))
    else
        echo "FAIL outputs that wait: temporary file seen $waited, status $status, $(cmp got expected 2>&1)," \
            "left in TMPDIR: $(ls -A tmp)"
        failed=$((failed + 1))
        rm -f tmp/*  # so that the signals' cases are judged on their own
    fi

    # A signal while outputs wait, once the file they wait in is made,
    # leaves no file behind. (Job control on: a job in the background then
    # takes SIGINT as it would at a terminal.)
    set -m
    for signal in INT TERM; do
        mkfifo held
        sleep 30 >held 2>/dev/null &
        holder=$!
        TMPDIR=$work/tmp "$prog" -j 2 -d 2012-11-13 held odd.log even.log >/dev/null 2>&1 &
        pid=$!
        within $pid
        kill -"$signal" $pid
        wait $pid
        status=$?
        kill $holder 2>/dev/null
        wait $holder 2>/dev/null
        rm held
        if ((status > 128)) && [[ -z $(ls -A tmp) ]]; then
            passed=$((passed + 1))
        else
            echo "FAIL SIG$signal while outputs wait: status $status, left in TMPDIR: $(ls -A tmp)"
            failed=$((failed + 1))
            rm -f tmp/*  # so that the next signal's case is judged on its own
        fi
    done
    set +m

    # A full disk under TMPDIR: said, status 1, the run stopped. A small
    # file system of its own where one can be mounted (root), else a limit
    # on the size of the files the program writes (its output is a pipe,
    # which the limit spares).
    mkdir small
    if mount -t tmpfs -o size=12k tmpfs small 2>/dev/null; then
        full_says="No space left on device"
        limit=unlimited
    else
        full_says="File too large"
        limit=4
    fi
    # The pipe first sends nothing and stays open until the run is over:
    # the input after it must wait, and the full disk ends the run while a
    # worker still waits for the pipe. (Were the run to wait for it, the
    # pipe's end after 60 s would let it finish, and the case fail.)
    mkfifo late
    sleep 60 >late 2>/dev/null &
    holder=$!
    check "a full disk under TMPDIR" 1 - "contlapse: temporary file in $work/small: $full_says" -- \
        bash -c "trap '' XFSZ; ulimit -f $limit; TMPDIR='$work/small' '$prog' -j 2 -d 2012-11-13 late $waiting big.log | cat >/dev/null; exit \${PIPESTATUS[0]}"
    kill $holder 2>/dev/null
    wait $holder 2>/dev/null
    [[ -z $(ls -A small) ]] || { echo "FAIL a full disk under TMPDIR: left $(ls -A small)"; failed=$((failed + 1)); }
    umount small 2>/dev/null

    # A run stopped while the output's writer is inside a write to a slow
    # reader: the second input, a pipe that never ends, fills its temporary
    # file up to a limit on the size of files, and the first input's
    # writer, held in its write, finishes it before the program ends, so
    # that the output ends at a line end. The reader reads nothing until
    # that pipe's worker has let go of it (it has stopped the run: the
    # pipe's writer ends), or 60 s have passed.
    # The first input is a .gz, or where the build reads no gzip, the same
    # log through a named pipe (a file that large would be read in parts,
    # alone, not beside the endless pipe).
    awk 'BEGIN { for (i = 0; i < 200000; i++) printf "12-11-13 06:%02d:%02d CONT record %07d\n", (i / 60) % 60, i % 60, i }' >dense.log
    dense=dense.log
    if [[ $gzip_library != OFF ]]; then
        gzip -c dense.log >dense.gz
        dense=dense.gz
    else
        mkfifo dense.pipe
        cat dense.log >dense.pipe 2>/dev/null &
        dense=dense.pipe
    fi
    mkfifo endless
    (
        trap '' XFSZ
        ulimit -f 2048
        TMPDIR=$work/tmp "$prog" -j 2 -d 2012-11-13 "$dense" endless 2>stop.err
        echo $? >stop.status
    ) | {
        # The endless pipe sends only once the first input's output has
        # begun (its first byte read here), so that the stop finds its
        # writer inside a write, however slowly its input comes.
        timeout 60 dd bs=1 count=1 of=stop.first 2>/dev/null
        timeout 60 yes '12-11-13 06:00:00 CONT endless' >endless 2>/dev/null
        cat stop.first - >stop.out
    }
    if [[ $(cat stop.status) == 1 && $(tail -c 1 stop.out | od -An -c | tr -d ' ') == '\n' ]] &&
        grep -qx "contlapse: temporary file in $work/tmp: File too large" stop.err &&
        cmp -s stop.out <("$prog" dense.log 2012 11 13 | head -c "$(wc -c <stop.out)"); then
        passed=$((passed + 1))
    else
        echo "FAIL a run stopped while its writer waits for a slow reader: status $(cat stop.status)," \
            "$(wc -c <stop.out) bytes ending '$(tail -c 20 stop.out)', $(cat stop.err)"
        failed=$((failed + 1))
    fi
fi

echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
