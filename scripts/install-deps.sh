#!/bin/sh
# Installs, from Debian's archive, what building and checking ka720-optical
# needs: the build (cmake, g++, CLI11, nlohmann-json, libsystemd), the test
# bench (GoogleTest, FUSE 3, yaml-cpp, pciutils, util-linux, strace, and
# python3-jsonschema for the status program's JSON schema), the packaging
# checks (dpkg-dev, git, lintian, systemd, udev, groff), the system test (systemd,
# dbus), the monitoring chain (prometheus with promtool,
# prometheus-node-exporter, curl), the rollout with Ansible (ansible with its
# collections, ansible-lint, python3-apt for the apt module on the simulated
# hosts), and the analysis tools of scripts/check.sh.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
    cmake g++ make libcli11-dev nlohmann-json3-dev libsystemd-dev pkg-config \
    libgtest-dev libfuse3-dev fuse3 libyaml-cpp-dev pciutils util-linux strace python3-jsonschema \
    systemd dbus udev groff-base dpkg-dev file git bash lintian prometheus \
    prometheus-node-exporter curl ansible ansible-lint python3-apt \
    clang libclang-rt-14-dev clang-tidy cppcheck valgrind
