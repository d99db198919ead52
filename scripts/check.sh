#!/bin/sh
# Builds ka720-optical and proves it as far as this machine can (needs root):
# the test suite with warnings as errors, the units under a booted systemd,
# the monitoring chain with a real node exporter and Prometheus, a Release
# build (as an older version), the rollout of pairs with Ansible from that
# version to this one, the same suite built by clang with AddressSanitizer and
# UBSan, each fuzz target (built in that tree) for a bounded time from its seed
# corpus, clang-tidy and cppcheck, the alerting
# rules with their tests and the coverage of every alert by them. The suite
# builds the Debian package twice under other umasks, time zones and locales
# and requires the same bytes, has lintian judge it and installs it, holds the
# runbook and the rules to each other, and checks every JSON output of the
# status program against its schema; the alerting rules' promtool checks run
# here only.
set -eu
cd "$(dirname "$0")/.."
fuzz_seconds=${KA720_FUZZ_SECONDS:-15}

# Every stage says how long it took when it ends, and the end of the check,
# passed or not, lists them all with the total, so that a stage grown slower
# shows in every log. `stage NAME` ends the stage under way and begins the
# next.
# Beside each duration, the processor time the stage's programs used: a stage
# that mostly waits shows far less than twice its duration on two cores. (A
# job in the background counts in the stage during which it ends.)
checked_from=$(date +%s)
times_file=$(mktemp)
stage_name=
stage_from=
stage_cpu_from=
durations=
# children_cpu: sets children_seconds to the user and system time of every
# program this shell has waited for, in whole seconds. `times` must run in this
# shell, not in a command substitution: a subshell starts counting from zero.
children_cpu() {
    times > "$times_file"
    children_seconds=$(awk 'NR == 2 { split($1, u, "m"); split($2, s, "m");
                                      print int(u[1] * 60 + u[2] + s[1] * 60 + s[2]) }' "$times_file")
}
stage() {
    end_stage
    stage_name=$1
    stage_from=$(date +%s)
    children_cpu
    stage_cpu_from=$children_seconds
    echo "== $stage_name"
}
end_stage() {
    if [ -n "$stage_name" ]; then
        seconds=$(( $(date +%s) - stage_from ))
        children_cpu
        cpu=$((children_seconds - stage_cpu_from))
        echo "$stage_name: $seconds s, processor $cpu s"
        durations="$durations$seconds $cpu $stage_name
"
        stage_name=
    fi
}
# summary STATUS: the stage under way when the check stopped on a failure is
# marked.
summary() {
    if [ "$1" -ne 0 ] && [ -n "$stage_name" ]; then
        stage_name="$stage_name (failed)"
    fi
    end_stage
    echo "== durations"
    printf '%8s  %9s  %s\n' "duration" "processor" "stage"
    printf '%s' "$durations" | while read -r seconds cpu name; do
        printf '%6s s  %7s s  %s\n' "$seconds" "$cpu" "$name"
    done
    children_cpu
    printf '%6s s  %7s s  %s\n' "$(( $(date +%s) - checked_from ))" "$children_seconds" "total"
    rm -f "$times_file"
}
# What only builds or reads the tree runs in the background, niced, from the
# end of the first build: the stages that run the programs keep the
# processors they need, and whatever those stages leave idle while they wait
# on deadlines, timers, scrapes and hosts goes to the builds. The nicer a job,
# the later it is needed. Each job runs in a process group of its own, so that
# a check that stops ends all of it; its output is in build/NAME.log, and the
# wait for it is a stage.
background_jobs=
# background NAME NICENESS COMMAND...: sets job to the job's process id.
# Where the kernel groups processes by session for scheduling, a session's
# group competes with the others by its own niceness, not by its processes':
# the job sets it for the session it starts.
background() {
    log=build/$1.log
    niceness=$2
    shift 2
    # shellcheck disable=SC2016 # expanded by the job's own shell
    nice -n "$niceness" setsid sh -c '
        echo "$0" > /proc/self/autogroup 2> /dev/null || true
        exec "$@"' "$niceness" "$@" > "$log" 2>&1 &
    job=$!
    background_jobs="$background_jobs $job"
}
# finish NAME PID: waits for a background job, and shows its log's end when
# it failed.
finish() {
    if ! wait "$2"; then
        tail -n 100 build/"$1".log
        exit 1
    fi
}
on_exit() {
    status=$?
    for job in $background_jobs; do
        kill -- -"$job" 2> /dev/null || true
    done
    summary "$status"
}
trap on_exit EXIT

stage "build"
# Every build compiles the sources of each library together, in a few files,
# so that a header is compiled once for every few sources rather than for
# each: the libraries take half the time. clang-tidy still compiles every
# source alone, which proves that each includes what it uses. Line tables are
# all a failing test's backtrace needs, and the package is stripped: the rest
# of the debug information was a sixth of the build. Everything is built
# before cpack runs, so its install need not look the tree over again first.
cmake -S . -B build -DCMAKE_INSTALL_PREFIX=/usr -DKA720_WERROR=ON -DCMAKE_UNITY_BUILD=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
cmake --build build -j2

end_stage
echo "== in the background: the Release build, the sanitized build, clang-tidy"
# The same tree at -O3 with a lower version number: the release a rollout
# upgrades from.
background release-build 10 sh -c '
    cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKA720_WERROR=ON -DBUILD_TESTING=OFF \
        -DCMAKE_UNITY_BUILD=ON -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DCMAKE_INSTALL_PREFIX=/usr \
        -DKA720_VERSION=0.9.0 && cmake --build build-release -j2'
release_build=$job
# Built by clang, whose AddressSanitizer and UBSan are libFuzzer's: the fuzz
# targets are built in the same tree, beside the suite.
background sanitized-build 15 sh -c '
    cmake -S . -B build-sanitize -DCMAKE_CXX_COMPILER=clang++ -DKA720_SANITIZE=ON -DKA720_FUZZ=ON \
        -DKA720_WERROR=ON -DCMAKE_UNITY_BUILD=ON && cmake --build build-sanitize -j2'
sanitized_build=$job
# From a tree that is only configured, source by source: the programs' own
# flags, without building anything.
background clang-tidy 19 sh -c "
    cmake -S . -B build-tidy -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DKA720_WERROR=ON -DBUILD_TESTING=OFF \
        > /dev/null && run-clang-tidy -p build-tidy -quiet -j 2 '$(pwd)/src/'"
clang_tidy=$job

stage "test suite"
(cd build && ctest --output-on-failure -j2 -LE 'system|monitoring|rollout')
stage "the units under a booted systemd"
(cd build && ctest --output-on-failure -L system)
stage "the monitoring chain: node exporter and Prometheus"
(cd build && ctest --output-on-failure -L monitoring)

stage "waiting for the Release build (-O3), warnings as errors, as version 0.9.0"
finish release-build "$release_build"
stage "packages of 0.9.0 and of this tree, for the rollout"
rm -rf build/rollout-packages
(cd build-release && cpack -G DEB -B ../build/rollout-packages/previous > /dev/null)
(cd build && cpack -G DEB -B rollout-packages/current > /dev/null)
stage "rolling out two pairs with Ansible, from 0.9.0 to this tree"
(cd build && ctest --output-on-failure -L rollout)

stage "waiting for the build with AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets"
finish sanitized-build "$sanitized_build"
stage "test suite with AddressSanitizer and UndefinedBehaviorSanitizer"
(cd build-sanitize && ctest --output-on-failure -j2)

stage "fuzz, ${fuzz_seconds} s per target"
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
        -artifact_prefix=build-sanitize/"$target"- "$found" $seeds > build-sanitize/"$target".log 2>&1; then
        tail -n 40 build-sanitize/"$target".log
        rm -rf "$found"
        return 1
    fi
    echo "$target: $(grep -E '^stat::number_of_executed_units' build-sanitize/"$target".log)"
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
for program in build-sanitize/fuzz/*_fuzzer; do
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

stage "waiting for clang-tidy"
if ! wait "$clang_tidy"; then
    grep -E "warning:|error:" build/clang-tidy.log
    exit 1
fi
echo "clean"

stage "cppcheck"
cppcheck --enable=warning,style,performance,portability --std=c++20 --inline-suppr \
    --error-exitcode=1 --quiet -j 2 -I src src
echo "clean"

stage "alerting rules"
# As the build wrote them, with the runbook's address in every runbook_url.
promtool check rules build/packaging/prometheus/ka720-optical.rules.yml
(cd build/tests/prometheus && promtool test rules ka720-optical.rules.test.yml)
build/tests/check-alert-coverage build/packaging/prometheus/ka720-optical.rules.yml \
    build/tests/prometheus/*.test.yml
echo "every alert fires in a test and is silent on a healthy pair"
