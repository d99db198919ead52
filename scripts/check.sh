#!/bin/sh
# Builds ka720-optical and proves it as far as this machine can (needs root):
# the test suite with warnings as errors, the units under a booted systemd,
# the monitoring chain with a real node exporter and Prometheus, a Release
# build (as an older version), the rollout of pairs with Ansible from that
# version to this one, the same suite with AddressSanitizer and UBSan, each fuzz target for
# a bounded time from its seed corpus, clang-tidy and cppcheck, the alerting
# rules with their tests and the coverage of every alert by them. The suite
# builds the Debian package twice under other umasks, time zones and locales
# and requires the same bytes, has lintian judge it and installs it, holds the
# runbook and the rules to each other, and checks every JSON output of the
# status program against its schema; the alerting rules' promtool checks run
# here only.
set -eu
cd "$(dirname "$0")/.."
fuzz_seconds=${KA720_FUZZ_SECONDS:-15}

echo "== build and test"
cmake -S . -B build -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_INSTALL_PREFIX=/usr -DKA720_WERROR=ON
cmake --build build -j2
(cd build && ctest --output-on-failure -j2 -LE 'system|monitoring|rollout')

# Stages that boot or serve something, each with its duration; ctest's
# options follow the label.
stage() {
    started=$(date +%s)
    label=$1
    shift
    (cd build && ctest --output-on-failure -L "$label" "$@")
    echo "$label stage: $(( $(date +%s) - started )) s"
}

# The same tree with a lower version number: the release a rollout upgrades
# from. It builds while the next two stages mostly wait on timers and scrapes.
echo "== Release build (-O3), warnings as errors, as version 0.9.0, in the background"
(cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKA720_WERROR=ON -DBUILD_TESTING=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DKA720_VERSION=0.9.0 && cmake --build build-release -j2) \
    > build/release-build.log 2>&1 &
release_build=$!
trap 'kill "$release_build" 2> /dev/null || true' EXIT

echo "== the units under a booted systemd"
stage system
echo "== the monitoring chain: node exporter and Prometheus"
stage monitoring

echo "== the Release build"
if ! wait "$release_build"; then
    cat build/release-build.log
    exit 1
fi
trap - EXIT
tail -n 1 build/release-build.log

echo "== rolling out two pairs with Ansible, from 0.9.0 to this tree"
rm -rf build/rollout-packages
(cd build-release && cpack -G DEB -B ../build/rollout-packages/previous > /dev/null)
(cd build && cpack -G DEB -B rollout-packages/current > /dev/null)
stage rollout

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -DKA720_SANITIZE=ON -DKA720_WERROR=ON
cmake --build build-sanitize -j2
(cd build-sanitize && ctest --output-on-failure -j2)

echo "== fuzz, ${fuzz_seconds} s per target"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DKA720_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build build-fuzz -j2
# Every target built runs, from its seed corpus when it has one, two at a time
# since each fuzzer keeps one core busy.
fuzz_one() {
    target=$(basename "$1")
    found=$(mktemp -d)
    seeds=
    if [ -d fuzz/corpus/"$target" ]; then
        seeds=fuzz/corpus/$target
    fi
    # shellcheck disable=SC2086 # no seeds: no argument at all
    if ! "$1" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
        -artifact_prefix=build-fuzz/"$target"- "$found" $seeds > build-fuzz/"$target".log 2>&1; then
        tail -n 40 build-fuzz/"$target".log
        rm -rf "$found"
        return 1
    fi
    echo "$target: $(grep -E '^stat::number_of_executed_units' build-fuzz/"$target".log)"
    rm -rf "$found"
}
fuzz_failed=0
wait_for_fuzzers() {
    for pid in $running; do
        wait "$pid" || fuzz_failed=1
    done
    running=
}
targets=0
running=
for program in build-fuzz/fuzz/*_fuzzer; do
    [ -x "$program" ] || continue
    targets=$((targets + 1))
    fuzz_one "$program" &
    running="$running $!"
    if [ $((targets % 2)) -eq 0 ]; then
        wait_for_fuzzers
    fi
done
wait_for_fuzzers
if [ "$targets" -eq 0 ]; then
    echo "no fuzz target was built" >&2
    exit 1
fi
if [ "$fuzz_failed" -ne 0 ]; then
    exit 1
fi

echo "== clang-tidy"
run-clang-tidy -p build -quiet -j 2 "$(pwd)/src/" > build/clang-tidy.log 2>&1 || {
    grep -E "warning:|error:" build/clang-tidy.log
    exit 1
}
echo "clean"

echo "== cppcheck"
cppcheck --enable=warning,style,performance,portability --std=c++20 --inline-suppr \
    --error-exitcode=1 --quiet -I src src
echo "clean"

echo "== alerting rules"
# As the build wrote them, with the runbook's address in every runbook_url.
promtool check rules build/packaging/prometheus/ka720-optical.rules.yml
(cd build/tests/prometheus && promtool test rules ka720-optical.rules.test.yml)
build/tests/check-alert-coverage build/packaging/prometheus/ka720-optical.rules.yml \
    build/tests/prometheus/*.test.yml
echo "every alert fires in a test and is silent on a healthy pair"
