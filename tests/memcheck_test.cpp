// valgrind's memcheck on a full run and on a daemon event: no invalid access,
// no leak, and no descriptor left open that should not be.

#include "daemon_soak.hpp"
#include "fake_host.hpp"
#include "util/shell_runner.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

using bench::FakeHost;
using bench::RunOptions;
using namespace std::chrono_literals;

// The descriptors open at exit that the tool itself opened, each with what
// valgrind says of it (it marks those inherited from the bench as such).
std::vector<std::string> opened_by_the_tool(const std::string& report)
{
    std::vector<std::string> entries;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("Open file descriptor ");
        if (at != std::string::npos)
            entries.push_back(line.substr(at));
        else if (!entries.empty() && line.find("==    ") != std::string::npos)
            entries.back() += "\n" + line;
    }
    std::vector<std::string> opened;
    for (const std::string& entry : entries) {
        if (entry.find("<inherited from parent>") == std::string::npos)
            opened.push_back(entry);
    }
    return opened;
}

class Memcheck : public testing::Test {
protected:
    void SetUp() override
    {
#ifdef KA720_SANITIZED
        GTEST_SKIP() << "valgrind cannot run a sanitized binary";
#endif
        if (!bench::have("valgrind"))
            GTEST_SKIP() << "valgrind is not installed";
        host.add_boards(2);
        log = host.root() + "/valgrind.log";
        options.wrapper = {"valgrind", "--error-exitcode=99", "--leak-check=full",
                           "--show-leak-kinds=definite,indirect", "--errors-for-leak-kinds=definite,indirect",
                           "--track-fds=yes", "--log-file=" + log};
    }

    FakeHost host;
    RunOptions options;
    std::string log;
};

TEST_F(Memcheck, FullRun)
{
    const auto result = host.run({"--set-node", "1", "--info", "--print-reg", "--topo", "--p2p-ping",
                                  "p2p-read"},
                                 options);
    const std::string report = bench::read_text(log);
    EXPECT_EQ(result.status, 0) << report;
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
    EXPECT_NE(report.find("FILE DESCRIPTORS:"), std::string::npos) << report;
    EXPECT_EQ(opened_by_the_tool(report), std::vector<std::string>{}) << report;
    EXPECT_EQ(host.driver_commands().size(), 9u); // 4 windows, 4 pings, the node
}

// Only what the daemon waits on while it runs is open at its end: its inotify
// descriptor, and the epoll and signal descriptors through which it waits for
// events and for its children's ends (the watch's mappings hold none).
void expect_only_the_daemons_waits_open(const std::string& report)
{
    const auto opened = opened_by_the_tool(report);
    ASSERT_EQ(opened.size(), 3u) << report;
    for (const char* made_by : {"inotify_init1", "epoll_create1", "signalfd"})
        EXPECT_EQ(std::count_if(opened.begin(), opened.end(),
                                [&](const std::string& entry) { return entry.find(made_by) != std::string::npos; }),
                  1)
            << made_by << "\n" << report;
}

TEST_F(Memcheck, DaemonEvent)
{
    host.set_node_file("0\n");
    auto daemon = host.start({"--daemon"}, options);
    ASSERT_TRUE(bench::wait_until([&] { return daemon->waiting_for_events() || !daemon->running(); }, 60s));
    daemon->create_in_dev("norvane0");
    ASSERT_TRUE(bench::wait_until([&] { return host.driver_commands().size() == 5; }, 60s));
    ASSERT_TRUE(bench::wait_until([&] { return daemon->waiting_for_events(); }, 60s));
    daemon->terminate(SIGTERM);
    const std::string report = bench::read_text(log);
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
    expect_only_the_daemons_waits_open(report);
}

// The soak of the benchmarks, shortened to what valgrind can do in about a
// minute and a half on a loaded machine (a pass of two boards takes it about
// a second, a deadline ten): 100 events, a board leaving or returning before
// every fifth (the full cycle, the empty set among it, within the warm-up of
// 30), a driver answering late at every tenth, and hanging twice, its writes
// and then its reads and writes. No leak, no descriptor left open, and
// nothing that grows from one quiet moment to the next.
TEST_F(Memcheck, DaemonSoak)
{
    host.set_node_file("0\n");
    auto daemon = host.start({"--daemon"}, options);
    ASSERT_TRUE(bench::wait_until([&] { return daemon->waiting_for_events() || !daemon->running(); }, 60s));
    ASSERT_TRUE(daemon->running()) << bench::read_text(log);
    bench::SoakPlan plan;
    plan.events = 100;
    plan.warm_up = 30;
    plan.board_change_every = 5;
    plan.slow_driver_every = 10;
    plan.wedged_driver_every = 45;
    plan.pass_limit = 2 * command_deadline + 60s;
    const bench::SoakRecord record = bench::soak_daemon(host, *daemon, plan);
    EXPECT_EQ(bench::unsteady_samples(record), std::vector<std::string>{});
    EXPECT_EQ(record.hung_passes, 2);
    daemon->terminate(SIGTERM);
    const std::string report = bench::read_text(log);
    EXPECT_NE(report.find("HEAP SUMMARY:"), std::string::npos) << report; // the leaks were looked for
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
    expect_only_the_daemons_waits_open(report);
}

} // namespace
