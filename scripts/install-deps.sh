#!/bin/sh
# Installs, from Debian's archive, what building and checking ka720-optical
# needs: the build (cmake, g++, CLI11, nlohmann-json), the test bench
# (GoogleTest, FUSE 3, pciutils, util-linux, strace), the packaging checks
# (dpkg-dev, lintian, systemd, udev, groff) and the alerting rules' checks
# (promtool, from prometheus), and the analysis tools of scripts/check.sh.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
    cmake g++ make libcli11-dev nlohmann-json3-dev \
    libgtest-dev libfuse3-dev fuse3 pkg-config pciutils util-linux strace \
    systemd udev groff-base dpkg-dev file bash lintian prometheus \
    clang libclang-rt-14-dev clang-tidy cppcheck valgrind
