#!/bin/sh
# Builds ka720-optical, its status program and the benchmarks, and prints the
# figures as Markdown (needs root, and strace: sh scripts/install-deps.sh).
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build > /dev/null
cmake --build build -j2 --target ka720-optical ka720-optical-status ka720-benchmarks > /dev/null
build/bench/ka720-benchmarks
