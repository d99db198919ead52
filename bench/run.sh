#!/bin/sh
# Builds ka720-optical, its status program and the benchmarks, and prints the
# figures as Markdown (needs root, and strace: sh scripts/install-deps.sh).
# Usage: sh bench/run.sh [REVISION]
# With a git revision (the previous release), that revision's status program
# and tool are built as well and measured beside this build's, in the same
# pass: its status program's reports, and its daemon idle beside the daemons
# that keep watch.
# Then the daemon's soak (ka720-soak, some minutes), from a tree of its own
# built with a command deadline of 1 s, so that each hang of the driver costs
# a pass one second rather than the installed programs' ten; and the soak of
# the daemon's watch (ka720-watch-soak, about 17 minutes).
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build > /dev/null
cmake --build build -j2 --target ka720-optical ka720-optical-status ka720-benchmarks ka720-watch-benchmarks \
    ka720-watch-soak > /dev/null
if [ $# -gt 0 ]; then
    previous=build/previous-release
    rm -rf "$previous"
    mkdir -p "$previous/source"
    git archive "$1" | tar -x -C "$previous/source"
    cmake -S "$previous/source" -B "$previous/build" -DBUILD_TESTING=OFF > /dev/null
    cmake --build "$previous/build" -j2 --target ka720-optical-status ka720-optical > /dev/null
    build/bench/ka720-benchmarks --previous-status "$previous/build/ka720-optical-status"
    echo
    build/bench/ka720-watch-benchmarks --previous-tool "$previous/build/ka720-optical"
else
    build/bench/ka720-benchmarks
    echo
    build/bench/ka720-watch-benchmarks
fi
soak=build/soak
cmake -S . -B "$soak" -DKA720_COMMAND_DEADLINE_SECONDS=1 > /dev/null
cmake --build "$soak" -j2 --target ka720-soak > /dev/null
echo
"$soak"/bench/ka720-soak
echo
build/bench/ka720-watch-soak
