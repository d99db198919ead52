#!/bin/sh
# Boots Debian's own systemd as PID 1 of the private namespaces this script
# is started in (`unshare --pid --fork --mount --uts --ipc --net --cgroup
# --propagation private`, from a process already moved into a cgroup of its
# own), on a root that is the host's seen through an overlay whose upper layer
# is a tmpfs, so that nothing is written to the host. The fake host of a
# bench is mounted inside: its PCI tree (with the simulated driver) over
# /sys/bus/pci, its /usr/local, and a /dev of its own. The build is installed
# into the root with `cmake --install`, unless the fourth argument says that
# nothing is installed (a package is installed into it afterwards).
# Usage: boot_systemd.sh <scratch> <bench> <build> [install|nothing]
set -eu
scratch=$1
bench=$2
build=$3
install=${4:-install}

mount -t tmpfs -o mode=0755 ka720-system-test "$scratch"
mkdir -p "$scratch/upper" "$scratch/work" "$scratch/root"
root=$scratch/root
mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$root"

# A host of a fleet keeps apt's package cache. The machine the tests run on
# may not (container images turn it off), and then every package step of a
# rollout would rebuild it from the lists: seconds of processor each time.
if [ -d "$root/etc/apt/apt.conf.d" ]; then
    cat > "$root/etc/apt/apt.conf.d/zz-ka720-package-cache" <<'APT'
Dir::Cache::pkgcache "pkgcache.bin";
Dir::Cache::srcpkgcache "srcpkgcache.bin";
APT
fi

# lspci reads the whole PCI name database at every start, which was most of
# its time; no name there is of a fake device, and the tool reads none. A
# package's installation would update the manual pages' index, seconds of
# processor each time, for no one to read.
if [ -f "$root/usr/share/misc/pci.ids" ]; then
    mount --bind /dev/null "$root/usr/share/misc/pci.ids"
fi
rm -f "$root/var/lib/man-db/auto-update"

mount -t proc proc "$root/proc"
mount --bind "$root/proc/sys" "$root/proc/sys"
mount -o remount,bind,ro "$root/proc/sys"
mount -t sysfs -o ro sysfs "$root/sys"
mount -t cgroup2 cgroup2 "$root/sys/fs/cgroup"
mount --rbind "$bench/sys_bus_pci" "$root/sys/bus/pci"
mount --bind "$bench/usr_local" "$root/usr/local"
mount -t tmpfs -o mode=0755,size=1m ka720-dev "$root/dev"
for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
    name=${node%%:*}
    numbers=${node#*:}
    mknod -m 666 "$root/dev/$name" c "${numbers%%:*}" "${numbers#*:}"
done
mkdir "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 ka720-devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
mount -t tmpfs -o mode=1777 ka720-shm "$root/dev/shm"
ln -s /proc/self/fd "$root/dev/fd"
mount -t tmpfs -o mode=0755 ka720-run "$root/run"
mount -t tmpfs -o mode=1777 ka720-tmp "$root/tmp"

if [ "$install" = install ]; then
    DESTDIR=$root cmake --install "$build" > /dev/null
    # What a package's installation triggers: the journal's catalog compiled.
    journalctl --root="$root" --update-catalog
fi

# Only what the tests need runs: journald, the first tmpfiles pass, dbus (for
# systemd-analyze), power-off, and the units under test. No udev: it would
# act on the host's devices. No generators.
units=$root/etc/systemd/system
mkdir -p "$units" "$root/run/ka720-no-generators"
cat > "$units/ka720-system-test.target" <<'TARGET'
[Unit]
Description=ka720-optical system test
Wants=systemd-journald.service dbus.socket
TARGET
for unit in "$root"/lib/systemd/system/*; do
    name=${unit##*/}
    case $name in
    *.target | *.slice | systemd-journald* | systemd-tmpfiles-setup.service | dbus.service | \
        dbus.socket | systemd-poweroff.service | ka720-*) ;;
    *) ln -sf /dev/null "$units/$name" ;;
    esac
done

cd "$root"
mkdir -p old-root
pivot_root . old-root
exec /usr/bin/env -i container=ka720-system-test SYSTEMD_GENERATOR_PATH=/run/ka720-no-generators \
    PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    /usr/sbin/chroot . /bin/sh -c 'umount -l /old-root && rmdir /old-root &&
        exec /lib/systemd/systemd --system --unit=ka720-system-test.target'
