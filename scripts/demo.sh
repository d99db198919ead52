#!/bin/sh
# Builds ka720-optical, its status program and the demo's simulated hosts, and
# nothing else, then shows the tool at work on those hosts (needs root: every
# run happens in a private mount namespace). Each library's sources are
# compiled together, in a few files, as scripts/check.sh builds them: the
# build takes half the time.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_UNITY_BUILD=ON
cmake --build build -j2 --target ka720-optical ka720-optical-status ka720-demo
build/tests/ka720-demo
