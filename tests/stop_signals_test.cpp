// Stop signals: a run or a daemon pass stuck in a driver command that is not
// answered ends within a second of SIGTERM or SIGHUP, by that signal, with
// the switch it was programming whole, no child left, the lock free and one
// line saying what was left undone; before the configuration, the run ends at
// once and takes its command with it.

#include "fake_host.hpp"
#include "util/stop_signals.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>

namespace {

using bench::FakeHost;
using bench::RunningTool;
using bench::wait_until;
using Json = nlohmann::json;

// Stops the run while its first driver command is held, and checks how it ended.
void stop_while_held(FakeHost& host, RunningTool& run, int signal, const std::string& told)
{
    ASSERT_TRUE(wait_until([&] { return host.driver().held_writes() == 1; })) << run.err();
    const std::string said_before = run.err();
    const std::size_t sent_before = host.driver_commands().size();
    const auto signalled = std::chrono::steady_clock::now();
    run.signal(signal);
    const bool ended = wait_until([&] { return !run.running(); }, std::chrono::seconds(5));
    const auto took = std::chrono::steady_clock::now() - signalled;
    const auto result = run.wait();
    ASSERT_TRUE(ended);
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_EQ(result.status, 128 + signal);
    EXPECT_EQ(result.err, said_before + told);
    EXPECT_TRUE(host.configuration_lock_free());
    // The command that was cut short is cancelled, not carried out later,
    // and its shell is gone with it.
    EXPECT_TRUE(wait_until([&] { return host.driver().held_writes() == 0; }, std::chrono::seconds(5)));
    EXPECT_TRUE(wait_until([&] { return run.processes_left().empty(); }, std::chrono::seconds(5)));
    host.driver().release_commands();
    EXPECT_EQ(host.driver_commands().size(), sent_before);
}

// What the status program says of each board's switch.
std::vector<bool> switches_configured(FakeHost& host)
{
    const Json report = Json::parse(host.run({"--format", "json"}, bench::status_program()).out);
    std::vector<bool> configured;
    for (const Json& board : report["boards"])
        configured.push_back(board["configured"].get<bool>());
    return configured;
}

// A run, or a daemon's pass, stopped while the driver holds its first command.
struct HeldStop {
    const char* name;
    bool daemon;
    int signal;
};

class StopSignals : public testing::TestWithParam<HeldStop> {};

TEST_P(StopSignals, EndAConfigurationHeldByTheDriverPromptlyAndCleanly)
{
    const HeldStop& c = GetParam();
    FakeHost host;
    host.add_boards(2);
    host.set_node_file("1\n");
    std::unique_ptr<RunningTool> run;
    if (c.daemon) {
        run = host.start({"--daemon"});
        ASSERT_TRUE(wait_until([&] { return run->waiting_for_events(); }));
        // Configured at start; then board 1's switch loses a register (a
        // reset), which the pass that is stopped never reaches.
        host.set_switch_word(bench::board_spec(1).switch_port, 0x3DDB4, 0);
        host.driver().hold_commands();
        run->create_in_dev("norvane0");
    } else {
        host.driver().hold_commands();
        run = host.start({"--info"});
    }
    stop_while_held(host, *run, c.signal,
                    std::string("Interrupted by ") + signal_name(c.signal)
                        + ": boards left unconfigured: 0 (switch 0000:13:00.0, partly), 1 "
                          "(switch 0000:23:00.0); node id not sent.\n");
    // Board 0's switch was programmed whole before its command was held.
    EXPECT_EQ(switches_configured(host), (std::vector<bool>{true, false}));
    // Nothing holds the host: the next run configures it.
    EXPECT_EQ(host.run({}).status, 0);
    EXPECT_EQ(switches_configured(host), (std::vector<bool>{true, true}));
}

// Before the configuration, while the boards are looked up, a stop signal ends
// the tool at once, by that signal, and with it the command it was running and
// all that command started: nothing of the run is left behind.
class StopDuringLookUp : public testing::TestWithParam<int> {};

TEST_P(StopDuringLookUp, LeavesNoProcessBehind)
{
    FakeHost host;
    host.add_boards(1);
    host.set_node_file("1\n");
    bench::RunOptions options;
    // An lspci that does not answer, in a pipeline with grep and awk.
    options.path = host.commands_wrapping("lspci", "exec /bin/sleep 60");
    auto run = host.start({}, options);
    ASSERT_TRUE(wait_until([&] { return run->processes_left().size() >= 4; })) << run->err();
    run->signal(GetParam());
    const auto result = run->wait();
    EXPECT_EQ(result.status, 128 + GetParam());
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(wait_until([&] { return run->processes_left().empty(); }, std::chrono::seconds(5)))
        << testing::PrintToString(run->processes_left());
    EXPECT_TRUE(host.driver_commands().empty());
}

INSTANTIATE_TEST_SUITE_P(StopSignals, StopDuringLookUp, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& row) { return std::string(signal_name(row.param)); });

INSTANTIATE_TEST_SUITE_P(StopSignals, StopSignals,
                         testing::Values(HeldStop{"a_run_on_SIGTERM", false, SIGTERM},
                                         HeldStop{"a_run_on_SIGHUP", false, SIGHUP},
                                         HeldStop{"a_daemon_pass_on_SIGTERM", true, SIGTERM}),
                         [](const testing::TestParamInfo<HeldStop>& row) { return std::string(row.param.name); });

} // namespace
