#!/bin/sh
# Runs a program on the fake host kept in a bench directory. Started as
# `unshare -m --propagation private sh enter_fake_host.sh ...`, so every mount
# below is private to this run: the fake PCI tree covers /sys/bus/pci, tmpfs
# cover /usr/local (seeded from the bench) and /dev (with /dev/null and
# /dev/full), and the bench's own directory covers /run, so that runs on one
# fake host share their configuration lock and never touch the real host's.
# Usage: enter_fake_host.sh <bench> <run> <root|nobody> <program> [arguments...]
# The program's process id goes to <run>/tool.pid; /usr/local is copied to
# <run>/usr_local_after when it has ended.
set -eu
bench=$1
run=$2
user=$3
shift 3

# With the simulated driver mounted inside it.
mount --rbind "$bench/sys_bus_pci" /sys/bus/pci
if [ -n "${BENCH_READ_ONLY_TREE:-}" ]; then
    mount -o remount,bind,ro /sys/bus/pci
fi
mount -t tmpfs -o mode=0755 bench-usr-local /usr/local
cp -a "$bench/usr_local/." /usr/local/
mount --bind /dev/null "$bench/dev_null"
mount --bind /dev/full "$bench/dev_full"
mount -t tmpfs -o mode=0755 bench-dev /dev
touch /dev/null /dev/full
mount --bind "$bench/dev_null" /dev/null
mount --bind "$bench/dev_full" /dev/full
mount --bind "$bench/run" /run

if [ -n "${BENCH_TOOL_PATH+set}" ]; then
    PATH=$BENCH_TOOL_PATH
fi
set +e
if [ "$user" = nobody ]; then
    /usr/bin/setpriv --reuid 65534 --regid 65534 --clear-groups "$@" &
else
    "$@" &
fi
echo $! > "$run/tool.pid"
# Quiet: a program ended by a signal is the run's status, not a message of its own.
wait $! 2>/dev/null
status=$?
/bin/cp -a /usr/local/. "$run/usr_local_after/"
exit $status
