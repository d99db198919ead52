// Stop signals: a run or a daemon pass stuck in a driver command that is not
// answered ends within a second of SIGTERM or SIGHUP, by that signal, with
// the switch it was programming whole, no child left, the lock free and one
// line saying what was left undone.

#include "fake_host.hpp"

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
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(run.pid(), signal);
    const bool ended = wait_until([&] { return !run.running(); }, std::chrono::seconds(5));
    const auto took = std::chrono::steady_clock::now() - signalled;
    const auto result = run.wait();
    ASSERT_TRUE(ended);
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_EQ(result.status, 128 + signal);
    EXPECT_EQ(result.err, told);
    EXPECT_TRUE(host.configuration_lock_free());
    // The command that was cut short is cancelled, not carried out later,
    // and its shell is gone with it.
    EXPECT_TRUE(wait_until([&] { return host.driver().held_writes() == 0; }, std::chrono::seconds(5)));
    EXPECT_TRUE(wait_until([&] { return run.processes_left().empty(); }, std::chrono::seconds(5)));
    host.driver().release_commands();
    EXPECT_TRUE(host.driver_commands().empty());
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

TEST(StopSignals, EndARunHeldByTheDriverPromptlyAndCleanly)
{
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        FakeHost host;
        host.add_boards(2);
        host.set_node_file("1\n");
        host.driver().hold_commands();
        auto run = host.start({"--info"});
        stop_while_held(host, *run, signal,
                        std::string("Interrupted by ") + (signal == SIGTERM ? "SIGTERM" : "SIGHUP")
                            + ": boards left unconfigured: 0 (switch 0000:13:00.0, partly), 1 "
                              "(switch 0000:23:00.0); node id not sent.\n");
        // Board 0's switch was programmed whole before its command was held.
        EXPECT_EQ(switches_configured(host), (std::vector<bool>{true, false}));
        // Nothing holds the host: the next run configures it.
        EXPECT_EQ(host.run({}).status, 0);
        EXPECT_EQ(switches_configured(host), (std::vector<bool>{true, true}));
    }
}

TEST(StopSignals, EndADaemonPassHeldByTheDriverAlike)
{
    FakeHost host;
    host.add_boards(2);
    host.set_node_file("1\n");
    auto daemon = host.start({"--daemon"});
    ASSERT_TRUE(wait_until([&] { return daemon->waiting_for_events(); }));
    host.driver().hold_commands();
    daemon->create_in_dev("norvane0");
    stop_while_held(host, *daemon, SIGTERM,
                    "Interrupted by SIGTERM: boards left unconfigured: 0 (switch 0000:13:00.0, "
                    "partly), 1 (switch 0000:23:00.0); node id not sent.\n");
    EXPECT_EQ(switches_configured(host), (std::vector<bool>{true, false}));
}

} // namespace
