#!/usr/bin/env bash
# The program run as a process: arguments, exit statuses, messages, files
# that cannot be read, output that cannot be written, and odd input.
# Usage: cli_test.sh PATH/TO/contlapse EXAMPLES_DIR VERSION SYSTEM [EMULATOR...]
# SYSTEM is posix or windows; a cross build names the emulator that runs
# the program (qemu-aarch64, wine, ...).
set -u
prog=$1
examples=$2
version=$3
system=$4
shift 4
emulator=("$@")
source "$(dirname "$0")/process_check.sh"

# The system's words for the errors the cases provoke. Windows words them
# its own way, and wine another again: there any reason will do. A folder
# as the input is told in the same words everywhere: on Windows the program
# says it as POSIX systems do.
if [[ $system == windows ]]; then
    no_such_file='*'
else
    no_such_file='No such file or directory'
fi


: >"$work/empty"
usage=$'Usage:\n  contlapse [-j N] <inputfile> <year> <month> <day>'
# A usage error shows both forms and where to read on.
usage_error=$usage$'\n  contlapse [-j N] [-m] -d <YYYY-MM-DD> [-r <livelog>] [<inputfile>...]\nTry \'contlapse --help\' for more information.'
usage_pattern=${usage_error//\[/\\[}  # check() takes standard error as a pattern
log=$examples/sample.log
printf '%s\n' '12-11-13 22:24:21 CONT' >"$work/one.log"
printf '0.933576 12-11-13 22:24:21 CONT\n' >"$work/one.out"

check "no arguments" 2 "$work/empty" "$usage_pattern" -- "$prog"
check "three arguments" 2 "$work/empty" "$usage_pattern" -- "$prog" "$log" 2012 11
# Messages that lead to the fix: a date of -d's form in the year's place,
# and an option after the input files.
check "a YYYY-MM-DD date in the year's place" 2 "$work/empty" \
    "contlapse: a date as YYYY-MM-DD goes with -d, before the input files: contlapse -d 2012-11-13 $log"$'\n'"Try 'contlapse --help' for more information." \
    -- "$prog" "$log" 2012-11-13
for late in "-j 2" -j2 --threads=2 --help; do
    # shellcheck disable=SC2086
    check "option $late after an input file" 2 "$work/empty" \
        "contlapse: option '${late%% *}' after an input file: options come first, as in contlapse -j 2 -d 2012-11-13 FILE..." \
        -- "$prog" -d 2012-11-13 "$log" $late
done
check "--help on standard output" 0 - "" -- "$prog" --help
[[ $(head -n 2 "$work/out" | tr -d '\r') == "$usage" ]] || { echo "FAIL --help: does not begin with the usage text"; failed=$((failed + 1)); }
grep -q -- "--version" "$work/out" || { echo "FAIL --help: does not mention --version"; failed=$((failed + 1)); }
# What this build reads, as --version names its libraries.
# "gzip, zstd and xz".
formats=$("$prog" --version | tr -d '\r' |
    sed -n 's/^\(gzip\|zstd\|xz\|bzip2\|lz4\): \(ISA-L\|zlib\|libzstd\|liblzma\|libbz2\|liblz4\) .*/\1/p' |
    paste -sd' ' | sed 's/ /, /g; s/, \([^,]*\)$/ and \1/')
reads="This build reads no compressed files."
[[ -n $formats ]] && reads="$formats files are read as the text they hold."
tr -d '\r' <"$work/out" | grep -qxF "$reads" || { echo "FAIL --help: does not say '$reads'"; failed=$((failed + 1)); }
# The version first; what reads compressed input after it, which
# compressed_test.sh checks against the build.
check "--version" 0 - "" -- "$prog" --version
[[ $(head -n 1 "$work/out" | tr -d '\r') == "contlapse $version" ]] ||
    { echo "FAIL --version: begins '$(head -n 1 "$work/out")'"; failed=$((failed + 1)); }
if [[ $system == windows ]]; then
    skip "--version, full disk" "Windows has no /dev/full"
else
    check "--version, full disk" 1 "$work/empty" "contlapse: write error: No space left on device" -- bash -c "'$prog' --version >/dev/full"
fi
check "--help only as the first argument" 2 "$work/empty" "$usage_pattern" -- "$prog" "$log" --help
# The number of threads, as Unix tools spell it, before the input file.
for spelling in "-j 2" "-j2" "--threads=3" "--threads 1" "-j 1024"; do
    # shellcheck disable=SC2086
    check "threads as $spelling" 0 "$work/one.out" "" -- "$prog" $spelling "$work/one.log" 2012 11 13
done
for bad in 0 -1 1025 2x x "" " 2" +2 99999999999999999999; do
    check "threads '$bad'" 2 "$work/empty" "contlapse: invalid number of threads: '$bad' (from 1 to 1024)" -- "$prog" -j "$bad" "$work/one.log" 2012 11 13
done
check "threads '' after =" 2 "$work/empty" "contlapse: invalid number of threads: '' (from 1 to 1024)" -- "$prog" --threads= "$work/one.log" 2012 11 13
check "-j with nothing after it" 2 "$work/empty" "contlapse: -j wants a number of threads" -- "$prog" -j
check "--help after an option" 0 - "" -- "$prog" -j 2 --help
check "-h is --help" 0 - "" -- "$prog" -h
[[ $(head -n 2 "$work/out" | tr -d '\r') == "$usage" ]] || { echo "FAIL -h: does not begin with the usage text"; failed=$((failed + 1)); }
# An option mistyped where the input file goes is said to be one, before
# the date is read; a file of that name is still read.
for mistyped in "--thread=2" "-t 2" "-x" "--verbose" "-J4"; do
    # shellcheck disable=SC2086
    set -- $mistyped
    check "unknown option $mistyped" 2 "$work/empty" "contlapse: unknown option '$1'" -- \
        bash -c "cd '$work' && '$prog' $mistyped one.log 2012 11 13"
done
check "unknown option alone" 2 "$work/empty" "contlapse: unknown option '--thread=2'" -- "$prog" --thread=2
cp "$work/one.log" "$work/-t"
check "a file named -t is read" 0 "$work/one.out" "" -- bash -c "cd '$work' && '$prog' -t 2012 11 13"
check "an unknown option after -- is a file" 1 "$work/empty" "contlapse: -x: $no_such_file" -- \
    bash -c "cd '$work' && '$prog' -- -x 2012 11 13"
check "an option after the input file is an argument" 0 "$work/one.out" "contlapse: warning: ignored what follows the day: -j ..." -- "$prog" "$work/one.log" 2012 11 13 -j 2
cp "$work/one.log" "$work/-j"
check "a file named -j, reached as ./-j" 0 "$work/one.out" "" -- bash -c "cd '$work' && '$prog' ./-j 2012 11 13"
check "five arguments, the fifth ignored" 0 "$work/one.out" "contlapse: warning: ignored what follows the day: extra" -- "$prog" "$work/one.log" 2012 11 13 extra
check "trailing text after a number" 0 "$work/one.out" "" -- "$prog" "$work/one.log" 2012abc " +11" 13x
check "year not a number" 2 "$work/empty" "contlapse: invalid year: 'abc'" -- "$prog" "$work/one.log" abc 11 13
check "month empty" 2 "$work/empty" "contlapse: invalid month: ''" -- "$prog" "$work/one.log" 2012 "" 13
check "day out of range" 2 "$work/empty" "contlapse: invalid day: '2147483648'" -- "$prog" "$work/one.log" 2012 11 2147483648
check "extreme year" 0 - "contlapse: warning: the year -2147483648 is taken as written; give the year in full, such as 2012" -- "$prog" "$work/one.log" -2147483648 1 1
# A reference date that is probably a mistake is used as given (the same
# output, the same status), with a warning a line on standard error.
printf '257.933576 12-11-13 22:24:21 CONT\n' >"$work/march.out"
check "a date out of the calendar, warned of" 0 "$work/march.out" \
    "contlapse: warning: 2012-2-30 is not a calendar date; counting from 2012-3-1" -- "$prog" "$work/one.log" 2012 2 30
check "a month out of the calendar, warned of" 0 - \
    "contlapse: warning: 2012-13-1 is not a calendar date; counting from 2013-1-1" -- "$prog" "$work/one.log" 2012 13 1
printf '730485.933576 12-11-13 22:24:21 CONT\n' >"$work/year12.out"
check "a two-digit year, warned of" 0 "$work/year12.out" \
    "contlapse: warning: the year 12 is taken as written, not as 2012; give the year in full" -- "$prog" "$work/one.log" 12 11 13
check "the day first, warned of" 0 - "contlapse: warning: 13 11 2012 is the year 13, month 11, day 2012; the date goes <year> <month> <day>
contlapse: warning: 13-11-2012 is not a calendar date; counting from 19-5-5" -- "$prog" "$work/one.log" 13 11 2012
check "arguments after the day, warned of" 0 "$work/one.out" "contlapse: warning: ignored what follows the day: b.log ..." -- "$prog" "$work/one.log" 2012 11 13 b.log c.log
check "argument checked before the file" 2 "$work/empty" "contlapse: invalid year: 'x'" -- "$prog" "$work/missing" x 1 1
check "missing file" 1 "$work/empty" "contlapse: $work/missing: $no_such_file" -- "$prog" "$work/missing" 2012 11 13
check "directory" 1 "$work/empty" "contlapse: $work: Is a directory" -- "$prog" "$work" 2012 11 13
check "directory named with a final slash" 1 "$work/empty" "contlapse: $work/: Is a directory" -- "$prog" "$work/" 2012 11 13
check "empty file" 0 "$work/empty" "" -- "$prog" "$work/empty" 2012 11 13
# A file the user may not read. Root reads anything, so as root the program
# runs as nobody, which needs a way through the folders to the program, and
# to the emulator and what it reads: whether nobody gets the version from
# the very command the case runs tells.
cp "$work/one.log" "$work/secret.log"; chmod 000 "$work/secret.log"
if [[ $system == windows ]]; then
    skip "no permission" "Unix file modes mean nothing to a Windows program"
elif [[ $(id -u) != 0 ]]; then
    check "no permission" 1 "$work/empty" "contlapse: $work/secret.log: Permission denied" -- "$prog" "$work/secret.log" 2012 11 13
elif command -v setpriv >/dev/null; then
    chmod 755 "$work"
    as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    nobody_says=$("${as_nobody[@]}" "$prog" --version 2>&1 </dev/null)
    nobody_status=$?
    if [[ $nobody_status == 0 && $(head -n 1 <<<"$nobody_says") == "contlapse $version" ]]; then
        check "no permission" 1 "$work/empty" "contlapse: $work/secret.log: Permission denied" -- "${as_nobody[@]}" "$prog" "$work/secret.log" 2012 11 13
    else
        skip "no permission" "user nobody cannot run ${emulator[*]:+${emulator[*]} }$program (is a folder on the way closed to others?): --version ends with status $nobody_status${nobody_says:+ and says: $(head -n 1 <<<"$nobody_says")}"
    fi
    chmod 700 "$work"
else
    skip "no permission" "running as root without setpriv"
fi

# Any file name: Windows hands the program UTF-16, which must reach the file
# system whole.
cp "$work/one.log" "$work/журнал ü.log"
check "a non-ASCII file name" 0 "$work/one.out" "" -- "$prog" "$work/журнал ü.log" 2012 11 13

# A console is written characters: the UTF-8 bytes it would read in its own
# code page (ü as ├╝). Under wine a Unix terminal is a console, shown in the
# terminal's encoding; script(1) gives the program one and keeps what it
# shows. Wine's console paints a screen: escape sequences, lines cut at its
# width, a line painted again as it grows. So the short lines are compared
# once the sequences are gone, and the long record, which comes in blocks
# cut inside characters, by what it is made of. Wine shows a character past
# U+FFFF as two U+FFFD, whatever the program writes, so there is none here.
if [[ $system != windows ]]; then
    skip "console output" "a POSIX terminal takes the bytes as they are"
elif ((${#emulator[@]} == 0)); then
    skip "console output" "a terminal is a console to a Windows program only under wine"
elif ! command -v script >/dev/null; then
    skip "console output" "script(1), which gives the program a terminal, is missing"
elif [[ $(LC_ALL=C.UTF-8 locale charmap 2>/dev/null) != UTF-8 ]]; then
    skip "console output" "there is no C.UTF-8 locale for the terminal"
else
    # What COMMAND, run in $work, shows on a UTF-8 terminal, without escape
    # sequences and CRs.
    on_terminal() {
        LC_ALL=C.UTF-8 script -qec "cd '$work' && $1" /dev/null </dev/null | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r'
    }
    printf '12-11-13 22:24:21 CONT état\n12-11-13 22:24:21 CONT журнал €\n' >"$work/état.log"
    mapfile -t shown < <(on_terminal "'$prog' état.log 2012 11 13; '$prog' 'manquant ü.log' 2012 11 13")
    if ((${#shown[@]} == 3)) && [[ ${shown[0]} == "0.933576 12-11-13 22:24:21 CONT état" ]] &&
        [[ ${shown[1]} == "0.933576 12-11-13 22:24:21 CONT журнал €" ]] && [[ ${shown[2]} == "contlapse: manquant ü.log: "?* ]]; then
        passed=$((passed + 1))
    else
        echo "FAIL console output: the terminal shows"; printf '  %s\n' "${shown[@]}"; failed=$((failed + 1))
    fi
    many=$(printf 'é%.0s' {1..150})€
    { printf '12-11-13 06:00:00 CONT '; for _ in {1..1000}; do printf '%s' "$many"; done; printf ' fin\n'; } >"$work/long-utf8.log"
    on_terminal "'$prog' long-utf8.log 2012 11 13" >"$work/shown"
    rest=$(sed 's/é//g; s/€//g' "$work/shown" | tr -d '\n' | tr -d '0-9.: CONTfin-')
    if [[ -z $rest ]] && (($(grep -o 'é' "$work/shown" | wc -l) >= 150000)) && (($(grep -o '€' "$work/shown" | wc -l) >= 1000)) &&
        grep -q ' fin$' "$work/shown"; then
        passed=$((passed + 1))
    else
        echo "FAIL console output, a long record: besides é, €, digits and words, the terminal shows '${rest:0:60}'"; od -c "$work/shown" | head -5
        failed=$((failed + 1))
    fi
fi

check "sample log" 0 "$examples/sample.out" "" -- "$prog" "$log" 2012 11 13

printf '12-11-13 12:00:00 CONT a\r\n12-11-13 18:00:00 CONT b\r\n' >"$work/crlf.log"
printf '0.500000 12-11-13 12:00:00 CONT a\n0.750000 12-11-13 18:00:00 CONT b\n' >"$work/crlf.out"
check "CRLF line endings" 0 "$work/crlf.out" "" -- "$prog" "$work/crlf.log" 2012 11 13

printf 'noise\n12-11-14 00:00:00 CONT last' >"$work/nolf.log"
printf '1.000000 12-11-14 00:00:00 CONT last\n' >"$work/nolf.out"
check "no final line feed" 0 "$work/nolf.out" "" -- "$prog" "$work/nolf.log" 2012 11 13

printf '12-11-13 06:00:00 CONT a\0b\n12-11-13 06:00:00 CO\0NT\n' >"$work/nul-bytes.log"
printf '0.250000 12-11-13 06:00:00 CONT a\0b\n' >"$work/nul-bytes.out"
check "NUL bytes echoed" 0 "$work/nul-bytes.out" "" -- "$prog" "$work/nul-bytes.log" 2012 11 13

{ printf '12-11-13 06:00:00 CONT '; head -c 6000000 /dev/zero | tr '\0' 'x'; printf '\n'; } >"$work/long.log"
{ printf '0.250000 '; cat "$work/long.log"; } >"$work/long.out"
check "a line of several MiB" 0 "$work/long.out" "" -- "$prog" "$work/long.log" 2012 11 13

check "- reads standard input" 0 "$examples/sample.out" "" -- bash -c "cat '$log' | '$prog' - 2012 11 13"
check "- with a file redirected" 0 "$examples/sample.out" "" -- bash -c "'$prog' - 2012 11 13 <'$log'"
(cd "$work" && cp one.log ./-)
check "a file named - is ./-" 0 "$work/one.out" "" -- bash -c "cd '$work' && '$prog' ./- 2012 11 13 </dev/null"
if [[ $system == windows ]]; then
    skip "standard input that cannot be read" "a directory as standard input is a Unix shell's doing"
else
    check "standard input that cannot be read" 1 "$work/empty" "contlapse: -: Is a directory" -- bash -c "'$prog' - 2012 11 13 <'$work'"
fi
# Lines far longer than the read buffer stream through: a crash's run of
# NUL bytes with no line feed, and a long record, which comes out whole.
{ head -c 20000000 /dev/zero; printf '\n12-11-13 06:00:00 CONT after\n'; head -c 3000000 /dev/zero; } >"$work/nul-run.log"
printf '0.250000 12-11-13 06:00:00 CONT after\n' >"$work/nul-run.out"
check "a long run of NUL bytes" 0 "$work/nul-run.out" "" -- "$prog" "$work/nul-run.log" 2012 11 13
check "NUL bytes through a pipe" 0 "$work/empty" "" -- bash -c "head -c 20000000 /dev/zero | '$prog' - 2012 11 13"
{ printf '12-11-13 06:00:00 CONT '; head -c 20000000 /dev/zero | tr '\0' 'y'; printf '\r\n'; } >"$work/long-record.log"
{ printf '0.250000 12-11-13 06:00:00 CONT '; head -c 20000000 /dev/zero | tr '\0' 'y'; printf '\n'; } >"$work/long-record.out"
check "a long record through a pipe" 0 "$work/long-record.out" "" -- bash -c "cat '$work/long-record.log' | '$prog' - 2012 11 13"

# A followed log: each record comes out while the writer waits. The writer
# goes on only once the first record has arrived (or after a minute, when
# the case fails), so no timing decides the outcome.
live=$work/live.out
: >"$live"
{
    printf '12-11-13 00:00:01 CONT a\n'
    for _ in $(seq 600); do
        if grep -q 'CONT a' "$live"; then touch "$work/seen-early"; break; fi
        sleep 0.1
    done
    printf '12-11-13 00:00:02 CONT b\n'
} | "$prog" - 2012 11 13 >"$live"
if [[ -f $work/seen-early ]] && [[ $(tr -d '\r' <"$live") == $'0.000012 12-11-13 00:00:01 CONT a\n0.000023 12-11-13 00:00:02 CONT b' ]]; then
    passed=$((passed + 1))
else
    echo "FAIL a record reaches a pipe while the writer waits: $(od -c "$live" | head -5)"
    failed=$((failed + 1))
fi

# A UTF-8 byte order mark opens the input and is not echoed.
printf '\xEF\xBB\xBF12-11-13 22:24:21 CONT\n' >"$work/bom.log"
check "byte order mark" 0 "$work/one.out" "" -- "$prog" "$work/bom.log" 2012 11 13
check "byte order mark through a pipe" 0 "$work/one.out" "" -- bash -c "cat '$work/bom.log' | '$prog' - 2012 11 13"
# Files saved by Windows editors, put together with cat: each one's mark
# opens a line inside the input, and each one's first record is found.
printf '\xEF\xBB\xBF12-11-14 06:00:00 CONT second file\r\nnoise\r\n' >"$work/bom2.log"
{ cat "$work/one.out"; printf '1.250000 12-11-14 06:00:00 CONT second file\n'; } >"$work/bom2.out"
check "byte order marks of files put together" 0 "$work/bom2.out" "" -- bash -c "cat '$work/bom.log' '$work/bom2.log' | '$prog' - 2012 11 13"

# Leading white space longer than a block is the one thing that makes the
# buffer grow; when memory runs out, what was found is written and the
# failure reported. A small address-space limit forces it.
{ printf '12-11-13 22:24:21 CONT\n12-11-13 00:00:00'; head -c 100000000 /dev/zero | tr '\0' ' '; printf 'CONT\n'; } >"$work/spaces.log"
if ! (ulimit -v 60000 && "$prog" --version >/dev/null 2>&1); then
    skip "out of memory" "the program cannot start within 60 MB of address space here (an emulator or a sanitizer)"
else
    check "out of memory" 1 "$work/one.out" "contlapse: $work/spaces.log: Cannot allocate memory" -- bash -c "ulimit -v 60000; '$prog' '$work/spaces.log' 2012 11 13"
fi

# Memory that runs out for a buffer the input is read with, as a preloaded
# malloc makes it (where the build has one: Linux, native, without a
# sanitizer): the message names the file.
if [[ -z ${CONTLAPSE_TEST_ALLOC_FAULT:-} ]]; then
    skip "out of memory for a buffer" "no preloaded allocator in this build (Linux, native, no sanitizer)"
else
    check "out of memory for a buffer" 1 "$work/empty" "contlapse: $work/one.log: Cannot allocate memory" -- \
        env LD_PRELOAD="$CONTLAPSE_TEST_ALLOC_FAULT" CONTLAPSE_TEST_FAIL_SIZE=131072 "$prog" "$work/one.log" 2012 11 13
fi

if [[ $system == windows ]]; then
    skip "input through a pipe as /dev/stdin" "Windows has no /dev/stdin"
    skip "full disk" "Windows has no /dev/full"
    skip "closed standard output" "a closed descriptor is a Unix shell's doing"
else
    check "input through a pipe as /dev/stdin" 0 "$examples/sample.out" "" -- bash -c "cat '$log' | '$prog' /dev/stdin 2012 11 13"
    check "full disk" 1 "$work/empty" "contlapse: write error: No space left on device" -- bash -c "'$prog' '$log' 2012 11 13 >/dev/full"
    # A failed write ends the run at once, whichever way the record went
    # (the usual form, or the full grammar): input that never ends must not
    # keep it reading.
    for line in '12-11-13 00:00:00 CONT usual' '  12-11-13 0:0:0 CONT other'; do
        check "full disk, endless input: $line" 1 "$work/empty" "contlapse: write error: No space left on device" -- \
            bash -c "yes '$line' 2>/dev/null | timeout 120 '$prog' - 2012 11 13 >/dev/full"
    done
    check "closed standard output" 1 "$work/empty" "contlapse: write error: Bad file descriptor" -- bash -c "'$prog' '$log' 2012 11 13 >&-"
    check "closed standard output, nothing to write" 0 "$work/empty" "" -- bash -c "'$prog' '$work/empty' 2012 11 13 >&-"
fi

# A reader that leaves early: the write fails long before the end, and the
# program ends without a message (SIGPIPE by default, quietly when ignored;
# on Windows, quietly with status 1).
cp "$log" "$work/big.log"
for _ in $(seq 15); do cat "$work/big.log" "$work/big.log" >"$work/double.log"; mv "$work/double.log" "$work/big.log"; done
head -n 1 "$examples/sample.out" >"$work/head.out"
check "reader goes away" 0 "$work/head.out" "" -- bash -c "'$prog' '$work/big.log' 2012 11 13 | head -n 1"
if [[ $system == windows ]]; then
    check "reader goes away, Windows" 1 "$work/empty" "" -- bash -c "'$prog' '$work/big.log' 2012 11 13 | true; exit \${PIPESTATUS[0]}"
else
    check "reader goes away, SIGPIPE ignored" 1 "$work/empty" "" -- bash -c "trap '' PIPE; '$prog' '$work/big.log' 2012 11 13 | true; exit \${PIPESTATUS[0]}"
fi

echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
