#!/bin/sh
# Runs a program on the fake host kept in a bench directory. Started as
# `unshare -m --propagation private sh enter_fake_host.sh ...`, so every mount
# below is private to this run: the fake PCI tree covers /sys/bus/pci, the
# bench's own /dev (with the real /dev/null and /dev/full in it) covers /dev,
# so that the driver's device nodes stay from one run to the next as on a
# real host, the run's own copy of the bench's /usr/local covers /usr/local,
# and the bench's own /run covers /run, so that runs on one fake host share
# their configuration lock and what it records, and never touch the real
# host's.
# Usage: enter_fake_host.sh <bench> <run> <root|nobody> <program> [arguments...]
# Once all is in place, the script writes its process id to <run>/tool.pid
# and becomes the program, so that the bench's own child is the program: it
# signals the program through that child's process descriptor, which can
# never reach another process, and reads what the program left in
# /usr/local from <run>/usr_local_after.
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
cp -a "$bench/usr_local/." "$run/usr_local_after/"
mount --bind "$run/usr_local_after" /usr/local
mount --bind /dev/null "$bench/dev_null"
mount --bind /dev/full "$bench/dev_full"
mount --bind "$bench/dev" /dev
mount --bind "$bench/dev_null" /dev/null
mount --bind "$bench/dev_full" /dev/full
mount --bind "$bench/run" /run
# lspci reads the whole PCI name database (1.3 MB) at every start, which was
# most of its time; no name there is of a fake device, and the tool reads none.
if [ -f /usr/share/misc/pci.ids ]; then
    mount --bind /dev/null /usr/share/misc/pci.ids
fi

if [ -n "${BENCH_TOOL_PATH+set}" ]; then
    PATH=$BENCH_TOOL_PATH
fi
echo $$ > "$run/tool.pid"
if [ "$user" = nobody ]; then
    exec /usr/bin/setpriv --reuid 65534 --regid 65534 --clear-groups "$@"
fi
exec "$@"
