#!/usr/bin/env bash
# The README's recipes for many files and many machines, run word for word
# as it writes them, on logs made here: GNU parallel with -k on this
# machine, and GNU parallel over ssh to an OpenSSH server that the test
# starts on 127.0.0.1 and stops again, where host1 and host2 both name this
# machine. Each must print what contlapse run once per file, in the order
# of the names, prints.
# Usage: recipes_test.sh PATH/TO/contlapse [README.md [GZIP]]
# Given the README, each command run must be one of its lines, unchanged.
# GZIP is the build's gzip library (OFF: the build reads no gzip, and the
# rotations are left uncompressed).
# Exit status 77 (skipped, with the reason) where GNU parallel, or for the
# recipes over ssh sshd, ssh or rsync, is not installed.
set -u
prog=$(realpath "$1")
readme=${2:-}
gzip_library=${3:-}
passed=0
failed=0

if ! parallel --version 2>/dev/null | grep -q '^GNU parallel'; then
    if command -v parallel >/dev/null; then
        echo "SKIP: the parallel on PATH is not GNU parallel (moreutils has one of the same name; apt-get install parallel)"
    else
        echo "SKIP: GNU parallel is not installed (apt-get install parallel)"
    fi
    exit 77
fi

work=$(mktemp -d)
sshd_pid=
remote_parallel_dir=
cleanup() {
    if [[ -n $sshd_pid ]]; then
        kill "$sshd_pid" 2>/dev/null
        wait "$sshd_pid" 2>/dev/null
    fi
    # --wd ... works under ~/.parallel/tmp of the remote login, here this
    # user's: what the test made there goes, if --cleanup left it empty.
    [[ -n $remote_parallel_dir ]] && rmdir "$remote_parallel_dir/tmp" "$remote_parallel_dir" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The program on PATH as `contlapse`, as installed; GNU parallel's notice
# about citing it acknowledged in a home of its own.
mkdir "$work/bin" "$work/parallel-home"
ln -s "$prog" "$work/bin/contlapse"
export PATH=$work/bin:$PATH
export PARALLEL_HOME=$work/parallel-home
touch "$PARALLEL_HOME/will-cite"

# Logs of four days, in the order of their names. The first is the largest,
# so that its output would come last without -k; CR LF lines, an empty log
# and a last line without a line feed (the last log's, where concatenating
# keeps it apart from the next).
logs=$work/logs
mkdir "$logs"
names=(controller-2012-11-12.log controller-2012-11-13.log controller-2012-11-14.log controller-2012-11-15.log)
for h in $(seq 0 23); do
    printf '12-11-12 %02d:%02d:17 CONT hour %d\n' "$h" $((h * 2)) "$h"
    printf '12-11-12 %02d:00:00 INFO CONTROL loop closed\n' "$h"
    printf '    at Valve.open(Valve.java:%d)\n\n' "$h"
    printf '  12-11-12 %d:5:6 CONTINUE indented\n' "$h"
    printf '12-11-12 %02d:30:00 CONTACT lost\n' "$h"
done >"$logs/${names[0]}"
for _ in $(seq 13); do
    cat "$logs/${names[0]}" "$logs/${names[0]}" >"$work/double.log"
    mv "$work/double.log" "$logs/${names[0]}"
done
printf '12-11-13 00:00:00 CONT midnight\r\nnot a record\r\n12-11-13 06:30:00 CONTROL valve 3 open\r\n' >"$logs/${names[1]}"
: >"$logs/${names[2]}"
printf 'noise\n12-11-15 23:59:59 CONT last, no line feed' >"$logs/${names[3]}"

# The reference: contlapse once per file, in order; and the same as one run
# over the files put together.
for name in "${names[@]}"; do
    "$prog" "$logs/$name" 2012 11 13 || { echo "FAIL: contlapse $name ended with status $?"; exit 1; }
done >"$work/reference.out"
(cd "$logs" && cat "${names[@]}") | "$prog" - 2012 11 13 >"$work/together.out"
if ! cmp -s "$work/reference.out" "$work/together.out" || (($(wc -l <"$work/reference.out") < 100000)); then
    echo "FAIL: the logs made for the test give no sound reference ($(wc -l <"$work/reference.out") lines)"
    exit 1
fi

# run_recipe NAME COMMAND [FOLDER REFERENCE]: runs COMMAND, a line of the
# README that writes all.out, with bash in FOLDER (the logs'), and compares
# all.out with REFERENCE (contlapse once per file of them).
run_recipe() {
    local name=$1 command=$2 folder=${3:-$logs} reference=${4:-$work/reference.out} status
    if [[ -n $readme ]] && ! grep -qxF -- "$command" "$readme"; then
        echo "FAIL $name: README.md has no line that reads: $command"
        failed=$((failed + 1))
        return
    fi
    rm -f "$folder/all.out"
    (cd "$folder" && timeout 300 bash -c "$command") >"$work/recipe.log" 2>&1
    status=$?
    if ((status != 0)); then
        echo "FAIL $name: ended with status $status:"
        head -n 20 "$work/recipe.log"
        failed=$((failed + 1))
    elif ! cmp -s "$folder/all.out" "$reference"; then
        echo "FAIL $name: all.out is not what contlapse once per file, in order, prints:"
        diff "$reference" "$folder/all.out" | head -n 10
        failed=$((failed + 1))
    else
        passed=$((passed + 1))
    fi
}

run_recipe "many files, one run" 'contlapse -d 2012-11-13 *.log > all.out'

# A rotated set named by its live log: app.log.10.gz to app.log.2.gz (the
# last a gzip file of several parts when inflated), app.log.1, app.log.
# Where the build reads no gzip, the older ones are not compressed.
rotated=$work/rotated
mkdir "$rotated"
gz=.gz
[[ $gzip_library == OFF ]] && gz=
# older NAME LOG: the rotation NAME (and $gz) of the log LOG.
older() {
    if [[ -n $gz ]]; then gzip -c "$logs/$2" >"$rotated/$1$gz"; else cp "$logs/$2" "$rotated/$1"; fi
}
rotations=()
for number in 10 9 8 7 6 5 4 3 2; do
    older "app.log.$number" "${names[number % 2 * 2 + 1]}"
    rotations+=("app.log.$number$gz")
done
cp "$logs/${names[3]}" "$rotated/app.log.1"
cp "$logs/${names[0]}" "$rotated/app.log"
for name in "${rotations[@]}" app.log.1 app.log; do
    "$prog" "$rotated/$name" 2012 11 13
done >"$work/rotated.out"
run_recipe "a rotated set, one run" 'contlapse -d 2012-11-13 -r app.log > all.out' "$rotated" "$work/rotated.out"

# Two controllers' sets in one time order: what sort -m -s -g -k1,1 makes
# of one run a set.
cp "$logs/${names[2]}" "$rotated/ctl2.log.1"
cp "$logs/${names[1]}" "$rotated/ctl2.log"
"$prog" -d 2012-11-13 "$rotated/ctl2.log.1" "$rotated/ctl2.log" >"$work/ctl2.out"
LC_ALL=C sort -m -s -g -k1,1 "$work/rotated.out" "$work/ctl2.out" >"$work/merged.out"
run_recipe "two rotated sets in time order" 'contlapse -m -d 2012-11-13 -r app.log -r ctl2.log > all.out' \
    "$rotated" "$work/merged.out"
run_recipe "many files, parallel -k" 'parallel -k contlapse {} 2012 11 13 ::: *.log > all.out'

# Over ssh: this machine's sshd with a configuration, keys and port of the
# test's own, run as this user.
sshd_bin=
for candidate in /usr/sbin/sshd "$(command -v sshd)"; do
    if [[ -n $candidate && -x $candidate ]]; then
        sshd_bin=$candidate
        break
    fi
done
missing=
if [[ -z $sshd_bin ]]; then
    missing="sshd (apt-get install openssh-server)"
elif ! command -v ssh >/dev/null || ! command -v ssh-keygen >/dev/null; then
    missing="ssh and ssh-keygen (apt-get install openssh-client)"
elif ! command -v rsync >/dev/null; then
    missing="rsync, which --transferfile copies with (apt-get install rsync)"
fi
if [[ -n $missing ]]; then
    if ((failed)); then
        echo "$passed passed, $failed failed"
        exit 1
    fi
    echo "SKIP: the recipe on this machine passed; those over ssh need $missing"
    exit 77
fi

ssh_dir=$work/ssh
mkdir "$ssh_dir"
ssh-keygen -q -t ed25519 -N '' -C contlapse-recipes -f "$ssh_dir/key"
ssh-keygen -q -t ed25519 -N '' -C contlapse-recipes-host -f "$ssh_dir/host_key"
# Run as root, sshd wants its privilege separation folder, as the system
# makes it at boot. It stays: another run of this test (another build's
# suite, side by side) may have made it and need it still, and an sshd
# that misses it drops every connection.
if ((EUID == 0)); then
    mkdir -p -m 755 /run/sshd
fi
# write_configs PORT
write_configs() {
    # On the server, contlapse on PATH as on a machine it is installed on.
    # bash started by sshd reads ~/.bashrc when it is the first shell
    # (SHLVL below 2), which can take a second a job and print into the
    # output: SHLVL=1 (bash counts it up to 2) keeps it out. GNU parallel
    # opens many connections at once (its probes, then a job and a copy a
    # file): past sshd's default MaxStartups of 10 not yet logged in, sshd
    # drops some at random ("kex_exchange_identification: read: Connection
    # reset by peer"), which a loaded machine, logging in slowly, meets.
    cat >"$ssh_dir/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $1
HostKey $ssh_dir/host_key
AuthorizedKeysFile $ssh_dir/key.pub
PidFile $ssh_dir/sshd.pid
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
MaxStartups 200
MaxSessions 200
SetEnv "PATH=$work/bin:/usr/local/bin:/usr/bin:/bin" SHLVL=1
EOF
    cat >"$ssh_dir/ssh_config" <<EOF
Host host1 host2
    HostName 127.0.0.1
    Port $1
    IdentityFile $ssh_dir/key
    IdentitiesOnly yes
    BatchMode yes
    StrictHostKeyChecking no
    UserKnownHostsFile /dev/null
    LogLevel ERROR
EOF
}
# A free port: one that nothing answers on, and sshd binds.
for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        continue
    fi
    write_configs "$port"
    "$sshd_bin" -D -e -f "$ssh_dir/sshd_config" 2>"$ssh_dir/sshd.log" &
    sshd_pid=$!
    for _ in $(seq 100); do
        grep -q 'Server listening' "$ssh_dir/sshd.log" && break
        kill -0 "$sshd_pid" 2>/dev/null || break
        sleep 0.1
    done
    grep -q 'Server listening' "$ssh_dir/sshd.log" && break
    kill "$sshd_pid" 2>/dev/null
    wait "$sshd_pid" 2>/dev/null
    sshd_pid=
    grep -q 'Address already in use' "$ssh_dir/sshd.log" || break
done
if [[ -z $sshd_pid ]]; then
    echo "FAIL: $sshd_bin did not start:"
    head -n 20 "$ssh_dir/sshd.log"
    exit 1
fi

# GNU parallel logs in with ssh and this configuration, in which host1 and
# host2 are this sshd.
export PARALLEL_SSH="ssh -F $ssh_dir/ssh_config"
if ! remote_home=$($PARALLEL_SSH host1 pwd 2>"$ssh_dir/ssh.log"); then
    echo "FAIL: ssh to the test's sshd on port $port did not log in:"
    head -n 10 "$ssh_dir/ssh.log" "$ssh_dir/sshd.log"
    exit 1
fi
[[ -e $remote_home/.parallel ]] || remote_parallel_dir=$remote_home/.parallel

run_recipe "many machines, logs copied there" \
    'parallel -k -S host1,host2 --wd ... --transferfile {} --cleanup contlapse {} 2012 11 13 ::: *.log > all.out'
run_recipe "many machines, a shared file system" \
    'parallel -k -S host1,host2 --wd . contlapse {} 2012 11 13 ::: *.log > all.out'

echo "$passed passed, $failed failed"
((failed == 0))
