// One daemon kept up through thousands of driver events on the test bench, as
// it lives for months between reboots: boards leave and come back between
// events, and the driver now and then answers late or hangs. Its
// descriptors, threads, children and resident memory are taken at every quiet
// moment after a warm-up and printed as Markdown; it ends with status 1 when
// any of the first three moved from what they were at the warm-up's end,
// when a child was left a zombie, or when resident memory grew by more than
// 64 KiB. Each hang costs a pass the command deadline of this build: build a
// tree of its own with -DKA720_COMMAND_DEADLINE_SECONDS=1 for a shorter run
// (bench/run.sh does). Needs root.

#include "daemon_soak.hpp"
#include "machine.hpp"
#include "util/shell_runner.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr long growth_limit_kib = 64;
constexpr int checkpoint_every = 200;

std::string today()
{
    const std::time_t now = std::time(nullptr);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", std::gmtime(&now));
    return text;
}

std::string joined(const std::vector<std::string>& entries)
{
    std::string text;
    for (const std::string& entry : entries)
        text += (text.empty() ? "" : ", ") + entry;
    return text;
}

} // namespace

// ka720-soak [EVENTS]: 2000 events unless given.
int main(int argc, char** argv)
{
    try {
        bench::SoakPlan plan;
        plan.events = argc > 1 ? std::stoi(argv[1]) : 2000;
        plan.warm_up = std::max(1, plan.events / 10);
        plan.board_change_every = 10;
        plan.slow_driver_every = 25;
        plan.wedged_driver_every = 90; // never while the set is empty
        plan.pass_limit = 2 * command_deadline + 60s;

        bench::FakeHost host;
        host.add_boards(2);
        host.set_node_file("0\n");
        auto daemon = host.start({"--daemon"});
        if (!bench::wait_until([&] { return daemon->waiting_for_events() || !daemon->running(); })
            || !daemon->running())
            throw std::runtime_error("the daemon did not start waiting for events\n" + daemon->err());
        const bench::SoakRecord record = bench::soak_daemon(host, *daemon, plan);
        daemon->terminate(SIGTERM);

        const std::vector<std::string> unsteady = bench::unsteady_samples(record);
        const bench::ResourceSample& baseline = record.samples.front();
        const bench::ResourceSample& last = record.samples.back();
        const auto peak = std::max_element(record.samples.begin(), record.samples.end(),
                                           [](const auto& a, const auto& b) { return a.resident_kib < b.resident_kib; });
        const long growth = last.resident_kib - baseline.resident_kib;

        std::printf("## Daemon soak\n\n");
        std::printf("Machine: %s; %s; %.0f s in all. One `ka720-optical --daemon` on a host of 2 boards:\n\n",
                    bench::machine().c_str(), today().c_str(), record.duration.count());
        std::printf("- driver events: %d device nodes created in /dev, one pass each;\n", plan.events);
        std::printf("- boards coming and going: before every %dth event a board leaves or returns, %d changes, "
                    "the set of none among them;\n",
                    plan.board_change_every, record.board_changes);
        std::printf("- a slow driver: at every %dth event it holds the pass's writes a moment, then answers "
                    "(%d passes with writes held);\n",
                    plan.slow_driver_every, record.slow_passes);
        std::printf("- a hanging driver: at every %dth event its writes, or its reads and writes, hang until "
                    "the pass has given up on them (%d passes hung, each costing the command deadline of this "
                    "build, %lld s).\n\n",
                    plan.wedged_driver_every, record.hung_passes, static_cast<long long>(command_deadline.count()));
        std::printf("Taken at each quiet moment (the pass over, the driver answering, the daemon's children "
                    "reaped) from event %d on, the first being the baseline; shown every %d events:\n\n",
                    plan.warm_up, checkpoint_every);
        std::printf("| events | descriptors | threads | children | zombies | VmRSS (KiB) | since the baseline (KiB) |\n");
        std::printf("|---:|---:|---:|---:|---:|---:|---:|\n");
        for (const bench::ResourceSample& taken : record.samples) {
            if (&taken != &baseline && &taken != &last && taken.events % checkpoint_every != 0)
                continue;
            std::printf("| %d | %zu | %zu | %zu | %zu | %ld | %+ld |\n", taken.events, taken.descriptors.size(),
                        taken.threads, taken.children.size(), taken.zombies, taken.resident_kib,
                        taken.resident_kib - baseline.resident_kib);
        }
        std::printf("\nDescriptors at the baseline: %s.\n\n", joined(baseline.descriptors).c_str());
        if (unsteady.empty())
            std::printf("Descriptors, threads and children as at the baseline at all %zu quiet moments; no zombie.\n",
                        record.samples.size());
        else
            std::printf("Not as at the baseline at %zu of %zu quiet moments, the first and the last:\n\n- %s\n- "
                        "%s\n\n",
                        unsteady.size(), record.samples.size(), unsteady.front().c_str(), unsteady.back().c_str());
        std::printf("Resident memory: %ld KiB at the baseline, %ld KiB at the end, %ld KiB at most (after event "
                    "%d): grown by %ld KiB (limit %ld KiB).\n",
                    baseline.resident_kib, last.resident_kib, peak->resident_kib, peak->events, growth,
                    growth_limit_kib);
        return unsteady.empty() && growth <= growth_limit_kib ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ka720-soak: %s\n", error.what());
        return 1;
    }
}
